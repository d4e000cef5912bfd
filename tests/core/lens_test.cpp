// SPDX-License-Identifier: Apache-2.0
// The lens model as callers see it: vodivo_cpu::vodivoLens over whole frames.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_image.h"
#include "vodivo_cpu.h"

using vodivo_cpu::float3;
using vodivo_test::FencedFloats;
using vodivo_test::Frame;
using vodivo_test::heavyBlock;
using vodivo_test::nanBlock;
using vodivo_test::sameBits;
using vodivo_test::wildBlock;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

float3 lensAt(const VodivoTex& t, const VodivoGPUParams& b, int x, int y)
{
    return vodivo_cpu::vodivoLens(static_cast<float>(x), static_cast<float>(y), static_cast<float>(t.width),
                                  static_cast<float>(t.height), &t, &b);
}

static_assert(sizeof(float3) == 3 * sizeof(float), "rows are written as packed floats");

// Whole frames through the path the renders take (vodivoLensRow, eight pixels
// at a time where the processor allows); single pixels through vodivoLens.
std::vector<float3> render(const VodivoTex& t, const VodivoGPUParams& b)
{
    std::vector<float3> out(static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height));
    for (int y = 0; y < t.height; ++y)
        vodivo_cpu::vodivoLensRow(0.0f, static_cast<float>(y), t.width, static_cast<float>(t.width),
                                  static_cast<float>(t.height), &t, &b,
                                  &out[static_cast<std::size_t>(y) * static_cast<std::size_t>(t.width)].x);
    return out;
}

float maxDiff(const std::vector<float3>& a, const std::vector<float3>& b)
{
    float m = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        m = std::fmax(m, std::fabs(a[i].x - b[i].x));
        m = std::fmax(m, std::fabs(a[i].y - b[i].y));
        m = std::fmax(m, std::fabs(a[i].z - b[i].z));
    }
    return m;
}

// Display value after the linear round trip the model always makes.
float roundTrip(float v)
{
    const float lin = std::pow(std::fmax(v, 0.0f), 2.4f);
    const float clipped = lin < 0.8f ? lin : 0.8f + 0.2f * (1.0f - std::exp(-(lin - 0.8f) / 0.2f));
    return std::pow(clipped, 1.0f / 2.4f);
}

// Every lens amount up, so only the look strength can switch them off.
VodivoGPUParams lensMaxed()
{
    VodivoGPUParams b = vodivoDefaultBlock();
    b.lensSel = 4;
    b.tstop = 1.3f;
    b.intensity = 1.5f;
    b.swirl = b.softness = b.flare = b.ghosts = b.veil = b.fringe = b.edgeColor = 2.0f;
    b.vignette = b.curvature = b.coma = b.defocus = 2.0f;
    b.bokehShape = 2;
    b.zoneSize = 0.0001f;
    return b;
}

TEST(Block, DefaultsAndLayout)
{
    const VodivoGPUParams b = vodivoDefaultBlock();
    EXPECT_EQ(b.lensSel, 0);
    EXPECT_EQ(b.lookSel, 2);
    EXPECT_EQ(b.tstop, 2.0f);
    EXPECT_EQ(b.zoneSize, 0.45f);
    EXPECT_EQ(b.flareThresh, 0.85f);
    EXPECT_EQ(b.defocus, 0.15f);
    EXPECT_EQ(b.mistWarmth, 0.15f);
    EXPECT_EQ(b.quality, 1);
    EXPECT_EQ(b.globalMix, 1.0f);
    EXPECT_EQ(b.frameSeed, 0.0f);
    EXPECT_EQ(b.sw, 0);
    EXPECT_EQ(b.oy, 0);
    EXPECT_EQ(sizeof(VodivoGPUParams), 212u);
}

TEST(Lens, SplitViewLeavesTheLeftHalfUntouched)
{
    Frame f(16, 8);
    // Values a clamp or a conversion would change.
    f.at(2, 3)[0] = -0.5f;
    f.at(3, 3)[1] = 3.0f;
    f.at(4, 3)[2] = kNaN;
    f.at(7, 0)[0] = kInf;
    const VodivoTex t = f.tex();
    VodivoGPUParams b = heavyBlock();
    b.viewMode = 2;
    for (int y = 0; y < f.h; ++y) {
        for (int x = 0; x < f.w; ++x) {
            const float3 c = lensAt(t, b, x, y);
            if (x < f.w / 2) {
                EXPECT_TRUE(sameBits(c.x, f.at(x, y)[0]) && sameBits(c.y, f.at(x, y)[1]) && sameBits(c.z, f.at(x, y)[2]))
                    << x << "," << y;
            } else {
                EXPECT_TRUE(c.x >= 0.0f && c.x <= 1.0f && c.y >= 0.0f && c.y <= 1.0f && c.z >= 0.0f && c.z <= 1.0f)
                    << x << "," << y;
            }
        }
    }
}

