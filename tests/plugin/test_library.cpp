// SPDX-License-Identifier: Apache-2.0
// The support layer at the C boundary: loading against hosts that lack suites,
// actions it does not know, and the built bundle as hosts load it.
#include "plugin_fixture.h"

#include <cstdio>
#include <set>

namespace {

TEST(SupportLayer, LoadFailsOnAHostWithoutARequiredSuite)
{
    for (const char* suite : {kOfxPropertySuite, kOfxImageEffectSuite, kOfxParameterSuite, kOfxMultiThreadSuite}) {
        probe::Host host;
        host.missingSuites = {suite};
        EXPECT_EQ(host.load(""), kOfxStatErrMissingHostFeature) << suite;
    }
    probe::Host host;
    host.missingSuites = {kOfxMemorySuite, kOfxMessageSuite}; // optional
    EXPECT_EQ(host.load(""), kOfxStatOK);
}

TEST(SupportLayer, UnknownActionsGetTheDefaultAndBadHandlesAStatus)
{
    probe::Host host;
    ASSERT_EQ(host.load(""), kOfxStatOK);
    ASSERT_EQ(host.describe(), kOfxStatOK);
    ASSERT_EQ(host.describeInContext(kOfxImageEffectContextFilter, nullptr), kOfxStatOK);
    probe::Effect* e = host.createInstance(kOfxImageEffectContextFilter);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(host.action("OfxActionSomethingNew", e), kOfxStatReplyDefault);
    EXPECT_EQ(host.action(kOfxImageEffectActionGetClipPreferences, e), kOfxStatReplyDefault);
    probe::PropSet at;
    at.set(kOfxPropTime, 1.0);
    EXPECT_EQ(host.action(kOfxImageEffectActionGetRegionOfDefinition, e, &at), kOfxStatReplyDefault);
    EXPECT_EQ(host.action(nullptr, e), kOfxStatErrBadHandle);

    // An effect the plug-in never created: a status, not a crash.
    probe::Effect stranger;
    probe::PropSet in;
    in.set(kOfxPropTime, 0.0);
    EXPECT_EQ(host.action(kOfxImageEffectActionRender, &stranger, &in), kOfxStatErrUnknown);
    EXPECT_EQ(host.describeInContext("OfxImageEffectContextNoSuch", nullptr), kOfxStatErrUnsupported);
}

TEST(SupportLayer, InstanceEditsAndDestructionReachTheInstance)
{
    panelCalls() = PanelCalls{};
    probe::Host host;
    ASSERT_EQ(host.load(""), kOfxStatOK);
    ASSERT_EQ(host.describe(), kOfxStatOK);
    ASSERT_EQ(host.describeInContext(kOfxImageEffectContextGeneral, nullptr), kOfxStatOK);
    probe::Effect* e = host.createInstance(kOfxImageEffectContextGeneral);
    ASSERT_NE(e, nullptr);
    const void* asQ9 = static_cast<Q9Host*>(
        dynamic_cast<VodivoPlugin*>(static_cast<OFX::ImageEffect*>(probe::Host::instanceData(e))));
    EXPECT_EQ(host.beginInstanceEdit(e), kOfxStatOK);
    EXPECT_EQ(host.endInstanceEdit(e), kOfxStatOK);
    EXPECT_EQ(e->params.editLog, (std::vector<std::string>{"begin Dovedadi panel", "end"}));
    EXPECT_EQ(host.destroyInstance(e), kOfxStatOK);
    // The unit is detached before the instance goes.
    EXPECT_EQ(panelCalls().closed, (std::vector<const void*>{asQ9}));
}

TEST(Bundle, ExportsOnlyTheTwoEntryPoints)
{
    std::string cmd = std::string("nm -D --defined-only '") + DOVEDADI_TEST_BUNDLE + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        symbols.insert(s.substr(s.rfind(' ') + 1));
    }
    ASSERT_EQ(pclose(pipe), 0) << cmd;
    EXPECT_EQ(symbols, (std::set<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin"}));
}

#ifdef DOVEDADI_TEST_BUNDLE_ART
TEST(Bundle, CarriesTheIconAndPanelArtBesideTheBinary)
{
    // Contents/Linux-x86-64/Dovedadi.ofx -> Contents/Resources/...
    std::string contents = DOVEDADI_TEST_BUNDLE;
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
    probe::Host host;
    ASSERT_EQ(host.load(DOVEDADI_TEST_BUNDLE), kOfxStatOK);
    EXPECT_EQ(host.pluginCount(), 1);
    EXPECT_STREQ(host.plugin()->pluginIdentifier, DOVEDADI_TEST_PLUGIN_ID);
    ASSERT_EQ(host.describe(), kOfxStatOK);
    ASSERT_EQ(host.describeInContext(kOfxImageEffectContextFilter, nullptr), kOfxStatOK);
    EXPECT_EQ(host.contextDescriptor()->params.params.size(), 64u);
    probe::Effect* e = host.createInstance(kOfxImageEffectContextFilter);
    ASSERT_NE(e, nullptr);
    e->clips.at("Source")->image = std::make_shared<probe::HostImage>(probe::HostImage::make({0, 0, 8, 8}, 3));
    e->clips.at("Output")->image = std::make_shared<probe::HostImage>(probe::HostImage::make({0, 0, 8, 8}, 4));
    EXPECT_EQ(host.render(e, 0.0, {0, 0, 8, 8}), kOfxStatOK);
    EXPECT_EQ(e->clips.at("Output")->image->at(3, 3)[3], 1.0f);
    EXPECT_EQ(host.imagesOut.load(), 0);
    EXPECT_EQ(host.destroyInstance(e), kOfxStatOK);
}

} // namespace
