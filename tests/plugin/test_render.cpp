// SPDX-License-Identifier: Apache-2.0
// The render action through a host: image checks and statuses, the render block,
// the CPU copy's orientation, output alpha, windows, bands and host aborts.
#include "plugin_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr float kUntouched = -7.0f;

void fill(probe::HostImage& img, float v) { std::fill(img.pixels.begin(), img.pixels.end(), v); }

// A picture whose every pixel differs: R from x, G from y, B constant, A from both.
void pattern(probe::HostImage& img)
{
    const OfxRectI b = img.bounds;
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x) {
            float* p = img.at(x, y);
            p[0] = 0.1f + 0.02f * float(x - b.x1);
            p[1] = 0.05f + 0.03f * float(y - b.y1);
            p[2] = 0.5f;
            if (img.componentCount() == 4) p[3] = 0.25f + 0.01f * float((x + 3 * y) % 50);
        }
}

int rowsWritten(probe::HostImage& img)
{
    int rows = 0;
    for (int y = img.bounds.y1; y < img.bounds.y2; ++y) rows += img.at(img.bounds.x1, y)[0] != kUntouched;
    return rows;
}

class Render : public PluginTest {};

TEST_F(Render, RefusesMissingAndUnusableImagesAndReleasesEveryImage)
{
    using Host = probe::Host;
    struct Case {
        const char* what;
        std::function<void(probe::Effect*)> setup;
        Host::RenderFlags flags;
        OfxStatus expected;
    };
    const Case cases[] = {
        {"no source image", [](probe::Effect* e) { e->clips.at("Source")->image.reset(); }, {}, kOfxStatFailed},
        {"no output image", [](probe::Effect* e) { e->clips.at("Output")->image.reset(); }, {}, kOfxStatFailed},
        {"byte source", [](probe::Effect* e) { e->clips.at("Source")->image->depth = kOfxBitDepthByte; }, {},
         kOfxStatErrUnsupported},
        {"half output", [](probe::Effect* e) { e->clips.at("Output")->image->depth = kOfxBitDepthHalf; }, {},
         kOfxStatErrUnsupported},
        {"alpha-only source",
         [](probe::Effect* e) { e->clips.at("Source")->image->components = kOfxImageComponentAlpha; }, {},
         kOfxStatErrUnsupported},
        {"GPU switched on without a back-end", [](probe::Effect*) {}, Host::RenderFlags{false, true, false, false},
         kOfxStatErrUnsupported},
        // Bounds whose copy cannot be allocated (the pixel buffer itself is never read).
        {"source too large to copy",
         [](probe::Effect* e) { e->clips.at("Source")->image->bounds = {0, 0, 2000000000, 2000000000}; }, {},
         kOfxStatErrMemory},
        {"empty source bounds",
         [](probe::Effect* e) { e->clips.at("Source")->image->bounds = {5, 5, 5, 9}; }, {}, kOfxStatOK},
        {"plain render", [](probe::Effect*) {}, {}, kOfxStatOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe::Effect* e = makeInstance();
        c.setup(e);
        EXPECT_EQ(host.render(e, 0.0, {0, 0, 16, 12}, c.flags), c.expected);
        EXPECT_EQ(host.imagesOut.load(), 0) << "an image was not released";
        EXPECT_EQ(host.imagesFetched.exchange(0) > 0, true);
        host.destroyInstance(e);
    }
}

TEST_F(Render, EmptyBoundsWriteNothing)
{
    probe::Effect* e = makeInstance();
    fill(output(e), kUntouched);
    source(e).bounds = {3, 3, 3, 3};
    EXPECT_EQ(host.render(e, 0.0, {0, 0, 16, 12}), kOfxStatOK);
    EXPECT_EQ(rowsWritten(output(e)), 0);
}

TEST_F(Render, CopyRowZeroIsTheTopOfTheSource)
{
    // Split view passes the left half of the source through untouched, so the output
    // there shows exactly what the model read at each row.
    probe::Effect* e = makeInstance({0, 0, 8, 6});
    param(e, "viewMode").value = 2;
    probe::HostImage& src = source(e);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            float* p = src.at(x, y);
            bool top = y == 5, bottom = y == 0;
            p[0] = top ? 1.0f : 0.0f;
            p[1] = top || bottom ? 0.0f : 1.0f;
            p[2] = bottom ? 1.0f : 0.0f;
            p[3] = 1.0f;
        }
    ASSERT_EQ(host.render(e, 0.0, {0, 0, 8, 6}), kOfxStatOK);
    for (int x = 0; x < 4; ++x) {
        const float* top = output(e).at(x, 5);
        const float* bottom = output(e).at(x, 0);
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
    probe::Effect* e = makeInstance(b);
    param(e, "viewMode").value = 2;
    pattern(source(e));
    source(e).at(-10, 18)[0] = 3.5f;
    source(e).at(-9, 7)[1] = -0.25f;
    ASSERT_EQ(host.render(e, 0.0, b), kOfxStatOK);
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < 0; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(output(e).at(x, y)[c], source(e).at(x, y)[c]) << x << "," << y << " channel " << c;
}

TEST_F(Render, OutputAlphaIsTheSourceAlphaWhereThereIsOneElseOne)
{
    const OfxRectI srcBounds{0, 0, 10, 8};
    const OfxRectI dstBounds{-3, -2, 13, 11}; // reaches past the source on every side
    for (int components : {4, 3}) {
        SCOPED_TRACE(components == 4 ? "RGBA source" : "RGB source");
        probe::Effect* e = makeInstance(srcBounds);
        source(e) = probe::HostImage::make(srcBounds, components);
        pattern(source(e));
        output(e) = probe::HostImage::make(dstBounds, 4);
        fill(output(e), kUntouched);
        ASSERT_EQ(host.render(e, 0.0, dstBounds), kOfxStatOK);
        for (int y = dstBounds.y1; y < dstBounds.y2; ++y)
            for (int x = dstBounds.x1; x < dstBounds.x2; ++x) {
                bool inside = x >= 0 && x < 10 && y >= 0 && y < 8;
                float expected = components == 4 && inside ? source(e).at(x, y)[3] : 1.0f;
                ASSERT_EQ(output(e).at(x, y)[3], expected) << x << "," << y;
                for (int c = 0; c < 3; ++c) {
                    float v = output(e).at(x, y)[c];
                    ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << x << "," << y << " " << v;
                }
            }
        host.destroyInstance(e);
    }
}

TEST_F(Render, AWindowGivesTheSamePixelsAsTheFullFrameCutThere)
{
    const OfxRectI b{-6, -4, 30, 20};
    probe::Effect* e = makeInstance(b);
    pattern(source(e));
    param(e, "grain").value = 0.5; // time-dependent noise must line up too
    param(e, "mist").value = 0.5;
    ASSERT_EQ(host.render(e, 3.0, b), kOfxStatOK);
    const std::vector<float> full = output(e).pixels;

    const OfxRectI windows[] = {{1, 2, 9, 7}, {-6, -4, -5, -3}, {20, 15, 30, 20}, {-6, 10, 30, 11}};
    for (const OfxRectI& w : windows) {
        fill(output(e), kUntouched);
        ASSERT_EQ(host.render(e, 3.0, w), kOfxStatOK);
        for (int y = b.y1; y < b.y2; ++y)
            for (int x = b.x1; x < b.x2; ++x) {
                bool in = x >= w.x1 && x < w.x2 && y >= w.y1 && y < w.y2;
                std::size_t i = (std::size_t(y - b.y1) * std::size_t(b.x2 - b.x1) + std::size_t(x - b.x1)) * 4;
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(output(e).at(x, y)[c], in ? full[i + c] : kUntouched)
                        << "window " << w.x1 << "," << w.y1 << " pixel " << x << "," << y;
            }
    }
}

TEST_F(Render, AWindowPastTheOutputBoundsIsCutToThem)
{
    // Hosts promise a window inside the output; one that breaks the promise must not
    // make the plug-in write outside the image.
    probe::Effect* e = makeInstance({0, 0, 8, 8});
    fill(output(e), kUntouched);
    EXPECT_EQ(host.render(e, 0.0, {-100, -100, 100, 100}), kOfxStatOK);
    EXPECT_EQ(rowsWritten(output(e)), 8);
}

TEST_F(Render, BandsFollowTheWindowAndTheHostsCpus)
{
    struct Case {
        unsigned int cpus;
        OfxRectI window;
        std::vector<unsigned int> calls;
    };
    const Case cases[] = {
        {8, {0, 0, 64, 64}, {1}},
        {8, {0, 0, 64, 192}, {3}},
        {2, {0, 0, 64, 192}, {2}},
        {8, {0, 0, 0, 64}, {}}, // empty window: the host's threads are not asked for
    };
    for (const Case& c : cases) {
        probe::Effect* e = makeInstance({0, 0, 64, 192});
        param(e, "viewMode").value = 2; // cheap pixels
        host.cpus = c.cpus;
        host.multiThreadCalls.clear();
        fill(output(e), kUntouched);
        EXPECT_EQ(host.render(e, 0.0, c.window), kOfxStatOK);
        EXPECT_EQ(host.multiThreadCalls, c.calls);
        EXPECT_EQ(rowsWritten(output(e)), c.window.x2 > c.window.x1 ? c.window.y2 - c.window.y1 : 0);
        host.destroyInstance(e);
    }
}

TEST_F(Render, HostAbortEndsTheRenderNormallyWithUnfinishedRowsUnwritten)
{
    for (int allowed : {0, 5, 40}) {
        SCOPED_TRACE(testing::Message() << allowed << " rows before the abort");
        probe::Effect* e = makeInstance({0, 0, 64, 256});
        param(e, "viewMode").value = 2;
        host.cpus = 4;
        fill(output(e), kUntouched);
        e->abortAfter = allowed;
        EXPECT_EQ(host.render(e, 0.0, {0, 0, 64, 256}), kOfxStatOK);
        // One question per row: exactly the rows asked before the abort are done.
        EXPECT_EQ(rowsWritten(output(e)), allowed);
        host.destroyInstance(e);
    }
}

TEST_F(Render, RegionOfInterestIsTheWholeSource)
{
    probe::Effect* e = makeInstance({-5, 3, 40, 30});
    probe::PropSet out;
    ASSERT_EQ(host.regionsOfInterest(e, 2.0, {0, 0, 2, 2}, &out), kOfxStatOK);
    const std::string key = std::string(kOfxImageClipPropRoI_) + "Source";
    ASSERT_EQ(out.dim(key), 4);
    EXPECT_EQ(out.d(key, 0), -5.0);
    EXPECT_EQ(out.d(key, 1), 3.0);
    EXPECT_EQ(out.d(key, 2), 40.0);
    EXPECT_EQ(out.d(key, 3), 30.0);
}

TEST_F(Render, BlockCarriesSeedDraftQualityAndGeometry)
{
    probe::Effect* e = makeInstance();
    VodivoPlugin* plugin = pluginOf(e);
    ASSERT_NE(plugin, nullptr);
    struct Case {
        int qualityParam;
        bool draft;
        int quality;
    };
    for (Case c : {Case{1, false, 1}, Case{1, true, 0}, Case{0, false, 0}, Case{0, true, 0}}) {
        param(e, "quality").value = c.qualityParam;
        VodivoGPUParams b = vodivoBuildBlock(plugin->params(), 1.0, c.draft, {0, 0, 10, 10}, {0, 0, 10, 10});
        EXPECT_EQ(b.quality, c.quality) << "parameter " << c.qualityParam << " draft " << c.draft;
    }
    VodivoGPUParams b = vodivoBuildBlock(plugin->params(), -1.0, false, {-4, 10, 96, 60}, {6, 5, 20, 75});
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
        probe::Effect* e = makeInstance();
        for (auto& [name, v] : c.set) param(e, name).value = v;
        std::string clip;
        double time = -1.0;
        OfxStatus st = host.isIdentity(e, 4.0, {0, 0, 16, 12}, &clip, &time);
        EXPECT_EQ(st, c.identity ? kOfxStatOK : kOfxStatReplyDefault) << c.what;
        if (c.identity) {
            EXPECT_EQ(clip, "Source") << c.what;
            EXPECT_EQ(time, 4.0) << c.what;
        }
        host.destroyInstance(e);
    }
}

} // namespace