TEST(Lens, GlobalMixZeroReturnsTheClampedSource)
{
    Frame f(24, 16);
    f.at(5, 5)[0] = 1.7f;
    f.at(6, 5)[1] = -0.3f;
    const VodivoTex t = f.tex();
    for (VodivoGPUParams b : {heavyBlock(), lensMaxed()}) {
        b.globalMix = 0.0f;
        b.breathing = 1.0f;
        for (int y = 0; y < f.h; ++y) {
            for (int x = 0; x < f.w; ++x) {
                const float3 c = lensAt(t, b, x, y);
                const float* s = f.at(x, y);
                EXPECT_EQ(c.x, std::fmin(std::fmax(s[0], 0.0f), 1.0f)) << x << "," << y;
                EXPECT_EQ(c.y, std::fmin(std::fmax(s[1], 0.0f), 1.0f)) << x << "," << y;
                EXPECT_EQ(c.z, std::fmin(std::fmax(s[2], 0.0f), 1.0f)) << x << "," << y;
            }
        }
    }
}

TEST(Lens, LookOffRemovesEveryLensEffect)
{
    Frame f(32, 20);
    const VodivoTex t = f.tex();
    VodivoGPUParams b = lensMaxed();
    b.lookSel = 0;
    for (int y = 0; y < f.h; ++y) {
        for (int x = 0; x < f.w; ++x) {
            const float3 c = lensAt(t, b, x, y);
            const float* s = f.at(x, y);
            EXPECT_NEAR(c.x, std::fmin(roundTrip(s[0]), 1.0f), 2e-6f) << x << "," << y;
            EXPECT_NEAR(c.y, std::fmin(roundTrip(s[1]), 1.0f), 2e-6f) << x << "," << y;
            EXPECT_NEAR(c.z, std::fmin(roundTrip(s[2]), 1.0f), 2e-6f) << x << "," << y;
        }
    }
}

TEST(Lens, StagesThatActWithTheLookOff)
{
    Frame f(32, 20);
    const VodivoTex t = f.tex();
    VodivoGPUParams off = lensMaxed();
    off.lookSel = 0;
    const std::vector<float3> base = render(t, off);
    struct Case {
        const char* stage;
        std::function<void(VodivoGPUParams&)> set;
    } cases[] = {
        {"breathing", [](VodivoGPUParams& b) { b.breathing = 1.0f; }},
        {"desharpen", [](VodivoGPUParams& b) { b.desharpen = 1.0f; }},
        {"mist", [](VodivoGPUParams& b) { b.mist = 1.0f; }},
        {"bloom", [](VodivoGPUParams& b) { b.bloom = 2.0f; }},
        {"halation", [](VodivoGPUParams& b) { b.halation = 2.0f; }},
        {"white balance", [](VodivoGPUParams& b) { b.filmWarmth = 0.5f; }},
        {"stock grade", [](VodivoGPUParams& b) { b.stock = 4; b.filmGrade = 1.0f; }},
        {"colour density", [](VodivoGPUParams& b) { b.colourDensity = 1.0f; }},
        {"print", [](VodivoGPUParams& b) { b.print = 1.0f; }},
        {"grain", [](VodivoGPUParams& b) { b.grain = 1.0f; }},
    };
    for (const Case& c : cases) {
        VodivoGPUParams b = off;
        c.set(b);
        EXPECT_GT(maxDiff(render(t, b), base), 1e-3f) << c.stage;
    }
}

