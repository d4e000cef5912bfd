// SPDX-License-Identifier: Apache-2.0
// The CPU build that renders (vodivoLensRow: the lane build where the processor
// has AVX2, the linear twin, the frame constants once per row) against a
// straightforward evaluation of the same core: the core compiled into this
// test with the scalar prelude, every read converted on the spot.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_image.h"
#include "vodivo_cpu_core.h"
#include "vodivo_cpu_lanes.h"
#include "vodivo_lut.h"

namespace k = vodivo_cpu::kern;
using vodivo_cpu::float3;
using vodivo_cpu::VodivoLanes;
using vodivo_test::FencedFloats;
using vodivo_test::heavyBlock;
using vodivo_test::nanBlock;
using vodivo_test::sameBits;
using vodivo_test::wildBlock;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A test picture with what the sampling loops are most sensitive to: point
// lights far above 1.0, a hard edge, a dark corner, gradients.
struct Scene {
    int w, h;
    std::vector<float> rgb;
    std::vector<float> linear;
    Scene(int width, int height) : w(width), h(height), rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
    {
        vodivo_test::paintScene(rgb.data(), w, h, 3, true);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float* p = at(x, y);
                if (x > w * 2 / 3 && y < h / 3) // a dark block with a hard edge
                    p[0] = p[1] = p[2] = 0.02f;
                if ((x * 7 + y * 13) % 97 == 0) { // small lights above 1.0
                    p[0] = 2.4f;
                    p[1] = 2.1f;
                    p[2] = 1.6f;
                }
            }
        }
        linear.resize(rgb.size());
        vodivo_cpu::vodivoLinearise(rgb.data(), linear.data(), rgb.size());
    }
    float* at(int x, int y) { return rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3; }
    VodivoTex plain() const { return VodivoTex{rgb.data(), w, h}; }
    VodivoTex twin() const { return VodivoTex{rgb.data(), w, h, linear.data()}; }
};

std::vector<float> renderRows(const VodivoTex& t, const VodivoGPUParams& b)
{
    std::vector<float> out(static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height) * 3);
    for (int y = 0; y < t.height; ++y)
        vodivo_cpu::vodivoLensRow(0.0f, static_cast<float>(y), t.width, static_cast<float>(t.width),
                                  static_cast<float>(t.height), &t, &b,
                                  out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(t.width) * 3);
    return out;
}

std::vector<float> renderReference(const VodivoTex& t, const VodivoGPUParams& b)
{
    std::vector<float> out;
    for (int y = 0; y < t.height; ++y) {
        for (int x = 0; x < t.width; ++x) {
            const float3 c = k::vodivoLens(static_cast<float>(x), static_cast<float>(y), static_cast<float>(t.width),
                                           static_cast<float>(t.height), &t, &b);
            out.insert(out.end(), {c.x, c.y, c.z});
        }
    }
    return out;
}

