// SPDX-License-Identifier: Apache-2.0
// Renders through the fixture: images bottom-up with any origin, render arguments,
// identity, every image released, and the fault switches around images.
#include "rig.h"

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace dovedadi::host;
using dovedadi::host::test::rampImage;
using dovedadi::host::test::rampValue;
using dovedadi::host::test::Rig;

namespace {

// Expected fixture output (mode Invert, gain g) at (x, y) for a ramp source.
float inverted(int x, int y, int c, double g, int comps)
{
    if (c == 3)
        return comps == 4 ? rampValue(x, y, 3) : 1.0f;
    return float(g * (1.0 - rampValue(x, y, c)));
}

} // namespace

// The output has the source's bounds, wherever they sit (negative, large), each
// pixel computed from the source pixel at the same coordinates; rows are rowBytes
// apart, with padding, counted from the bottom.
TEST(Render, ImagesWithOffsetBoundsAndPaddedRows)
{
    struct Case {
        OfxRectI bounds;
        int comps;
        int padding;
    } cases[] = {
        {{0, 0, 5, 4}, 4, 0},
        {{-7, -3, 6, 5}, 4, 12},
        {{100000, 2000, 100009, 2011}, 3, 4},
        {{-50, 1000, -41, 1003}, 3, 0},
    };
    for (auto& c : cases) {
        HostOptions opt;
        opt.rowPaddingBytes = c.padding;
        Rig rig(opt);
        Instance& in = *rig.instance;
        ASSERT_TRUE(in.setInput("Source", rampImage(c.bounds, c.comps)));
        RenderResult res;
        ASSERT_TRUE(in.render({}, &res)) << in.geterror();
        auto out = in.output();
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->bounds() == c.bounds);
        EXPECT_TRUE(res.window == c.bounds);
        EXPECT_EQ(out->components(), 4);
        EXPECT_EQ(out->rowBytes(), ptrdiff_t(out->width() * 16 + c.padding));
        // Row y + 1 lies rowBytes above row y in memory: bottom-up.
        EXPECT_EQ(static_cast<char*>(out->pixelAddress(c.bounds.x1, c.bounds.y1 + 1)) -
                      static_cast<char*>(out->pixelAddress(c.bounds.x1, c.bounds.y1)),
                  out->rowBytes());
        for (int y = c.bounds.y1; y < c.bounds.y2; ++y)
            for (int x = c.bounds.x1; x < c.bounds.x2; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(out->sample(x, y, k), inverted(x, y, k, 1.0, c.comps), 1e-6)
                        << "pixel " << x << "," << y << " channel " << k;
        std::string note = rig.lastNote("render");
        EXPECT_NE(note.find("comps=" + std::to_string(c.comps)), std::string::npos) << note;
        EXPECT_NE(note.find("rowbytes=" + std::to_string(rectWidth(c.bounds) * c.comps * 4 + c.padding)),
                  std::string::npos)
            << note;
        EXPECT_TRUE(in.heldImages().empty());
    }
}

TEST(Render, ArgumentsTheHostSends)
{
    Rig rig;
    Instance& in = *rig.instance;
    ASSERT_TRUE(in.setInput("Source", rampImage({0, 0, 16, 8}, 4)));
    RenderRequest req;
    req.time = 3.0;
    req.draft = true;
    req.window = OfxRectI{2, 1, 10, 7};
    RenderResult res;
    ASSERT_TRUE(in.render(req, &res)) << in.geterror();
    std::string note = rig.lastNote("render");
    EXPECT_EQ(note.rfind("render t=3 window=2,1,10,7 draft=1 scale=1,1 field=OfxFieldNone src=0,0,16,8", 0), 0u)
        << note;
    // The fixture asks for the whole source whatever the window.
    ASSERT_EQ(res.regionsOfInterest.count("Source"), 1u);
    EXPECT_EQ(res.regionsOfInterest["Source"].x2, 16.0);
    // Outside the window the output stays untouched (zero).
    auto out = in.output();
    EXPECT_EQ(out->sample(0, 0, 0), 0.0f);
    EXPECT_EQ(out->sample(10, 3, 3), 0.0f);
    EXPECT_NEAR(out->sample(2, 1, 0), inverted(2, 1, 0, 1.0, 4), 1e-6);

    req.draft = false;
    ASSERT_TRUE(in.render(req));
    EXPECT_NE(rig.lastNote("render").find("draft=0"), std::string::npos);

    req.window = OfxRectI{-1, 0, 4, 4};
    EXPECT_FALSE(in.render(req));
    EXPECT_EQ(in.geterror(), "render window -1,0,4,4 lies outside the output 0,0,16,8");
}

