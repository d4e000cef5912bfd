// SPDX-License-Identifier: Apache-2.0
#include "vodivo_cpu_core.h"
#include "vodivo_cpu_lanes.h"

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace vodivo_cpu {

// A build without the sixteen-lane object never chooses it (its processor
// check says no), so its name only has to resolve.
#if VODIVO_SIXTEEN_LANES
#define VODIVO_X16(f) avx512::f
#else
#define VODIVO_X16(f) avx2::f
#endif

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

// The scalar build's frame constants of a width x height frame that reads
// nothing: the level plan needs no pixel.
kern::LensFrames frameOf(const VodivoGPUParams& block, int width, int height)
{
    const VodivoTex none{nullptr, width, height};
    return kern::vodivoFrameBase(static_cast<float>(width), static_cast<float>(height), &none, &block);
}

// A view the lane build may take: its 32-bit indices reach every float of
// the copy and of the levels the block needs.
bool lanesFit(const VodivoTex& tex, const VodivoGPUParams& block)
{
    const std::size_t limit = std::size_t(1) << 31;
    return static_cast<std::size_t>(tex.width) * static_cast<std::size_t>(tex.height) * 3 < limit &&
           tex.levelFloats < limit && vodivoLevelFloats(block, tex.width, tex.height) < limit;
}

// The view the model reads at a size: its levels were built for the view's
// own size, so a smaller one reads without them.
VodivoTex viewFor(const VodivoTex& tex, float W, float H)
{
    VodivoTex t = tex;
    if (W != static_cast<float>(tex.width) || H != static_cast<float>(tex.height)) {
        t.levels = nullptr;
        t.levelFloats = 0;
    }
    return t;
}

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
    const VodivoTex view = viewFor(*tex, W, H);
    return kern::vodivoLens(px, py, W, H, &view, block);
}

bool vodivoReadsLinear(const VodivoGPUParams& b)
{
    // The lens stages all scale with the look strength; scatter has amounts of
    // its own. NaN counts as reading.
    const kern::LensP L = kern::lensPreset(b.lensSel);
    const float amt = kern::lookStrength(b.lookSel) * b.intensity;
    const float fHal = kern::formatPreset(b.format).hal;
    const float scatter = b.mist + b.bloom * (0.5f + L.glow) + b.halation * fHal * kern::stockPreset(b.stock).halK;
    return amt != 0.0f || scatter > 0.001f;
}

