// SPDX-License-Identifier: Apache-2.0
// What a host learns when it describes the effect: the plug-in record, the effect's
// properties, its clips and its page of parameters. Hosts store projects under exactly
// these names, kinds, option orders, defaults and ranges, so the whole description is
// compared with a reference text.
#include "plugin_fixture.h"
#include "vodivo_gpu.h"
#include "vodivo_gputext.h"

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// Every value of a property, joined by " | ": numbers bare, strings quoted.
std::string valuesText(const dh::PropertySet& p, const std::string& name)
{
    std::ostringstream s;
    const int n = p.dimension(name);
    auto strings = p.getStrings(name);
    auto ints = p.getInts(name);
    auto doubles = p.getDoubles(name);
    for (int i = 0; i < n; ++i) {
        s << (i ? " | " : " ");
        if (int(strings.size()) == n)
            s << '"' << strings[size_t(i)] << '"';
        else if (int(ints.size()) == n)
            s << ints[size_t(i)];
        else if (int(doubles.size()) == n)
            s << doubles[size_t(i)];
        else
            s << "<pointer>";
    }
    return s.str();
}

// What the plug-in said, one property a line sorted by name, with the names the host
// gave the object itself.
void dumpProps(std::ostream& out, const dh::PropertySet& p, std::set<std::string> alsoShow = {})
{
    for (const std::string& n : p.writtenNames()) alsoShow.insert(n);
    for (const std::string& name : alsoShow) out << "  " << name << " =" << valuesText(p, name) << "\n";
}

std::string dumpDescription(dh::Plugin& plugin, const std::string& ctx)
{
    std::ostringstream out;
    out << "effect\n";
    dumpProps(out, *plugin.description());
    for (const std::string& name : plugin.clipNames(ctx)) {
        out << "clip " << name << "\n";
        dumpProps(out, *plugin.clipDescriptor(ctx, name), {kOfxPropName});
    }
    for (const auto& p : plugin.paramDescriptors(ctx)->params()) {
        out << "param " << p->name() << "\n";
        dumpProps(out, p->props(), {kOfxPropName, kOfxParamPropType});
    }
    return out.str();
}

class Description : public PluginTest {};

TEST_F(Description, PluginRecordAndCountStayTheSame)
{
    for (int i = 0; i < 3; ++i) EXPECT_EQ(OfxGetNumberOfPlugins(), 1);
    const OfxPlugin* p = OfxGetPlugin(0);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(p->apiVersion, 1);
    EXPECT_STREQ(p->pluginIdentifier, DOVEDADI_TEST_PLUGIN_ID);
    EXPECT_EQ(p->pluginVersionMajor, 1u);
    EXPECT_EQ(p->pluginVersionMinor, 0u);
    EXPECT_EQ(plugin->identifier(), DOVEDADI_TEST_PLUGIN_ID);
    EXPECT_EQ(OfxGetPlugin(0), p) << "the same record every time";
    EXPECT_EQ(OfxGetPlugin(1), nullptr);
    EXPECT_EQ(OfxGetPlugin(-1), nullptr);
}

TEST_F(Description, MatchesTheReferenceInBothContexts)
{
    std::ifstream refFile(DOVEDADI_TEST_REF_DIR "/description.txt");
    ASSERT_TRUE(refFile) << "missing reference";
    std::stringstream refText;
    refText << refFile.rdbuf();
    // The reference is a build with the CUDA kernel; a build without it declares no CUDA.
    std::string ref = refText.str();
    // The GPU code's sizes and hashes are this build's.
    const std::pair<const char*, std::string> code[] = {
        {"OPENCL_BYTES", std::to_string(std::strlen(kVodivoOpenCLSrc))}, {"OPENCL_HASH", kVodivoOpenCLHash},
        {"METAL_BYTES", std::to_string(std::strlen(kVodivoMetalSrc))},   {"METAL_HASH", kVodivoMetalHash},
        {"PTX_BYTES", std::to_string(std::strlen(kVodivoPTX))},          {"PTX_HASH", kVodivoPTXHash}};
    for (const auto& [token, value] : code)
        ref.replace(ref.find(token), std::string(token).size(), value);
    if (!vodivoCudaAvailable())
        for (const char* p : {kOfxImageEffectPropCudaRenderSupported, kOfxImageEffectPropCudaStreamSupported}) {
            const std::string on = std::string(p) + " = \"true\"";
            ref.replace(ref.find(on), on.size(), std::string(p) + " = \"false\"");
        }

    for (const char* ctx : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
        ASSERT_TRUE(plugin->describeInContext(ctx)) << plugin->geterror();
        std::string dump = dumpDescription(*plugin, ctx);
        if (dump != ref) {
            std::ofstream(std::string(::testing::TempDir()) + "description.txt") << dump;
            ADD_FAILURE() << "description in " << ctx << " differs from the reference; actual written to "
                          << ::testing::TempDir() << "description.txt";
        }
    }
}

