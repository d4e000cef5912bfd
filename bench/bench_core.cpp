// SPDX-License-Identifier: Apache-2.0
// The CPU path over a 1920 x 1080 night street: the lens model as the plug-in
// runs it (source copy, linear twin, rows over a host-style thread pool), for
// the default, heavy and film-only settings, final and draft, on one thread and
// on all; in the same run the read-count floor of each setting, ffmpeg's lut3d
// for the film-only setting, and the unit's monitor renders.
//
// Names are "<what>/<setting>/<quality>/<threads>"; the counter "px" is the
// number of pixels one iteration renders, so bench_report can turn every time
// into nanoseconds per pixel. --rows=N renders every Nth row only (for slow
// builds); --no-ffmpeg skips the ffmpeg cases; --peak=WxH prints instead what
// one render of a W x H frame adds to the process at its peak.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <malloc.h>
#include <sched.h>
#include <vector>

#include "bench_cases.h"
#include "bench_ffmpeg.h"
#include "pictures.h"
#include "vodivo_cpu.h"
#include "vodivo_cpu_lanes.h"
#include "vodivo_lut.h"

namespace {

using namespace vodivo_bench;
using vodivo_cpu::VodivoLanes;
using dovedadi::test::nightStreet;
using dovedadi::test::nightStreetHostRGBA;

constexpr int kW = 1920;
constexpr int kH = 1080;

int g_rowStep = 1;

// The CPUs this process may run on (taskset narrows them), and so the threads
// of an "all threads" case.
unsigned int allThreads()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned int>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// A host's multi-thread service: n workers kept between calls, run(fn) calls
// fn(i, n) once on each and returns when all are done.
class HostPool {
public:
    explicit HostPool(unsigned int n) : m_n(n)
    {
        for (unsigned int i = 0; i < n; ++i)
            m_workers.emplace_back([this, i] { work(i); });
    }
    ~HostPool()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_workers)
            t.join();
    }
    void run(const std::function<void(unsigned int, unsigned int)>& fn)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_fn = &fn;
        m_pending = m_n;
        ++m_round;
        m_wake.notify_all();
        m_done.wait(hold, [this] { return m_pending == 0; });
    }

private:
    void work(unsigned int i)
    {
        unsigned long seen = 0;
        for (;;) {
            const std::function<void(unsigned int, unsigned int)>* fn = nullptr;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [&] { return m_quit || m_round != seen; });
                if (m_quit)
                    return;
                seen = m_round;
                fn = m_fn;
            }
            (*fn)(i, m_n);
            std::lock_guard<std::mutex> hold(m_lock);
            if (--m_pending == 0)
                m_done.notify_all();
        }
    }

    unsigned int m_n;
    std::vector<std::thread> m_workers;
    std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    const std::function<void(unsigned int, unsigned int)>* m_fn = nullptr;
    unsigned int m_pending = 0;
    unsigned long m_round = 0;
    bool m_quit = false;
};

HostPool& pool(unsigned int n)
{
    static std::unique_ptr<HostPool> one, all;
    std::unique_ptr<HostPool>& p = n == 1 ? one : all;
    if (!p)
        p = std::make_unique<HostPool>(n);
    return *p;
}

// The host's RGBA frame of the night street, bottom-up, at a size.
const std::vector<float>& hostFrame(int w = kW, int h = kH)
{
    static std::vector<std::pair<int, std::vector<float>>> frames;
    for (const auto& f : frames)
        if (f.first == w * 100000 + h)
            return f.second;
    frames.emplace_back(w * 100000 + h, nightStreetHostRGBA(w, h));
    return frames.back().second;
}

const std::vector<float>& packedFrame(int w, int h)
{
    static std::vector<std::pair<int, std::vector<float>>> frames;
    for (const auto& f : frames)
        if (f.first == w * 100000 + h)
            return f.second;
    frames.emplace_back(w * 100000 + h, nightStreet(w, h));
    return frames.back().second;
}

struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};

