// SPDX-License-Identifier: Apache-2.0
// The render action through a host: image checks and statuses, the render block,
// the CPU copy's orientation, output alpha, windows, bands and host aborts.
#include "plugin_fixture.h"

#include "host/status.h"
#include "host/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// The host hands over a fresh Output of zeros: a pixel the plug-in wrote from a
// source with alpha above 0 is never all zero.
bool untouched(const float* p) { return p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f && p[3] == 0.0f; }

// A picture whose every pixel differs: R from x, G from y, B constant, A from both.
void pattern(dh::ImageBuffer& img)
{
    const OfxRectI b = img.bounds();
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x) {
            float* p = at(img, x, y);
            p[0] = 0.1f + 0.02f * float(x - b.x1);
            p[1] = 0.05f + 0.03f * float(y - b.y1);
            p[2] = 0.5f;
            if (img.components() == 4) p[3] = 0.25f + 0.01f * float((x + 3 * y) % 50);
        }
}

int rowsWritten(dh::ImageBuffer& img)
{
    int rows = 0;
    for (int y = img.bounds().y1; y < img.bounds().y2; ++y) rows += !untouched(at(img, img.bounds().x1, y));
    return rows;
}

class Render : public PluginTest {};

TEST_F(Render, RefusesMissingAndUnusableImagesAndReleasesEveryImage)
{
    struct Case {
        const char* what;
        std::function<void(dh::HostFaults&, PluginTest*, dh::Instance*)> setup;
        std::vector<OfxStatus> expected;
    };
    auto faults = [](std::function<void(dh::HostFaults&)> f) {
        return [f](dh::HostFaults& hf, PluginTest*, dh::Instance*) { f(hf); };
    };
    const Case cases[] = {
        {"no source image", faults([](dh::HostFaults& f) { f.missingSource = true; }), {kOfxStatFailed}},
        {"no output image", faults([](dh::HostFaults& f) { f.missingOutput = true; }), {kOfxStatFailed}},
        // A host that hands over what the plug-in did not declare (ours converts).
        {"byte source",
         [](dh::HostFaults& f, PluginTest*, dh::Instance* i) {
             f.forceDepth = true;
             f.depth = dh::PixelDepth::Byte;
             EXPECT_TRUE(i->setInput("Source", std::make_shared<dh::ImageBuffer>(OfxRectI{0, 0, 16, 12}, 4,
                                                                                  dh::PixelDepth::Byte)));
         },
         {kOfxStatErrUnsupported}},
        {"half output", faults([](dh::HostFaults& f) { f.outputDepth = dh::PixelDepth::Half; }),
         {kOfxStatErrUnsupported}},
        {"alpha-only source",
         [](dh::HostFaults& f, PluginTest*, dh::Instance* i) {
             f.rawInputs = true;
             EXPECT_TRUE(i->setInput("Source", floatImage({0, 0, 16, 12}, 1)));
         },
         {kOfxStatErrUnsupported}},
        // Host memory where device buffers should be: a refusal, never a read of it
        // as device memory or a CPU read of what the host thinks is on the GPU.
        {"GPU switched on without a device",
         faults([](dh::HostFaults& f) { f.gpuSwitchesOn = {kOfxImageEffectPropOpenCLEnabled}; }),
         {kOfxStatErrUnsupported, kOfxStatFailed}},
        // Bounds whose copy cannot be allocated (the pixel buffer itself is never read).
        {"source too large to copy",
         faults([](dh::HostFaults& f) { f.inputBounds = OfxRectI{0, 0, 2000000000, 2000000000}; }),
         {kOfxStatErrMemory}},
        {"empty source bounds", faults([](dh::HostFaults& f) { f.inputBounds = OfxRectI{5, 5, 5, 9}; }),
         {kOfxStatOK}},
        {"plain render", faults([](dh::HostFaults&) {}), {kOfxStatOK}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dh::Instance* e = makeInstance();
        host.faults() = dh::HostFaults{};
        c.setup(host.faults(), this, e);
        OfxStatus st = render(e, 0.0, {0, 0, 16, 12});
        EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), st), c.expected.end())
            << "status " << dh::statusName(st);
        EXPECT_TRUE(e->heldImages().empty()) << "an image was not released";
        EXPECT_GT(e->imageCounts().fetched, 0u);
        host.faults() = dh::HostFaults{};
        destroy(e);
    }
}

