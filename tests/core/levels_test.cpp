// SPDX-License-Identifier: Apache-2.0
// The pre-filtered levels the wide gathers read: their layout over any frame
// size, what a texel holds, what non-finite pixels do to them, and the
// model's edge cases with them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "test_image.h"
#include "vodivo_cpu_core.h"

namespace k = vodivo_cpu::kern;
using vodivo_cpu::float3;
using vodivo_test::FencedFloats;
using vodivo_test::Frame;
using vodivo_test::heavyBlock;
using vodivo_test::sameBits;
using vodivo_test::withLevels;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every wide gather on: scatter, streaks, ghosts, a bokeh wider than a pixel.
VodivoGPUParams allGathers()
{
    VodivoGPUParams b = heavyBlock();
    b.lensSel = 4;
    b.defocus = 2.0f;
    b.flare = 2.0f;
    b.ghosts = 2.0f;
    b.zoneSize = 0.0001f;
    return b;
}

k::LensFrames framesOf(const VodivoGPUParams& b, int w, int h)
{
    const VodivoTex none{nullptr, w, h};
    return k::vodivoFrameBase(static_cast<float>(w), static_cast<float>(h), &none, &b);
}

std::vector<float> renderRows(const VodivoTex& t, const VodivoGPUParams& b)
{
    std::vector<float> out(static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height) * 3);
    for (int y = 0; y < t.height; ++y)
        vodivo_cpu::vodivoLensRow(0.0f, static_cast<float>(y), t.width, static_cast<float>(t.width),
                                  static_cast<float>(t.height), &t, &b,
                                  out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(t.width) * 3);
    return out;
}

// Over any frame size, from 1 x 1 to long thin strips: every pyramid the block
// asks for, built into a buffer that ends at an inaccessible page (a write or
// a read past the last level crashes), holding finite values only; every pass
// has the texels of its levels; the render with them stays in range.
TEST(Levels, AnySizeBuildsInsideItsBufferAndFinite)
{
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {3, 3}, {7, 5}, {1, 300}, {300, 1}, {33, 17}, {2, 129}};
    const VodivoGPUParams b = allGathers();
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        Frame f(w, h);
        const VodivoTex tex = f.tex();
        const std::size_t floats = vodivo_cpu::vodivoLevelFloats(b, w, h);
        ASSERT_GT(floats, 0u);
        const std::size_t page = 1024; // floats in a 4 KiB page
        FencedFloats fenced((floats + page - 1) / page * page);
        float* levels = fenced.data() + fenced.size() - floats;
        std::fill(levels, levels + floats, kNaN);
        ASSERT_TRUE(vodivo_cpu::vodivoBuildLevels(b, tex, levels, 3));
        for (std::size_t i = 0; i < floats; ++i)
            ASSERT_TRUE(std::isfinite(levels[i])) << "float " << i << " never written or not finite";

        const k::LensFrames K = framesOf(b, w, h);
        EXPECT_EQ(static_cast<std::size_t>(K.lv.floats), floats);
        for (int n = 0; n < 4; ++n) {
            const k::Pyramid p = k::planPyramid(K.lv, n);
            for (int level = 1; level <= p.top; ++level) {
                int cols = 0, rows = 0;
                vodivo_cpu::vodivoLevelPassSize(b, w, h, level, &cols, &rows);
                const k::Level l = k::levelAt(p, level, static_cast<float>(w), static_cast<float>(h));
                EXPECT_GE(cols, l.pitch);
                EXPECT_GE(rows, l.h);
            }
        }
        VodivoTex t = tex;
        t.levels = levels;
        t.levelFloats = floats;
        for (float v : renderRows(t, b))
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
}

