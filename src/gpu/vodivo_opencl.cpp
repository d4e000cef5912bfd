// SPDX-License-Identifier: Apache-2.0
// OpenCL back-end: builds the embedded kernel text once per (context, device), keeps
// one copy of the film-stock table per context, and per render enqueues on the host's
// queue the passes that build the pre-filtered levels into a buffer of the render's
// own, then the lens kernel, without waiting for them.
#include "vodivo_gpu.h"
#include "vodivo_gpu_testing.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h> // types and constants only: the library is opened at run time

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The entry points we call, all or nothing: a partial library is no library.
struct ClApi {
    decltype(&::clGetCommandQueueInfo) getCommandQueueInfo = nullptr;
    decltype(&::clCreateProgramWithSource) createProgramWithSource = nullptr;
    decltype(&::clBuildProgram) buildProgram = nullptr;
    decltype(&::clGetProgramBuildInfo) getProgramBuildInfo = nullptr;
    decltype(&::clCreateKernel) createKernel = nullptr;
    decltype(&::clSetKernelArg) setKernelArg = nullptr;
    decltype(&::clEnqueueNDRangeKernel) enqueueNDRangeKernel = nullptr;
    decltype(&::clReleaseProgram) releaseProgram = nullptr;
    decltype(&::clCreateBuffer) createBuffer = nullptr;
    decltype(&::clReleaseMemObject) releaseMemObject = nullptr;
    decltype(&::clReleaseKernel) releaseKernel = nullptr;
    bool ready = false;
};

ClApi g_cl;
std::once_flag g_clOnce;
const char* g_libraryForTesting = nullptr;

template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(dlsym(lib, name));
    return fn != nullptr;
}

void loadCl()
{
    void* lib = nullptr;
    if (g_libraryForTesting) {
        lib = dlopen(g_libraryForTesting, RTLD_NOW | RTLD_LOCAL);
    } else {
        lib = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            lib = dlopen("libOpenCL.so", RTLD_NOW | RTLD_LOCAL);
    }
    if (!lib)
        return;
    // Never closed: the kernels and buffers we cache live in it until the process ends.
    ClApi api;
    bool ok = bind(lib, "clGetCommandQueueInfo", api.getCommandQueueInfo);
    ok = bind(lib, "clCreateProgramWithSource", api.createProgramWithSource) && ok;
    ok = bind(lib, "clBuildProgram", api.buildProgram) && ok;
    ok = bind(lib, "clGetProgramBuildInfo", api.getProgramBuildInfo) && ok;
    ok = bind(lib, "clCreateKernel", api.createKernel) && ok;
    ok = bind(lib, "clSetKernelArg", api.setKernelArg) && ok;
    ok = bind(lib, "clEnqueueNDRangeKernel", api.enqueueNDRangeKernel) && ok;
    ok = bind(lib, "clReleaseProgram", api.releaseProgram) && ok;
    ok = bind(lib, "clCreateBuffer", api.createBuffer) && ok;
    ok = bind(lib, "clReleaseMemObject", api.releaseMemObject) && ok;
    ok = bind(lib, "clReleaseKernel", api.releaseKernel) && ok;
    if (ok) {
        api.ready = true;
        g_cl = api;
    }
}

const ClApi& cl()
{
    std::call_once(g_clOnce, loadCl);
    return g_cl;
}

// A cached kernel retains its program and context, and a table buffer its context, so
// neither key can be released and its address reused while its entry exists.
// The two entries of one built program.
struct Kernels {
    cl_kernel lens = nullptr;
    cl_kernel levels = nullptr;
};

std::mutex g_lock;
std::map<std::pair<cl_context, cl_device_id>, Kernels> g_kernels;
std::map<cl_context, cl_mem> g_luts;
const char* g_sourceForTesting = nullptr;
VodivoOpenCLStats g_stats;

// Called with g_lock held.
Kernels buildKernels(const ClApi& api, cl_context context, cl_device_id device)
{
    const char* text = g_sourceForTesting ? g_sourceForTesting : kVodivoOpenCLSrc;
    cl_int err = CL_SUCCESS;
    cl_program program = api.createProgramWithSource(context, 1, &text, nullptr, &err);
    if (!program || err != CL_SUCCESS)
        return {};

    // No relaxed-math options: they let one-ulp differences grow through the per-pixel
    // jitter and grain hashes past the CPU build's picture, and finite-only math lets
    // NaN source pixels through the clamps.
    err = api.buildProgram(program, 1, &device, nullptr, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        size_t size = 0;
        api.getProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::vector<char> log(size + 1, '\0');
        api.getProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        std::fprintf(stderr, "Vodivo: OpenCL build failed (%d)\n%s\n", err, log.data());
        api.releaseProgram(program);
        ++g_stats.buildFailures;
        return {};
    }
    ++g_stats.builds;

    Kernels k;
    cl_int levelsErr = CL_SUCCESS;
    k.lens = api.createKernel(program, "vodivoLensKernel", &err);
    k.levels = api.createKernel(program, "vodivoLevelsKernel", &levelsErr);
    api.releaseProgram(program); // the kernels keep their own references
    if (k.lens && err == CL_SUCCESS && k.levels && levelsErr == CL_SUCCESS)
        return k;
    if (k.lens)
        api.releaseKernel(k.lens);
    if (k.levels)
        api.releaseKernel(k.levels);
    return {};
}

// Whole 16 x 16 work groups over n items; 64-bit so that no width can overflow.
size_t roundUp16(int n)
{
    return static_cast<size_t>((static_cast<int64_t>(n) + 15) / 16 * 16);
}

} // namespace

