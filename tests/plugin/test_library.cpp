// SPDX-License-Identifier: Apache-2.0
// The support layer at the C boundary: loading against hosts that lack suites,
// actions it does not know, and the built bundle as hosts load it.
#include "plugin_fixture.h"

#include <cstdio>
#include <set>

namespace {

TEST(SupportLayer, LoadFailsOnAHostWithoutARequiredSuite)
{
    // Each pass takes a single suite away from a new host, so a refused load can be put down to
    // that suite, and the name streamed into the check tells which one it was.
    for (const char* suite : {kOfxPropertySuite, kOfxImageEffectSuite, kOfxParameterSuite, kOfxMultiThreadSuite}) {
        dh::Host host;
        host.faults().missingSuites = {suite};
        auto plugin = linkedPlugin(host);
        EXPECT_FALSE(plugin->load()) << suite;
        EXPECT_EQ(plugin->lastStatus(), kOfxStatErrMissingHostFeature) << suite;
    }
    // Both optional suites go at once here, and load still has to succeed; a suite that becomes
    // indispensable belongs in the loop above instead.
    dh::Host host;
    host.faults().missingSuites = {kOfxMemorySuite, kOfxMessageSuite}; // optional
    EXPECT_TRUE(linkedPlugin(host)->load());
}

TEST(SupportLayer, UnknownActionsGetTheDefaultAndBadHandlesAStatus)
{
    dh::Host host;
    auto plugin = linkedPlugin(host);
    ASSERT_TRUE(plugin->load());
    auto e = plugin->createInstance(kOfxImageEffectContextFilter);
    ASSERT_NE(e, nullptr) << plugin->geterror();
    const void* h = e->effect().handle();
    EXPECT_EQ(plugin->call("OfxActionSomethingNew", h, nullptr, nullptr), kOfxStatReplyDefault);
    EXPECT_EQ(plugin->call(kOfxImageEffectActionGetClipPreferences, h, nullptr, nullptr), kOfxStatReplyDefault);
    dh::PropertySet at;
    at.addDouble(kOfxPropTime, {1.0});
    // The out set is null, so a region computed here would have nowhere to go; the default reply
    // leaves the region to the host.
    EXPECT_EQ(plugin->call(kOfxImageEffectActionGetRegionOfDefinition, h, at.handle(), nullptr),
              kOfxStatReplyDefault);
    // The null here is the action name, not the handle, yet the answer is the bad-handle status.
    EXPECT_EQ(plugin->call(nullptr, h, nullptr, nullptr), kOfxStatErrBadHandle);

    // An effect the plug-in never created: a status, not a crash.
    dh::Effect stranger(host, plugin.get(), true, kOfxImageEffectContextFilter);
    dh::PropertySet in;
    in.addDouble(kOfxPropTime, {0.0});
    EXPECT_EQ(plugin->call(kOfxImageEffectActionRender, stranger.handle(), in.handle(), nullptr), kOfxStatErrUnknown);
    dh::Effect descriptor(host, plugin.get(), false, "");
    dh::PropertySet ctx;
    ctx.addString(kOfxImageEffectPropContext, {"OfxImageEffectContextNoSuch"});
    EXPECT_EQ(plugin->call(kOfxImageEffectActionDescribeInContext, descriptor.handle(), ctx.handle(), nullptr),
              kOfxStatErrUnsupported);
}

TEST(SupportLayer, InstanceEditsAndDestructionReachTheInstance)
{
    panelCalls() = PanelCalls{};
    dh::Host host;
    auto plugin = linkedPlugin(host);
    ASSERT_TRUE(plugin->load());
    auto e = plugin->createInstance(kOfxImageEffectContextGeneral);
    ASSERT_NE(e, nullptr) << plugin->geterror();
    // The property holds a bare pointer, so it has to be cast to OFX::ImageEffect before
    // dynamic_cast can find the plug-in's class. The last cast picks out the Q9Effect part, whose
    // address may differ from the object's own under multiple inheritance. A failed dynamic_cast
    // stays null through it and is caught by the check below.
    const void* asQ9 = static_cast<Q9Effect*>(dynamic_cast<VodivoPlugin*>(
        static_cast<OFX::ImageEffect*>(e->props().getPointer(kOfxPropInstanceData))));
    ASSERT_NE(asQ9, nullptr);
    EXPECT_TRUE(e->beginEdit());
    EXPECT_TRUE(e->endEdit());
    auto groups = e->params().undoGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Dovedadi panel");
    EXPECT_FALSE(groups[0].open);
    // The instance is destroyed now, not at the end of the scope, so that the status and the panel
    // record can be checked. From here asQ9 is an address to compare and must not be dereferenced.
    e.reset();
    EXPECT_EQ(plugin->lastStatus(), kOfxStatOK);
    // The unit is detached before the instance goes.
    EXPECT_EQ(panelCalls().closed, (std::vector<const void*>{asQ9}));
}

// The last word of each line a command prints.
std::set<std::string> lastWords(const std::string& cmd)
{
    std::set<std::string> words;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << cmd;
        return words;
    }
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ']')) s.pop_back();
        // For a line ending in "Shared library: [libm.so.6]" the loop above has removed the
        // newline and the bracket, and the cut after '[' leaves libm.so.6. An nm line ends in a
        // space and the symbol name. With no separator find_last_of gives npos, which plus 1 wraps
        // to 0, so the whole line is kept.
        words.insert(s.substr(s.find_last_of(" [") + 1));
    }
    // For a pipeline the shell reports the last command's status, so a grep that matches nothing
    // fails here too.
    EXPECT_EQ(pclose(pipe), 0) << cmd;
    return words;
}