// Hosts ask is-identity first: with "enabled" off the fixture names Source and the
// host copies it without a render action.
TEST(Render, IdentityCopiesTheSource)
{
    Rig rig;
    Instance& in = *rig.instance;
    ASSERT_TRUE(in.setInput("Source", rampImage({-2, -2, 3, 3}, 3)));
    ASSERT_TRUE(in.setValueText("enabled", "off"));
    in.clearActionLog();
    RenderResult res;
    ASSERT_TRUE(in.render({}, &res)) << in.geterror();
    EXPECT_TRUE(res.identity);
    EXPECT_EQ(res.identityClip, "Source");
    for (auto& line : in.actionLog())
        EXPECT_EQ(line.find(kOfxImageEffectActionRender), std::string::npos) << line;
    auto out = in.output();
    EXPECT_EQ(out->sample(1, -1, 0), rampValue(1, -1, 0));
    EXPECT_EQ(out->sample(1, -1, 3), 1.0f);
}

// Every image fetched is released; one that is kept shows up as held, and a release
// of a handle that is no live image is refused and counted.
TEST(Render, ImageAccounting)
{
    Rig rig;
    Instance& in = *rig.instance;
    ASSERT_TRUE(in.setInput("Source", rampImage({0, 0, 4, 4}, 4)));
    ASSERT_TRUE(in.render({}));
    ImageCounts counts = in.imageCounts();
    EXPECT_EQ(counts.fetched, 2u);
    EXPECT_EQ(counts.released, 2u);
    EXPECT_TRUE(in.heldImages().empty());

    ASSERT_TRUE(in.setValueText("leak", "on"));
    ASSERT_TRUE(in.render({}));
    auto held = in.heldImages();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(in.imageCounts().fetched, 4u);

    auto effect = static_cast<const OfxImageEffectSuiteV1*>(rig.host.fetchSuite(kOfxImageEffectSuite, 1));
    uint64_t bad = in.imageCounts().badReleases;
    PropertySet notAnImage;
    EXPECT_EQ(effect->clipReleaseImage(notAnImage.handle()), kOfxStatErrBadHandle);
    EXPECT_EQ(in.imageCounts().badReleases, bad + 1);
}

TEST(Render, RgbSourceGetsAlphaOne)
{
    Rig rig;
    Instance& in = *rig.instance;
    ASSERT_TRUE(in.setInput("Source", rampImage({0, 0, 3, 2}, 3)));
    ASSERT_TRUE(in.render({}));
    EXPECT_EQ(in.output()->sample(2, 1, 3), 1.0f);
    EXPECT_EQ(in.clipProps("Source")->getString(kOfxImageEffectPropComponents),
              kOfxImageComponentRGB);
}

