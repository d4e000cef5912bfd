// SPDX-License-Identifier: Apache-2.0
// A CUDA driver of our own for tests: the entry points the back-end opens, with
// "device" memory in host memory and launches that run the CPU build of the kernels
// (the levels passes, the lens) over the whole launch grid. It accepts only our PTX,
// checks what the back-end hands over (stream-ordered memory included: freed before
// use, or never freed), and can be told to fail any entry point.
#include "cuda_standin.h"
#include "gpu_test_support.h"
#include "vodivo_lut.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

// Implements driver entry points as plain host functions over shared state: a table of scripted
// failures, a map of allocations and the counters. An entry point consults the failure table
// before doing its work, and after cuInit the others also refuse to run until it has succeeded.
// Module and function handles are addresses of static tags, so a launch knows its kernel by
// comparing pointers. cuLaunchKernel checks its arguments under the lock, then drops it and runs
// the grid on the calling thread. The standinCuda functions script failures and read the results.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using CUresult = int;
using CUdeviceptr = unsigned long long;
constexpr CUresult kSuccess = 0;
constexpr CUresult kInvalidValue = 1;
constexpr CUresult kNotInitialized = 3;
constexpr CUresult kInvalidPtx = 218;
constexpr CUresult kNotFound = 500;

// A count of 0 is spent, a positive one is used up call by call, a negative one lasts until
// cleared.
struct Failure {
    int code = 0;
    int count = 0;
};

// What is remembered about an address handed out. The entry outlives a free, so a second free of
// the address can still be recognised.
struct Allocation {
    size_t bytes = 0;
    bool uploaded = false;
    bool async = false; // from cuMemAllocAsync
    bool freed = false;
};

// Guards the mutable state below except t_current, which belongs to one thread. The tags need no
// guard, as only their addresses matter.
std::mutex g_mutex;
bool g_inited = false;
StandinCudaCounters g_counters{};
std::map<std::string, Failure> g_failures;
// Never destroyed: device memory outlives the process's static objects, as on a driver.
std::map<CUdeviceptr, Allocation>& g_allocations = *new std::map<CUdeviceptr, Allocation>;
thread_local void* t_current = nullptr;
bool g_execute = true;
int g_moduleTag;
int g_functionTag;
int g_levelsTag;

// Caller holds g_mutex.
CUresult injected(const char* entryPoint)
{
    // With count 2 the first two calls fail, and the third finds 0 and goes ahead. A negative
    // count is never lowered. The caller treats a non-zero result as the failure to return.
    auto it = g_failures.find(entryPoint);
    if (it == g_failures.end() || it->second.count == 0)
        return kSuccess;
    if (it->second.count > 0)
        --it->second.count;
    return it->second.code;
}

// Caller holds g_mutex. Text longer than the fixed array is cut, still with its terminator.
CUresult refuse(const char* why)
{
    std::snprintf(g_counters.error, sizeof g_counters.error, "%s", why);
    return kInvalidValue;
}

} // namespace

EXPORT CUresult cuInit(unsigned flags)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Tested before g_inited is set, so a scripted failure of the first call leaves the other
    // entry points answering kNotInitialized.
    if (CUresult e = injected("cuInit"))
        return e;
    if (flags != 0)
        return kInvalidValue;
    g_inited = true;
    ++g_counters.inits;
    return kSuccess;
}

// Having no current context is a success with a null pointer, so the caller has to test the
// pointer as well as the code.
EXPORT CUresult cuCtxGetCurrent(void** context)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inited)
        return kNotInitialized;
    if (CUresult e = injected("cuCtxGetCurrent"))
        return e;
    *context = t_current;
    return kSuccess;
}

EXPORT CUresult cuModuleLoadData(void** module, const void* image)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inited)
        return kNotInitialized;
    if (CUresult e = injected("cuModuleLoadData"))
        return e;
    // Our PTX and nothing else: an empty text (no nvcc at build time) is refused too.
    if (!image || !std::strstr(static_cast<const char*>(image), "vodivoLensKernel"))
        return kInvalidPtx;
    *module = &g_moduleTag;
    ++g_counters.loads;
    return kSuccess;
}

