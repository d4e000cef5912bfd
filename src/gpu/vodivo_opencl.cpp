// SPDX-License-Identifier: Apache-2.0
// OpenCL back-end: builds the embedded kernel text once per (context, device), keeps
// one copy of the film-stock table per context, and per render enqueues on the host's
// queue the passes that build the pre-filtered levels into a buffer of the render's
// own, then the lens kernel, without waiting for them.
#include "vodivo_gpu.h"
#include "vodivo_gpu_dispatch.h"
#include "vodivo_gpu_driver.h"
#include "vodivo_gpu_testing.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const VodivoOpenCLDriver* loadSystemDriver()
{
    static VodivoOpenCLDriver driver;
    if (vodivoOpenCLDriverFrom("libOpenCL.so.1", &driver) || vodivoOpenCLDriverFrom("libOpenCL.so", &driver))
        return &driver;
    return nullptr;
}

// A cached kernel retains its program and context, and a table buffer its context, so
// neither key can be released and its address reused while its entry exists.
struct OpenCL {
    using Driver = VodivoOpenCLDriver;
    using Programs = vodivo_gpu::Entries<cl_kernel>;
    using Table = cl_mem;
    struct Place {
        std::pair<cl_context, cl_device_id> programKey;
        cl_context tableKey;
    };
    static constexpr bool kNeedsQueue = true;

    vodivo_gpu::DriverSlot<Driver> slot{loadSystemDriver};
    vodivo_gpu::ContextCache<std::pair<cl_context, cl_device_id>, Programs> programs;
    vodivo_gpu::ContextCache<cl_context, Table> tables;
    std::atomic<const char*> sourceForTesting{nullptr};
    // A kernel's arguments live in the shared kernel object: setting them and enqueuing
    // must not interleave with another render. Also guards the counters below.
    std::mutex launchLock;
    VodivoOpenCLStats stats;
    std::atomic<uint64_t> builds{0}, buildFailures{0}, uploads{0};

    const Driver* driver() { return slot.get(); }

    bool place(const Driver& cl, void* queue, Place* p)
    {
        auto q = static_cast<cl_command_queue>(queue);
        cl_context context = nullptr;
        cl_device_id device = nullptr;
        if (cl.getCommandQueueInfo(q, CL_QUEUE_CONTEXT, sizeof context, &context, nullptr) != CL_SUCCESS ||
            cl.getCommandQueueInfo(q, CL_QUEUE_DEVICE, sizeof device, &device, nullptr) != CL_SUCCESS)
            return false;
        *p = {{context, device}, context};
        return true;
    }

    Programs build(const Driver& cl, const Place& p)
    {
        const auto [context, device] = p.programKey;
        const char* forTesting = sourceForTesting.load();
        const char* text = forTesting ? forTesting : kVodivoOpenCLSrc;
        cl_int err = CL_SUCCESS;
        cl_program program = cl.createProgramWithSource(context, 1, &text, nullptr, &err);
        if (!program || err != CL_SUCCESS)
            return {};

        // No relaxed-math options: they let one-ulp differences grow through the
        // per-pixel jitter and grain hashes past the CPU build's picture, and
        // finite-only math lets NaN source pixels through the clamps.
        cl_device_id dev = device;
        err = cl.buildProgram(program, 1, &dev, nullptr, nullptr, nullptr);
        if (err != CL_SUCCESS) {
            size_t size = 0;
            cl.getProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
            std::vector<char> log(size + 1, '\0');
            cl.getProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
            std::fprintf(stderr, "Vodivo: OpenCL build failed (%d)\n%s\n", err, log.data());
            cl.releaseProgram(program);
            ++buildFailures;
            return {};
        }
        ++builds;

        Programs k;
        cl_int levelsErr = CL_SUCCESS;
        k.lens = cl.createKernel(program, "vodivoLensKernel", &err);
        k.levels = cl.createKernel(program, "vodivoLevelsKernel", &levelsErr);
        cl.releaseProgram(program); // the kernels keep their own references
        if (k.lens && err == CL_SUCCESS && k.levels && levelsErr == CL_SUCCESS)
            return k;
        if (k.lens)
            cl.releaseKernel(k.lens);
        if (k.levels)
            cl.releaseKernel(k.levels);
        return {};
    }

    Table upload(const Driver& cl, const Place& p)
    {
        cl_int err = CL_SUCCESS;
        cl_mem table = cl.createBuffer(p.tableKey, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                       sizeof(float) * static_cast<size_t>(VODIVO_LUT_VALUES),
                                       const_cast<float*>(vodivoLutFloats()), &err);
        if (!table || err != CL_SUCCESS)
            return nullptr;
        ++uploads;
        return table;
    }