float worst(const std::vector<float>& a, const std::vector<float>& b)
{
    float m = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

struct Setting {
    const char* what;
    std::function<void(VodivoGPUParams&)> set;
};

const Setting kSettings[] = {
    {"defaults", [](VodivoGPUParams&) {}},
    {"heavy", [](VodivoGPUParams& b) { b = heavyBlock(); }},
    {"heavy draft", [](VodivoGPUParams& b) { b = heavyBlock(); b.quality = 0; }},
    {"extreme look, flare and ghosts at 2", [](VodivoGPUParams& b) {
         b.lookSel = 3; b.flare = 2.0f; b.ghosts = 2.0f; b.mist = 1.0f; b.bloom = 1.0f; b.halation = 1.0f; }},
    {"anamorphic, own-colour flare, hard threshold", [](VodivoGPUParams& b) {
         b.lensSel = 5; b.lookSel = 3; b.tstop = 1.3f; b.defocus = 1.5f; b.flare = 2.0f; b.flareThresh = 1.0f;
         b.flareColor = 1; b.veil = 2.0f; b.fringe = 2.0f; b.curvature = -1.5f; b.bokehShape = 4; }},
    {"octagonal lens, hex bokeh, zone view", [](VodivoGPUParams& b) {
         b.lensSel = 2; b.bokehShape = 2; b.defocus = 1.0f; b.viewMode = 1; b.zoneX = 0.3f; b.zoneShape = 0.5f;
         b.zoneAngle = 30.0f; b.bokehEdge = 1.0f; b.bokehBright = 2.0f; }},
    {"split view, black mist, 65 mm", [](VodivoGPUParams& b) {
         b.viewMode = 2; b.mist = 1.5f; b.mistType = 1; b.format = 2; b.stock = 3; b.filmGrade = 0.6f; }},
    {"mono stock, print, grain, density", [](VodivoGPUParams& b) {
         b.stock = 4; b.filmGrade = 1.0f; b.print = 1.0f; b.grain = 0.5f; b.frameSeed = 0.8f; b.colourDensity = 1.0f; }},
    {"film only", [](VodivoGPUParams& b) { b.lookSel = 0; b.stock = 1; b.filmGrade = 1.0f; }},
    {"look off, breathing, global mix", [](VodivoGPUParams& b) {
         b.lookSel = 0; b.breathing = 1.0f; b.globalMix = 0.4f; b.filmWarmth = 0.5f; b.filmTint = -0.4f; }},
    {"desharpen, strong colour split, pincushion", [](VodivoGPUParams& b) {
         b.desharpen = 1.0f; b.edgeColor = 2.0f; b.curvature = -2.0f; b.format = 1; }},
};

// The shipped path computes what the core says, up to floating-point rounding:
// the same operations in the same order, except the lane build's own pow, exp,
// log, sin and cos, and the twin's conversion done once per value. With the
// levels a render builds as without (the unfiltered model).
TEST(FastBuild, EqualsTheReferenceEvaluationOfTheCore)
{
    const Scene s(67, 41); // odd width: a partial group of lanes at the end of each row
    for (const Setting& c : kSettings) {
        VodivoGPUParams b = vodivoDefaultBlock();
        c.set(b);
        const std::vector<float> ref = renderReference(s.plain(), b);
        EXPECT_LE(worst(renderRows(s.twin(), b), ref), 1e-4f) << c.what;
        EXPECT_LE(worst(renderRows(s.plain(), b), ref), 1e-4f) << c.what << " (no twin)";
        std::vector<float> levels;
        const VodivoTex withLv = vodivo_test::withLevels(s.twin(), b, levels);
        VodivoTex plainLv = withLv;
        plainLv.linear = nullptr;
        EXPECT_LE(worst(renderRows(withLv, b), renderReference(plainLv, b)), 1e-4f) << c.what << " (levels)";
    }
    // Bokeh taps two pixels and more apart (level 1 read as a box) need a wider frame.
    const Scene wide(241, 100);
    VodivoGPUParams b = vodivoDefaultBlock();
    b.lensSel = 4;
    b.defocus = 2.0f;
    b.quality = 0;
    std::vector<float> levels;
    const VodivoTex withLv = vodivo_test::withLevels(wide.twin(), b, levels);
    VodivoTex plainLv = withLv;
    plainLv.linear = nullptr;
    EXPECT_LE(worst(renderRows(withLv, b), renderReference(plainLv, b)), 1e-4f) << "bokeh levels";
}

// The scalar build too reads linear light from the twin when there is one.
TEST(FastBuild, ScalarBuildWithTheTwinEqualsItWithout)
{
    const Scene s(37, 23);
    for (const Setting& c : kSettings) {
        VodivoGPUParams b = vodivoDefaultBlock();
        c.set(b);
        EXPECT_LE(worst(renderReference(s.twin(), b), renderReference(s.plain(), b)), 1e-5f) << c.what;
    }
}

// A pixel does not depend on its neighbours in the row: any run of a row, at
// any offset, gives the full row's values bit for bit.
TEST(FastBuild, AnyRunOfARowEqualsTheFullRowBitForBit)
{
    const Scene s(45, 21);
    VodivoGPUParams b = heavyBlock();
    b.flare = 2.0f;
    b.viewMode = 2; // the split falls inside a group of lanes
    std::vector<float> levels;
    const VodivoTex t = vodivo_test::withLevels(s.twin(), b, levels);
    ASSERT_NE(t.levels, nullptr);
    for (const float py : {0.0f, 7.0f, 20.0f}) {
        std::vector<float> full(static_cast<std::size_t>(s.w) * 3);
        vodivo_cpu::vodivoLensRow(0.0f, py, s.w, 45.0f, 21.0f, &t, &b, full.data());
        for (int first = 0; first < 11; ++first) {
            for (int count : {1, 3, 8, 9, 17}) {
                if (first + count > s.w)
                    continue;
                std::vector<float> part(static_cast<std::size_t>(count) * 3 + 3, -7.0f);
                vodivo_cpu::vodivoLensRow(static_cast<float>(first), py, count, 45.0f, 21.0f, &t, &b, part.data());
                for (int i = 0; i < count * 3; ++i)
                    ASSERT_TRUE(sameBits(part[static_cast<std::size_t>(i)], full[static_cast<std::size_t>(first * 3 + i)]))
                        << "row " << py << " run " << first << "+" << count << " float " << i;
                EXPECT_EQ(part[static_cast<std::size_t>(count) * 3], -7.0f) << "wrote past the run";
            }
        }
    }
}

// Whatever the settings or pixels, no read leaves the copy or its twin (both
// sit between inaccessible pages) and the result is in [0, 1].
TEST(FastBuild, HostileInputsStayInsideAndInRange)
{
    const int w = 32, h = 32; // 12 KiB: whole pages
    FencedFloats px(static_cast<std::size_t>(w) * h * 3);
    FencedFloats lin(px.size());
    vodivo_test::paintScene(px.data(), w, h, 3, true);
    const float hostile[] = {kNaN, kInf, -kInf, -5.0f, 1e30f, -1e30f, 3.0e38f};
    for (std::size_t i = 0; i < sizeof hostile / sizeof hostile[0]; ++i)
        px.data()[(i * 97) % px.size()] = hostile[i];
    px.data()[px.size() - 1] = kInf; // the very last float, read sixteen bytes at a time elsewhere
    vodivo_cpu::vodivoLinearise(px.data(), lin.data(), px.size());
    for (std::size_t i = 0; i < lin.size(); ++i)
        ASSERT_FALSE(std::isnan(lin.data()[i])) << i;

    std::vector<VodivoGPUParams> blocks;
    blocks.push_back(heavyBlock());
    blocks.push_back(wildBlock());
    VodivoGPUParams nans = nanBlock();
    nans.flare = 2.0f;
    blocks.push_back(nans);
    VodivoGPUParams polygon = heavyBlock();
    polygon.lensSel = 1;
    polygon.defocus = kInf;
    blocks.push_back(polygon);

    for (const VodivoTex t : {VodivoTex{px.data(), w, h, lin.data()}, VodivoTex{px.data(), w, h}}) {
        for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
            const std::vector<float> out = renderRows(t, blocks[bi]);
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_TRUE(out[i] >= 0.0f && out[i] <= 1.0f) << "block " << bi << " float " << i << ": " << out[i];
            // And with the levels a render builds from these pixels.
            std::vector<float> levels;
            const std::vector<float> filtered = renderRows(vodivo_test::withLevels(t, blocks[bi], levels), blocks[bi]);
            for (float v : levels)
                ASSERT_TRUE(std::isfinite(v)) << "block " << bi;
            for (std::size_t i = 0; i < filtered.size(); ++i)
                ASSERT_TRUE(filtered[i] >= 0.0f && filtered[i] <= 1.0f) << "levels, block " << bi << " float " << i;
            // Runs far outside the frame are clamped too.
            std::vector<float> far(8 * 3);
            for (float p0 : {-1e9f, 1e9f, -4.0f})
                vodivo_cpu::vodivoLensRow(p0, p0, 8, 32.0f, 32.0f, &t, &blocks[bi], far.data());
        }
    }
}