// A level texel is the mean of the quantity its gather sums over the pixels it
// covers: level 1 of the scatter over 2 x 2 pixels, level 2 over 4 x 4 (the
// mean of four texels), the streak's level 1 over two columns of the line
// height's box. With a linear twin the lane build and the scalar build make
// the same bits.
TEST(Levels, TexelsAverageWhatTheGatherSums)
{
    const int w = 16, h = 12;
    Frame f(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x * 5 + y * 3) % 7 == 0)
                f.at(x, y)[0] = f.at(x, y)[1] = 1.6f; // lights past the highlight steps
    std::vector<float> linear(f.rgb.size());
    vodivo_cpu::vodivoLinearise(f.rgb.data(), linear.data(), linear.size());
    VodivoTex tex{f.rgb.data(), w, h, linear.data()};
    const VodivoGPUParams b = allGathers();
    std::vector<float> levels(vodivo_cpu::vodivoLevelFloats(b, w, h));
    ASSERT_TRUE(vodivo_cpu::vodivoBuildLevels(b, tex, levels.data(), 1));

    const k::LensFrames K = framesOf(b, w, h);
    auto lin = [&](int x, int y) {
        x = std::min(x, w - 1);
        y = std::min(std::max(y, 0), h - 1);
        const float* p = &linear[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3];
        return float3{p[0], p[1], p[2]};
    };
    auto texel = [&](const k::Pyramid& p, int level, int i, int j) {
        const k::Level l = k::levelAt(p, level, static_cast<float>(w), static_cast<float>(h));
        return &levels[static_cast<std::size_t>(l.off + (static_cast<long>(j) * l.pitch + i) * p.chans)];
    };
    // Scatter: linear colour, x its highlight, x its red highlight.
    const k::Pyramid sp = K.lv.scatter;
    ASSERT_EQ(sp.chans, 9);
    for (int j = 0; j < h / 4; ++j) {
        for (int i = 0; i < w / 4; ++i) {
            double sum2[9] = {};
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx) {
                    const k::Texel q = k::scatterQuantity(lin(4 * i + dx, 4 * j + dy));
                    for (int c = 0; c < 9; ++c)
                        sum2[c] += static_cast<double>(k::texelCh(q, c));
                }
            const float* t2 = texel(sp, 2, i, j);
            for (int c = 0; c < 9; ++c)
                EXPECT_NEAR(static_cast<double>(t2[c]), sum2[c] / 16, 1e-5 * (1 + std::fabs(sum2[c])))
                    << i << "," << j << " float " << c;
        }
    }
    // Streaks: the tinted flare quantity, the line height's box (1.3 hs either
    // side, hs = 12 / 1080 here: the row itself), two columns.
    const k::Pyramid st = K.lv.streak;
    ASSERT_EQ(st.chans, 1);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w / 2; ++i) {
            const float a = k::texelCh(k::flareQuantity(lin(2 * i, j), K.light.hiStep, 0), 0);
            const float c = k::texelCh(k::flareQuantity(lin(2 * i + 1, j), K.light.hiStep, 0), 0);
            EXPECT_NEAR(texel(st, 1, i, j)[0], (a + c) * 0.5f, 1e-6f * (1 + a + c)) << i << "," << j;
        }
    }

    // The scalar build's texels, one work item at a time: the pyramids bit for
    // bit; the ghost images, whose taps turn by each build's own sine and
    // cosine, within rounding.
    std::vector<float> scalar(levels.size());
    const int passes = vodivo_cpu::vodivoLevelPasses(b, w, h);
    for (int pass = 1; pass <= passes; ++pass) {
        int cols = 0, rows = 0;
        vodivo_cpu::vodivoLevelPassSize(b, w, h, pass, &cols, &rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                vodivo_cpu::vodivoBuildLevelTexel(b, tex, scalar.data(), pass, x, y);
    }
    const auto images = static_cast<std::size_t>(K.lv.ghostIm.base);
    ASSERT_GT(K.lv.ghostIm.chans, 0);
    ASSERT_LT(images, levels.size());
    for (std::size_t i = 0; i < images; ++i)
        ASSERT_TRUE(sameBits(levels[i], scalar[i])) << "float " << i;
    for (std::size_t i = images; i < levels.size(); ++i)
        ASSERT_NEAR(levels[i], scalar[i], 1e-5f * (1.0f + std::fabs(scalar[i]))) << "float " << i;
}