// What the plug-in's CPU path does with a host frame, allocations included:
// the packed top-down copy and its linear twin (when the block reads linear
// light) in bands of source rows over the host's threads, the pre-filtered
// levels pass by pass (the large ones in bands of their rows), then the lens model
// over the window's rows, handed out one at a time from a shared counter,
// written to an RGBA output with the source alpha.
void cpuPath(const VodivoGPUParams& block, unsigned int threads, std::vector<float>& out, VodivoLanes lanes,
             int rowStep, int fw = kW, int fh = kH)
{
    const std::vector<float>& src = hostFrame(fw, fh);
    const std::size_t W = static_cast<std::size_t>(fw);
    const std::size_t floats = W * static_cast<std::size_t>(fh) * 3;
    std::unique_ptr<float, FreeDeleter> copy(static_cast<float*>(std::malloc(floats * sizeof(float))));
    std::unique_ptr<float, FreeDeleter> linear;
    if (vodivo_cpu::vodivoReadsLinear(block))
        linear.reset(static_cast<float*>(std::malloc(floats * sizeof(float))));
    pool(threads).run([&](unsigned int i, unsigned int n) {
        const std::size_t r1 = static_cast<std::size_t>(fh) * i / n;
        const std::size_t r2 = static_cast<std::size_t>(fh) * (i + 1) / n;
        for (std::size_t r = r1; r < r2; ++r) {
            const float* row = &src[(fh - 1 - r) * W * 4];
            float* o = copy.get() + r * W * 3;
            for (std::size_t x = 0; x < W; ++x) {
                o[x * 3 + 0] = row[x * 4 + 0];
                o[x * 3 + 1] = row[x * 4 + 1];
                o[x * 3 + 2] = row[x * 4 + 2];
            }
            if (linear)
                vodivo_cpu::vodivoLineariseOn(lanes, o, linear.get() + r * W * 3, W * 3);
        }
    });
    VodivoTex tex{copy.get(), fw, fh, linear.get()};
    // The levels, pass by pass.
    std::unique_ptr<float, FreeDeleter> levels;
    const std::size_t levelFloats = vodivo_cpu::vodivoLevelFloats(block, fw, fh);
    if (levelFloats > 0) {
        levels.reset(static_cast<float*>(std::malloc(levelFloats * sizeof(float))));
        const int passes = vodivo_cpu::vodivoLevelPasses(block, fw, fh);
        for (int pass = 1; pass <= passes; ++pass) {
            int cols = 0, rows = 0;
            vodivo_cpu::vodivoLevelPassSize(block, fw, fh, pass, &cols, &rows);
            // As the plug-in: the small passes on the render's own thread.
            if (static_cast<long>(cols) * rows < 65536) {
                vodivo_cpu::vodivoBuildLevelRowsOn(lanes, block, tex, levels.get(), pass, 0, rows);
                continue;
            }
            pool(threads).run([&](unsigned int i, unsigned int n) {
                vodivo_cpu::vodivoBuildLevelRowsOn(lanes, block, tex, levels.get(), pass,
                                                   rows * static_cast<int>(i) / static_cast<int>(n),
                                                   rows * static_cast<int>(i + 1) / static_cast<int>(n));
            });
        }
        tex.levels = levels.get();
        tex.levelFloats = levelFloats;
    }
    std::atomic<int> next{0};
    pool(threads).run([&](unsigned int, unsigned int) {
        std::vector<float> rgb(W * 3);
        for (;;) {
            const int y = next.fetch_add(rowStep);
            if (y >= fh)
                return;
            vodivo_cpu::vodivoLensRowOn(lanes, 0.0f, static_cast<float>(fh - 1 - y), fw, static_cast<float>(fw),
                                        static_cast<float>(fh), &tex, &block, rgb.data());
            float* o = &out[static_cast<std::size_t>(y) * W * 4];
            const float* a = &src[static_cast<std::size_t>(y) * W * 4];
            for (std::size_t x = 0; x < W; ++x) {
                o[x * 4 + 0] = rgb[x * 3 + 0];
                o[x * 4 + 1] = rgb[x * 3 + 1];
                o[x * 4 + 2] = rgb[x * 3 + 2];
                o[x * 4 + 3] = a[x * 4 + 3];
            }
        }
    });
}

long renderedPixels(int rowStep = g_rowStep) { return static_cast<long>(kW) * ((kH + rowStep - 1) / rowStep); }

// The scalar build renders every eighth row (a whole frame takes it tens of
// seconds); its time per pixel is comparable all the same.
int rowStepOf(VodivoLanes lanes) { return lanes == VodivoLanes::Scalar ? std::max(g_rowStep, 8) : g_rowStep; }

