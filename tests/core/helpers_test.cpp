// SPDX-License-Identifier: Apache-2.0
// The core's small helpers, compiled exactly as the CPU build compiles them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_image.h"
#include "vodivo_cpu_core.h"

namespace k = vodivo_cpu::kern;
using vodivo_cpu::float3;
using vodivo_test::Frame;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Colour, DisplayLinearRoundTripAndKnee)
{
    // Display values up to 0.8^(1/2.4) survive; brighter ones are compressed.
    struct Case {
        const char* what;
        float in;
        bool linearIn;
        float expected;
    } cases[] = {
        {"display 0.5 round trip", 0.5f, false, 0.5f},
        {"display 1.0 round trip", 1.0f, false, 0.96866f},
        {"linear 0.8 at the knee", 0.8f, true, 0.91121f},
        {"linear 2.0 compressed", 2.0f, true, 0.99979f},
        {"linear 0 is black", 0.0f, true, 0.0f},
        {"negative is black", -3.0f, true, 0.0f},
        {"linear inf reaches 1", kInf, true, 1.0f},
    };
    for (const Case& c : cases) {
        const float3 lin = c.linearIn ? k::v3s(c.in) : k::toLin(k::v3s(c.in));
        const float3 d = k::toDisp(lin);
        EXPECT_NEAR(d.x, c.expected, 2e-5f) << c.what;
        EXPECT_EQ(d.x, d.y) << c.what;
        EXPECT_EQ(d.x, d.z) << c.what;
    }
    // NaN never survives the conversions.
    EXPECT_EQ(k::toLin(k::v3s(kNaN)).x, 0.0f);
    EXPECT_EQ(k::toDisp(k::v3s(kNaN)).x, 0.0f);
    EXPECT_FLOAT_EQ(k::luma(k::v3s(1.0f)), 1.0f);
}

TEST(Noise, HashAndValueNoise)
{
    EXPECT_EQ(k::hash2(0.0f, 0.0f), 0.0f);
    for (float x = -40.0f; x <= 40.0f; x += 7.0f) {
        for (float y = -33.0f; y <= 33.0f; y += 5.5f) {
            const float h = k::hash2(x, y);
            EXPECT_GE(h, 0.0f);
            EXPECT_LT(h, 1.0f);
            const float ix = std::floor(x);
            const float iy = std::floor(y);
            EXPECT_EQ(k::valueNoise(ix, iy), k::hash2(ix, iy)) << ix << "," << iy;
        }
    }
}

TEST(Scalar, SmoothStepEdgesInEitherOrder)
{
    struct Case {
        float a, b, x, expected;
    } cases[] = {
        {0.0f, 1.0f, 0.5f, 0.5f},
        {0.0f, 1.0f, -1.0f, 0.0f},
        {0.0f, 1.0f, 2.0f, 1.0f},
        // Reversed: falls from 1 to 0 as x rises from b to a (the zone ring).
        {0.04f, 0.0f, 0.0f, 1.0f},
        {0.04f, 0.0f, 0.04f, 0.0f},
        {0.04f, 0.0f, 0.5f, 0.0f},
        // Equal edges (Flare Threshold at 1.0): a hard step, 0 at the edge.
        {1.0f, 1.0f, 1.0f, 0.0f},
        {1.0f, 1.0f, 0.999f, 0.0f},
        {1.0f, 1.0f, 1.001f, 1.0f},
        {1.0f, 1.0f, kInf, 1.0f},
        {1.0f, 1.0f, kNaN, 0.0f},
        {0.85f, 1.0f, kNaN, 0.0f},
    };
    for (const auto& c : cases) {
        const float s = k::sstep(c.a, c.b, c.x);
        EXPECT_FALSE(std::isnan(s)) << c.a << " " << c.b << " " << c.x;
        EXPECT_NEAR(s, c.expected, 1e-6f) << c.a << " " << c.b << " " << c.x;
    }
    EXPECT_EQ(k::fractf(-0.25f), 0.75f);
    EXPECT_EQ(k::modf_pos(-1.0f, 3.0f), 2.0f);
}