// The streaks' images, over a frame wide enough for the slots to read levels:
// every float of the buffer made (it holds only the images read), the lane
// build makes them as the scalar build does (their samples' weights
// are each build's own exponentials), and they carry the slots' whole share:
// on a flat field of light the streaks add what they add without levels.
TEST(Levels, StreakImagesCarryTheSlotsShare)
{
    const int w = 240, h = 100;
    VodivoGPUParams b = allGathers();
    b.lensSel = 5; // long streaks
    b.quality = 0;
    const k::LensFrames K = framesOf(b, w, h);
    ASSERT_GT(K.lv.streakIm.chans, 0);
    ASSERT_GE(K.lv.streakLast, K.lv.streakFirst);

    Frame f(w, h);
    const VodivoTex tex = f.tex();
    std::vector<float> levels(vodivo_cpu::vodivoLevelFloats(b, w, h), kNaN);
    ASSERT_TRUE(vodivo_cpu::vodivoBuildLevels(b, tex, levels.data(), 2));
    for (std::size_t i = 0; i < levels.size(); ++i)
        ASSERT_TRUE(std::isfinite(levels[i])) << "float " << i << " never written or not finite";
    std::vector<float> scalar(levels.size());
    for (int pass = 1; pass <= vodivo_cpu::vodivoLevelPasses(b, w, h); ++pass) {
        int cols = 0, rows = 0;
        vodivo_cpu::vodivoLevelPassSize(b, w, h, pass, &cols, &rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                vodivo_cpu::vodivoBuildLevelTexel(b, tex, scalar.data(), pass, x, y);
    }
    float most = 0.0f;
    const k::Level first = k::levelAt(K.lv.streakIm, K.lv.streakFirst, static_cast<float>(w), static_cast<float>(h));
    for (auto i = static_cast<std::size_t>(first.off); i < levels.size(); ++i) {
        ASSERT_NEAR(levels[i], scalar[i], 1e-5f * (1.0f + std::fabs(scalar[i]))) << "float " << i;
        most = std::max(most, scalar[i]);
    }
    EXPECT_GT(most, 0.0f) << "the lights streak";

    Frame flat(w, h, false);
    for (float& v : flat.rgb)
        v = 0.4f;
    b.flareThresh = 0.05f; // the whole field a light
    std::vector<float> storage;
    const std::vector<float> with = renderRows(withLevels(flat.tex(), b, storage), b);
    const std::vector<float> without = renderRows(flat.tex(), b);
    const std::vector<float> none = renderRows(flat.tex(), [&] {
        VodivoGPUParams o = b;
        o.flare = 0.0f;
        return o;
    }());
    // Without levels each pixel's samples weigh what its jitter gives them;
    // the images give every pixel their mean.
    double added = 0.0, apart = 0.0, drift = 0.0;
    for (std::size_t i = 0; i < with.size(); ++i) {
        added = std::max(added, static_cast<double>(without[i] - none[i]));
        apart = std::max(apart, static_cast<double>(std::fabs(with[i] - without[i])));
        drift += static_cast<double>(with[i] - without[i]);
    }
    drift /= static_cast<double>(with.size());
    EXPECT_GT(added, 0.01) << "the flare adds light to a flat field";
    EXPECT_LT(apart, 1e-3) << "levels and images keep what the streaks add";
    EXPECT_LT(std::fabs(drift), 1e-4) << "levels and images keep what the streaks add";
}

// Streak image kk's texel (i, j), channel c, as the slots' samples read it:
// each at its place, level kk and kk + 1 from level kk's texels (alongXAt).
double sampledStreakTexel(const k::LensFrames& K, const VodivoTex& view, const VodivoGPUParams& b, int kk, int i,
                          int j, int c)
{
    const float W = static_cast<float>(view.width);
    const float H = static_cast<float>(view.height);
    const k::Pyramid sp = K.light.streakLv;
    const int n = sp.chans;
    const k::Level l = k::levelAt(sp, kk, W, H);
    const float x = (static_cast<float>(i) + 0.5f) / l.scale - 0.5f;
    const VIDX row = l.off + static_cast<VIDX>(j) * l.pitch * n;
    double acc = 0.0;
    for (int s = 0; s < K.light.slots; ++s) {
        const k::LevelMix m = k::levelMix(k::streakSlotLod(K.light.streakLod, s), sp.top);
        if (m.lo != kk || m.wSrc >= 1.0f)
            continue;
        for (int q = 0; q < STREAK_SLOT_SAMPLES; ++q) {
            const float t = (static_cast<float>(s) + (static_cast<float>(q) + 0.5f) / STREAK_SLOT_SAMPLES) *
                            K.light.slotsInv;
            const float d = K.light.Ls * t * t;
            const double w = static_cast<double>(std::exp(-3.2f * t) * K.light.wScale) * (2.0 / STREAK_SLOT_SAMPLES);
            for (float at : {x + d, x - d}) {
                const k::AlongX a = k::alongXAt(l, n, at, m.wLo, m.wHi);
                const float3 v = n == 3 ? k::lvAlongX3(row, a, W, H, &view, &b)
                                        : float3{k::lvAlongX1(row, a, W, H, &view, &b), 0.0f, 0.0f};
                acc += w * static_cast<double>(c == 0 ? v.x : c == 1 ? v.y : v.z);
            }
        }
    }
    return acc;
}

// Every gather on and "Ana 50 2x"'s long streaks, in the lights' colour
// (colour 0) or tinted.
VodivoGPUParams longStreaks(int quality, int colour)
{
    VodivoGPUParams b = allGathers();
    b.lensSel = 5;
    b.quality = quality;
    b.flareColor = colour == 0 ? k::FC_SOURCE : 0;
    return b;
}

// Away from the frame's edges a streak image is its slots' samples summed, at
// either parity of texel, in the lights' colour and tinted, draft and final:
// the filter each image is made through holds their weights at their places.
TEST(Levels, StreakImagesAreTheirSamplesSummed)
{
    const int w = 640, h = 120;
    Frame f(w, h);
    for (int quality : {0, 1})
        for (int colour : {0, 1}) {
            const VodivoGPUParams b = longStreaks(quality, colour);
            const k::LensFrames K = framesOf(b, w, h);
            ASSERT_GE(K.lv.streakLast, K.lv.streakFirst) << "quality " << quality << " reach " << K.light.Ls;
            std::vector<float> levels;
            const VodivoTex view = withLevels(f.tex(), b, levels);
            const int n = K.lv.streak.chans;
            int checked = 0;
            for (int kk = K.lv.streakFirst; kk <= K.lv.streakLast; ++kk) {
                const k::Level l = k::levelAt(K.lv.streak, kk, w, h);
                const k::Level im = k::levelAt(K.lv.streakIm, kk, w, h);
                const float step = 1.0f / l.scale;
                for (int j = 0; j < h; j += 7)
                    for (int i = 0; i < l.w; ++i) {
                        const float x = (static_cast<float>(i) + 0.5f) * step - 0.5f;
                        if (x - K.light.Ls < 4.0f * step || x + K.light.Ls > static_cast<float>(w) - 1.0f - 4.0f * step)
                            continue;
                        for (int c = 0; c < n; ++c) {
                            const double want = sampledStreakTexel(K, view, b, kk, i, j, c);
                            const float got = levels[static_cast<std::size_t>(im.off) +
                                                     (static_cast<std::size_t>(j) * im.pitch + i) * n + c];
                            ASSERT_NEAR(got, want, 1e-6 + 1e-4 * std::fabs(want))
                                << "quality " << quality << " colour " << colour << " image " << kk << " texel " << i
                                << ", " << j << " channel " << c;
                        }
                        ++checked;
                    }
            }
            EXPECT_GT(checked, 20) << "quality " << quality << " colour " << colour << " images " << K.lv.streakFirst
                                   << ".." << K.lv.streakLast << " reach " << K.light.Ls;
        }
}

// The source image's texel (i, j), channel c, as the source slots' samples
// read the line plane over the jitter: each sample's place d = Ls t^2 with t
// at fine steps through its slot, to the nearest texel, clamped to the row.
double sampledSourceTexel(const k::LensFrames& K, const std::vector<float>& levels, int w, int i, int j, int c)
{
    const int n = K.lv.streak.chans;
    const std::size_t row = static_cast<std::size_t>(K.lv.srcLine) + static_cast<std::size_t>(j) * (w + LEVEL_PAD) * n;
    auto line = [&](float x) {
        const int at = std::clamp(static_cast<int>(std::floor(x + 0.5f)), 0, w - 1);
        return static_cast<double>(levels[row + static_cast<std::size_t>(at) * n + c]);
    };
    const int steps = 512;
    const double Ls = static_cast<double>(K.light.Ls);
    const double wScale = static_cast<double>(K.light.wScale);
    const double slotsInv = static_cast<double>(K.light.slotsInv);
    double acc = 0.0;
    for (int s = 0; s < K.lv.srcSlots; ++s) {
        const k::LevelMix m = k::levelMix(k::streakSlotLod(K.light.streakLod, s), K.lv.streak.top);
        for (int q = 0; q < steps; ++q) {
            const double t = (s + (q + 0.5) / steps) * slotsInv;
            const auto d = static_cast<float>(Ls * t * t);
            // Two samples a slot, each reading +d and -d.
            const double wq = std::exp(-3.2 * t) * wScale * static_cast<double>(m.wSrc) * 2.0 / steps;
            acc += wq * (line(static_cast<float>(i) + d) + line(static_cast<float>(i) - d));
        }
    }
    return acc;
}

// The source image is the source slots' samples over the jitter, over the
// whole row (past its ends they read its edge), in the lights' colour and
// tinted, draft and final.
TEST(Levels, SourceImageIsItsSamplesOverTheJitter)
{
    const int w = 640, h = 120;
    Frame f(w, h);
    for (int quality : {0, 1})
        for (int colour : {0, 1}) {
            const VodivoGPUParams b = longStreaks(quality, colour);
            const k::LensFrames K = framesOf(b, w, h);
            ASSERT_GT(K.lv.srcSlots, 1) << "quality " << quality;
            std::vector<float> levels;
            withLevels(f.tex(), b, levels);
            const int n = K.lv.streak.chans;
            const std::size_t im = static_cast<std::size_t>(K.lv.srcIm);
            double most = 0.0;
            for (int j = 3; j < h; j += 29)
                for (int i = 0; i < w; i += 7)
                    for (int c = 0; c < n; ++c) {
                        const double want = sampledSourceTexel(K, levels, w, i, j, c);
                        const float got = levels[im + (static_cast<std::size_t>(j) * (w + LEVEL_PAD) + i) * n + c];
                        ASSERT_NEAR(got, want, 1e-5 + 2e-3 * std::fabs(want))
                            << "quality " << quality << " colour " << colour << " texel " << i << ", " << j << " channel "
                            << c;
                        most = std::max(most, want);
                    }
            EXPECT_GT(most, 0.0) << "the lights streak";
        }
}

// Ghost image g's texel (i, j), channel c, as its taps read it: the mean over
// the image's jitters of bilinear reads of ghost level k around the place.
double tappedGhostTexel(const k::LensFrames& K, const VodivoTex& view, const VodivoGPUParams& b, int g, int i, int j,
                        int c)
{
    const float W = static_cast<float>(view.width);
    const float H = static_cast<float>(view.height);
    const k::GhostImage im = k::ghostImageAt(K.light.ghostIm, K.light.ghostLv, g, W, H);
    const k::Level from = k::levelAt(K.light.ghostLv, im.k, W, H);
    const int n = K.light.ghostIm.chans;
    const float step = 1.0f / im.l.scale;
    const float x = (static_cast<float>(i) + 0.5f) * step - 0.5f - im.pad;
    const float y = (static_cast<float>(j) + 0.5f) * step - 0.5f - im.pad;
    const float phasesInv = 1.0f / static_cast<float>(im.phases);
    double acc = 0.0;
    for (int q = 0; q < 8; ++q) {
        const float kq = static_cast<float>(q / 2) * 0.25f;
        const float jit0 = (0.5f + kq) * phasesInv - kq;
        for (int m = 0; m < im.phases; ++m) {
            const float jit = jit0 + static_cast<float>(m) * phasesInv;
            const float angle = 6.2831853f * jit + static_cast<float>(g) + static_cast<float>(q) * 0.7854f;
            const float rq = im.rg * (0.35f + 0.65f * k::fractf(static_cast<float>(q) * 0.618f + jit));
            const k::Texel t = k::lvRead(k::lvTap(from, n, x + std::cos(angle) * rq, y + std::sin(angle) * rq), n,
                                         W, H, &view, &b);
            acc += static_cast<double>(c == 0 ? t.a.x : c == 1 ? t.a.y : t.a.z);
        }
    }
    return acc * static_cast<double>(phasesInv) * 0.125;
}

// A ghost image is its taps averaged, over the whole grid (the taps of its
// border read the level's edges), in the lights' colour and tinted: the
// filter each image is made through holds their bilinear weights.
TEST(Levels, GhostImagesAreTheirTapsAveraged)
{
    const int w = 160, h = 90;
    Frame f(w, h);
    for (int colour : {0, 1}) {
        VodivoGPUParams b = allGathers();
        b.flareColor = colour == 0 ? k::FC_SOURCE : 0;
        const k::LensFrames K = framesOf(b, w, h);
        ASSERT_GT(K.lv.ghostIm.chans, 0);
        std::vector<float> levels;
        const VodivoTex view = withLevels(f.tex(), b, levels);
        const int n = K.lv.ghostIm.chans;
        double most = 0.0;
        for (int g = 0; g < 3; ++g) {
            const k::GhostImage im = k::ghostImageAt(K.light.ghostIm, K.light.ghostLv, g, w, h);
            for (int j = 0; j < im.l.h; j += 3)
                for (int i = 0; i < im.l.w; i += 2)
                    for (int c = 0; c < n; ++c) {
                        // The rings turn by sums of steps there, by sines here.
                        const double want = tappedGhostTexel(K, view, b, g, i, j, c);
                        const float got = levels[static_cast<std::size_t>(im.l.off) +
                                                 (static_cast<std::size_t>(j) * im.l.pitch + i) * n + c];
                        ASSERT_NEAR(got, want, 1e-5 + 2e-3 * std::fabs(want))
                            << "colour " << colour << " ghost " << g << " texel " << i << ", " << j << " channel " << c;
                        most = std::max(most, want);
                    }
        }
        EXPECT_GT(most, 0.0) << "the lights make ghosts";
    }
}

// Non-finite pixels. A NaN is black in linear light, in the levels as on every
// read: a render differs from the same frame with that pixel black only at
// the pixel and the display-value reads around it (within the distortion's
// reach of a few pixels). An infinite light is the
// largest light the levels hold: finite levels, colour in range.
TEST(Levels, NonFinitePixelsStayWhereTheyAre)
{
    const int w = 48, h = 32;
    VodivoGPUParams b = allGathers();
    b.desharpen = 0.0f; // a ring of display-value reads around every pixel
    b.edgeColor = 0.0f;
    for (int view : {0, 2}) {
        b.viewMode = view;
        Frame nan(w, h), black(w, h);
        const int nx = 30, ny = 12;
        for (int c = 0; c < 3; ++c) {
            nan.at(nx, ny)[c] = kNaN;
            black.at(nx, ny)[c] = 0.0f;
        }
        std::vector<float> lvNaN, lvBlack;
        const std::vector<float> a = renderRows(withLevels(nan.tex(), b, lvNaN), b);
        const std::vector<float> c = renderRows(withLevels(black.tex(), b, lvBlack), b);
        for (float v : lvNaN)
            ASSERT_TRUE(std::isfinite(v));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (std::abs(x - nx) <= 4 && std::abs(y - ny) <= 4)
                    continue;
                for (int ch = 0; ch < 3; ++ch) {
                    const std::size_t i = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3 +
                                          static_cast<std::size_t>(ch);
                    ASSERT_TRUE(sameBits(a[i], c[i])) << "view " << view << " at " << x << "," << y;
                }
            }
    }

    Frame inf(w, h);
    inf.at(10, 20)[0] = kInf;
    inf.at(11, 20)[1] = 3.0e38f;
    inf.at(12, 20)[2] = -kInf;
    b.viewMode = 0;
    std::vector<float> lv;
    const VodivoTex t = withLevels(inf.tex(), b, lv);
    for (float v : lv)
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1e30f) << v;
    for (float v : renderRows(t, b))
        ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
}