void modelCase(benchmark::State& state, Setting s, bool final, unsigned int threads, VodivoLanes lanes)
{
    const VodivoGPUParams block = settingBlock(s, final);
    std::vector<float> out(static_cast<std::size_t>(kW) * kH * 4);
    const int step = rowStepOf(lanes);
    for (auto _ : state) {
        cpuPath(block, threads, out, lanes, step);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["px"] = static_cast<double>(renderedPixels(step));
    state.counters["threads"] = threads;
    state.counters["lanes"] = vodivo_cpu::vodivoLanesWidth(lanes);
}

// The model over a frame of another size (4K against the 1080p cases), on the
// chosen build.
void sizeCase(benchmark::State& state, Setting s, bool final, unsigned int threads, int w, int h)
{
    const VodivoGPUParams block = settingBlock(s, final);
    std::vector<float> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (auto _ : state) {
        cpuPath(block, threads, out, vodivo_cpu::vodivoLanes(), g_rowStep, w, h);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["px"] = static_cast<double>(w) * ((h + g_rowStep - 1) / g_rowStep);
    state.counters["threads"] = threads;
}

// What one render adds to the process at its peak, against what it must hold:
// the copy, the twin, the levels and a row of RGB per thread. The peak is the
// kernel's high-water mark, reset just before the render.
long statusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

int peakRun(int w, int h)
{
    const unsigned int threads = allThreads();
    // Frame-sized blocks straight from the kernel and back, so that what the
    // warm-up freed is not counted before the render, nor reused in it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    std::printf("| frame | setting | threads | peak added by the render (MiB) | copy + twin + levels + a row per thread (MiB) | peak / that |\n|---|---|---|---|---|---|\n");
    for (Setting s : {Setting::Default, Setting::Heavy}) {
        const VodivoGPUParams block = settingBlock(s, true);
        std::vector<float> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        std::fill(out.begin(), out.end(), 0.0f);
        hostFrame(w, h);
        vodivoLutFloats();
        // Warm: the pool's threads and their stacks, the film-stock table.
        cpuPath(block, threads, out, vodivo_cpu::vodivoLanes(), 64, w, h);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        cpuPath(block, threads, out, vodivo_cpu::vodivoLanes(), 1, w, h);
        const long peak = statusKiB("VmHWM:");
        const double frame = static_cast<double>(w) * h * 3 * sizeof(float);
        const double need = frame * (vodivo_cpu::vodivoReadsLinear(block) ? 2.0 : 1.0) +
                            static_cast<double>(vodivo_cpu::vodivoLevelFloats(block, w, h)) * sizeof(float) +
                            static_cast<double>(threads) * w * 3 * sizeof(float);
        const double added = static_cast<double>(peak - before) * 1024.0;
        std::printf("| %d x %d | %s final | %u | %.1f | %.1f | %.2f |\n", w, h, settingName(s), threads,
                    added / 1048576.0, need / 1048576.0, added / need);
    }
    return 0;
}

// The model's levels of the frame for a block (empty when it builds none).
std::vector<float> levelsOf(const VodivoGPUParams& block, const std::vector<float>& display,
                            const std::vector<float>& linear)
{
    std::vector<float> levels(vodivo_cpu::vodivoLevelFloats(block, kW, kH));
    const VodivoTex tex{display.data(), kW, kH, vodivo_cpu::vodivoReadsLinear(block) ? linear.data() : nullptr};
    if (!levels.empty())
        vodivo_cpu::vodivoBuildLevels(block, tex, levels.data(), allThreads());
    return levels;
}

void floorCase(benchmark::State& state, Setting s, bool final, unsigned int threads, FloorForm form)
{
    const VodivoGPUParams block = settingBlock(s, final);
    const std::vector<FloorStage> plan = floorPlan(block, kW, kH);
    // The floor reads a linear copy and the model's levels, made beforehand.
    const std::vector<float>& display = packedFrame(kW, kH);
    std::vector<float> linear(display.size() + 1);
    for (std::size_t i = 0; i < display.size(); ++i)
        linear[i] = std::pow(std::max(display[i], 0.0f), 2.4f);
    const std::vector<float> levels = levelsOf(block, display, linear);
    std::vector<float> out(display.size());
    for (auto _ : state) {
        pool(threads).run([&](unsigned int i, unsigned int n) {
            floorRows(form, linear.data(), levels.data(), kW, kH, plan, static_cast<int>(i) * g_rowStep,
                      static_cast<int>(n) * g_rowStep, out.data());
        });
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["px"] = static_cast<double>(renderedPixels());
    state.counters["reads"] = floorReads(plan);
    // Only where there are any: the run's coefficient of variation of a zero is
    // NaN, which its JSON cannot hold.
    if (floorTexels(plan) > 0)
        state.counters["texels"] = floorTexels(plan);
    state.counters["threads"] = threads;
    state.counters["lanes"] = form == FloorForm::Avx2 ? 8 : 16;
}

void ffmpegCase(benchmark::State& state, unsigned int threads)
{
    const std::vector<float>& frame = packedFrame(kW, kH);
    const char* tmp = std::getenv("TMPDIR");
    for (auto _ : state) {
        const FfmpegRun run = ffmpegLut3d(frame.data(), kW, kH, 1, static_cast<int>(threads), tmp ? tmp : "/tmp");
        if (!run.ok) {
            state.SkipWithError(run.error.c_str());
            break;
        }
        state.SetIterationTime(1.0 / run.fps);
    }
    state.counters["px"] = static_cast<double>(kW) * kH;
    state.counters["threads"] = threads;
}

// What the machine gives to independent work: as many single-thread renders of
// the frame at once as there are CPUs, each with its own copy, twin and
// output. Its speed-up over one render is the ceiling for the model's own
// threads (shared caches, memory bandwidth, other processes on the machine).
void independentCase(benchmark::State& state, Setting s, bool final, unsigned int threads)
{
    const VodivoGPUParams block = settingBlock(s, final);
    std::vector<std::vector<float>> outs(threads, std::vector<float>(static_cast<std::size_t>(kW) * kH * 4));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (unsigned int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                const std::vector<float>& src = hostFrame();
                const std::size_t W = kW;
                const std::size_t floats = W * kH * 3;
                std::unique_ptr<float, FreeDeleter> copy(static_cast<float*>(std::malloc(floats * sizeof(float))));
                for (std::size_t r = 0; r < static_cast<std::size_t>(kH); ++r)
                    for (std::size_t x = 0; x < W; ++x)
                        for (std::size_t c = 0; c < 3; ++c)
                            copy.get()[(r * W + x) * 3 + c] = src[((kH - 1 - r) * W + x) * 4 + c];
                std::unique_ptr<float, FreeDeleter> linear;
                if (vodivo_cpu::vodivoReadsLinear(block)) {
                    linear.reset(static_cast<float*>(std::malloc(floats * sizeof(float))));
                    vodivo_cpu::vodivoLinearise(copy.get(), linear.get(), floats);
                }
                VodivoTex tex{copy.get(), kW, kH, linear.get()};
                std::vector<float> levels(vodivo_cpu::vodivoLevelFloats(block, kW, kH));
                if (!levels.empty()) {
                    vodivo_cpu::vodivoBuildLevels(block, tex, levels.data(), 1);
                    tex.levels = levels.data();
                    tex.levelFloats = levels.size();
                }
                std::vector<float> rgb(W * 3);
                for (int y = 0; y < kH; y += g_rowStep)
                    vodivo_cpu::vodivoLensRow(0.0f, static_cast<float>(kH - 1 - y), kW, static_cast<float>(kW),
                                              static_cast<float>(kH), &tex, &block, rgb.data());
                std::copy(rgb.begin(), rgb.end(), outs[t].begin());
            });
        }
        for (std::thread& th : pool)
            th.join();
        benchmark::DoNotOptimize(outs.data());
    }
    state.counters["px"] = static_cast<double>(renderedPixels()) * threads;
    state.counters["threads"] = threads;
}

