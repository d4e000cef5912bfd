// SPDX-License-Identifier: Apache-2.0
// The real bundle through the tool: a full-HD render, the parameter page against
// the reference hosts would save, and its errors.
#include "host/bundle.h"
#include "host/host.h"
#include "host/instance.h"
#include "tool_runner.h"
#include "vodivo_lane_choice.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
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
    // The status is checked before the output is parsed, so a failed run shows the tool's own
    // message and not a JSON exception.
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream refFile(std::string(DOVEDADI_E2E_REF) + "/params.json");
    auto ref = nlohmann::json::parse(refFile);
    auto got = nlohmann::json::parse(r.out);
    // Entries are compared by position, so the order of the parameters is part of the reference.
    // Equal sizes are asserted first to keep the index valid in both lists, and going entry by
    // entry makes a failure print just the one that differs.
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
            // Each channel has its own job. Red rises from left to right and green from top to
            // bottom, which lets the last check tell a flipped picture. Blue is a checkerboard of
            // 64-pixel squares: at x = 70, r = 10 the sum is 1 + 0, odd, so 0.8. Alpha is 0.75,
            // which a float holds exactly and can be compared with EXPECT_EQ.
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
    // The light of 6.0 is far above display white, yet the output's colours are required to stay
    // between 0 and 1.
    writeFile(dir + "/in.exr", w, h, 4, px);
    auto r = runTool({"render", dir + "/in.exr", dir + "/out.exr", "--plugin", kBundle, "--threads", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    int ow, oh, oc;
    auto out = readFile(dir + "/out.exr", &ow, &oh, &oc);
    // The loop below reads px with indices taken from out, so the size and channel count must
    // match before it starts.
    ASSERT_EQ(ow, w);
    ASSERT_EQ(oh, h);
    ASSERT_EQ(oc, 4);
    double diff = 0;
    size_t bad = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        // Infinity and NaN are bad in any channel; the range from 0 to 1 is asked of the colours
        // alone, as alpha has its own check.
        if (!std::isfinite(out[i]) || ((i % 4) != 3 && (out[i] < 0.0f || out[i] > 1.0f)))
            ++bad;
        if (i % 4 == 3)
            EXPECT_EQ(out[i], 0.75f) << "alpha at " << i / 4;
        else
            diff += std::fabs(out[i] - px[i]);
        // After eleven bad values the test has failed anyway, and going on through eight million
        // floats would tell nothing new.
        if (bad > 10)
            break;
    }
    EXPECT_EQ(bad, 0u);
    // diff sums the colour channels and leaves alpha out, hence the mean is over w * h * 3 values.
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
    // The input is a valid image, so the --set word is the one thing that can go wrong in a case.
    // The whole of standard error is compared, which also proves that nothing else was printed.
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
    // Host, bundle and instance are declared in the order they depend on each other, and are
    // destroyed in the reverse order.
    Host host;
    Bundle bundle(host);
    ASSERT_TRUE(bundle.open(kBundle)) << bundle.geterror();
    auto instance = bundle.plugin(0)->createInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(instance) << bundle.plugin(0)->geterror();
    ASSERT_TRUE(instance->setValueText("stock", "XX Mono")) << instance->geterror();
    // Index 3 is "Glow 35", counting from 0 in the option list that the Errors test spells out.
    // The test set the stock and nothing else, so this value came from the plug-in.
    EXPECT_EQ(instance->param("lensSel")->valueAt(0).i, 3);
    EXPECT_DOUBLE_EQ(instance->param("filmGrade")->valueAt(0).d, 1.0);
    EXPECT_DOUBLE_EQ(instance->param("grain")->valueAt(0).d, 1.26);
    auto log = instance->actionLog();
    // An entry in the log is the action, the parameter and the reason. This one shows that the
    // plug-in's own write to grain was reported back to it as a plug-in edit.
    EXPECT_NE(std::find(log.begin(), log.end(), "OfxActionInstanceChanged grain OfxChangePluginEdited"), log.end());
    ASSERT_TRUE(instance->setValueText("grain", "0"));
    EXPECT_DOUBLE_EQ(instance->param("grain")->valueAt(0).d, 0.0);
    // The lens still has the stock's value, so editing grain did not undo the rest of the preset.
    EXPECT_EQ(instance->param("lensSel")->valueAt(0).i, 3);
}