bool vodivoRunOpenCL(void* queue, const void* src, void* dst, const VodivoGPUParams& block)
{
    const ClApi& api = cl();
    if (!queue || !api.ready)
        return false;
    // A null buffer would reach the kernel as a null pointer; a degenerate source has
    // no pixel to read. Neither can come from a well-formed render.
    if (!src || !dst || block.sw <= 0 || block.sh <= 0)
        return false;
    if (block.dw <= 0 || block.dh <= 0)
        return true; // nothing to write

    auto q = static_cast<cl_command_queue>(queue);
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    if (api.getCommandQueueInfo(q, CL_QUEUE_CONTEXT, sizeof context, &context, nullptr) != CL_SUCCESS ||
        api.getCommandQueueInfo(q, CL_QUEUE_DEVICE, sizeof device, &device, nullptr) != CL_SUCCESS)
        return false;

    // One lock from here to the enqueue: a kernel's arguments live in the shared kernel
    // object, so setting them and enqueuing must not interleave with another render.
    std::lock_guard<std::mutex> lock(g_lock);

    Kernels& kernels = g_kernels[{context, device}];
    if (!kernels.lens) {
        kernels = buildKernels(api, context, device);
        if (!kernels.lens)
            return false;
    }

    cl_mem& table = g_luts[context];
    if (!table) {
        cl_int err = CL_SUCCESS;
        table = api.createBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                 sizeof(float) * static_cast<size_t>(VODIVO_LUT_VALUES),
                                 const_cast<float*>(vodivoLutFloats()), &err);
        if (!table || err != CL_SUCCESS) {
            table = nullptr;
            return false;
        }
        ++g_stats.uploads;
    }

    // The render's levels: a buffer of its own (at least one float, so that the lens
    // kernel always gets one), filled pass by pass before the lens kernel reads it. It
    // is released once enqueued: OpenCL frees it when the last command using it is done.
    const size_t levelFloats = vodivo_cpu::vodivoLevelFloats(block, block.sw, block.sh);
    cl_int err = CL_SUCCESS;
    cl_mem levels = api.createBuffer(context, CL_MEM_READ_WRITE, sizeof(float) * std::max<size_t>(levelFloats, 1),
                                     nullptr, &err);
    if (!levels || err != CL_SUCCESS)
        return false;
    struct Release {
        const ClApi& api;
        cl_mem mem;
        ~Release() { api.releaseMemObject(mem); }
    } releaseLevels{api, levels};
    ++g_stats.levelBuffers;

    cl_mem srcMem = static_cast<cl_mem>(const_cast<void*>(src));
    cl_mem dstMem = static_cast<cl_mem>(dst);
    const size_t local[2] = {16, 16};
    const int passes = vodivo_cpu::vodivoLevelPasses(block, block.sw, block.sh);
    for (int pass = 1; pass <= passes; ++pass) {
        int cols = 0, rows = 0;
        vodivo_cpu::vodivoLevelPassSize(block, block.sw, block.sh, pass, &cols, &rows);
        if (cols <= 0 || rows <= 0)
            continue;
        if (api.setKernelArg(kernels.levels, 0, sizeof srcMem, &srcMem) != CL_SUCCESS ||
            api.setKernelArg(kernels.levels, 1, sizeof levels, &levels) != CL_SUCCESS ||
            api.setKernelArg(kernels.levels, 2, sizeof block, &block) != CL_SUCCESS ||
            api.setKernelArg(kernels.levels, 3, sizeof table, &table) != CL_SUCCESS ||
            api.setKernelArg(kernels.levels, 4, sizeof pass, &pass) != CL_SUCCESS)
            return false;
        const size_t grid[2] = {roundUp16(cols), roundUp16(rows)};
        if (api.enqueueNDRangeKernel(q, kernels.levels, 2, nullptr, grid, local, 0, nullptr, nullptr) != CL_SUCCESS)
            return false;
        ++g_stats.levelPasses;
    }

    if (api.setKernelArg(kernels.lens, 0, sizeof srcMem, &srcMem) != CL_SUCCESS ||
        api.setKernelArg(kernels.lens, 1, sizeof dstMem, &dstMem) != CL_SUCCESS ||
        api.setKernelArg(kernels.lens, 2, sizeof block, &block) != CL_SUCCESS ||
        api.setKernelArg(kernels.lens, 3, sizeof table, &table) != CL_SUCCESS ||
        api.setKernelArg(kernels.lens, 4, sizeof levels, &levels) != CL_SUCCESS)
        return false;

    const size_t global[2] = {roundUp16(block.dw), roundUp16(block.dh)};
    if (api.enqueueNDRangeKernel(q, kernels.lens, 2, nullptr, global, local, 0, nullptr, nullptr) != CL_SUCCESS)
        return false;
    ++g_stats.enqueues;
    g_stats.global[0] = global[0];
    g_stats.global[1] = global[1];
    g_stats.local[0] = local[0];
    g_stats.local[1] = local[1];
    return true;
}

void vodivoOpenCLUseLibraryForTesting(const char* path)
{
    g_libraryForTesting = path;
}

void vodivoOpenCLUseSourceForTesting(const char* text)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_sourceForTesting = text;
}

VodivoOpenCLStats vodivoOpenCLStatsForTesting()
{
    std::lock_guard<std::mutex> lock(g_lock);
    VodivoOpenCLStats stats = g_stats;
    stats.kernels = 0;
    for (const auto& entry : g_kernels)
        stats.kernels += entry.second.lens != nullptr;
    stats.tables = 0;
    for (const auto& entry : g_luts)
        stats.tables += entry.second != nullptr;
    return stats;
}