// The unit's monitor: renderSnapshot's frame render over the reduced frame.
void monitorCase(benchmark::State& state, bool final, unsigned int threads)
{
    const int w = final ? 960 : 480;
    const int h = final ? 540 : 270;
    const std::vector<float>& src = packedFrame(w, h);
    std::vector<float> dst(src.size());
    VodivoGPUParams block = vodivoDefaultBlock();
    block.quality = final ? 1 : 0;
    const std::atomic<int> generation{1};
    for (auto _ : state) {
        if (!vodivo_cpu::vodivoRenderRGB(block, src.data(), w, h, dst.data(), threads, &generation, 1))
            state.SkipWithError("render stopped");
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["px"] = static_cast<double>(w) * h;
    state.counters["threads"] = threads;
}

// The levels alone (every pass, the ghost images among them) of the monitor's
// frame or the 1080p one: the share of a render that is made once a frame.
void levelsCase(benchmark::State& state, int w, int h, bool final, unsigned int threads)
{
    const std::vector<float>& src = packedFrame(w, h);
    std::vector<float> linear(src.size());
    vodivo_cpu::vodivoLinearise(src.data(), linear.data(), src.size());
    VodivoGPUParams block = vodivoDefaultBlock();
    block.quality = final ? 1 : 0;
    block.sw = block.dw = w;
    block.sh = block.dh = h;
    const VodivoTex tex{src.data(), w, h, linear.data()};
    std::vector<float> levels(vodivo_cpu::vodivoLevelFloats(block, w, h));
    for (auto _ : state) {
        vodivo_cpu::vodivoBuildLevels(block, tex, levels.data(), threads);
        benchmark::DoNotOptimize(levels.data());
    }
    state.counters["floats"] = static_cast<double>(levels.size());
    state.counters["threads"] = threads;
}

// The processor's name as the system gives it.
std::string cpuName()
{
    std::ifstream in("/proc/cpuinfo");
    std::string name, family, model;
    for (std::string line; std::getline(in, line) && !line.empty();) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 2 > line.size())
            continue;
        const std::string value = line.substr(colon + 2);
        if (line.rfind("model name", 0) == 0)
            name = value;
        else if (line.rfind("cpu family", 0) == 0)
            family = value;
        else if (line.rfind("model", 0) == 0 && line.find("name") == std::string::npos)
            model = value;
    }
    if (!family.empty() && !model.empty())
        name += " (family " + family + " model " + model + ")";
    return name;
}