// The twin is the model's conversion of each value: max(v, 0)^2.4 to within a
// few units in the last place, NaN as black, any length.
TEST(FastBuild, LinearTwinConvertsEveryValueOnce)
{
    std::vector<float> v;
    for (int i = 0; i < 4000; ++i)
        v.push_back(std::pow(1.003f, static_cast<float>(i)) * 1e-5f);
    v.insert(v.end(), {0.0f, -0.0f, -1.0f, kNaN, kInf, 1.0f, 0.5f, 3.0e38f});
    for (std::size_t n : {std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(9), v.size()}) {
        std::vector<float> lin(n + 1, -7.0f);
        vodivo_cpu::vodivoLinearise(v.data(), lin.data(), n);
        EXPECT_EQ(lin[n], -7.0f) << "wrote past " << n;
        for (std::size_t i = 0; i < n; ++i) {
            const float ref = k::linOf(v[i]);
            if (std::isinf(ref) || ref == 0.0f)
                EXPECT_EQ(lin[i], ref) << v[i];
            else
                EXPECT_NEAR(lin[i], ref, ref * 4e-7f) << v[i];
        }
    }
}

// The monitor's frame render is the rows' render with the frame's levels, on its
// own threads.
TEST(FastBuild, MonitorRenderEqualsTheRowsAndStopsOnANewGeneration)
{
    const Scene s(41, 29);
    VodivoGPUParams b = heavyBlock();
    b.sw = 999; // the frame's geometry wins over whatever the block carries
    std::vector<float> levels(vodivo_cpu::vodivoLevelFloats(b, s.w, s.h));
    ASSERT_FALSE(levels.empty());
    VodivoTex tex = s.twin();
    ASSERT_TRUE(vodivo_cpu::vodivoBuildLevels(b, tex, levels.data(), 2));
    tex.levels = levels.data();
    tex.levelFloats = levels.size();
    const std::vector<float> rows = renderRows(tex, b);
    std::vector<float> out(rows.size(), -7.0f);
    std::atomic<int> generation{5};
    for (unsigned int threads : {1u, 3u, 16u}) {
        std::fill(out.begin(), out.end(), -7.0f);
        ASSERT_TRUE(vodivo_cpu::vodivoRenderRGB(b, s.rgb.data(), s.w, s.h, out.data(), threads, &generation, 5));
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(sameBits(out[i], rows[i])) << threads << " threads, float " << i;
    }
    std::fill(out.begin(), out.end(), -7.0f);
    EXPECT_FALSE(vodivo_cpu::vodivoRenderRGB(b, s.rgb.data(), s.w, s.h, out.data(), 4, &generation, 4));
    for (float v : out)
        ASSERT_EQ(v, -7.0f);
}