TEST_F(Description, PageHoldsTheButtonThenEveryGroupToggleAndValueInOrder)
{
    const dh::ParamSet* desc = plugin->paramDescriptors(kOfxImageEffectContextFilter);
    ASSERT_NE(desc, nullptr);
    const dh::Param* page = desc->find("Controls");
    ASSERT_NE(page, nullptr);
    std::vector<std::string> children = page->props().getStrings(kOfxParamPropPageChild);
    ASSERT_EQ(children.size(), 63u);
    EXPECT_EQ(children[0], "openPanel");

    std::map<dh::ParamKind, int> kinds;
    for (size_t i = 1; i < children.size(); ++i) {
        const dh::Param* p = desc->find(children[i]);
        ASSERT_NE(p, nullptr) << children[i];
        ++kinds[p->kind()];
        // Definition order is display order.
        EXPECT_EQ(desc->params()[i + 1]->name(), children[i]);
    }
    EXPECT_EQ(kinds[dh::ParamKind::Group], 9);
    EXPECT_EQ(kinds[dh::ParamKind::Boolean], 7);
    EXPECT_EQ(kinds[dh::ParamKind::Choice], 9);
    EXPECT_EQ(kinds[dh::ParamKind::Double], 37);
    EXPECT_EQ(desc->params().size(), 64u) << "the page, the button and the 62 entries";
}

TEST_F(Description, AHostThatRefusesSomePropertiesStillGetsTheRest)
{
    dh::Host picky;
    picky.faults().refusedProperties = {kOfxImageEffectPropSupportsMultipleClipPARs,
                                        kOfxImageEffectPluginPropFieldRenderTwiceAlways, kOfxPropLongLabel};
    auto p = linkedPlugin(picky);
    ASSERT_TRUE(p->describe()) << p->geterror();
    const dh::PropertySet& d = *p->description();
    std::vector<std::string> written = d.writtenNames();
    auto wrote = [&](const char* n) { return std::find(written.begin(), written.end(), n) != written.end(); };
    EXPECT_FALSE(wrote(kOfxImageEffectPropSupportsMultipleClipPARs));
    EXPECT_FALSE(wrote(kOfxPropLongLabel));
    std::vector<std::string> refused = d.unknownNames();
    EXPECT_NE(std::find(refused.begin(), refused.end(), kOfxPropLongLabel), refused.end());
    // Everything after the refused ones arrived.
    EXPECT_EQ(d.getString(kOfxPropLabel), "Dovedadi Lens");
    EXPECT_EQ(d.getString(kOfxImageEffectPluginPropGrouping), "Dovedadi");
    EXPECT_EQ(d.getInt(kOfxImageEffectPropSupportsMultiResolution), 1);
    EXPECT_TRUE(wrote(kOfxImageEffectPropTemporalClipAccess));
    EXPECT_EQ(d.getInt(kOfxImageEffectPropTemporalClipAccess), 0);
}

TEST_F(Description, DeclaresOnlyTheGpuPathsThisBinaryCanRender)
{
    // CUDA with the kernel's PTX in the build, never Metal on a system without it:
    // a host asks for what is declared and gets no CPU fallback.
    ASSERT_TRUE(plugin->describe()) << plugin->geterror();
    const dh::PropertySet& d = *plugin->description();
    const std::string cuda = kVodivoPTX[0] ? "true" : "false";
    EXPECT_EQ(d.getString(kOfxImageEffectPropCudaRenderSupported), cuda);
    EXPECT_EQ(d.getString(kOfxImageEffectPropCudaStreamSupported), cuda);
    EXPECT_EQ(d.getString(kOfxImageEffectPropMetalRenderSupported), "false");
    EXPECT_EQ(d.getString(kOfxImageEffectPropOpenCLRenderSupported), "true");
}

TEST_F(Description, SupportLayerSetsGpuSupportAsStrings)
{
    // The setters the GPU dispatch calls; checked here on a bare descriptor.
    dh::Host bare;
    bare.faults().refusedProperties = {kOfxImageEffectPropCudaStreamSupported};
    auto p = linkedPlugin(bare);
    ASSERT_TRUE(p->load());
    dh::Effect effect(bare, p.get(), false, "");
    effect.refuseDescriptorProperties(&bare.faults().refusedProperties);
    OFX::ImageEffectDescriptor desc(effect.handle());
    desc.setSupportsOpenCLBuffersRender(true);
    desc.setSupportsCudaRender(false);
    desc.setSupportsCudaStream(true); // refused by this host, swallowed
    desc.setSupportsMetalRender(true);
    const dh::PropertySet& d = effect.props();
    EXPECT_EQ(d.getString(kOfxImageEffectPropOpenCLRenderSupported), "true");
    EXPECT_EQ(d.getString(kOfxImageEffectPropCudaRenderSupported), "false");
    std::vector<std::string> written = d.writtenNames();
    EXPECT_EQ(std::count(written.begin(), written.end(), kOfxImageEffectPropCudaRenderSupported), 1);
    EXPECT_EQ(std::count(written.begin(), written.end(), kOfxImageEffectPropCudaStreamSupported), 0);
    EXPECT_EQ(d.getString(kOfxImageEffectPropMetalRenderSupported), "true");
}

} // namespace
