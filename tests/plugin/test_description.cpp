// SPDX-License-Identifier: Apache-2.0
// What a host learns when it describes the effect: the plug-in record, the effect's
// properties, its clips and its page of parameters. Hosts store projects under exactly
// these names, kinds, option orders, defaults and ranges, so the whole description is
// compared with a reference text.
#include "plugin_fixture.h"

#include <fstream>
#include <set>
#include <sstream>

namespace {

std::string valueText(const probe::Value& v)
{
    std::ostringstream s;
    if (auto* i = std::get_if<int>(&v)) s << *i;
    if (auto* d = std::get_if<double>(&v)) s << *d;
    if (auto* t = std::get_if<std::string>(&v)) s << '"' << *t << '"';
    if (std::get_if<void*>(&v)) s << "<pointer>";
    return s.str();
}

// Every property, sorted by name, one line each, values joined by " | ".
void dumpProps(std::ostream& out, const probe::PropSet& p, const std::set<std::string>& skip = {})
{
    for (const auto& [name, values] : p.values) {
        if (skip.count(name)) continue;
        out << "  " << name << " =";
        for (size_t i = 0; i < values.size(); ++i) out << (i ? " | " : " ") << valueText(values[i]);
        out << "\n";
    }
}

std::string dumpDescription(probe::Host& host, probe::Effect& ctx)
{
    std::ostringstream out;
    out << "effect\n";
    dumpProps(out, host.descriptor().props);
    for (const std::string& name : ctx.clipOrder) {
        out << "clip " << name << "\n";
        dumpProps(out, ctx.clips.at(name)->props);
    }
    for (const auto& p : ctx.params.params) {
        out << "param " << p->name << "\n";
        dumpProps(out, p->props);
    }
    return out.str();
}

class Description : public PluginTest {};

TEST_F(Description, PluginRecordAndCountStayTheSame)
{
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host.pluginCount(), 1);
    const OfxPlugin* p = host.plugin();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(p->apiVersion, 1);
    EXPECT_STREQ(p->pluginIdentifier, DOVEDADI_TEST_PLUGIN_ID);
    EXPECT_EQ(p->pluginVersionMajor, 1u);
    EXPECT_EQ(p->pluginVersionMinor, 0u);
    EXPECT_EQ(OfxGetPlugin(0), p) << "the same record every time";
    EXPECT_EQ(OfxGetPlugin(1), nullptr);
    EXPECT_EQ(OfxGetPlugin(-1), nullptr);
}

TEST_F(Description, MatchesTheReferenceInBothContexts)
{
    std::ifstream refFile(DOVEDADI_TEST_REF_DIR "/description.txt");
    ASSERT_TRUE(refFile) << "missing reference";
    std::stringstream ref;
    ref << refFile.rdbuf();

    for (const char* ctx : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
        ASSERT_EQ(host.describe(), kOfxStatOK);
        probe::Effect* desc = nullptr;
        ASSERT_EQ(host.describeInContext(ctx, &desc), kOfxStatOK);
        std::string dump = dumpDescription(host, *desc);
        if (dump != ref.str()) {
            std::ofstream(std::string(::testing::TempDir()) + "description.txt") << dump;
            ADD_FAILURE() << "description in " << ctx << " differs from the reference; actual written to "
                          << ::testing::TempDir() << "description.txt";
        }
    }
}

TEST_F(Description, PageHoldsTheButtonThenEveryGroupToggleAndValueInOrder)
{
    probe::Effect* desc = host.contextDescriptor();
    const probe::Param* page = desc->params.find("Controls");
    ASSERT_NE(page, nullptr);
    std::vector<std::string> children = page->props.strings(kOfxParamPropPageChild);
    ASSERT_EQ(children.size(), 63u);
    EXPECT_EQ(children[0], "openPanel");

    std::map<std::string, int> kinds;
    for (size_t i = 1; i < children.size(); ++i) {
        const probe::Param* p = desc->params.find(children[i]);
        ASSERT_NE(p, nullptr) << children[i];
        ++kinds[p->type];
        // Definition order is display order.
        EXPECT_EQ(desc->params.params[i + 1]->name, children[i]);
    }
    EXPECT_EQ(kinds[kOfxParamTypeGroup], 9);
    EXPECT_EQ(kinds[kOfxParamTypeBoolean], 7);
    EXPECT_EQ(kinds[kOfxParamTypeChoice], 9);
    EXPECT_EQ(kinds[kOfxParamTypeDouble], 37);
    EXPECT_EQ(desc->params.params.size(), 64u) << "the page, the button and the 62 entries";
}

TEST_F(Description, AHostThatRefusesSomePropertiesStillGetsTheRest)
{
    probe::Host picky;
    picky.refusedDescriptorProps = {kOfxImageEffectPropSupportsMultipleClipPARs,
                                    kOfxImageEffectPluginPropFieldRenderTwiceAlways, kOfxPropLongLabel};
    ASSERT_EQ(picky.load(""), kOfxStatOK);
    ASSERT_EQ(picky.describe(), kOfxStatOK);
    const probe::PropSet& p = picky.descriptor().props;
    EXPECT_FALSE(p.has(kOfxImageEffectPropSupportsMultipleClipPARs));
    EXPECT_FALSE(p.has(kOfxPropLongLabel));
    // Everything after the refused ones arrived.
    EXPECT_EQ(p.s(kOfxPropLabel), "Dovedadi Lens");
    EXPECT_EQ(p.s(kOfxImageEffectPluginPropGrouping), "Dovedadi");
    EXPECT_EQ(p.i(kOfxImageEffectPropSupportsMultiResolution), 1);
    EXPECT_EQ(p.i(kOfxImageEffectPropTemporalClipAccess), 0);
}

TEST_F(Description, SupportLayerSetsGpuSupportAsStrings)
{
    // The setters the GPU dispatch will call; checked here on a bare descriptor.
    probe::Host bare;
    bare.refusedDescriptorProps = {kOfxImageEffectPropCudaStreamSupported};
    ASSERT_EQ(bare.load(""), kOfxStatOK);
    ASSERT_EQ(bare.describe(), kOfxStatOK);
    OFX::ImageEffectDescriptor desc(reinterpret_cast<OfxImageEffectHandle>(&bare.descriptor()));
    desc.setSupportsOpenCLBuffersRender(true);
    desc.setSupportsCudaRender(false);
    desc.setSupportsCudaStream(true); // refused by this host, swallowed
    desc.setSupportsMetalRender(true);
    const probe::PropSet& p = bare.descriptor().props;
    EXPECT_EQ(p.s(kOfxImageEffectPropOpenCLRenderSupported), "true");
    EXPECT_EQ(p.s(kOfxImageEffectPropCudaRenderSupported), "false");
    EXPECT_FALSE(p.has(kOfxImageEffectPropCudaStreamSupported));
    EXPECT_EQ(p.s(kOfxImageEffectPropMetalRenderSupported), "true");
}

} // namespace