// ---- the lane builds against each other

bool runs(VodivoLanes lanes) { return vodivo_cpu::vodivoLanesRunHere(lanes); }

// A row function of one lane build, called as vodivoLensRow calls it.
using LaneRow = void (*)(float, float, int, float, float, const VodivoTex&, const float*, const VodivoGPUParams*,
                         float*);
// A level builder of one lane build, called as vodivoBuildLevelRows calls it.
using LaneLevels = void (*)(const VodivoTex&, const float*, const VodivoGPUParams*, float*, int, int, int);

std::vector<float> renderRowsWith(LaneRow row, const VodivoTex& t, const VodivoGPUParams& b)
{
    const std::size_t rowFloats = static_cast<std::size_t>(t.width) * 3;
    std::vector<float> out(rowFloats * static_cast<std::size_t>(t.height));
    for (int y = 0; y < t.height; ++y)
        row(0.0f, static_cast<float>(y), t.width, static_cast<float>(t.width), static_cast<float>(t.height), t,
            vodivoLutFloats(), &b, out.data() + static_cast<std::size_t>(y) * rowFloats);
    return out;
}

// The levels of a frame, every pass, built by one lane build.
std::vector<float> levelsWith(LaneLevels build, const VodivoTex& t, const VodivoGPUParams& b)
{
    std::vector<float> levels(vodivo_cpu::vodivoLevelFloats(b, t.width, t.height), -7.0f);
    VodivoTex view = t;
    view.levels = levels.data();
    view.levelFloats = levels.size();
    for (int pass = 1; pass <= vodivo_cpu::vodivoLevelPasses(b, t.width, t.height); ++pass) {
        int cols = 0, rows = 0;
        vodivo_cpu::vodivoLevelPassSize(b, t.width, t.height, pass, &cols, &rows);
        build(view, vodivoLutFloats(), &b, levels.data(), pass, 0, rows);
    }
    return levels;
}

// Index of the first float whose bits differ, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i]))
            return static_cast<long>(i);
    return -1;
}

