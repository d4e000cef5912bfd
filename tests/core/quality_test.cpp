// SPDX-License-Identifier: Apache-2.0
// Small lights through the wide gathers, against the expectation of the
// unfiltered model (the average over shifts of the per-pixel jitter): one
// render with the levels lies closer to it than the unfiltered model's single
// render, and keeps its light on average. The expectation is the mean light of
// the renders (display value^2.4, the model's linear light), as a viewer sees
// them: a mean of display values would be darker the noisier the renders are. The full-size measurement is
// bench_quality's (BENCHMARKS.md); this is its small, fast twin, a guard
// against a change that makes the levels worse than none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "test_image.h"
#include "vodivo_cpu.h"

namespace {

constexpr int kW = 256;
constexpr int kH = 144;
constexpr int kPhases = 16;

// A dark street of small lights far above 1.0 (one and two pixels) and a lit
// window with hard edges.
std::vector<float> smallLights()
{
    std::vector<float> rgb(static_cast<std::size_t>(kW) * kH * 3, 0.08f);
    auto put = [&](int x, int y, float r, float g, float b) {
        float* p = &rgb[(static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    };
    const int lamps[][2] = {{37, 32}, {107, 24}, {189, 40}, {61, 96}, {155, 109}, {221, 88}};
    for (const auto& l : lamps)
        put(l[0], l[1], 3.2f, 2.8f, 1.9f);
    put(108, 24, 2.5f, 2.5f, 2.5f); // a two-pixel light
    for (int y = 64; y < 80; ++y)
        for (int x = 117; x < 139; ++x)
            put(x, y, 1.2f, 0.9f, 0.5f);
    return rgb;
}

std::vector<float> render(const VodivoTex& t, const VodivoGPUParams& b)
{
    std::vector<float> out(static_cast<std::size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        vodivo_cpu::vodivoLensRow(0.0f, static_cast<float>(y), kW, static_cast<float>(kW), static_cast<float>(kH), &t,
                                  &b, out.data() + static_cast<std::size_t>(y) * kW * 3);
    return out;
}

struct Compared {
    double rms;  // root mean square difference, 8-bit units
    double mean; // mean difference (signed), 8-bit units
};

Compared compare(const std::vector<float>& got, const std::vector<float>& want)
{
    double sq = 0.0, sum = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double d = (static_cast<double>(got[i]) - static_cast<double>(want[i])) * 255.0;
        sq += d * d;
        sum += d;
    }
    const double n = static_cast<double>(got.size());
    return {std::sqrt(sq / n), sum / n};
}

struct Setting {
    const char* what;
    std::function<void(VodivoGPUParams&)> set;
    double noiseCut; // the unfiltered render's rms over the levels' at least
};

TEST(CleanLight, OneRenderComesCloseToTheExpectation)
{
    const Setting settings[] = {
        // Level taps read two places on their ring (on its tangent instead: 1.146).
        {"scatter", [](VodivoGPUParams& b) { b.bloom = 1.2f; b.halation = 0.8f; b.mist = 0.6f; }, 1.16},
        {"bokeh", [](VodivoGPUParams& b) { b.lensSel = 4; b.defocus = 1.5f; }, 1.0},
        // Taps two to three pixels apart: the source's share read from level 1 as a box.
        {"bokeh in draft", [](VodivoGPUParams& b) { b.lensSel = 4; b.defocus = 1.5f; b.quality = 0; }, 1.3},
        // The ghosts read their images (no grain of their own); the streaks keep
        // theirs, so this case keeps less noise off than the scatter does.
        {"streaks and ghosts", [](VodivoGPUParams& b) { b.lensSel = 5; b.flare = 2.0f; b.ghosts = 2.0f; }, 1.07},
    };
    const std::vector<float> rgb = smallLights();
    std::vector<float> linear(rgb.size());
    vodivo_cpu::vodivoLinearise(rgb.data(), linear.data(), rgb.size());
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.what);
        VodivoGPUParams b = vodivoDefaultBlock();
        s.set(b);
        VodivoTex t{rgb.data(), kW, kH, linear.data()};
        std::vector<double> sum(rgb.size(), 0.0);
        for (int k = 0; k < kPhases; ++k) {
            t.jitterPhase = static_cast<float>(k) / kPhases;
            const std::vector<float> one = render(t, b);
            for (std::size_t i = 0; i < one.size(); ++i)
                sum[i] += std::pow(std::max(static_cast<double>(one[i]), 0.0), 2.4);
        }
        std::vector<float> expect(sum.size());
        for (std::size_t i = 0; i < sum.size(); ++i)
            expect[i] = static_cast<float>(std::pow(sum[i] / kPhases, 1.0 / 2.4));
        t.jitterPhase = 0.0f;
        const Compared plain = compare(render(t, b), expect);
        std::vector<float> levels;
        const Compared filtered = compare(render(vodivo_test::withLevels(t, b, levels), b), expect);
        std::printf("%s: unfiltered rms %.2f mean %.2f; levels rms %.2f mean %.2f\n", s.what, plain.rms, plain.mean,
                    filtered.rms, filtered.mean);
        EXPECT_GE(plain.rms, s.noiseCut * filtered.rms);
        EXPECT_LE(std::fabs(filtered.mean), 1.5);
    }
}

} // namespace
