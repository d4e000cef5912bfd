// SPDX-License-Identifier: Apache-2.0
// Loading bundles, describing, creating and destroying instances.
#include "rig.h"

#include "host/status.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using namespace dovedadi::host;
using dovedadi::host::test::Rig;

namespace {

// Everything scratch() named goes when the program ends.
struct Scratches {
    // Filled by scratch() and emptied from disk by the destructor, which runs at normal program
    // exit, after the tests.
    std::vector<fs::path> made;
    ~Scratches()
    {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // the destructor, and the loop goes on to the next path.
        std::error_code ec;
        for (const fs::path& p : made)
            fs::remove_all(p, ec);
    }
} s_scratches;

// Returns a path without creating anything there. Whatever already lies at it is deleted, so using
// a name twice in one run wipes the first use.
fs::path scratch(const std::string& name)
{
    // The process id keeps test programs that run at the same time out of each other's files.
    fs::path p = fs::temp_directory_path() / ("dovedadi_host_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(p);
    s_scratches.made.push_back(p);
    return p;
}

// Builds the directory layout of a bundle around a copy of binarySource; an empty path leaves the
// binary out. The bundle sits inside its own scratch directory so that its name stays exactly
// name.ofx.bundle, from which the name of the binary is derived.
fs::path makeBundle(const std::string& name, const fs::path& binarySource)
{
    fs::path bundle = scratch(name) / (name + ".ofx.bundle");
    fs::create_directories(bundle / "Contents/Linux-x86-64");
    if (!binarySource.empty())
        fs::copy_file(binarySource, bundle / "Contents/Linux-x86-64" / (name + ".ofx"));
    return bundle;
}

} // namespace

TEST(Bundle, BinaryPathFollowsTheBundleName)
{
    EXPECT_EQ(Bundle::binaryPath("/usr/OFX/Plugins/Dovedadi.ofx.bundle"),
              "/usr/OFX/Plugins/Dovedadi.ofx.bundle/Contents/Linux-x86-64/Dovedadi.ofx");
    // A trailing slash must not count as an empty last part of the path, or the bundle name would
    // be lost.
    EXPECT_EQ(Bundle::binaryPath("a/Fixture.ofx.bundle/"), "a/Fixture.ofx.bundle/Contents/Linux-x86-64/Fixture.ofx");
}

// Opening the fixture: one image-effect plug-in (the record of another API is
// skipped), loaded with the host set, and the plug-in sees the host's answers to
// an unknown suite, an unknown property and a bad index.
TEST(Bundle, OpensTheFixtureAndSkipsOtherApis)
{
    // No instance is made, so the notes come from loading alone.
    Rig rig({}, false);
    ASSERT_EQ(rig.bundle.pluginCount(), 1);
    EXPECT_EQ(rig.plugin->identifier(), "com.dovedadi.test.fixture");
    EXPECT_EQ(rig.plugin->versionMajor(), 1u);
    EXPECT_EQ(rig.plugin->versionMinor(), 0u);
    // The numbers are OpenFX status codes: 3 is kOfxStatErrUnknown and 10 is kOfxStatErrBadIndex.
    EXPECT_EQ(rig.lastNote("load"), "load unknownSuite=null unknownProp=3 badIndex=10 threads=yes");
    EXPECT_EQ(rig.bundle.findPlugin("com.dovedadi.test.other"), nullptr);
}

// The cases fail one stage later each time: no bundle directory, a bundle without a binary, a
// binary that cannot be loaded, and a real library without the OpenFX entry points.
TEST(Bundle, RefusesWhatIsNotAPlugin)
{
    Host host;
    struct Case {
        std::string name;
        fs::path bundle;
        std::string expected; // part of the message
    };
    fs::path text = scratch("text.txt");
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // makeBundle copies it.
    std::ofstream(text) << "not a shared object";
    const char* libm = "/lib/x86_64-linux-gnu/libm.so.6";
    std::vector<Case> cases = {
        {"missing", scratch("missing") / "Missing.ofx.bundle", "no plug-in bundle at"},
        {"empty", makeBundle("Empty", {}), "is not an OpenFX bundle (no Contents/Linux-x86-64/Empty.ofx)"},
        {"text", makeBundle("Text", text), "cannot load"},
    };
    // This case is left out on systems that keep the library elsewhere.
    if (fs::exists(libm))
        cases.push_back({"library", makeBundle("Lib", libm), "is not an OpenFX plug-in"});
    for (auto& c : cases) {
        Bundle b(host);
        EXPECT_FALSE(b.open(c.bundle.string())) << c.name;
        // Reading the error also clears it, so it is kept in a string for the checks that follow.
        std::string e = b.geterror();
        EXPECT_NE(e.find(c.expected), std::string::npos) << c.name << ": " << e;
        EXPECT_FALSE(b.hasError()) << "reading the error clears it";
    }
}

// Describes the plug-in once, then once for each context it supports, since clips and parameters
// are held per context.
TEST(Describe, EffectClipsAndPageAsThePluginSetThem)
{
    Rig rig({}, false);
    ASSERT_TRUE(rig.plugin->describe());
    const PropertySet* d = rig.plugin->description();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getString(kOfxPropLabel), "Fixture Invert");
    EXPECT_EQ(rig.plugin->contexts(),
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(d->getStrings(kOfxImageEffectPropSupportedPixelDepths), std::vector<std::string>{kOfxBitDepthFloat});
    // 0 is kOfxStatOK: without a fault set, the host accepts the Metal property.
    EXPECT_EQ(rig.lastNote("describe metal"), "describe metal=0");

    for (const char* ctx : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
        ASSERT_TRUE(rig.plugin->describeInContext(ctx));
        EXPECT_EQ(rig.plugin->clipNames(ctx), (std::vector<std::string>{"Source", "Output"}));
        EXPECT_EQ(rig.plugin->clipDescriptor(ctx, "Source")->getStrings(kOfxImageEffectPropSupportedComponents),
                  (std::vector<std::string>{kOfxImageComponentRGBA, kOfxImageComponentRGB}));
        const ParamSet* ps = rig.plugin->paramDescriptors(ctx);
        ASSERT_TRUE(ps);
        const Param* page = ps->find("Controls");
        ASSERT_TRUE(page);
        // The comparison includes the order, so moving a control on the page fails here.
        EXPECT_EQ(page->props().getStrings(kOfxParamPropPageChild),
                  (std::vector<std::string>{"poke", "grpMain", "enabled", "mode", "gain", "count", "label", "leak"}));
        const Param* gain = ps->find("gain");
        EXPECT_EQ(gain->kind(), ParamKind::Double);
        EXPECT_EQ(gain->parent(), "grpMain");
        EXPECT_DOUBLE_EQ(gain->maximum(), 2.0);
        EXPECT_EQ(ps->find("mode")->options(), (std::vector<std::string>{"Invert", "Copy", "Fill", "Fail"}));
    }
    // The generator context is not among those listed by contexts(), so the host refuses it and
    // leaves an error to read.
    EXPECT_FALSE(rig.plugin->describeInContext(kOfxImageEffectContextGenerator));
    EXPECT_NE(rig.plugin->geterror().find("does not support the context"), std::string::npos);
}

// A host that does not know a descriptor property refuses it; the plug-in sees
// kOfxStatErrUnknown and goes on describing.
TEST(Describe, RefusedPropertyFault)
{
    Rig rig({}, false);
    // The fault has to be in place before describe(), which is when the plug-in sets this
    // property.
    rig.host.faults().refusedProperties = {kOfxImageEffectPropMetalRenderSupported};
    ASSERT_TRUE(rig.plugin->describe());
    EXPECT_EQ(rig.lastNote("describe metal"), "describe metal=3");
    auto unknown = rig.plugin->description()->unknownNames();
    // The host records the name it refused, so a test can tell which property the plug-in tried to
    // set.
    EXPECT_NE(std::find(unknown.begin(), unknown.end(), kOfxImageEffectPropMetalRenderSupported), unknown.end());
    // The refused set leaves the value at "false".
    EXPECT_EQ(rig.plugin->description()->getString(kOfxImageEffectPropMetalRenderSupported), "false");
}

// Takes the rig apart from the inside out: instance, plug-in, then bundle. The host outlives them
// all, so the notes posted on destroy and unload can still be read from it.
TEST(Instance, LifecycleSendsCreateAndDestroy)
{
    Rig rig;
    ASSERT_TRUE(rig.instance);
    EXPECT_EQ(rig.instance->context(), kOfxImageEffectContextFilter);
    EXPECT_EQ(rig.instance->props().getString(kOfxPropType), kOfxTypeImageEffectInstance);
    EXPECT_EQ(rig.lastNote("create"), "create");
    rig.instance.reset();
    EXPECT_EQ(rig.lastNote("destroy"), "destroy");
    // Unload follows when the last owner of the plug-in goes.
    rig.plugin.reset();
    EXPECT_FALSE(rig.bundle.open("/nonexistent/Gone.ofx.bundle")); // drops the bundle's plug-ins
    EXPECT_EQ(rig.lastNote("unload"), "unload");
}

// A value is read from the field for its kind: i for the switch, the choice and the integer, d for
// the double, s for the string. The choice is an index, so 0 for "mode" is its first option,
// "Invert".
TEST(Instance, InstanceParamsStartAtTheirDefaults)
{
    Rig rig;
    Instance& in = *rig.instance;
    EXPECT_EQ(in.param("enabled")->valueAt(0).i, 1);
    EXPECT_EQ(in.param("mode")->valueAt(0).i, 0);
    EXPECT_DOUBLE_EQ(in.param("gain")->valueAt(0).d, 1.0);
    EXPECT_EQ(in.param("count")->valueAt(0).i, 3);
    EXPECT_EQ(in.param("label")->valueAt(0).s, "hello");
    // Parameters of an instance carry their own type, which sets them apart from the descriptors
    // they were made from.
    EXPECT_EQ(in.param("gain")->props().getString(kOfxPropType), kOfxTypeParameterInstance);
}