EXPORT CUresult cuModuleGetFunction(void** function, void* module, const char* name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inited)
        return kNotInitialized;
    if (CUresult e = injected("cuModuleGetFunction"))
        return e;
    // There is one module tag, so a handle from any successful load passes and everything else is
    // not found.
    if (module != &g_moduleTag)
        return kNotFound;
    if (std::strcmp(name, "vodivoLensKernel") == 0)
        *function = &g_functionTag;
    else if (std::strcmp(name, "vodivoLevelsKernel") == 0)
        *function = &g_levelsTag;
    else
        return kNotFound;
    ++g_counters.functions;
    return kSuccess;
}

EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* address, size_t bytes)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inited)
        return kNotInitialized;
    if (CUresult e = injected("cuMemAlloc_v2"))
        return e;
    void* p = ::operator new(bytes); // device memory is never freed, as on the real driver here
    *address = reinterpret_cast<uintptr_t>(p);
    // Replaces any entry that a freed block left at the same address. Since async stays false,
    // cuMemFreeAsync refuses this block.
    g_allocations[*address] = Allocation{bytes, false};
    ++g_counters.allocs;
    return kSuccess;
}

EXPORT CUresult cuMemAllocAsync(CUdeviceptr* address, size_t bytes, void* stream)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inited)
        return kNotInitialized;
    if (CUresult e = injected("cuMemAllocAsync"))
        return e;
    (void)stream;
    void* p = ::operator new(bytes);
    *address = reinterpret_cast<uintptr_t>(p);
    // The async mark is what cuMemFreeAsync and levelsAt look for. A plain allocation cannot serve
    // as levels.
    g_allocations[*address] = Allocation{bytes, false, true, false};
    ++g_counters.asyncAllocs;
    return kSuccess;
}

EXPORT CUresult cuMemFreeAsync(CUdeviceptr address, void* stream)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inited)
        return kNotInitialized;
    if (CUresult e = injected("cuMemFreeAsync"))
        return e;
    (void)stream;
    auto it = g_allocations.find(address);
    if (it == g_allocations.end() || !it->second.async || it->second.freed)
        return refuse("freed memory that is not a live stream-ordered allocation");
    // Launches run before they return here, so stream order allows freeing now.
    it->second.freed = true;
    ::operator delete(reinterpret_cast<void*>(address));
    ++g_counters.asyncFrees;
    return kSuccess;
}

#ifndef STANDIN_WITHOUT_MEMCPY
EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr dst, const void* src, size_t bytes)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inited)
        return kNotInitialized;
    if (CUresult e = injected("cuMemcpyHtoD_v2"))
        return e;
    // The map is keyed by start address, so a copy into the middle of an allocation is refused,
    // however small.
    auto it = g_allocations.find(dst);
    if (it == g_allocations.end() || it->second.bytes < bytes)
        return kInvalidValue;
    std::memcpy(reinterpret_cast<void*>(dst), src, bytes);
    it->second.uploaded = true;
    ++g_counters.uploads;
    return kSuccess;
}
#endif

// Caller holds g_mutex. The live stream-ordered allocation at address, of at least
// floats floats, or null.
const Allocation* levelsAt(CUdeviceptr address, size_t floats)
{
    // Null covers an unknown address, a plain allocation, a freed one and one too small. With
    // floats 0 any live stream-ordered allocation will do.
    auto it = g_allocations.find(address);
    if (it == g_allocations.end() || !it->second.async || it->second.freed ||
        it->second.bytes < floats * sizeof(float))
        return nullptr;
    return &it->second;
}