// Every setting over the scene, with and without the twin, with and without
// the levels, and over a frame of hostile values: the two builds' levels and
// renders, bit for bit.
void expectSameBits(LaneRow a, LaneLevels aLevels, LaneRow b, LaneLevels bLevels)
{
    // 41 = 2 x 16 + 9: a partial group at the end of each row for both widths.
    // Small, because the emulated build is slow (and slower under the sanitizers).
    const Scene s(41, 23);
    auto compare = [&](const VodivoTex& t, const VodivoGPUParams& block, const std::string& what) {
        const std::vector<float> la = levelsWith(aLevels, t, block);
        const long atLevel = firstDifference(la, levelsWith(bLevels, t, block));
        EXPECT_EQ(atLevel, -1) << what << ": level float " << atLevel;
        for (bool levels : {false, true}) {
            VodivoTex view = t;
            if (levels && !la.empty()) {
                view.levels = la.data();
                view.levelFloats = la.size();
            } else if (levels) {
                continue;
            }
            const std::vector<float> x = renderRowsWith(a, view, block);
            const std::vector<float> y = renderRowsWith(b, view, block);
            const long at = firstDifference(x, y);
            EXPECT_EQ(at, -1) << what << (levels ? " (levels)" : "") << ": float " << at << " is "
                              << (at >= 0 ? x[static_cast<std::size_t>(at)] : 0.0f) << " against "
                              << (at >= 0 ? y[static_cast<std::size_t>(at)] : 0.0f);
        }
    };
    for (const Setting& c : kSettings) {
        VodivoGPUParams block = vodivoDefaultBlock();
        c.set(block);
        compare(s.twin(), block, c.what);
        compare(s.plain(), block, std::string(c.what) + " (no twin)");
    }
    // Bokeh taps two pixels and more apart (level 1 read as a box) need a wider frame.
    const Scene wide(241, 100);
    VodivoGPUParams bokeh = vodivoDefaultBlock();
    bokeh.lensSel = 4;
    bokeh.defocus = 2.0f;
    bokeh.quality = 0;
    compare(wide.twin(), bokeh, "bokeh levels");
    Scene hostile(35, 19);
    const float values[] = {kNaN, kInf, -kInf, -5.0f, 1e30f, -1e30f, 3.0e38f, 1e-42f, -0.0f};
    for (std::size_t i = 0; i < hostile.rgb.size(); i += 37)
        hostile.rgb[i] = values[(i / 37) % (sizeof values / sizeof values[0])];
    vodivo_cpu::vodivoLineariseOn(VodivoLanes::Scalar, hostile.rgb.data(), hostile.linear.data(), hostile.rgb.size());
    for (const VodivoGPUParams& block : {heavyBlock(), wildBlock(), nanBlock()})
        compare(hostile.twin(), block, "hostile pixels");
}

#if VODIVO_SIXTEEN_LANES
// The sixteen-lane logic, on pairs of AVX2 registers, gives the eight-lane
// build's bits: the same operations in every lane, and no lane depending on
// the group it is computed in.
TEST(LaneBuilds, SixteenLanesEmulatedEqualEightLanesBitForBit)
{
    if (!runs(VodivoLanes::Avx2))
        GTEST_SKIP() << "this processor has no AVX2 and FMA: neither the eight-lane build nor the emulated "
                        "sixteen-lane one runs here";
    expectSameBits(vodivo_cpu::x16emu::lensRow, vodivo_cpu::x16emu::levelRows, vodivo_cpu::avx2::lensRow,
                   vodivo_cpu::avx2::levelRows);
}

// The AVX-512 build itself, where the processor has it.
TEST(LaneBuilds, Avx512EqualsEightLanesAndItsEmulationBitForBit)
{
    if (!runs(VodivoLanes::Avx512))
        GTEST_SKIP() << "this processor (or its system) does not run AVX-512F: the sixteen-lane build was "
                        "checked through its emulation only (SixteenLanesEmulatedEqualEightLanesBitForBit)";
    expectSameBits(vodivo_cpu::avx512::lensRow, vodivo_cpu::avx512::levelRows, vodivo_cpu::avx2::lensRow,
                   vodivo_cpu::avx2::levelRows);
    expectSameBits(vodivo_cpu::avx512::lensRow, vodivo_cpu::avx512::levelRows, vodivo_cpu::x16emu::lensRow,
                   vodivo_cpu::x16emu::levelRows);
}