void vodivoLineariseOn(VodivoLanes lanes, const float* display, float* linear, std::size_t count)
{
    switch (runnable(lanes)) {
    case VodivoLanes::Avx512: VODIVO_X16(linearise)(display, linear, count); return;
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

std::size_t vodivoLevelFloats(const VodivoGPUParams& block, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    return static_cast<std::size_t>(frameOf(block, width, height).lv.floats);
}

int vodivoLevelPasses(const VodivoGPUParams& block, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    return frameOf(block, width, height).lv.passes;
}

void vodivoLevelPassSize(const VodivoGPUParams& block, int width, int height, int pass, int* cols, int* rows)
{
    *cols = 0;
    *rows = 0;
    if (width <= 0 || height <= 0)
        return;
    const kern::LensFrames K = frameOf(block, width, height);
    if (pass < 1 || pass > K.lv.passes)
        return;
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    *cols = kern::levelPassCols(K.lv, pass, W, H);
    *rows = kern::levelPassRows(K.lv, pass, W, H);
    if (*cols == 0 || *rows == 0)
        *cols = *rows = 0;
}

bool vodivoLevelPassWide(const VodivoGPUParams& block, int width, int height, int pass)
{
    int cols = 0;
    int rows = 0;
    vodivoLevelPassSize(block, width, height, pass, &cols, &rows);
    const long texels = static_cast<long>(cols) * rows;
    // The images' texels take hundreds of reads each.
    const kern::LevelPlan p = frameOf(block, width, height).lv;
    if (texels > 0 && (pass == p.ghostIm.pass || (p.srcSlots > 0 && pass == 2) ||
                       (p.streakIm.chans > 0 && pass - 1 - p.streakShift >= p.streakFirst &&
                        pass - 1 - p.streakShift <= p.streakLast)))
        return texels >= 1024;
    return texels >= 65536;
}

namespace {

// Texel (x, y) of pass p of every part that has it, on the scalar build.
void levelTexel(const kern::LensFrames& K, const VodivoGPUParams& block, const VodivoTex& tex, float* levels, int pass,
                int x, int y)
{
    const float W = static_cast<float>(tex.width);
    const float H = static_cast<float>(tex.height);
    for (int n = 0; n < PLAN_PARTS; ++n) {
        if (kern::planHas(K.lv, n, pass, x, y, W, H) == 0)
            continue;
        const kern::Texel t = kern::planTexel(K, n, pass, x, y, W, H, &tex, &block);
        float* out = levels + kern::levelTexelIndex(K.lv, n, pass, x, y, W, H);
        const int chans = kern::planChans(K.lv, n);
        for (int c = 0; c < chans; ++c)
            out[c] = kern::texelCh(t, c);
    }
}

// The view a levels pass reads: the copy and the levels being built.
VodivoTex buildView(const VodivoTex& tex, const float* levels, std::size_t floats)
{
    VodivoTex t = tex;
    t.levels = levels;
    t.levelFloats = floats;
    return t;
}

} // namespace

void vodivoBuildLevelRows(const VodivoGPUParams& block, const VodivoTex& tex, float* levels, int pass, int row0,
                          int row1)
{
    vodivoBuildLevelRowsOn(vodivoLanes(), block, tex, levels, pass, row0, row1);
}

void vodivoBuildLevelRowsOn(VodivoLanes lanes, const VodivoGPUParams& block, const VodivoTex& tex, float* levels,
                            int pass, int row0, int row1)
{
    if (tex.pixels == nullptr || tex.width <= 0 || tex.height <= 0 || levels == nullptr)
        return;
    const float W = static_cast<float>(tex.width);
    const float H = static_cast<float>(tex.height);
    const kern::LensFrames K = frameOf(block, tex.width, tex.height);
    if (pass < 1 || pass > K.lv.passes)
        return;
    const VodivoTex view = buildView(tex, levels, static_cast<std::size_t>(K.lv.floats));
    const int rows = kern::levelPassRows(K.lv, pass, W, H);
    row0 = row0 < 0 ? 0 : row0;
    row1 = row1 > rows ? rows : row1;
    if (row0 >= row1)
        return;
    lanes = runnable(lanes);
    if (lanes != VodivoLanes::Scalar && lanesFit(view, block)) {
        auto build = lanes == VodivoLanes::Avx512 ? VODIVO_X16(levelRows) : avx2::levelRows;
        build(view, vodivoLutFloats(), &block, levels, pass, row0, row1);
        return;
    }
    const int cols = kern::levelPassCols(K.lv, pass, W, H);
    const kern::LensFrames KV = kern::vodivoFrameBase(W, H, &view, &block);
    for (int y = row0; y < row1; ++y)
        for (int x = 0; x < cols; ++x)
            levelTexel(KV, block, view, levels, pass, x, y);
}

void vodivoBuildLevelTexel(const VodivoGPUParams& block, const VodivoTex& tex, float* levels, int pass, int x, int y)
{
    if (tex.pixels == nullptr || tex.width <= 0 || tex.height <= 0 || levels == nullptr || x < 0 || y < 0)
        return;
    const VodivoTex view = buildView(tex, levels, vodivoLevelFloats(block, tex.width, tex.height));
    const kern::LensFrames K = kern::vodivoFrameBase(static_cast<float>(tex.width), static_cast<float>(tex.height),
                                                     &view, &block);
    levelTexel(K, block, view, levels, pass, x, y);
}

namespace {

// Passes first .. last on n threads of our own, started once, with a barrier
// between passes. keepGoing is asked before each pass; false when it said no
// or a thread could not be started.
bool threadedPasses(const VodivoGPUParams& block, const VodivoTex& tex, float* levels, unsigned int n, int first,
                    int last, const std::vector<int>& rows, const std::function<bool()>& keepGoing)
{
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> next(static_cast<std::size_t>(last) + 1);
    for (auto& c : next)
        c = 0;
    std::barrier sync(static_cast<std::ptrdiff_t>(n));
    auto work = [&](unsigned int t) {
        for (int pass = first; pass <= last; ++pass) {
            if (t == 0 && !keepGoing())
                stop = true;
            sync.arrive_and_wait();
            if (stop)
                return;
            const int count = rows[static_cast<std::size_t>(pass)];
            std::atomic<int>& counter = next[static_cast<std::size_t>(pass)];
            for (int y = counter.fetch_add(8); y < count; y = counter.fetch_add(8))
                vodivoBuildLevelRows(block, tex, levels, pass, y, y + 8);
            sync.arrive_and_wait();
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(n - 1);
        for (unsigned int t = 1; t < n; ++t)
            pool.emplace_back(work, t);
    } catch (...) {
        // The barrier counts every thread: the ones that started finish with
        // ours standing in for the missing ones, then the render is stopped.
        stop = true;
        for (std::size_t missing = n - 1 - pool.size(); missing > 0; --missing)
            sync.arrive_and_drop();
    }
    work(0);
    for (std::thread& th : pool)
        th.join();
    return !stop;
}

// Every pass of the levels, pass p reading what pass p - 1 made. The pyramids'
// passes shrink: the large first ones run on the threads, the small rest on
// the calling thread alone (a barrier among threads the system holds back
// costs more than their work); the ghost images' pass, the last, reads many
// texels for each it makes and runs on the threads again. keepGoing is asked
// before each pass; false when it said no or a thread could not be started.
bool buildPasses(const VodivoGPUParams& block, const VodivoTex& tex, float* levels, unsigned int threads,
                 const std::function<bool()>& keepGoing)
{
    const int passes = vodivoLevelPasses(block, tex.width, tex.height);
    std::vector<int> rows(static_cast<std::size_t>(passes) + 1, 0);
    std::vector<char> shared(static_cast<std::size_t>(passes) + 2, 0); // run on the threads
    for (int pass = 1; pass <= passes; ++pass) {
        int cols = 0;
        vodivoLevelPassSize(block, tex.width, tex.height, pass, &cols, &rows[static_cast<std::size_t>(pass)]);
        shared[static_cast<std::size_t>(pass)] = threads > 1 && vodivoLevelPassWide(block, tex.width, tex.height, pass);
    }
    for (int pass = 1; pass <= passes;) {
        int last = pass;
        if (shared[static_cast<std::size_t>(pass)] != 0) {
            while (shared[static_cast<std::size_t>(last) + 1] != 0)
                ++last;
            if (!threadedPasses(block, tex, levels, threads, pass, last, rows, keepGoing))
                return false;
        } else {
            if (!keepGoing())
                return false;
            vodivoBuildLevelRows(block, tex, levels, pass, 0, rows[static_cast<std::size_t>(pass)]);
        }
        pass = last + 1;
    }
    return true;
}

} // namespace

bool vodivoBuildLevels(const VodivoGPUParams& block, const VodivoTex& tex, float* levels, unsigned int threads)
{
    return buildPasses(block, tex, levels, threads, [] { return true; });
}

void vodivoLensRowOn(VodivoLanes lanes, float px0, float py, int count, float W, float H, const VodivoTex* tex,
                     const VodivoGPUParams* block, float* rgb)
{
    if (count <= 0 || rgb == nullptr)
        return;
    lanes = runnable(lanes);
    if (lanes != VodivoLanes::Scalar && tex != nullptr && tex->pixels != nullptr && tex->width > 0 &&
        tex->height > 0 && block != nullptr && lanesFit(*tex, *block)) {
        const float tw = static_cast<float>(tex->width);
        const float th = static_cast<float>(tex->height);
        if (!(W >= 1.0f && W <= tw))
            W = tw;
        if (!(H >= 1.0f && H <= th))
            H = th;
        auto row = lanes == VodivoLanes::Avx512 ? VODIVO_X16(lensRow) : avx2::lensRow;
        row(px0, py, count, W, H, viewFor(*tex, W, H), vodivoLutFloats(), block, rgb);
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
    // The levels next, pass by pass: each reads the one before.
    std::unique_ptr<float[]> levels;
    const std::size_t levelFloats = vodivoLevelFloats(b, w, h);
    VodivoTex tex{src, w, h, linear.get()};
    if (levelFloats > 0 && generation->load() == expected) {
        levels.reset(new (std::nothrow) float[levelFloats]);
        if (levels) {
            if (!buildPasses(b, tex, levels.get(), n, [&] { return generation->load() == expected; }))
                return false;
            tex.levels = levels.get();
            tex.levelFloats = levelFloats;
        }
    }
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