// Both kernels take the source in params[0], the block in [2] and the table in [3]. The lens has
// its destination in [1] and the levels in [4]; the levels kernel writes its levels to [1] and has
// the pass number in [4].
EXPORT CUresult cuLaunchKernel(void* function, unsigned gridX, unsigned gridY, unsigned gridZ, unsigned blockX,
                               unsigned blockY, unsigned blockZ, unsigned sharedBytes, void* stream, void** params,
                               void** extra)
{
    VodivoGPUParams block{};
    const float* src = nullptr;
    float* dst = nullptr;
    float* levels = nullptr;
    size_t levelFloats = 0;
    int pass = 0;
    const bool isLevels = function == &g_levelsTag;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_inited)
            return kNotInitialized;
        if (CUresult e = injected("cuLaunchKernel"))
            return e;
        // Cleared for each launch that gets this far, so the text does not linger from an earlier
        // refusal. An injected failure returns above and leaves it alone.
        g_counters.error[0] = '\0';
        if (function != &g_functionTag && !isLevels)
            return refuse("not our function");
        if (!params || extra)
            return refuse("parameters must come as the array, with no extra options");
        // Each element of params points at an argument's value, hence the cast and the extra
        // dereference.
        const CUdeviceptr lut = *static_cast<CUdeviceptr*>(params[3]);
        auto it = g_allocations.find(lut);
        // The size is compared before the contents, which keeps memcmp within the allocation.
        if (it == g_allocations.end() || !it->second.uploaded ||
            it->second.bytes != sizeof(float) * static_cast<size_t>(VODIVO_LUT_VALUES) ||
            std::memcmp(reinterpret_cast<const void*>(lut), vodivoLutFloats(), it->second.bytes) != 0)
            return refuse("argument 3 is not an uploaded film-stock table");
        src = reinterpret_cast<const float*>(*static_cast<CUdeviceptr*>(params[0]));
        std::memcpy(&block, params[2], sizeof block);
        levelFloats = vodivo_cpu::vodivoLevelFloats(block, block.sw, block.sh);
        // A zero address is accepted only when the block needs no level floats. Otherwise it must
        // be a live allocation of at least that many.
        const CUdeviceptr lv = *static_cast<CUdeviceptr*>(params[isLevels ? 1 : 4]);
        if (lv != 0 && !levelsAt(lv, levelFloats))
            return refuse("the levels are not a live allocation of the block's level floats");
        if (lv == 0 && levelFloats > 0)
            return refuse("no levels for a block that reads them");
        levels = reinterpret_cast<float*>(lv);
        if (isLevels) {
            std::memcpy(&pass, params[4], sizeof pass);
            if (pass < 1 || pass > vodivo_cpu::vodivoLevelPasses(block, block.sw, block.sh))
                return refuse("a levels pass the block does not have");
            ++g_counters.levelLaunches;
        } else {
            dst = reinterpret_cast<float*>(*static_cast<CUdeviceptr*>(params[1]));
            if (!dst)
                return refuse("null image address");
            ++g_counters.launches;
        }
        if (!src)
            return refuse("null image address");
        // Recorded before the execute switch is tested, so sizing tests can read the grid of a
        // launch that runs nothing.
        g_counters.grid[0] = gridX;
        g_counters.grid[1] = gridY;
        g_counters.grid[2] = gridZ;
        g_counters.block[0] = blockX;
        g_counters.block[1] = blockY;
        g_counters.block[2] = blockZ;
        g_counters.sharedBytes = sharedBytes;
        g_counters.stream = stream;
        if (!g_execute)
            return kSuccess;
    }
    // The real launch is asynchronous; running it here, before returning, is one of
    // the orders the host's stream allows.
    vodivo_test::CpuSource tex = vodivo_test::makeCpuSource(src, block.sw, block.sh);
    // These are the levels the back-end's own launches wrote, not ones built by withLevels, so a
    // wrong levels pass shows in the picture.
    tex.tex.levels = levels;
    tex.tex.levelFloats = levels ? levelFloats : 0;
    // gridZ and blockZ are recorded but not looped over, as the work items lie in a plane.
    for (unsigned gy = 0; gy < gridY; ++gy)
        for (unsigned gx = 0; gx < gridX; ++gx)
            for (unsigned ty = 0; ty < blockY; ++ty)
                for (unsigned tx = 0; tx < blockX; ++tx) {
                    // Group 2 of width 16, item 5, gives x = 37. Whole groups may overrun the
                    // picture: 7 groups of 16 reach x = 111 for a width of 100, and runEntry drops
                    // 100 to 111.
                    const long long x = static_cast<long long>(gx) * blockX + tx;
                    const long long y = static_cast<long long>(gy) * blockY + ty;
                    if (isLevels)
                        vodivo_cpu::vodivoBuildLevelTexel(block, tex.tex, levels, pass, static_cast<int>(x),
                                                          static_cast<int>(y));
                    else
                        vodivo_test::runEntry(src, dst, block, tex.tex, x, y);
                }
    return kSuccess;
}

EXPORT void standinCudaSetCurrentContext(void* context)
{
    // Needs no lock, because the variable is the calling thread's own. Other threads keep their
    // contexts.
    t_current = context;
}

EXPORT void standinCudaFail(const char* entryPoint, int code, int count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Replaces an earlier plan for the same name instead of adding to it.
    g_failures[entryPoint] = Failure{code, count};
}

EXPORT void standinCudaClearFailures()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failures.clear();
}

EXPORT void standinCudaSetExecute(bool execute)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_execute = execute;
}

EXPORT void standinCudaCounters(StandinCudaCounters* out)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    *out = g_counters;
}
