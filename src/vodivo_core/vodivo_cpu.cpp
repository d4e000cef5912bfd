// SPDX-License-Identifier: Apache-2.0
#include "vodivo_cpu_core.h"
#include "vodivo_cpu_lanes.h"

#include <cstdio>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace vodivo_cpu {

namespace {

// The build a request runs on this processor: the widest at or below it.
VodivoLanes runnable(VodivoLanes lanes)
{
    if (lanes == VodivoLanes::Avx512 && !vodivoLanesRunHere(VodivoLanes::Avx512))
        lanes = VodivoLanes::Avx2;
    if (lanes == VodivoLanes::Avx2 && !vodivoLanesRunHere(VodivoLanes::Avx2))
        lanes = VodivoLanes::Scalar;
    return lanes;
}

// Chosen when the plug-in (or a program linking this library) is loaded, not
// at its first render.
[[maybe_unused]] const VodivoLanes s_lanesAtLoad = vodivoLanes();

} // namespace

VodivoLanes vodivoLanes()
{
    static const VodivoLanes lanes = [] {
        const VodivoLanesChoice c = vodivoLanesFromEnvironment();
        if (!c.note.empty())
            std::fprintf(stderr, "%s\n", c.note.c_str());
        return runnable(c.lanes);
    }();
    return lanes;
}

float3 vodivoLens(float px, float py, float W, float H, const VodivoTex* tex, const VodivoGPUParams* block)
{
    if (tex == nullptr || tex->pixels == nullptr || tex->width <= 0 || tex->height <= 0 || block == nullptr)
        return float3{0.0f, 0.0f, 0.0f};
    // Every read is clamped to [0, W - 1] x [0, H - 1] and indexed with the
    // view's width: a size beyond the view (or NaN) would leave the buffer.
    const float tw = static_cast<float>(tex->width);
    const float th = static_cast<float>(tex->height);
    if (!(W >= 1.0f && W <= tw))
        W = tw;
    if (!(H >= 1.0f && H <= th))
        H = th;
    return kern::vodivoLens(px, py, W, H, tex, block);
}

bool vodivoReadsLinear(const VodivoGPUParams& b)
{
    // The lens stages all scale with the look strength; scatter has amounts of
    // its own. NaN counts as reading.
    const kern::LensP L = kern::lensPreset(b.lensSel);
    const float amt = kern::lookStrength(b.lookSel) * b.intensity;
    const float fHal = b.format == kern::FMT_S35 ? 1.0f : b.format == kern::FMT_FF ? 0.85f : 0.7f;
    const float scatter = b.mist + b.bloom * (0.5f + L.glow) + b.halation * fHal * kern::stockPreset(b.stock).halK;
    return amt != 0.0f || scatter > 0.001f;
}

void vodivoLineariseOn(VodivoLanes lanes, const float* display, float* linear, std::size_t count)
{
    switch (runnable(lanes)) {
    case VodivoLanes::Avx512: avx512::linearise(display, linear, count); return;
    case VodivoLanes::Avx2: avx2::linearise(display, linear, count); return;
    case VodivoLanes::Scalar: break;
    }
    for (std::size_t i = 0; i < count; ++i)
        linear[i] = kern::linOf(display[i]);
}

void vodivoLinearise(const float* display, float* linear, std::size_t count)
{
    vodivoLineariseOn(vodivoLanes(), display, linear, count);
}

void vodivoLensRowOn(VodivoLanes lanes, float px0, float py, int count, float W, float H, const VodivoTex* tex,
                     const VodivoGPUParams* block, float* rgb)
{
    if (count <= 0 || rgb == nullptr)
        return;
    lanes = runnable(lanes);
    if (lanes != VodivoLanes::Scalar && tex != nullptr && tex->pixels != nullptr && tex->width > 0 &&
        tex->height > 0 && block != nullptr &&
        static_cast<std::size_t>(tex->width) * static_cast<std::size_t>(tex->height) * 3 < (1u << 31)) {
        const float tw = static_cast<float>(tex->width);
        const float th = static_cast<float>(tex->height);
        if (!(W >= 1.0f && W <= tw))
            W = tw;
        if (!(H >= 1.0f && H <= th))
            H = th;
        auto row = lanes == VodivoLanes::Avx512 ? avx512::lensRow : avx2::lensRow;
        row(px0, py, count, W, H, tex->pixels, tex->linear, vodivoLutFloats(), tex->width, tex->height, block, rgb);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const float3 c = vodivoLens(px0 + static_cast<float>(i), py, W, H, tex, block);
        rgb[i * 3 + 0] = c.x;
        rgb[i * 3 + 1] = c.y;
        rgb[i * 3 + 2] = c.z;
    }
}

void vodivoLensRow(float px0, float py, int count, float W, float H, const VodivoTex* tex,
                   const VodivoGPUParams* block, float* rgb)
{
    vodivoLensRowOn(vodivoLanes(), px0, py, count, W, H, tex, block, rgb);
}

bool vodivoRenderRGB(const VodivoGPUParams& block, const float* src, int w, int h, float* dst,
                     unsigned int threads, const std::atomic<int>* generation, int expected)
{
    if (src == nullptr || dst == nullptr || generation == nullptr || w <= 0 || h <= 0)
        return false;
    VodivoGPUParams b = block;
    b.sw = w;
    b.dw = w;
    b.sh = h;
    b.dh = h;
    b.ox = 0;
    b.oy = 0;
    const std::size_t rowFloats = static_cast<std::size_t>(w) * 3;
    const unsigned int n = threads == 0 ? 1u : threads;
    std::atomic<bool> stopped{false};

    // Runs body(t) on n threads of our own and joins them; a thread that cannot be
    // started leaves its share undone and the render stopped.
    auto onThreads = [&](auto body) {
        std::vector<std::thread> pool;
        try {
            pool.reserve(n);
            for (unsigned int t = 0; t < n; ++t)
                pool.emplace_back(body, t);
        } catch (...) {
            stopped = true;
        }
        for (std::thread& t : pool)
            t.join();
    };

    // Rows are handed out one at a time from a shared counter: a thread the system
    // holds back (the unit shares the machine with the host) leaves its rows to the
    // others instead of making everyone wait for it.
    std::atomic<int> next{0};
    auto rows = [&](auto body) {
        next = 0;
        onThreads([&](unsigned int) {
            for (int y = next++; y < h; y = next++)
                if (!body(static_cast<std::size_t>(y)))
                    return;
        });
    };

    // The linear twin first.
    std::unique_ptr<float[]> linear;
    if (vodivoReadsLinear(b) && generation->load() == expected) {
        linear.reset(new (std::nothrow) float[rowFloats * static_cast<std::size_t>(h)]);
        if (linear) {
            rows([&](std::size_t y) {
                vodivoLinearise(src + y * rowFloats, linear.get() + y * rowFloats, rowFloats);
                return true;
            });
        }
        if (stopped)
            return false;
    }
    const VodivoTex tex{src, w, h, linear.get()};
    rows([&](std::size_t y) {
        if (generation->load() != expected) {
            stopped = true;
            return false;
        }
        vodivoLensRow(0.0f, static_cast<float>(y), w, static_cast<float>(w), static_cast<float>(h), &tex, &b,
                      dst + y * rowFloats);
        return true;
    });
    return !stopped;
}

} // namespace vodivo_cpu