// The floor form that matches a lane build.
FloorForm floorFormOf(VodivoLanes lanes) { return lanes == VodivoLanes::Avx512 ? FloorForm::Avx512 : FloorForm::Avx2; }

void registerAll(bool ffmpeg)
{
    const unsigned int all = allThreads();
    const VodivoLanes chosen = vodivo_cpu::vodivoLanes();
    auto add = [](const std::string& name, auto fn, auto... args) {
        benchmark::RegisterBenchmark(name.c_str(), fn, args...)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
    };
    // The model on the build this program chose (the widest here, or
    // DOVEDADI_LANES), and the floor in the matching form.
    for (Setting s : {Setting::Default, Setting::Heavy, Setting::Film}) {
        for (bool final : {true, false}) {
            for (unsigned int t : {1u, all}) {
                const std::string tail = std::string(settingName(s)) + (final ? "/final/" : "/draft/") + std::to_string(t);
                add("model/" + tail, modelCase, s, final, t, chosen);
                add("floor/" + tail, floorCase, s, final, t, floorFormOf(chosen));
            }
        }
    }
    // In the same run, every other build and floor form this processor runs:
    // the scalar build (final only), the other lane width, the hardware gathers.
    for (VodivoLanes lanes : {VodivoLanes::Scalar, VodivoLanes::Avx2, VodivoLanes::Avx512}) {
        if (lanes == chosen || !vodivo_cpu::vodivoLanesRunHere(lanes))
            continue;
        for (Setting s : {Setting::Default, Setting::Heavy, Setting::Film})
            for (bool final : {true, false})
                for (unsigned int t : {1u, all})
                    if (final || lanes != VodivoLanes::Scalar)
                        add(std::string("model.") + vodivo_cpu::vodivoLanesName(lanes) + "/" + settingName(s) +
                                (final ? "/final/" : "/draft/") + std::to_string(t),
                            modelCase, s, final, t, lanes);
    }
    for (FloorForm form : {FloorForm::Avx2, FloorForm::Avx512, FloorForm::Avx512Gather}) {
        if (form == floorFormOf(chosen) || !floorFormRuns(form))
            continue;
        const std::string what = form == FloorForm::Avx2 ? "floor.avx2/" : form == FloorForm::Avx512 ? "floor.avx512/" : "floor.avx512g/";
        for (Setting s : {Setting::Default, Setting::Heavy, Setting::Film})
            for (bool final : {true, false})
                for (unsigned int t : {1u, all})
                    add(what + settingName(s) + (final ? "/final/" : "/draft/") + std::to_string(t), floorCase, s,
                        final, t, form);
    }
    // A 4K frame on all threads, against the 1080p cases above.
    for (Setting s : {Setting::Default, Setting::Heavy})
        for (bool final : {true, false})
            add(std::string("model4k/") + settingName(s) + (final ? "/final/" : "/draft/") + std::to_string(all),
                sizeCase, s, final, all, 3840, 2160);
    for (Setting s : {Setting::Default, Setting::Heavy, Setting::Film})
        add("independent/" + std::string(settingName(s)) + "/final/" + std::to_string(all), independentCase, s, true,
            all);
    if (ffmpeg) {
        for (unsigned int t : {1u, all})
            benchmark::RegisterBenchmark(("ffmpeg/film/final/" + std::to_string(t)).c_str(), ffmpegCase, t)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
    }
    for (bool final : {false, true}) {
        // As the unit's snapshot render counts them: min(the machine's CPUs, 16),
        // whatever the affinity; and the CPUs this process may use, when fewer
        // (under taskset -c 0,1, the draft on two cores).
        const unsigned int unit = std::min(std::max(1u, std::thread::hardware_concurrency()), 16u);
        add(final ? "monitor/default/final/all" : "monitor/default/draft/all", monitorCase, final, unit);
        add(final ? "levels/default/final/960x540" : "levels/default/draft/480x270", levelsCase, final ? 960 : 480,
            final ? 540 : 270, final, unit);
        add(final ? "levels/default/final/1920x1080" : "levels/default/draft/1920x1080", levelsCase, 1920, 1080, final,
            allThreads());
        if (allThreads() < unit)
            add(std::string(final ? "monitor/default/final/" : "monitor/default/draft/") + std::to_string(allThreads()),
                monitorCase, final, allThreads());
    }
}