TEST(Lens, SharpShortcutWhenNoBlurAmount)
{
    Frame f(32, 20);
    const VodivoTex t = f.tex();
    for (int lens = 0; lens <= 5; ++lens) {
        VodivoGPUParams b = lensMaxed();
        b.lensSel = lens;
        b.lookSel = 3;
        b.defocus = b.softness = b.swirl = b.coma = 0.0f;
        // With the split, distortion and light stages off too, the source comes back.
        b.edgeColor = b.curvature = b.vignette = b.flare = b.veil = b.fringe = 0.0f;
        for (int y = 0; y < f.h; ++y) {
            for (int x = 0; x < f.w; ++x) {
                const float3 c = lensAt(t, b, x, y);
                EXPECT_NEAR(c.y, std::fmin(roundTrip(f.at(x, y)[1]), 1.0f), 2e-6f) << lens << " " << x << "," << y;
            }
        }
        // Any blur amount brings the gather back.
        b.defocus = 1.0f;
        VodivoGPUParams sharp = b;
        sharp.defocus = 0.0f;
        EXPECT_GT(maxDiff(render(t, b), render(t, sharp)), 1e-3f) << lens;
    }
}

TEST(Lens, FlatDarkFieldUntouchedByScatter)
{
    // Linear luma below 0.45 and red below 0.3825: nothing counts as a light.
    Frame f(40, 24, false);
    for (float& v : f.rgb)
        v = 0.6f;
    const VodivoTex t = f.tex();
    VodivoGPUParams plain = vodivoDefaultBlock();
    plain.zoneSize = 0.0001f;
    const std::vector<float3> base = render(t, plain);
    for (int type : {0, 1}) {
        for (float size : {0.25f, 2.0f}) {
            VodivoGPUParams b = plain;
            b.mist = 2.0f;
            b.bloom = 2.0f;
            b.halation = 2.0f;
            b.mistType = type;
            b.mistSize = size;
            b.mistWarmth = 1.0f;
            EXPECT_LT(maxDiff(render(t, b), base), 1e-5f) << type << " " << size;
        }
    }
}

TEST(Lens, GrainFixedForASeedAndMovingWithIt)
{
    Frame f(24, 16);
    const VodivoTex t = f.tex();
    VodivoGPUParams b = vodivoDefaultBlock();
    b.grain = 1.0f;
    b.frameSeed = 0.25f;
    const std::vector<float3> a = render(t, b);
    EXPECT_EQ(maxDiff(render(t, b), a), 0.0f);
    b.frameSeed = 0.75f;
    EXPECT_GT(maxDiff(render(t, b), a), 1e-3f);
}

// Codes outside their ranges: each behaves as the code it falls back to.
TEST(Lens, OutOfRangeCodesFallBack)
{
    Frame f(32, 16);
    const VodivoTex t = f.tex();
    struct Case {
        const char* what;
        std::function<void(VodivoGPUParams&)> odd;
        std::function<void(VodivoGPUParams&)> same;
    } cases[] = {
        {"lensSel 9", [](VodivoGPUParams& b) { b.lensSel = 9; }, [](VodivoGPUParams& b) { b.lensSel = 2; }},
        {"lensSel -1", [](VodivoGPUParams& b) { b.lensSel = -1; }, [](VodivoGPUParams& b) { b.lensSel = 2; }},
        {"lookSel 7", [](VodivoGPUParams& b) { b.lookSel = 7; }, [](VodivoGPUParams& b) { b.lookSel = 2; }},
        {"bokehShape 7", [](VodivoGPUParams& b) { b.bokehShape = 7; }, [](VodivoGPUParams& b) { b.bokehShape = 0; }},
        {"flareColor 12", [](VodivoGPUParams& b) { b.flareColor = 12; }, [](VodivoGPUParams& b) { b.flareColor = 0; }},
        {"format 5", [](VodivoGPUParams& b) { b.format = 5; }, [](VodivoGPUParams& b) { b.format = 2; }},
        {"stock 7", [](VodivoGPUParams& b) { b.stock = 7; }, [](VodivoGPUParams& b) { b.stock = 0; }},
        {"stock -3", [](VodivoGPUParams& b) { b.stock = -3; }, [](VodivoGPUParams& b) { b.stock = 0; }},
        {"stock huge", [](VodivoGPUParams& b) { b.stock = 1 << 30; }, [](VodivoGPUParams& b) { b.stock = 0; }},
        {"mistType 4", [](VodivoGPUParams& b) { b.mistType = 4; }, [](VodivoGPUParams& b) { b.mistType = 0; }},
        {"quality 9", [](VodivoGPUParams& b) { b.quality = 9; }, [](VodivoGPUParams& b) { b.quality = 0; }},
        {"viewMode 6", [](VodivoGPUParams& b) { b.viewMode = 6; }, [](VodivoGPUParams& b) { b.viewMode = 0; }},
    };
    for (const Case& c : cases) {
        VodivoGPUParams odd = heavyBlock();
        odd.flare = 2.0f;
        odd.flareThresh = 0.5f;
        odd.filmGrade = 1.0f;
        VodivoGPUParams same = odd;
        c.odd(odd);
        c.same(same);
        EXPECT_EQ(maxDiff(render(t, odd), render(t, same)), 0.0f) << c.what;
    }
}