TEST_F(Render, EmptyBoundsWriteNothing)
{
    dh::Instance* e = makeInstance();
    fill(source(e), 0.5f);
    host.faults().inputBounds = OfxRectI{3, 3, 3, 3};
    EXPECT_EQ(render(e, 0.0, {0, 0, 16, 12}), kOfxStatOK);
    EXPECT_EQ(rowsWritten(output(e)), 0);
}

TEST_F(Render, CopyRowZeroIsTheTopOfTheSource)
{
    // Split view passes the left half of the source through untouched, so the output
    // there shows exactly what the model read at each row.
    dh::Instance* e = makeInstance({0, 0, 8, 6});
    set(e, "viewMode", 2);
    dh::ImageBuffer& src = source(e);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            float* p = at(src, x, y);
            bool top = y == 5, bottom = y == 0;
            p[0] = top ? 1.0f : 0.0f;
            p[1] = top || bottom ? 0.0f : 1.0f;
            p[2] = bottom ? 1.0f : 0.0f;
            p[3] = 1.0f;
        }
    ASSERT_EQ(render(e, 0.0, {0, 0, 8, 6}), kOfxStatOK);
    for (int x = 0; x < 4; ++x) {
        const float* top = at(output(e), x, 5);
        const float* bottom = at(output(e), x, 0);
        EXPECT_EQ(top[0], 1.0f);
        EXPECT_EQ(top[2], 0.0f);
        EXPECT_EQ(bottom[0], 0.0f);
        EXPECT_EQ(bottom[2], 1.0f);
    }
}

TEST_F(Render, SplitViewPassesTheLeftHalfThroughExactly)
{
    // Source with an offset origin and values outside [0, 1]: still untouched.
    const OfxRectI b{-10, 7, 10, 19};
    dh::Instance* e = makeInstance(b);
    set(e, "viewMode", 2);
    pattern(source(e));
    at(source(e), -10, 18)[0] = 3.5f;
    at(source(e), -9, 7)[1] = -0.25f;
    ASSERT_EQ(render(e, 0.0, b), kOfxStatOK);
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < 0; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(at(output(e), x, y)[c], at(source(e), x, y)[c]) << x << "," << y << " channel " << c;
}

TEST_F(Render, OutputAlphaIsTheSourceAlphaWhereThereIsOneElseOne)
{
    const OfxRectI srcBounds{0, 0, 10, 8};
    const OfxRectI dstBounds{-3, -2, 13, 11}; // reaches past the source on every side
    for (int components : {4, 3}) {
        SCOPED_TRACE(components == 4 ? "RGBA source" : "RGB source");
        dh::Instance* e = makeInstance(srcBounds);
        setSource(e, floatImage(srcBounds, components));
        pattern(source(e));
        host.faults().outputBounds = dstBounds;
        ASSERT_EQ(render(e, 0.0, dstBounds), kOfxStatOK);
        ASSERT_TRUE(dh::operator==(output(e).bounds(), dstBounds));
        for (int y = dstBounds.y1; y < dstBounds.y2; ++y)
            for (int x = dstBounds.x1; x < dstBounds.x2; ++x) {
                bool inside = x >= 0 && x < 10 && y >= 0 && y < 8;
                float expected = components == 4 && inside ? at(source(e), x, y)[3] : 1.0f;
                ASSERT_EQ(at(output(e), x, y)[3], expected) << x << "," << y;
                for (int c = 0; c < 3; ++c) {
                    float v = at(output(e), x, y)[c];
                    ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << x << "," << y << " " << v;
                }
            }
        destroy(e);
    }
}