// Levels exist only for gathers that run: none with the scatter's amounts at 0
// and the look off (no lens gather), none for a film-only look; the bokeh's
// only where a tap can stand for more than a pixel.
TEST(Levels, OnlyForGathersThatRun)
{
    VodivoGPUParams off = vodivoDefaultBlock();
    off.lookSel = 0;
    EXPECT_EQ(vodivo_cpu::vodivoLevelFloats(off, 640, 360), 0u);
    EXPECT_EQ(vodivo_cpu::vodivoLevelPasses(off, 640, 360), 0);
    off.stock = 2;
    off.filmGrade = 1.0f;
    off.grain = 1.0f;
    EXPECT_EQ(vodivo_cpu::vodivoLevelFloats(off, 640, 360), 0u);
    off.bloom = 0.5f;
    EXPECT_GT(vodivo_cpu::vodivoLevelFloats(off, 640, 360), 0u);

    VodivoGPUParams sharp = vodivoDefaultBlock();
    sharp.defocus = sharp.softness = sharp.swirl = sharp.coma = 0.0f;
    EXPECT_EQ(framesOf(sharp, 640, 360).lv.bokeh.chans, 0);
    sharp.defocus = 2.0f;
    EXPECT_EQ(framesOf(sharp, 640, 360).lv.bokeh.chans, 4);
}