// Runs of a row split into groups of sixteen anywhere give the full row's bits,
// and no read leaves the copy or its twin (fenced pages on both sides).
TEST(LaneBuilds, SixteenLanesEmulatedRunsAndFencedReads)
{
    if (!runs(VodivoLanes::Avx2))
        GTEST_SKIP() << "this processor has no AVX2 and FMA";
    const Scene s(45, 21);
    VodivoGPUParams b = heavyBlock();
    b.flare = 2.0f;
    b.viewMode = 2; // the split falls inside a group of lanes
    const float* lut = vodivoLutFloats();
    std::vector<float> levels;
    const VodivoTex t = vodivo_test::withLevels(s.twin(), b, levels);
    for (const float py : {0.0f, 20.0f}) {
        std::vector<float> full(static_cast<std::size_t>(s.w) * 3);
        vodivo_cpu::x16emu::lensRow(0.0f, py, s.w, 45.0f, 21.0f, t, lut, &b, full.data());
        for (int first : {0, 1, 7, 13}) {
            for (int count : {1, 15, 16, 17, 31}) {
                if (first + count > s.w)
                    continue;
                std::vector<float> part(static_cast<std::size_t>(count) * 3 + 3, -7.0f);
                vodivo_cpu::x16emu::lensRow(static_cast<float>(first), py, count, 45.0f, 21.0f, t, lut, &b,
                                            part.data());
                for (int i = 0; i < count * 3; ++i)
                    ASSERT_TRUE(sameBits(part[static_cast<std::size_t>(i)], full[static_cast<std::size_t>(first * 3 + i)]))
                        << "row " << py << " run " << first << "+" << count << " float " << i;
                EXPECT_EQ(part[static_cast<std::size_t>(count) * 3], -7.0f) << "wrote past the run";
            }
        }
    }

    const int w = 32, h = 32; // 12 KiB: whole pages
    FencedFloats px(static_cast<std::size_t>(w) * h * 3);
    FencedFloats lin(px.size());
    vodivo_test::paintScene(px.data(), w, h, 3, true);
    px.data()[px.size() - 1] = kInf; // the last float, read sixteen bytes at a time elsewhere
    vodivo_cpu::x16emu::linearise(px.data(), lin.data(), px.size());
    for (const VodivoGPUParams& block : {heavyBlock(), wildBlock(), nanBlock()}) {
        for (const float* twin : {static_cast<const float*>(lin.data()), static_cast<const float*>(nullptr)}) {
            std::vector<float> out(static_cast<std::size_t>(w) * 3);
            std::vector<float> fencedLevels;
            const VodivoTex ft = vodivo_test::withLevels(VodivoTex{px.data(), w, h, twin}, block, fencedLevels);
            for (int y = 0; y < h; ++y) {
                vodivo_cpu::x16emu::lensRow(0.0f, static_cast<float>(y), w, 32.0f, 32.0f, ft, lut, &block, out.data());
                for (float v : out)
                    ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
            }
        }
    }
}
#else
// Sanitized builds leave the sixteen-lane objects out.
TEST(LaneBuilds, SixteenLaneObjectsAreInTheNormalBuild)
{
    GTEST_SKIP() << "this build has no sixteen-lane objects (a sanitized build; the normal build checks them)";
}
#endif

// Each lane build's linear twin, every length (the tail shorter than a
// group), against the eight-lane one bit for bit.
TEST(LaneBuilds, TwinOfEveryBuildHasTheSameBits)
{
    if (!runs(VodivoLanes::Avx2))
        GTEST_SKIP() << "this processor has no AVX2 and FMA";
    std::vector<float> v;
    for (int i = 0; i < 3000; ++i)
        v.push_back(std::pow(1.004f, static_cast<float>(i)) * 1e-6f);
    v.insert(v.end(), {0.0f, -0.0f, -1.0f, kNaN, kInf, -kInf, 1.0f, 0.5f, 3.0e38f, 1e-42f});
    using Linearise = void (*)(const float*, float*, std::size_t);
    std::vector<std::pair<const char*, Linearise>> builds;
#if VODIVO_SIXTEEN_LANES
    builds.push_back({"emulated sixteen lanes", vodivo_cpu::x16emu::linearise});
    if (runs(VodivoLanes::Avx512))
        builds.push_back({"avx512", vodivo_cpu::avx512::linearise});
#else
    GTEST_SKIP() << "this build has no sixteen-lane objects (a sanitized build; the normal build checks them)";
#endif
    for (std::size_t n : {std::size_t(1), std::size_t(7), std::size_t(15), std::size_t(16), std::size_t(17),
                          std::size_t(31), v.size()}) {
        std::vector<float> want(n);
        vodivo_cpu::avx2::linearise(v.data(), want.data(), n);
        for (const auto& [what, linearise] : builds) {
            std::vector<float> got(n + 1, -7.0f);
            linearise(v.data(), got.data(), n);
            EXPECT_EQ(got[n], -7.0f) << what << " wrote past " << n;
            got.pop_back();
            EXPECT_EQ(firstDifference(got, want), -1) << what << ", " << n << " floats";
        }
    }
}