TEST(Bundle, ExportsOnlyTheTwoEntryPoints)
{
    EXPECT_EQ(lastWords(std::string("nm -D --defined-only '") + DOVEDADI_TEST_BUNDLE + "'"),
              (std::set<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin"}));
    // The unit's library beside it: its three C entry points.
    EXPECT_EQ(lastWords(std::string("nm -D --defined-only '") + DOVEDADI_TEST_UNIT_LIBRARY + "'"),
              (std::set<std::string>{"q9UnitAbi", "q9UnitRun", "q9UnitClose"}));
}

TEST(Bundle, TheEffectsBinaryNeedsOnlyTheSystemRuntimes)
{
    // A render node without a window system loads it: the C runtime's parts only (the
    // C++ runtime is inside), never SDL2, cairo or X11, which only the unit's library
    // needs.
    std::set<std::string> allowed = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0",
                                     "ld-linux-x86-64.so.2"};
#ifdef DOVEDADI_TEST_SANITIZED
    for (const char* rt : {"libasan.so.8", "libubsan.so.1", "libtsan.so.2", "libstdc++.so.6", "libgcc_s.so.1"})
        allowed.insert(rt);
#endif
    const std::set<std::string> needed =
        lastWords(std::string("readelf -d '") + DOVEDADI_TEST_BUNDLE + "' | grep '(NEEDED)'");
    EXPECT_FALSE(needed.empty());
    // The check runs one way: a needed library must be allowed, but an allowed one may be absent,
    // as C libraries differ in which parts are separate files.
    for (const std::string& lib : needed) EXPECT_TRUE(allowed.count(lib)) << "the effect needs " << lib;
    const std::set<std::string> unitNeeds =
        lastWords(std::string("readelf -d '") + DOVEDADI_TEST_UNIT_LIBRARY + "' | grep '(NEEDED)'");
    EXPECT_TRUE(unitNeeds.count("libSDL2-2.0.so.0"));
    EXPECT_TRUE(unitNeeds.count("libcairo.so.2"));
}

#ifdef DOVEDADI_TEST_BUNDLE_ART
TEST(Bundle, CarriesTheIconAndPanelArtBesideTheBinary)
{
    // Contents/Linux-x86-64/Dovedadi.ofx -> Contents/Resources/...
    std::string contents = DOVEDADI_TEST_BUNDLE;
    // Each pass cuts the last path component: first Dovedadi.ofx, then Linux-x86-64, which leaves
    // the path of Contents.
    for (int i = 0; i < 2; ++i) contents = contents.substr(0, contents.rfind('/'));
    for (std::string rel : {"/Resources/" DOVEDADI_TEST_PLUGIN_ID ".png", "/Resources/panel/body_white.png",
                            "/Resources/panel/chicken.png", "/Resources/panel/toggle.png"}) {
        FILE* f = std::fopen((contents + rel).c_str(), "rb");
        ASSERT_NE(f, nullptr) << rel;
        unsigned char sig[8] = {};
        EXPECT_EQ(std::fread(sig, 1, 8, f), 8u);
        std::fclose(f);
        EXPECT_EQ(sig[1], 'P');
        EXPECT_EQ(sig[2], 'N');
        EXPECT_EQ(sig[3], 'G');
    }
}
#endif

TEST(Bundle, LoadsDescribesAndRendersThroughItsEntryPoints)
{
    dh::Host host;
    dh::Bundle bundle(host);
    ASSERT_TRUE(bundle.open(DOVEDADI_TEST_BUNDLE_DIR)) << bundle.geterror();
    EXPECT_EQ(bundle.pluginCount(), 1);
    auto plugin = bundle.plugin(0);
    EXPECT_EQ(plugin->identifier(), DOVEDADI_TEST_PLUGIN_ID);
    ASSERT_TRUE(plugin->describeInContext(kOfxImageEffectContextFilter)) << plugin->geterror();
    EXPECT_EQ(plugin->paramDescriptors(kOfxImageEffectContextFilter)->params().size(), 64u);
    auto e = plugin->createInstance(kOfxImageEffectContextFilter);
    ASSERT_NE(e, nullptr) << plugin->geterror();
    // The image has three components, so the 1.0 checked as the fourth value of the output pixel
    // cannot have been copied from it.
    ASSERT_TRUE(e->setInput("Source", floatImage({0, 0, 8, 8}, 3)));
    dh::RenderRequest req;
    req.honourIdentity = false;
    ASSERT_TRUE(e->render(req)) << e->geterror();
    EXPECT_EQ(static_cast<const float*>(e->output()->pixelAddress(3, 3))[3], 1.0f);
    EXPECT_TRUE(e->heldImages().empty());
    e.reset();
    EXPECT_EQ(plugin->lastStatus(), kOfxStatOK);
}

} // namespace