// The model's edge cases hold with the levels a render builds: the look off
// leaves the source's round trip; a flat field below the highlight steps comes
// through mist, bloom and halation unchanged; a flat field of any value is a
// flat field in every level.
TEST(Levels, EdgeCasesOfTheModelHoldWithLevels)
{
    Frame f(32, 20);
    VodivoGPUParams off = allGathers();
    off.lookSel = 0;
    off.mist = off.bloom = off.halation = 0.0f;
    off.desharpen = off.grain = off.print = off.colourDensity = off.filmGrade = 0.0f;
    std::vector<float> lv;
    const VodivoTex t = withLevels(f.tex(), off, lv);
    EXPECT_TRUE(lv.empty());
    const std::vector<float> out = renderRows(t, off);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float v = f.rgb[i];
        const float lin = std::pow(std::fmax(v, 0.0f), 2.4f);
        const float clipped = lin < 0.8f ? lin : 0.8f + 0.2f * (1.0f - std::exp(-(lin - 0.8f) / 0.2f));
        EXPECT_NEAR(out[i], std::fmin(std::pow(clipped, 1.0f / 2.4f), 1.0f), 2e-6f) << i;
    }

    for (float level : {0.6f, 1.7f}) {
        Frame flat(40, 24, false);
        for (float& v : flat.rgb)
            v = level;
        VodivoGPUParams plain = vodivoDefaultBlock();
        plain.zoneSize = 0.0001f;
        VodivoGPUParams b = plain;
        b.mist = 2.0f;
        b.bloom = 2.0f;
        b.halation = 2.0f;
        b.mistSize = 2.0f;
        std::vector<float> lvFlat;
        const VodivoTex tf = withLevels(flat.tex(), b, lvFlat);
        const k::LensFrames K = framesOf(b, 40, 24);
        // Linear light as the build converts it.
        float lin = 0.0f;
        vodivo_cpu::vodivoLinearise(&level, &lin, 1);
        const k::Texel q = k::scatterQuantity(float3{lin, lin, lin});
        for (std::size_t i = static_cast<std::size_t>(K.lv.scatter.base); i < static_cast<std::size_t>(K.lv.scatter.end);
             i += 9)
            for (int c = 0; c < 9; ++c)
                ASSERT_EQ(lvFlat[i + static_cast<std::size_t>(c)], k::texelCh(q, c)) << i;
        if (level < 0.7f) {
            // Linear luma below 0.45, red below 0.3825: no highlight, nothing added.
            std::vector<float> lvPlain;
            const std::vector<float> base = renderRows(withLevels(flat.tex(), plain, lvPlain), plain);
            const std::vector<float> misted = renderRows(tf, b);
            for (std::size_t i = 0; i < base.size(); ++i)
                ASSERT_NEAR(misted[i], base[i], 1e-5f) << i;
        }
    }
}

