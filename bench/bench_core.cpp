// SPDX-License-Identifier: Apache-2.0
// The CPU build of the lens model over a 1920 x 1080 frame: final and draft
// quality, the default look and a heavy one, on one thread and on all.
// Reports megapixels per second ("MP/s", wall clock). One frame per case:
// a final-quality frame takes seconds on one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#include "vodivo_cpu.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

// Gradients, a soft pattern and a few lights, in display values.
const std::vector<float>& frame()
{
    static const std::vector<float> rgb = [] {
        std::vector<float> v(static_cast<std::size_t>(kW) * kH * 3);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const float u = static_cast<float>(x) / kW;
                const float w = static_cast<float>(y) / kH;
                float* p = &v[(static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 3];
                p[0] = 0.1f + 0.7f * u;
                p[1] = 0.15f + 0.6f * w;
                p[2] = 0.3f + 0.2f * std::sin(40.0f * u) * std::cos(25.0f * w);
                for (int l = 0; l < 4; ++l) {
                    const float dx = u - (0.2f + 0.2f * static_cast<float>(l));
                    const float dy = w - (0.3f + 0.12f * static_cast<float>(l));
                    const float spot = std::exp(-(dx * dx + dy * dy) * 4000.0f);
                    p[0] += 1.2f * spot;
                    p[1] += 1.1f * spot;
                    p[2] += 0.9f * spot;
                }
            }
        }
        return v;
    }();
    return rgb;
}

VodivoGPUParams block(bool heavy, bool final)
{
    VodivoGPUParams b = vodivoDefaultBlock();
    if (heavy) {
        b.lookSel = 3;
        b.mist = 1.0f;
        b.bloom = 1.0f;
        b.halation = 1.0f;
        b.grain = 1.0f;
        b.print = 1.0f;
        b.colourDensity = 1.0f;
        b.desharpen = 1.0f;
        b.stock = 1;
        b.filmGrade = 1.0f;
        b.frameSeed = 0.3f;
    }
    b.quality = final ? 1 : 0;
    return b;
}

// Rows split in interleaved bands over n threads, as the host's service does.
void renderFrame(const VodivoTex& tex, const VodivoGPUParams& b, std::vector<float>& out, int threads)
{
    auto band = [&](int t) {
        for (int y = t; y < kH; y += threads) {
            for (int x = 0; x < kW; ++x) {
                const vodivo_cpu::float3 c = vodivo_cpu::vodivoLens(static_cast<float>(x), static_cast<float>(y),
                                                                    static_cast<float>(kW), static_cast<float>(kH), &tex, &b);
                float* o = &out[(static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 3];
                o[0] = c.x;
                o[1] = c.y;
                o[2] = c.z;
            }
        }
    };
    if (threads <= 1) {
        band(0);
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(band, t);
    for (std::thread& th : pool)
        th.join();
}

// Args: heavy (0/1), final quality (0/1), threads (0 = all).
void BM_VodivoLensFrame(benchmark::State& state)
{
    const VodivoTex tex{frame().data(), kW, kH};
    const VodivoGPUParams b = block(state.range(0) != 0, state.range(1) != 0);
    int threads = static_cast<int>(state.range(2));
    if (threads == 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<float> out(static_cast<std::size_t>(kW) * kH * 3);
    for (auto _ : state) {
        renderFrame(tex, b, out, threads);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kW) * kH * 1e-6 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
    state.counters["threads"] = threads;
    state.SetLabel(std::string(state.range(0) != 0 ? "heavy" : "default") + (state.range(1) != 0 ? " final" : " draft"));
}

BENCHMARK(BM_VodivoLensFrame)
    ->ArgNames({"heavy", "final", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