// Before anything is timed: the lane builds and the floor's forms give the
// same bits on rows of the frame, the sixteen-lane ones through their
// emulation on AVX2 and, where the processor has it, through AVX-512 itself.
// Said in the run's context ("lane_bits") and on standard error.
std::string laneBitsCheck()
{
    if (!vodivo_cpu::vodivoLanesRunHere(VodivoLanes::Avx2))
        return "not checked: no AVX2";
    const std::vector<float>& display = packedFrame(kW, kH);
    std::vector<float> linear(display.size() + 1);
    vodivo_cpu::vodivoLineariseOn(VodivoLanes::Avx2, display.data(), linear.data(), display.size());
    const bool avx512 = vodivo_cpu::vodivoLanesRunHere(VodivoLanes::Avx512);
    const int rows[] = {0, 1, 333, 540, 777, kH - 1};
    int settings = 0;
    std::string differ;
    for (Setting s : {Setting::Default, Setting::Heavy, Setting::Film}) {
        for (bool final : {true, false}) {
            ++settings;
            const VodivoGPUParams block = settingBlock(s, final);
            const std::string what = std::string(settingName(s)) + (final ? " final" : " draft");
            VodivoTex tex{display.data(), kW, kH, vodivo_cpu::vodivoReadsLinear(block) ? linear.data() : nullptr};
            // The levels from each lane build, bit for bit; the renders read the eight-lane one's.
            std::vector<float> levels(vodivo_cpu::vodivoLevelFloats(block, kW, kH));
            if (!levels.empty()) {
                std::vector<float> other(levels.size());
                auto build = [&](auto levelRows, std::vector<float>& into) {
                    VodivoTex view = tex;
                    view.levels = into.data();
                    view.levelFloats = into.size();
                    for (int pass = 1; pass <= vodivo_cpu::vodivoLevelPasses(block, kW, kH); ++pass) {
                        int cols = 0, passRows = 0;
                        vodivo_cpu::vodivoLevelPassSize(block, kW, kH, pass, &cols, &passRows);
                        levelRows(view, vodivoLutFloats(), &block, into.data(), pass, 0, passRows);
                    }
                };
                build(vodivo_cpu::avx2::levelRows, levels);
                build(vodivo_cpu::x16emu::levelRows, other);
                if (std::memcmp(levels.data(), other.data(), levels.size() * sizeof(float)) != 0)
                    differ += " levels 16 lanes on AVX2 (" + what + ")";
                if (avx512) {
                    build(vodivo_cpu::avx512::levelRows, other);
                    if (std::memcmp(levels.data(), other.data(), levels.size() * sizeof(float)) != 0)
                        differ += " levels avx512 (" + what + ")";
                }
                tex.levels = levels.data();
                tex.levelFloats = levels.size();
            }
            const std::vector<FloorStage> plan = floorPlan(block, kW, kH);
            std::vector<float> want(static_cast<std::size_t>(kW) * 3), got(want.size());
            std::vector<float> floorWant(display.size()), floorGot(display.size());
            for (int y : rows) {
                vodivo_cpu::avx2::lensRow(0.0f, static_cast<float>(y), kW, kW, kH, tex, vodivoLutFloats(), &block,
                                          want.data());
                vodivo_cpu::x16emu::lensRow(0.0f, static_cast<float>(y), kW, kW, kH, tex, vodivoLutFloats(), &block,
                                            got.data());
                if (std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) != 0)
                    differ += " model 16 lanes on AVX2 (" + what + ")";
                if (avx512) {
                    vodivo_cpu::avx512::lensRow(0.0f, static_cast<float>(y), kW, kW, kH, tex, vodivoLutFloats(),
                                                &block, got.data());
                    if (std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) != 0)
                        differ += " model avx512 (" + what + ")";
                }
                const std::size_t at = static_cast<std::size_t>(y) * kW * 3;
                floorRows(FloorForm::Avx2, linear.data(), levels.data(), kW, kH, plan, y, kH, floorWant.data());
                for (FloorForm form : {FloorForm::X16Emu, FloorForm::X16EmuGather, FloorForm::Avx512,
                                       FloorForm::Avx512Gather}) {
                    if (!floorFormRuns(form))
                        continue;
                    floorRows(form, linear.data(), levels.data(), kW, kH, plan, y, kH, floorGot.data());
                    if (std::memcmp(floorWant.data() + at, floorGot.data() + at, want.size() * sizeof(float)) != 0)
                        differ += std::string(" floor ") + floorFormName(form) + " (" + what + ")";
                }
            }
        }
    }
    const std::string builds = avx512 ? "avx2, avx512 and 16 lanes on AVX2" : "avx2 and 16 lanes on AVX2 (no AVX-512 here)";
    if (!differ.empty())
        return "DIFFERENT bits:" + differ;
    return "the same bits from " + builds + ", model and floor, " + std::to_string(std::size(rows)) + " rows of " +
           std::to_string(settings) + " settings";
}

} // namespace