// A view whose levels are shorter than the block needs, or built for another
// size, is read without them (the unfiltered model), never past them.
TEST(Levels, LevelsThatDoNotFitAreNotRead)
{
    const VodivoGPUParams b = allGathers();
    Frame f(24, 16);
    std::vector<float> lv;
    VodivoTex t = withLevels(f.tex(), b, lv);
    const std::vector<float> plain = renderRows(f.tex(), b);
    // The same floats but one, fenced: a read of the last would crash.
    FencedFloats fenced((lv.size() + 1023) / 1024 * 1024);
    float* shortLv = fenced.data() + fenced.size() - (lv.size() - 1);
    std::memcpy(shortLv, lv.data(), (lv.size() - 1) * sizeof(float));
    t.levels = shortLv;
    t.levelFloats = lv.size() - 1;
    const std::vector<float> shortRender = renderRows(t, b);
    for (std::size_t i = 0; i < plain.size(); ++i)
        ASSERT_TRUE(sameBits(shortRender[i], plain[i])) << i;
    // A model run on a smaller frame than the view's leaves the levels alone too.
    t.levels = lv.data();
    t.levelFloats = lv.size();
    const VodivoTex noLevels = f.tex();
    for (int x = 0; x < 12; ++x) {
        const float3 a = vodivo_cpu::vodivoLens(static_cast<float>(x), 3.0f, 12.0f, 16.0f, &t, &b);
        const float3 c = vodivo_cpu::vodivoLens(static_cast<float>(x), 3.0f, 12.0f, 16.0f, &noLevels, &b);
        EXPECT_TRUE(sameBits(a.x, c.x) && sameBits(a.y, c.y) && sameBits(a.z, c.z)) << x;
    }
}

} // namespace
