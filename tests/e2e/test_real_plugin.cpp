// SPDX-License-Identifier: Apache-2.0
// The real bundle through the tool: a full-HD render, the parameter page against
// the reference hosts would save, and its errors.
#include "host/bundle.h"
#include "host/host.h"
#include "host/instance.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

using dovedadi::e2e::haveBundle;
using dovedadi::e2e::readFile;
using dovedadi::e2e::runTool;
using dovedadi::e2e::scratchDir;
using dovedadi::e2e::writeFile;

namespace {

const std::string kBundle = DOVEDADI_BUNDLE;

} // namespace

TEST(RealPlugin, ParamsMatchTheReference)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    auto r = runTool({"params", "--json", "--plugin", kBundle});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream refFile(std::string(DOVEDADI_E2E_REF) + "/params.json");
    auto ref = nlohmann::json::parse(refFile);
    auto got = nlohmann::json::parse(r.out);
    ASSERT_EQ(got.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i)
        EXPECT_EQ(got[i], ref[i]) << "entry " << i << "\n got: " << got[i].dump() << "\n ref: " << ref[i].dump();
}

// 1920 x 1080 RGBA EXR in, the same size out; the look changes the picture, keeps
// alpha, and the top row stays on top.
TEST(RealPlugin, FullHdRender)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    std::string dir = scratchDir("fullhd");
    const int w = 1920, h = 1080;
    std::vector<float> px(size_t(w) * h * 4);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            float* p = &px[(size_t(r) * w + x) * 4];
            p[0] = float(x) / float(w);
            p[1] = float(r) / float(h);
            p[2] = ((x / 64 + r / 64) % 2) ? 0.8f : 0.1f;
            p[3] = 0.75f;
        }
    // A bright light near the top left.
    for (int r = 100; r < 110; ++r)
        for (int x = 300; x < 310; ++x)
            for (int c = 0; c < 3; ++c)
                px[(size_t(r) * w + x) * 4 + size_t(c)] = 6.0f;
    writeFile(dir + "/in.exr", w, h, 4, px);
    auto r = runTool({"render", dir + "/in.exr", dir + "/out.exr", "--plugin", kBundle, "--threads", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    int ow, oh, oc;
    auto out = readFile(dir + "/out.exr", &ow, &oh, &oc);
    ASSERT_EQ(ow, w);
    ASSERT_EQ(oh, h);
    ASSERT_EQ(oc, 4);
    double diff = 0;
    size_t bad = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (!std::isfinite(out[i]) || ((i % 4) != 3 && (out[i] < 0.0f || out[i] > 1.0f)))
            ++bad;
        if (i % 4 == 3)
            EXPECT_EQ(out[i], 0.75f) << "alpha at " << i / 4;
        else
            diff += std::fabs(out[i] - px[i]);
        if (bad > 10)
            break;
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(diff / double(w * h * 3), 1e-3) << "the default look changes the picture";
    // Top-left stays dark red-free, bottom-left green-rich: rows were not flipped.
    EXPECT_LT(out[1], out[(size_t(h - 1) * w) * 4 + 1]);
    std::filesystem::remove_all(dir);
}

TEST(RealPlugin, Errors)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    std::string dir = scratchDir("realerr");
    writeFile(dir + "/in.exr", 8, 8, 4, std::vector<float>(8 * 8 * 4, 0.5f));
    struct Case {
        std::vector<std::string> sets;
        std::string line;
    } cases[] = {
        {{"--set", "tstop=50"}, "dovedadi: render: tstop: 50 is outside its range 1.3 to 22"},
        {{"--set", "lensSel=Ana 70"},
         "dovedadi: render: lensSel: 'Ana 70' is not one of \"Swirl 58\", \"Amber 50\", \"Clean 32\", \"Glow 35\", "
         "\"Speed 50\", \"Ana 50 2x\" or an index 0 to 5"},
        {{"--set", "onLook=sometimes"},
         "dovedadi: render: onLook: 'sometimes' is not a boolean (on, off, true, false, 1 or 0)"},
        {{"--set", "lens=1"}, "dovedadi: render: unknown parameter 'lens' (did you mean 'lensSel'?)"},
        {{"--set", "openPanel=1"}, "dovedadi: render: openPanel is a PushButton and has no value"},
    };
    for (auto& c : cases) {
        std::vector<std::string> args{"render", dir + "/in.exr", dir + "/out.exr", "--plugin", kBundle};
        args.insert(args.end(), c.sets.begin(), c.sets.end());
        auto r = runTool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line + "\n");
    }
    std::filesystem::remove_all(dir);
}

// Through the host library: a user's stock choice reaches the plug-in as a user edit
// and its preset comes back as plug-in edits; a later user edit overrides one value.
TEST(RealPlugin, StockPresetThroughInstanceChanged)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    using namespace dovedadi::host;
    Host host;
    Bundle bundle(host);
    ASSERT_TRUE(bundle.open(kBundle)) << bundle.geterror();
    auto instance = bundle.plugin(0)->createInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(instance) << bundle.plugin(0)->geterror();
    ASSERT_TRUE(instance->setValueText("stock", "XX Mono")) << instance->geterror();
    EXPECT_EQ(instance->param("lensSel")->valueAt(0).i, 3);
    EXPECT_DOUBLE_EQ(instance->param("filmGrade")->valueAt(0).d, 1.0);
    EXPECT_DOUBLE_EQ(instance->param("grain")->valueAt(0).d, 1.26);
    auto log = instance->actionLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "OfxActionInstanceChanged grain OfxChangePluginEdited"), log.end());
    ASSERT_TRUE(instance->setValueText("grain", "0"));
    EXPECT_DOUBLE_EQ(instance->param("grain")->valueAt(0).d, 0.0);
    EXPECT_EQ(instance->param("lensSel")->valueAt(0).i, 3);
}

// The plug-in's answers to a host that withholds images or offers another depth,
// and every image it fetched released on each path.
TEST(RealPlugin, HostFaults)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    using namespace dovedadi::host;
    struct Case {
        const char* name;
        void (*set)(HostFaults&);
        OfxStatus status;
    } cases[] = {
        {"nothing", [](HostFaults&) {}, kOfxStatOK},
        {"missing source", [](HostFaults& f) { f.missingSource = true; }, kOfxStatFailed},
        {"missing output", [](HostFaults& f) { f.missingOutput = true; }, kOfxStatFailed},
        {"byte depth",
         [](HostFaults& f) {
             f.forceDepth = true;
             f.depth = PixelDepth::Byte;
         },
         kOfxStatErrUnsupported},
    };
    for (auto& c : cases) {
        Host host;
        Bundle bundle(host);
        ASSERT_TRUE(bundle.open(kBundle)) << bundle.geterror();
        auto instance = bundle.plugin(0)->createInstance(kOfxImageEffectContextFilter);
        ASSERT_TRUE(instance);
        auto img = std::make_shared<ImageBuffer>(OfxRectI{-3, 5, 29, 23}, 4);
        ASSERT_TRUE(instance->setInput("Source", img));
        c.set(host.faults());
        RenderRequest req;
        req.honourIdentity = false;
        bool ok = instance->render(req);
        EXPECT_EQ(ok, c.status == kOfxStatOK) << c.name << ": " << instance->geterror();
        EXPECT_EQ(instance->lastStatus(), c.status) << c.name;
        EXPECT_TRUE(instance->heldImages().empty()) << c.name;
    }
}
