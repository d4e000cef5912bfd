// SPDX-License-Identifier: Apache-2.0
// One 1920 x 1080 frame on the CPU build (bands of rows over every core, as the
// plug-in's CPU path runs) against the OpenCL back-end on the machine's OpenCL runtime
// (PoCL: the same cores). Compare the two as a ratio within one run.
#include "opencl_test_support.h"
#include "vodivo_gpu.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace vodivo_test;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const RgbaImage& picture()
{
    static const RgbaImage p = makeTestPicture(kWidth, kHeight);
    return p;
}

VodivoGPUParams frameBlock(bool heavy, bool final)
{
    VodivoGPUParams b = heavy ? makeHeavyBlock(kWidth, kHeight, kWidth, kHeight)
                              : makeBlock(kWidth, kHeight, kWidth, kHeight);
    b.quality = final ? 1 : 0;
    return b;
}

// args: heavy (0/1), final (0/1)
void cpuFrame(benchmark::State& state)
{
    const VodivoGPUParams block = frameBlock(state.range(0) != 0, state.range(1) != 0);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<float> dst(static_cast<size_t>(kWidth) * kHeight * 4);
    for (auto _ : state) {
        // The source copy is part of every CPU render.
        const CpuSource src = makeCpuSource(picture().pixels.data(), kWidth, kHeight);
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                const int y0 = static_cast<int>(static_cast<long long>(kHeight) * t / threads);
                const int y1 = static_cast<int>(static_cast<long long>(kHeight) * (t + 1) / threads);
                for (int y = y0; y < y1; ++y)
                    for (int x = 0; x < kWidth; ++x)
                        runEntry(picture().pixels.data(), dst.data(), block, src.tex, x, y);
            });
        for (std::thread& t : pool)
            t.join();
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["threads"] = threads;
}

void openCLFrame(benchmark::State& state)
{
    std::vector<cl_device_id> devices = openCLDevices();
    if (devices.empty()) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    devices.resize(1);
    static const ClSetup cl = makeClSetup(devices);
    const VodivoGPUParams block = frameBlock(state.range(0) != 0, state.range(1) != 0);
    cl_int err = CL_SUCCESS;
    const RgbaImage& p = picture();
    cl_mem src = clCreateBuffer(cl.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, p.pixels.size() * sizeof(float),
                                const_cast<float*>(p.pixels.data()), &err);
    cl_mem dst = clCreateBuffer(cl.context, CL_MEM_WRITE_ONLY, p.pixels.size() * sizeof(float), nullptr, &err);
    // The first render builds the program and uploads the table: not what we time.
    if (!vodivoRunOpenCL(cl.queues[0], src, dst, block)) {
        state.SkipWithError("OpenCL render failed");
        return;
    }
    clFinish(cl.queues[0]);
    for (auto _ : state) {
        vodivoRunOpenCL(cl.queues[0], src, dst, block);
        clFinish(cl.queues[0]);
    }
    clReleaseMemObject(src);
    clReleaseMemObject(dst);
}

// The same kernel built with -cl-fast-relaxed-math, which the back-end does not use
// (it parts the picture from the CPU build's): what strict math costs on this runtime.
void openCLRelaxedFrame(benchmark::State& state)
{
    std::vector<cl_device_id> devices = openCLDevices();
    if (devices.empty()) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    devices.resize(1);
    static const ClSetup cl = makeClSetup(devices);
    cl_int err = CL_SUCCESS;
    const char* text = kVodivoOpenCLSrc;
    cl_program program = clCreateProgramWithSource(cl.context, 1, &text, nullptr, &err);
    if (clBuildProgram(program, 1, &devices[0], "-cl-fast-relaxed-math", nullptr, nullptr) != CL_SUCCESS) {
        state.SkipWithError("build failed");
        return;
    }
    cl_kernel kernel = clCreateKernel(program, "vodivoLensKernel", &err);
    const VodivoGPUParams block = frameBlock(state.range(0) != 0, state.range(1) != 0);
    const RgbaImage& p = picture();
    cl_mem src = clCreateBuffer(cl.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, p.pixels.size() * sizeof(float),
                                const_cast<float*>(p.pixels.data()), &err);
    cl_mem dst = clCreateBuffer(cl.context, CL_MEM_WRITE_ONLY, p.pixels.size() * sizeof(float), nullptr, &err);
    cl_mem lut = clCreateBuffer(cl.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                sizeof(float) * static_cast<size_t>(VODIVO_LUT_VALUES),
                                const_cast<float*>(vodivoLutFloats()), &err);
    clSetKernelArg(kernel, 0, sizeof src, &src);
    clSetKernelArg(kernel, 1, sizeof dst, &dst);
    clSetKernelArg(kernel, 2, sizeof block, &block);
    clSetKernelArg(kernel, 3, sizeof lut, &lut);
    const size_t local[2] = {16, 16};
    const size_t global[2] = {(kWidth + 15) / 16 * 16, (kHeight + 15) / 16 * 16};
    // The runtime finishes compiling on the first launch: not what we time either.
    clEnqueueNDRangeKernel(cl.queues[0], kernel, 2, nullptr, global, local, 0, nullptr, nullptr);
    clFinish(cl.queues[0]);
    for (auto _ : state) {
        clEnqueueNDRangeKernel(cl.queues[0], kernel, 2, nullptr, global, local, 0, nullptr, nullptr);
        clFinish(cl.queues[0]);
    }
    clReleaseMemObject(src);
    clReleaseMemObject(dst);
    clReleaseMemObject(lut);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
}

void frameArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"heavy", "final"});
    for (int heavy : {0, 1})
        for (int final : {0, 1})
            b->Args({heavy, final});
    // One frame per run: a final heavy frame takes minutes on a CPU OpenCL device. Add
    // --benchmark_repetitions for spread.
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK(cpuFrame)->Apply(frameArgs);
BENCHMARK(openCLFrame)->Apply(frameArgs);
BENCHMARK(openCLRelaxedFrame)->Apply(frameArgs);

} // namespace

BENCHMARK_MAIN();