// Fault switches: the render fails with the status the plug-in gives, which the
// host names, and quotes the plug-in's own error message when it posted one.
TEST(Render, FaultSwitches)
{
    struct Case {
        const char* name;
        void (*set)(HostFaults&);
        bool ok;
        std::string error;
        std::string note; // fixture note expected (prefix), if any
    };
    std::vector<Case> cases = {
        {"missing source", [](HostFaults& f) { f.missingSource = true; }, false,
         "OfxImageEffectActionRender t=0 window=0,0,8,6 failed: kOfxStatFailed (no source image at 0)",
         "render missing Source"},
        {"missing output", [](HostFaults& f) { f.missingOutput = true; }, false,
         "OfxImageEffectActionRender t=0 window=0,0,8,6 failed: kOfxStatFailed", "render missing Output"},
        {"byte depth",
         [](HostFaults& f) {
             f.forceDepth = true;
             f.depth = PixelDepth::Byte;
         },
         false, "OfxImageEffectActionRender t=0 window=0,0,8,6 failed: kOfxStatErrUnsupported",
         "render depth OfxBitDepthByte"},
        {"half depth",
         [](HostFaults& f) {
             f.forceDepth = true;
             f.depth = PixelDepth::Half;
         },
         false, "OfxImageEffectActionRender t=0 window=0,0,8,6 failed: kOfxStatErrUnsupported",
         "render depth OfxBitDepthHalf"},
        {"param read", [](HostFaults& f) { f.failingParamReads = {"gain"}; }, false,
         "OfxImageEffectActionRender t=0 window=0,0,8,6 failed: kOfxStatFailed", "render param read failed"},
        {"abort", [](HostFaults& f) { f.abortAfterChecks = 2; }, true, "", "render t=0"},
    };
    for (auto& c : cases) {
        Rig rig;
        Instance& in = *rig.instance;
        ASSERT_TRUE(in.setInput("Source", rampImage({0, 0, 8, 6}, 4)));
        c.set(rig.host.faults());
        EXPECT_EQ(in.render({}), c.ok) << c.name;
        EXPECT_EQ(in.geterror(), c.error) << c.name;
        EXPECT_EQ(rig.lastNote(c.note).rfind(c.note, 0), 0u) << c.name;
        EXPECT_TRUE(in.heldImages().empty()) << c.name;
    }
}

TEST(Render, AbortLeavesRowsUnwritten)
{
    HostOptions opt;
    opt.threads = 1;
    Rig rig(opt);
    Instance& in = *rig.instance;
    ASSERT_TRUE(in.setInput("Source", rampImage({0, 0, 4, 6}, 4)));
    rig.host.faults().abortAfterChecks = 2; // two rows, then stop
    ASSERT_TRUE(in.render({}));
    EXPECT_NE(rig.lastNote("render").find("aborted=1"), std::string::npos);
    auto out = in.output();
    EXPECT_NEAR(out->sample(0, 1, 0), inverted(0, 1, 0, 1.0, 4), 1e-6);
    EXPECT_EQ(out->sample(0, 2, 3), 0.0f);

    rig.host.faults().abortAfterChecks = -1;
    in.requestAbort(true);
    ASSERT_TRUE(in.render({}));
    EXPECT_EQ(in.output()->sample(0, 0, 3), 0.0f);
}

// The render's heartbeat: every abort check reaches the request's callback with the
// count so far (the fixture checks once per row), and the next render starts again.
TEST(Render, AbortChecksReachTheHeartbeat)
{
    Rig rig;
    Instance& in = *rig.instance;
    ASSERT_TRUE(in.setInput("Source", rampImage({0, 0, 4, 6}, 4)));
    std::mutex mutex;
    std::vector<long> seen;
    RenderRequest request;
    request.onAbortCheck = [&](long n) {
        std::lock_guard lock(mutex);
        seen.push_back(n);
    };
    for (int run = 0; run < 2; ++run) {
        seen.clear();
        ASSERT_TRUE(in.render(request));
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<long>{1, 2, 3, 4, 5, 6})) << "run " << run;
    }
    request.window = OfxRectI{0, 2, 4, 4};
    seen.clear();
    ASSERT_TRUE(in.render(request));
    EXPECT_EQ(seen.size(), 2u);
    request.onAbortCheck = nullptr;
    EXPECT_TRUE(in.render(request));
}

// The actions of one render, in the order hosts send them.
TEST(Render, ActionOrder)
{
    Rig rig;
    Instance& in = *rig.instance;
    ASSERT_TRUE(in.setInput("Source", rampImage({0, 0, 4, 4}, 4)));
    in.clearActionLog();
    ASSERT_TRUE(in.render({}));
    std::vector<std::string> expected = {
        kOfxImageEffectActionGetClipPreferences,  kOfxImageEffectActionGetRegionOfDefinition,
        kOfxImageEffectActionIsIdentity,          kOfxImageEffectActionGetRegionsOfInterest,
        kOfxImageEffectActionBeginSequenceRender, "OfxImageEffectActionRender t=0 window=0,0,4,4",
        kOfxImageEffectActionEndSequenceRender,
    };
    EXPECT_EQ(in.actionLog(), expected);
}