int main(int argc, char** argv)
{
    bool ffmpeg = true;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rows=", 7) == 0)
            g_rowStep = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strcmp(argv[i], "--no-ffmpeg") == 0)
            ffmpeg = false;
        else if (std::strncmp(argv[i], "--peak=", 7) == 0) {
            int w = 0, h = 0;
            if (std::sscanf(argv[i] + 7, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
                std::fprintf(stderr, "bench_core: --peak wants WxH, e.g. --peak=3840x2160\n");
                return 2;
            }
            return peakRun(w, h);
        }
        else
            rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    // Pictures and the decoded film-stock table before any case is timed.
    hostFrame();
    packedFrame(kW, kH);
    packedFrame(480, 270);
    packedFrame(960, 540);
    vodivoLutFloats();
    for (Setting s : {Setting::Default, Setting::Heavy, Setting::Film})
        for (bool final : {true, false}) {
            const std::string name = std::string(settingName(s)) + (final ? " final" : " draft");
            const std::vector<FloorStage> plan = floorPlan(settingBlock(s, final), kW, kH);
            const std::string said = std::to_string(floorReads(plan)) + " reads: " + floorSummary(plan);
            std::fprintf(stderr, "floor %s: %s\n", name.c_str(), said.c_str());
            benchmark::AddCustomContext("floor " + name, said);
        }
    const std::string bits = laneBitsCheck();
    std::fprintf(stderr, "lane builds: %s\n", bits.c_str());
    benchmark::AddCustomContext("lane_bits", bits);
    benchmark::AddCustomContext("lanes", vodivo_cpu::vodivoLanesName(vodivo_cpu::vodivoLanes()));
    benchmark::AddCustomContext("cpu_name", cpuName());
    registerAll(ffmpeg);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