    bool launch(const Driver& cl, void* queue, const Place& p, const Programs& kernels, cl_mem table,
                const void* src, void* dst, const VodivoGPUParams& block)
    {
        auto q = static_cast<cl_command_queue>(queue);
        std::lock_guard<std::mutex> lock(launchLock);
        // The render's levels: a buffer of its own (at least one float, so that the
        // lens kernel always gets one), filled pass by pass before the lens kernel
        // reads it. It is released once enqueued: OpenCL frees it when the last
        // command using it is done.
        const size_t levelFloats = vodivo_cpu::vodivoLevelFloats(block, block.sw, block.sh);
        cl_int err = CL_SUCCESS;
        cl_mem levels = cl.createBuffer(p.tableKey, CL_MEM_READ_WRITE, sizeof(float) * std::max<size_t>(levelFloats, 1),
                                        nullptr, &err);
        if (!levels || err != CL_SUCCESS)
            return false;
        struct Release {
            const Driver& cl;
            cl_mem mem;
            ~Release() { cl.releaseMemObject(mem); }
        } releaseLevels{cl, levels};
        ++stats.levelBuffers;

        cl_mem srcMem = static_cast<cl_mem>(const_cast<void*>(src));
        cl_mem dstMem = static_cast<cl_mem>(dst);
        const size_t local[2] = {16, 16};
        const bool passed = vodivo_gpu::forEachLevelPass(block, [&](int pass, int cols, int rows) {
            if (cl.setKernelArg(kernels.levels, 0, sizeof srcMem, &srcMem) != CL_SUCCESS ||
                cl.setKernelArg(kernels.levels, 1, sizeof levels, &levels) != CL_SUCCESS ||
                cl.setKernelArg(kernels.levels, 2, sizeof block, &block) != CL_SUCCESS ||
                cl.setKernelArg(kernels.levels, 3, sizeof table, &table) != CL_SUCCESS ||
                cl.setKernelArg(kernels.levels, 4, sizeof pass, &pass) != CL_SUCCESS)
                return false;
            const size_t grid[2] = {vodivo_gpu::groupsOver(cols, 16) * 16, vodivo_gpu::groupsOver(rows, 16) * 16};
            if (cl.enqueueNDRangeKernel(q, kernels.levels, 2, nullptr, grid, local, 0, nullptr, nullptr) !=
                CL_SUCCESS)
                return false;
            ++stats.levelPasses;
            return true;
        });
        if (!passed)
            return false;

        if (cl.setKernelArg(kernels.lens, 0, sizeof srcMem, &srcMem) != CL_SUCCESS ||
            cl.setKernelArg(kernels.lens, 1, sizeof dstMem, &dstMem) != CL_SUCCESS ||
            cl.setKernelArg(kernels.lens, 2, sizeof block, &block) != CL_SUCCESS ||
            cl.setKernelArg(kernels.lens, 3, sizeof table, &table) != CL_SUCCESS ||
            cl.setKernelArg(kernels.lens, 4, sizeof levels, &levels) != CL_SUCCESS)
            return false;

        const size_t global[2] = {vodivo_gpu::groupsOver(block.dw, 16) * 16, vodivo_gpu::groupsOver(block.dh, 16) * 16};
        if (cl.enqueueNDRangeKernel(q, kernels.lens, 2, nullptr, global, local, 0, nullptr, nullptr) != CL_SUCCESS)
            return false;
        ++stats.enqueues;
        stats.global[0] = global[0];
        stats.global[1] = global[1];
        stats.local[0] = local[0];
        stats.local[1] = local[1];
        return true;
    }
};

OpenCL& backend()
{
    // Destroyed when the binary is unloaded: a host that closes and reopens it
    // would otherwise lose the caches' memory every time.
    static OpenCL b;
    return b;
}

} // namespace

bool vodivoRunOpenCL(void* queue, const void* src, void* dst, const VodivoGPUParams& block)
{
    return vodivo_gpu::dispatch(backend(), queue, src, dst, block);
}

void vodivoOpenCLUseDriverForTesting(const VodivoOpenCLDriver* driver)
{
    backend().slot.useForTesting(driver);
}

void vodivoOpenCLUseSourceForTesting(const char* text)
{
    backend().sourceForTesting.store(text);
}

VodivoOpenCLStats vodivoOpenCLStatsForTesting()
{
    OpenCL& b = backend();
    VodivoOpenCLStats stats;
    {
        std::lock_guard<std::mutex> lock(b.launchLock);
        stats = b.stats;
    }
    stats.builds = b.builds.load();
    stats.buildFailures = b.buildFailures.load();
    stats.uploads = b.uploads.load();
    stats.kernels = b.programs.filled();
    stats.tables = b.tables.filled();
    return stats;
}