TEST(Sampling, NearestIndexRoundsHalvesUpAndClamps)
{
    const float W = 10.0f;
    struct Case {
        float x;
        int expected;
    } cases[] = {{2.5f, 3}, {2.49f, 2}, {-0.5f, 0}, {-0.6f, 0}, {9.5f, 9}, {1e30f, 9},
                 {-1e30f, 0}, {kInf, 9}, {-kInf, 0}, {kNaN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(k::cx_(c.x, W), c.expected) << c.x;
}

TEST(Sampling, BilinearEdgesAndColourSplit)
{
    Frame f(6, 4, false);
    const VodivoTex t = f.tex();
    const VodivoGPUParams b = vodivoDefaultBlock();
    const float W = 6.0f, H = 4.0f;
    // The last column alone, at it and past it; left of the image, the first.
    for (int ch = 0; ch < 3; ++ch) {
        const float last = f.at(5, 2)[ch];
        EXPECT_EQ(k::bilCh(5.0f, 2.0f, ch, W, H, &t, &b), last);
        EXPECT_EQ(k::bilCh(11.0f, 2.0f, ch, W, H, &t, &b), last);
        EXPECT_EQ(k::bilCh(-3.0f, 2.0f, ch, W, H, &t, &b), f.at(0, 2)[ch]);
        // Halfway between two pixels.
        EXPECT_FLOAT_EQ(k::bilCh(1.5f, 1.0f, ch, W, H, &t, &b), 0.5f * (f.at(1, 1)[ch] + f.at(2, 1)[ch]));
    }
    // No split: the colour split reads equal the plain reads.
    const float3 n = k::fetchN(2.4f, 1.6f, W, H, &t, &b);
    const float3 ca = k::fetchCA(2.4f, 1.6f, 0.0f, 0.0f, W, H, &t, &b);
    EXPECT_EQ(n.x, ca.x);
    EXPECT_EQ(n.y, ca.y);
    EXPECT_EQ(n.z, ca.z);
    const float3 bil = k::fetchBilCA(3.0f, 2.0f, 0.0f, 0.0f, W, H, &t, &b);
    EXPECT_EQ(bil.x, f.at(3, 2)[0]);
    EXPECT_EQ(bil.y, f.at(3, 2)[1]);
    EXPECT_EQ(bil.z, f.at(3, 2)[2]);
    // Red from further out along the offset, blue further in.
    const float3 split = k::fetchCA(2.0f, 2.0f, 1.0f, 0.0f, W, H, &t, &b);
    EXPECT_EQ(split.x, f.at(3, 2)[0]);
    EXPECT_EQ(split.y, f.at(2, 2)[1]);
    EXPECT_EQ(split.z, f.at(1, 2)[2]);
}

TEST(Film, DensityFixedPoints)
{
    for (float dens : {0.0f, 0.7f, 1.4f, 3.0f}) {
        EXPECT_EQ(k::filmDensity(0.0f, dens), 0.0f) << dens;
        EXPECT_NEAR(k::filmDensity(0.45f, dens), 0.45f, 1e-6f) << dens;
        EXPECT_EQ(k::filmDensity(1.0f, dens), 1.0f) << dens;
        // Deeper shadows, brighter highlights.
        if (dens > 0.0f) {
            EXPECT_LT(k::filmDensity(0.2f, dens), 0.2f);
            EXPECT_GT(k::filmDensity(0.8f, dens), 0.8f);
        }
    }
}

TEST(Film, CubeLookupOnGridPointsAndFaces)
{
    const VodivoGPUParams b = vodivoDefaultBlock();
    const VodivoTex t{nullptr, 0, 0};
    const float W = 1.0f, H = 1.0f;
    const int cubeValues = LUT_N * LUT_N * LUT_N * 3;
    for (int cube = 0; cube < LUT_STOCKS; ++cube) {
        const int base = cube * cubeValues;
        const int grid[][3] = {{0, 0, 0}, {16, 16, 16}, {32, 0, 0}, {0, 32, 0}, {0, 0, 32}, {5, 17, 29}, {31, 2, 30}};
        for (const auto& g : grid) {
            const float3 in = k::v3(static_cast<float>(g[0]) / 32.0f, static_cast<float>(g[1]) / 32.0f,
                                       static_cast<float>(g[2]) / 32.0f);
            const float3 e = k::lutAt(base, g[0], g[1], g[2], W, H, &t, &b);
            const float3 got = k::lutApply(in, cube, W, H, &t, &b);
            EXPECT_NEAR(got.x, e.x, 1e-6f) << cube << " " << g[0] << "," << g[1] << "," << g[2];
            EXPECT_NEAR(got.y, e.y, 1e-6f) << cube << " " << g[0] << "," << g[1] << "," << g[2];
            EXPECT_NEAR(got.z, e.z, 1e-6f) << cube << " " << g[0] << "," << g[1] << "," << g[2];
        }
        // White, and inputs beyond the faces, give the white entry exactly.
        const float3 white = k::lutAt(base, 32, 32, 32, W, H, &t, &b);
        for (float v : {1.0f, 1.5f, kInf}) {
            const float3 got = k::lutApply(k::v3s(v), cube, W, H, &t, &b);
            EXPECT_NEAR(got.x, white.x, 1e-6f);
            EXPECT_NEAR(got.y, white.y, 1e-6f);
            EXPECT_NEAR(got.z, white.z, 1e-6f);
        }
        const float3 black = k::lutAt(base, 0, 0, 0, W, H, &t, &b);
        EXPECT_EQ(k::lutApply(k::v3s(-2.0f), cube, W, H, &t, &b).x, black.x);
        EXPECT_EQ(k::lutApply(k::v3s(kNaN), cube, W, H, &t, &b).y, black.y);
    }
    // The decode is the stored value times the float nearest 1 / 65535.
    EXPECT_EQ(k::lutAt(0, 32, 32, 32, W, H, &t, &b).x, static_cast<float>(VODIVO_LUT16[(32 * 33 * 33 + 32 * 33 + 32) * 3]) * 1.5259022e-05f);
    // A cube index outside the table returns the input untouched.
    for (int idx : {-1, 5, 7, 1 << 28}) {
        const float3 got = k::lutApply(k::v3(0.2f, 0.4f, 0.6f), idx, W, H, &t, &b);
        EXPECT_EQ(got.x, 0.2f);
        EXPECT_EQ(got.y, 0.4f);
        EXPECT_EQ(got.z, 0.6f);
    }
}

TEST(Film, GrainFollowsSeedAndPixel)
{
    const float3 grey = k::v3s(0.5f);
    const float3 a = k::addGrain(grey, 10.0f, 20.0f, 1.7f, 0.05f, 0.25f);
    const float3 again = k::addGrain(grey, 10.0f, 20.0f, 1.7f, 0.05f, 0.25f);
    EXPECT_EQ(a.x, again.x);
    EXPECT_EQ(a.y, again.y);
    EXPECT_EQ(a.z, again.z);
    int moved = 0;
    for (int i = 0; i < 16; ++i) {
        const float px = static_cast<float>(i * 3);
        const float3 s1 = k::addGrain(grey, px, 20.0f, 1.7f, 0.05f, 0.25f);
        const float3 s2 = k::addGrain(grey, px, 20.0f, 1.7f, 0.05f, 0.61f);
        moved += s1.y != s2.y ? 1 : 0;
        EXPECT_NE(s1.y, 0.5f);
    }
    EXPECT_GE(moved, 15);
    const float3 none = k::addGrain(grey, 10.0f, 20.0f, 1.7f, 0.0f, 0.25f);
    EXPECT_EQ(none.x, 0.5f);
}

} // namespace