// The plug-in's answers to a host that withholds images or offers another depth,
// and every image it fetched released on each path.
TEST(RealPlugin, HostFaults)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    using namespace dovedadi::host;
    // set is a plain function pointer, which a lambda can become as long as it captures nothing.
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
        // A new host for each case keeps one fault from carrying over into the next.
        Host host;
        Bundle bundle(host);
        ASSERT_TRUE(bundle.open(kBundle)) << bundle.geterror();
        auto instance = bundle.plugin(0)->createInstance(kOfxImageEffectContextFilter);
        ASSERT_TRUE(instance);
        // The rectangle runs from (-3, 5) up to but not including (29, 23): 32 by 18 pixels that
        // do not start at the origin, with four channels.
        auto img = std::make_shared<ImageBuffer>(OfxRectI{-3, 5, 29, 23}, 4);
        ASSERT_TRUE(instance->setInput("Source", img));
        // The fault is set after the instance and its input are in place, so those steps succeed
        // and the render is what meets it.
        c.set(host.faults());
        RenderRequest req;
        req.honourIdentity = false;
        bool ok = instance->render(req);
        EXPECT_EQ(ok, c.status == kOfxStatOK) << c.name << ": " << instance->geterror();
        EXPECT_EQ(instance->lastStatus(), c.status) << c.name;
        EXPECT_TRUE(instance->heldImages().empty()) << c.name;
    }
}

// --lanes (DOVEDADI_LANES) picks the plug-in's CPU build: the lane builds give
// the same bits, the scalar build the same picture; a build the processor does
// not run, or a value that names none, falls back with one line on standard
// error, and info says which build renders.
TEST(RealPlugin, LaneBuildChosenOnceAtLoad)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    std::string dir = scratchDir("lanes");
    // 45 is 5 groups of 8 and 5 over, or 2 groups of 16 and 13 over.
    const int w = 45, h = 23; // a partial group of lanes at every row's end
    std::vector<float> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (i % 4) == 3 ? 1.0f : float((i * 7919) % 1000) / 700.0f; // lights above 1.0 too
    writeFile(dir + "/in.exr", w, h, 4, px);
    // The expectations are worked out from what this processor runs, so the test holds on machines
    // with and without the wide builds.
    const bool avx512 = vodivo_cpu::vodivoLanesRunHere(vodivo_cpu::VodivoLanes::Avx512);
    const bool avx2 = vodivo_cpu::vodivoLanesRunHere(vodivo_cpu::VodivoLanes::Avx2);
    std::map<std::string, std::vector<float>> outs;
    for (const char* lanes : {"scalar", "avx2", "avx512"}) {
        const std::string out = dir + "/" + lanes + ".exr";
        auto r = runTool({"render", dir + "/in.exr", out, "--plugin", kBundle, "--lanes", lanes, "--quiet", "--set",
                          "mist=1", "--set", "flare=2", "--set", "ghosts=2"});
        ASSERT_EQ(r.status, 0) << r.err;
        const bool runs = std::string(lanes) == "scalar" || (std::string(lanes) == "avx2" ? avx2 : avx512);
        const std::string note = std::string("Vodivo: DOVEDADI_LANES=") + lanes + ": this processor does not run";
        EXPECT_EQ(r.err.find(note) != std::string::npos, !runs) << lanes << ": " << r.err;
        // When the note is there, its first place must also be the last "Vodivo: " in the log, so
        // it occurs once. When it is not, both searches give npos, so no other line of the
        // plug-in's may be there either.
        EXPECT_EQ(r.err.find(note), r.err.rfind("Vodivo: ")) << "said once: " << r.err;
        int ow, oh, oc;
        outs[lanes] = readFile(out, &ow, &oh, &oc);
        ASSERT_EQ(outs[lanes].size(), px.size());
    }
    for (size_t i = 0; i < px.size(); ++i) {
        // memcmp compares bits, which is stricter than ==: it tells 0.0 from -0.0. The scalar
        // build is held to a tolerance of 1e-4 instead.
        ASSERT_EQ(std::memcmp(&outs["avx2"][i], &outs["avx512"][i], sizeof(float)), 0) << "float " << i;
        ASSERT_NEAR(outs["scalar"][i], outs["avx2"][i], 1e-4f) << "float " << i;
    }

    auto r = dovedadi::e2e::runToolWith({"info", "--plugin", kBundle}, {"DOVEDADI_LANES=avx1024"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected fallback is the widest build that runs here. The note below needs the name
    // alone, so it is cut at the comma: "avx2, 8 floats" gives "avx2".
    const std::string widest = avx512 ? "avx512, 16 floats" : avx2 ? "avx2, 8 floats" : "scalar, 1 float";
    EXPECT_NE(r.out.find("  CPU lanes     " + widest + " a register (DOVEDADI_LANES)\n"), std::string::npos) << r.out;
    const std::string note = "Vodivo: DOVEDADI_LANES=avx1024 is not scalar, avx2 or avx512; the " +
                             widest.substr(0, widest.find(',')) + " build renders\n";
    EXPECT_NE(r.out.find("  " + note), std::string::npos) << r.out;
    EXPECT_EQ(r.err, note) << "the plug-in says it once, when it is loaded";
    r = runTool({"info", "--json", "--plugin", kBundle, "--lanes", "scalar"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["cpuLanes"], "scalar");
    EXPECT_EQ(j["cpuLanesWidth"], 1);
    EXPECT_EQ(j["cpuLanesRun"][0], "scalar");
    // The scalar build was asked for and used, so there is no note to report.
    EXPECT_FALSE(j.contains("cpuLanesNote"));
    std::filesystem::remove_all(dir);
}