TEST_F(Render, AWindowGivesTheSamePixelsAsTheFullFrameCutThere)
{
    const OfxRectI b{-6, -4, 30, 20};
    dh::Instance* e = makeInstance(b);
    pattern(source(e));
    set(e, "grain", 0.5); // time-dependent noise must line up too
    set(e, "mist", 0.5);
    ASSERT_EQ(render(e, 3.0, b), kOfxStatOK);
    const std::shared_ptr<dh::ImageBuffer> full = e->output();

    const OfxRectI windows[] = {{1, 2, 9, 7}, {-6, -4, -5, -3}, {20, 15, 30, 20}, {-6, 10, 30, 11}};
    for (const OfxRectI& w : windows) {
        ASSERT_EQ(render(e, 3.0, w), kOfxStatOK);
        for (int y = b.y1; y < b.y2; ++y)
            for (int x = b.x1; x < b.x2; ++x) {
                bool in = x >= w.x1 && x < w.x2 && y >= w.y1 && y < w.y2;
                const float* got = at(output(e), x, y);
                if (!in) {
                    ASSERT_TRUE(untouched(got)) << "window " << w.x1 << "," << w.y1 << " pixel " << x << "," << y;
                    continue;
                }
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(got[c], at(*full, x, y)[c])
                        << "window " << w.x1 << "," << w.y1 << " pixel " << x << "," << y;
            }
    }
}

TEST_F(Render, AWindowPastTheOutputBoundsIsCutToThem)
{
    // Hosts promise a window inside the output; one that breaks the promise must not
    // make the plug-in write outside the image.
    dh::Instance* e = makeInstance({0, 0, 8, 8});
    fill(source(e), 0.5f);
    host.faults().uncheckedWindow = true;
    EXPECT_EQ(render(e, 0.0, {-100, -100, 100, 100}), kOfxStatOK);
    EXPECT_EQ(rowsWritten(output(e)), 8);
}

TEST_F(Render, BandsFollowTheWindowAndTheHostsCpus)
{
    // Two requests to the host's threads: bands of the 64 x 192 source for its copy,
    // then bands of the render window.
    struct Case {
        unsigned int cpus;
        OfxRectI window;
        uint64_t calls; // band calls the host ran
    };
    const Case cases[] = {
        // The source copy runs over the whole source (192 rows: 3 bands at 8 CPUs),
        // then the model over the window.
        {8, {0, 0, 64, 64}, 3 + 1},
        {8, {0, 0, 64, 192}, 3 + 3},
        {2, {0, 0, 64, 192}, 2 + 2},
        {8, {0, 0, 0, 64}, 0}, // empty window: no copy, the host's threads are not asked for
    };
    host.faults().uncheckedWindow = true;
    for (const Case& c : cases) {
        dh::Instance* e = makeInstance({0, 0, 64, 192});
        fill(source(e), 0.5f);
        set(e, "viewMode", 2); // cheap pixels
        set(e, "lookSel", 0);  // and no gather, so no levels to build: copy and model only
        dh::ThreadPool::shared().setThreadCount(c.cpus);
        uint64_t before = dh::ThreadPool::shared().callCount();
        EXPECT_EQ(render(e, 0.0, c.window), kOfxStatOK);
        EXPECT_EQ(dh::ThreadPool::shared().callCount() - before, c.calls);
        EXPECT_EQ(rowsWritten(output(e)), c.window.x2 > c.window.x1 ? c.window.y2 - c.window.y1 : 0);
        destroy(e);
    }
}

TEST_F(Render, HostAbortEndsTheRenderNormallyWithUnfinishedRowsUnwritten)
{
    dh::ThreadPool::shared().setThreadCount(4);
    for (int allowed : {0, 5, 40}) {
        SCOPED_TRACE(testing::Message() << allowed << " rows before the abort");
        dh::Instance* e = makeInstance({0, 0, 64, 256});
        fill(source(e), 0.5f);
        set(e, "viewMode", 2);
        host.faults().abortAfterChecks = allowed;
        EXPECT_EQ(render(e, 0.0, {0, 0, 64, 256}), kOfxStatOK);
        // One question per row: exactly the rows asked before the abort are done.
        EXPECT_EQ(rowsWritten(output(e)), allowed);
        destroy(e);
    }
}