// What DOVEDADI_LANES asks for, on processors with and without each build.
TEST(LaneBuilds, ChoiceFollowsTheRequestOrSaysWhyNot)
{
    struct Case {
        const char* request;
        bool avx2, avx512;
        VodivoLanes want;
        const char* note; // a part of the note, or null for none
    };
    const Case cases[] = {
        {nullptr, true, true, VodivoLanes::Avx512, nullptr},
        {nullptr, true, false, VodivoLanes::Avx2, nullptr},
        {nullptr, false, false, VodivoLanes::Scalar, nullptr},
        {"", true, true, VodivoLanes::Avx512, nullptr},
        {"scalar", true, true, VodivoLanes::Scalar, nullptr},
        {"avx2", true, true, VodivoLanes::Avx2, nullptr},
        {"avx512", true, true, VodivoLanes::Avx512, nullptr},
        {"avx512", true, false, VodivoLanes::Avx2, "does not run the avx512 build (AVX-512F); the avx2 build renders"},
        {"avx512", false, false, VodivoLanes::Scalar, "the scalar build renders"},
        {"avx2", false, false, VodivoLanes::Scalar, "does not run the avx2 build (AVX2 and FMA); the scalar build"},
        // AVX-512 without AVX2 does not exist; the sixteen-lane build needs both.
        {"avx512", false, true, VodivoLanes::Scalar, "the scalar build renders"},
        {"AVX2", true, false, VodivoLanes::Avx2, "DOVEDADI_LANES=AVX2 is not scalar, avx2 or avx512; the avx2 build"},
        {"sse", true, true, VodivoLanes::Avx512, "is not scalar, avx2 or avx512; the avx512 build renders"},
        {"\x1b[2Jx", true, false, VodivoLanes::Avx2, "DOVEDADI_LANES=?[2Jx is not"},
    };
    for (const Case& c : cases) {
        const vodivo_cpu::VodivoLanesChoice got = vodivo_cpu::vodivoChooseLanes(c.request, c.avx2, c.avx512);
        const std::string what = std::string(c.request ? c.request : "(unset)") + (c.avx2 ? " avx2" : "") +
                                 (c.avx512 ? " avx512" : "");
        EXPECT_EQ(got.lanes, c.want) << what;
        if (c.note == nullptr) {
            EXPECT_EQ(got.note, "") << what;
        } else {
            EXPECT_NE(got.note.find(c.note), std::string::npos) << what << ": " << got.note;
            EXPECT_EQ(got.note.rfind("Vodivo: ", 0), 0u) << got.note;
            EXPECT_EQ(got.note.find('\n'), std::string::npos) << "one line: " << got.note;
        }
    }
    // A long value is cut, so the line stays one line of reasonable length.
    EXPECT_LT(vodivo_cpu::vodivoChooseLanes(std::string(5000, 'x').c_str(), true, false).note.size(), 200u);
    // What runs is what the processor has.
    EXPECT_TRUE(runs(VodivoLanes::Scalar));
    EXPECT_TRUE(!runs(VodivoLanes::Avx512) || runs(VodivoLanes::Avx2));
    EXPECT_TRUE(runs(vodivo_cpu::vodivoLanes()));
}

// vodivoLensRowOn with a build this processor cannot run takes the widest it
// can; every build renders the same picture (bits between lane builds, the
// reference's tolerance for the scalar one).
TEST(LaneBuilds, RowOnAnyBuildRendersTheSamePicture)
{
    const Scene s(40, 17);
    const VodivoGPUParams b = heavyBlock();
    const VodivoTex t = s.twin();
    auto render = [&](VodivoLanes lanes) {
        std::vector<float> out(static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h) * 3);
        for (int y = 0; y < s.h; ++y)
            vodivo_cpu::vodivoLensRowOn(lanes, 0.0f, static_cast<float>(y), s.w, static_cast<float>(s.w),
                                        static_cast<float>(s.h), &t, &b,
                                        out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w) * 3);
        return out;
    };
    const std::vector<float> scalar = render(VodivoLanes::Scalar);
    const std::vector<float> avx2 = render(VodivoLanes::Avx2);
    EXPECT_EQ(firstDifference(render(VodivoLanes::Avx512), avx2), -1);
    EXPECT_LE(worst(avx2, scalar), 1e-4f);
    EXPECT_LE(worst(avx2, renderReference(s.plain(), b)), 1e-4f);
}

} // namespace