// Whatever the settings or pixels, reads stay inside the source (the fences
// turn a stray read into a crash) and the result is finite and in [0, 1].
TEST(Lens, HostileInputsStayInsideAndInRange)
{
    const int w = 32, h = 32; // 12 KiB of RGB: whole pages, fenced both ends
    FencedFloats px(static_cast<std::size_t>(w) * h * 3);
    vodivo_test::paintScene(px.data(), w, h, 3, true);
    const float hostile[] = {kNaN, kInf, -kInf, -5.0f, 1e30f, -1e30f, 3.0e38f};
    for (std::size_t i = 0; i < sizeof hostile / sizeof hostile[0]; ++i)
        px.data()[(i * 97) % px.size()] = hostile[i];
    const VodivoTex t{px.data(), w, h};

    std::vector<VodivoGPUParams> blocks;
    blocks.push_back(heavyBlock());
    VodivoGPUParams extreme = lensMaxed();
    extreme.lookSel = 3;
    extreme.flareThresh = 1.0f;
    extreme.curvature = -2.0f;
    extreme.breathing = -1.0f;
    extreme.zoneShape = 1.0f;
    extreme.zoneAngle = 90.0f;
    extreme.viewMode = 1;
    blocks.push_back(extreme);
    blocks.push_back(wildBlock());
    blocks.push_back(nanBlock());

    for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float3 c = lensAt(t, blocks[bi], x, y);
                for (float v : {c.x, c.y, c.z})
                    ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << "block " << bi << " at " << x << "," << y << ": " << v;
            }
        }
        // Coordinates far outside the frame are clamped too.
        for (float p : {-1e9f, 1e9f, kNaN, kInf}) {
            const float3 c = vodivo_cpu::vodivoLens(p, p, static_cast<float>(w), static_cast<float>(h), &t, &blocks[bi]);
            EXPECT_TRUE(c.x >= 0.0f && c.x <= 1.0f) << p;
        }
    }
}

TEST(Lens, BadViewOrSizeNeverReadsOutside)
{
    const int w = 32, h = 32;
    FencedFloats px(static_cast<std::size_t>(w) * h * 3);
    vodivo_test::paintScene(px.data(), w, h, 3, false);
    const VodivoTex t{px.data(), w, h};
    const VodivoGPUParams b = heavyBlock();
    const float3 ref = vodivo_cpu::vodivoLens(31.0f, 31.0f, 32.0f, 32.0f, &t, &b);
    // A size larger than the view, or not a size at all, is the view's size.
    for (float s : {33.0f, 4096.0f, kInf, kNaN, 0.0f, -8.0f}) {
        const float3 c = vodivo_cpu::vodivoLens(31.0f, 31.0f, s, s, &t, &b);
        EXPECT_EQ(c.x, ref.x) << s;
        EXPECT_EQ(c.z, ref.z) << s;
    }
    const VodivoTex empty{px.data(), 0, 5};
    const VodivoTex none{nullptr, w, h};
    for (const VodivoTex* v : {&empty, &none, static_cast<const VodivoTex*>(nullptr)}) {
        const float3 c = vodivo_cpu::vodivoLens(1.0f, 1.0f, 32.0f, 32.0f, v, &b);
        EXPECT_EQ(c.x, 0.0f);
        EXPECT_EQ(c.y, 0.0f);
    }
    EXPECT_EQ(vodivo_cpu::vodivoLens(1.0f, 1.0f, 32.0f, 32.0f, &t, nullptr).x, 0.0f);
}

TEST(Lens, ZoneViewDrawsTheZone)
{
    Frame f(48, 27);
    const VodivoTex t = f.tex();
    VodivoGPUParams b = vodivoDefaultBlock();
    const std::vector<float3> result = render(t, b);
    b.viewMode = 1;
    const std::vector<float3> zone = render(t, b);
    // The centre lies inside the zone: washed towards red.
    const std::size_t centre = static_cast<std::size_t>(13) * 48 + 24;
    EXPECT_GT(zone[centre].x - zone[centre].y, result[centre].x - result[centre].y + 0.05f);
}

} // namespace