TEST_F(Render, RegionOfInterestIsTheWholeSource)
{
    dh::Instance* e = makeInstance({-5, 3, 40, 30});
    std::map<std::string, OfxRectD> rois;
    ASSERT_TRUE(e->regionsOfInterest(2.0, {0, 0, 2, 2}, &rois)) << e->geterror();
    ASSERT_EQ(rois.count("Source"), 1u);
    const OfxRectD r = rois["Source"];
    EXPECT_EQ(r.x1, -5.0);
    EXPECT_EQ(r.y1, 3.0);
    EXPECT_EQ(r.x2, 40.0);
    EXPECT_EQ(r.y2, 30.0);
}

TEST_F(Render, BlockCarriesSeedDraftQualityAndGeometry)
{
    dh::Instance* e = makeInstance();
    VodivoPlugin* effect = pluginOf(e);
    ASSERT_NE(effect, nullptr);
    struct Case {
        int qualityParam;
        bool draft;
        int quality;
    };
    for (Case c : {Case{1, false, 1}, Case{1, true, 0}, Case{0, false, 0}, Case{0, true, 0}}) {
        set(e, "quality", c.qualityParam);
        VodivoGPUParams b = vodivoBuildBlock(effect->params(), 1.0, c.draft, {0, 0, 10, 10}, {0, 0, 10, 10});
        EXPECT_EQ(b.quality, c.quality) << "parameter " << c.qualityParam << " draft " << c.draft;
    }
    VodivoGPUParams b = vodivoBuildBlock(effect->params(), -1.0, false, {-4, 10, 96, 60}, {6, 5, 20, 75});
    EXPECT_NEAR(b.frameSeed, 0.381966f, 1e-6f);
    EXPECT_EQ(b.sw, 100);
    EXPECT_EQ(b.sh, 50);
    EXPECT_EQ(b.dw, 14);
    EXPECT_EQ(b.dh, 70);
    EXPECT_EQ(b.ox, 10);
    EXPECT_EQ(b.oy, -5);
}

TEST_F(Render, IdentityFollowsTheLookFilmAndViewValues)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> set;
        bool identity;
    };
    const Case cases[] = {
        {"defaults", {}, false},
        {"look off", {{"lookSel", 0}}, true},
        {"look off, every geometry, light, bokeh and zone value moved",
         {{"lookSel", 0}, {"breathing", 1}, {"curvature", -2}, {"flare", 2}, {"defocus", 2}, {"zoneSize", 1.5},
          {"lensSel", 5}, {"tstop", 22}, {"mistSize", 2}, {"stock", 3}, {"format", 2}, {"quality", 0}},
         true},
        {"look off, sections bypassed", {{"lookSel", 0}, {"onFilm", 0}, {"onLook", 0}}, true},
        {"look off, mist", {{"lookSel", 0}, {"mist", 0.1}}, false},
        {"look off, bloom", {{"lookSel", 0}, {"bloom", 0.1}}, false},
        {"look off, warmth", {{"lookSel", 0}, {"filmWarmth", -0.1}}, false},
        {"look off, tint", {{"lookSel", 0}, {"filmTint", 0.1}}, false},
        {"global intensity 0", {{"globalMix", 0}, {"grain", 1}}, true},
        {"zone view", {{"lookSel", 0}, {"viewMode", 1}}, false},
        {"split view", {{"globalMix", 0}, {"viewMode", 2}}, false},
    };
    for (const Case& c : cases) {
        dh::Instance* e = makeInstance();
        for (auto& [name, v] : c.set) set(e, name, v);
        std::string clip;
        double time = -1.0;
        ASSERT_TRUE(e->isIdentity(4.0, {0, 0, 16, 12}, &clip, &time)) << c.what << ": " << e->geterror();
        EXPECT_EQ(e->lastStatus(), c.identity ? kOfxStatOK : kOfxStatReplyDefault) << c.what;
        if (c.identity) {
            EXPECT_EQ(clip, "Source") << c.what;
            EXPECT_EQ(time, 4.0) << c.what;
        }
        destroy(e);
    }
}

} // namespace
