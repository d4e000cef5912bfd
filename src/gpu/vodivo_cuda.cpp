// SPDX-License-Identifier: Apache-2.0
// CUDA back-end: loads the embedded PTX once per context, keeps one copy of the
// film-stock table per context, and per render launches on the host's stream, in the
// host's context (current on the calling thread), the passes that build the
// pre-filtered levels into memory of the render's own and then the lens kernel,
// without waiting. The levels' memory is allocated and freed in stream order.
#include "vodivo_gpu.h"
#include "vodivo_gpu_testing.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

// The few driver types we need, as the driver interface defines them for 64-bit hosts.
using CUresult = int;
using CUcontext = struct CUctx_st*;
using CUmodule = struct CUmod_st*;
using CUfunction = struct CUfunc_st*;
using CUstream = struct CUstream_st*;
using CUdeviceptr = unsigned long long;
constexpr CUresult CUDA_SUCCESS = 0;

struct CuApi {
    CUresult (*init)(unsigned int flags) = nullptr;
    CUresult (*ctxGetCurrent)(CUcontext* context) = nullptr;
    CUresult (*moduleLoadData)(CUmodule* module, const void* image) = nullptr;
    CUresult (*moduleGetFunction)(CUfunction* function, CUmodule module, const char* name) = nullptr;
    CUresult (*launchKernel)(CUfunction function, unsigned gridX, unsigned gridY, unsigned gridZ,
                             unsigned blockX, unsigned blockY, unsigned blockZ, unsigned sharedBytes,
                             CUstream stream, void** params, void** extra) = nullptr;
    CUresult (*memAlloc)(CUdeviceptr* address, size_t bytes) = nullptr;
    CUresult (*memcpyHtoD)(CUdeviceptr dst, const void* src, size_t bytes) = nullptr;
    CUresult (*memAllocAsync)(CUdeviceptr* address, size_t bytes, CUstream stream) = nullptr;
    CUresult (*memFreeAsync)(CUdeviceptr address, CUstream stream) = nullptr;
    bool ready = false;
};

CuApi g_cu;
std::once_flag g_cuOnce;
const char* g_libraryForTesting = nullptr;

template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(dlsym(lib, name));
    return fn != nullptr;
}

void loadCu()
{
    void* lib = nullptr;
    if (g_libraryForTesting) {
        lib = dlopen(g_libraryForTesting, RTLD_NOW | RTLD_LOCAL);
    } else {
        lib = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            lib = dlopen("libcuda.so", RTLD_NOW | RTLD_LOCAL);
    }
    if (!lib)
        return;
    // Never closed: modules and device memory we keep belong to the driver.
    CuApi api;
    bool ok = bind(lib, "cuInit", api.init);
    ok = bind(lib, "cuCtxGetCurrent", api.ctxGetCurrent) && ok;
    ok = bind(lib, "cuModuleLoadData", api.moduleLoadData) && ok;
    ok = bind(lib, "cuModuleGetFunction", api.moduleGetFunction) && ok;
    ok = bind(lib, "cuLaunchKernel", api.launchKernel) && ok;
    ok = bind(lib, "cuMemAlloc_v2", api.memAlloc) && ok;
    ok = bind(lib, "cuMemcpyHtoD_v2", api.memcpyHtoD) && ok;
    // Stream-ordered allocation came with driver 11.2; a driver that can load PTX of
    // this toolkit has it.
    ok = bind(lib, "cuMemAllocAsync", api.memAllocAsync) && ok;
    ok = bind(lib, "cuMemFreeAsync", api.memFreeAsync) && ok;
    if (!ok || api.init(0) != CUDA_SUCCESS)
        return;
    api.ready = true;
    g_cu = api;
}

const CuApi& cu()
{
    std::call_once(g_cuOnce, loadCu);
    return g_cu;
}

// Keyed by the host's context. A module or allocation does not keep its context
// alive, so a destroyed context whose address comes back would find a stale entry;
// hosts keep their contexts for the session.
// The two entries of one loaded module.
struct Functions {
    CUfunction lens = nullptr;
    CUfunction levels = nullptr;
};

std::mutex g_lock;
std::map<CUcontext, Functions> g_funcs;
std::map<CUcontext, CUdeviceptr> g_luts;

} // namespace

bool vodivoCudaAvailable()
{
    return kVodivoPTX[0] != '\0';
}

bool vodivoRunCuda(void* stream, const void* src, void* dst, const VodivoGPUParams& block)
{
    const CuApi& api = cu();
    if (!api.ready)
        return false;
    // A null address would be read and written by the kernel; a degenerate source has
    // no pixel to read. Neither can come from a well-formed render.
    if (!src || !dst || block.sw <= 0 || block.sh <= 0)
        return false;
    if (block.dw <= 0 || block.dh <= 0)
        return true; // nothing to write

    CUcontext context = nullptr;
    if (api.ctxGetCurrent(&context) != CUDA_SUCCESS || !context)
        return false;

    CUdeviceptr lut = 0;
    Functions functions;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Functions& cached = g_funcs[context];
        if (!cached.lens) {
            CUmodule module = nullptr;
            CUresult err = api.moduleLoadData(&module, kVodivoPTX);
            if (err != CUDA_SUCCESS) {
                std::fprintf(stderr, "Vodivo: loading the CUDA kernel failed (%d)\n", err);
                return false;
            }
            // The module stays loaded for the life of the process.
            Functions loaded;
            if (api.moduleGetFunction(&loaded.lens, module, "vodivoLensKernel") != CUDA_SUCCESS ||
                api.moduleGetFunction(&loaded.levels, module, "vodivoLevelsKernel") != CUDA_SUCCESS)
                return false;
            cached = loaded;
        }

        CUdeviceptr& cachedLut = g_luts[context];
        if (!cachedLut) {
            const size_t bytes = sizeof(float) * static_cast<size_t>(VODIVO_LUT_VALUES);
            if (api.memAlloc(&cachedLut, bytes) != CUDA_SUCCESS) {
                cachedLut = 0;
                return false;
            }
            if (api.memcpyHtoD(cachedLut, vodivoLutFloats(), bytes) != CUDA_SUCCESS) {
                // Forget it so that the next render allocates and uploads again.
                cachedLut = 0;
                return false;
            }
        }
        functions = cached;
        lut = cachedLut;
    }

    // Parameters travel with the launches, so they need no lock.
    CUstream cuStream = static_cast<CUstream>(stream);
    CUdeviceptr srcAddress = reinterpret_cast<uintptr_t>(src);
    CUdeviceptr dstAddress = reinterpret_cast<uintptr_t>(dst);
    VodivoGPUParams blockCopy = block;

    // The render's levels, in stream order: allocated, built pass by pass, read by the
    // lens kernel, freed once it is done. None when no gather reads them.
    CUdeviceptr levels = 0;
    const size_t levelFloats = vodivo_cpu::vodivoLevelFloats(block, block.sw, block.sh);
    if (levelFloats > 0 && api.memAllocAsync(&levels, sizeof(float) * levelFloats, cuStream) != CUDA_SUCCESS)
        return false;
    bool ok = true;
    const int passes = levels != 0 ? vodivo_cpu::vodivoLevelPasses(block, block.sw, block.sh) : 0;
    for (int pass = 1; pass <= passes && ok; ++pass) {
        int cols = 0, rows = 0;
        vodivo_cpu::vodivoLevelPassSize(block, block.sw, block.sh, pass, &cols, &rows);
        if (cols <= 0 || rows <= 0)
            continue;
        int passArg = pass;
        void* params[5] = {&srcAddress, &levels, &blockCopy, &lut, &passArg};
        ok = api.launchKernel(functions.levels, (static_cast<unsigned>(cols) + 15u) / 16u,
                              (static_cast<unsigned>(rows) + 15u) / 16u, 1, 16, 16, 1, 0, cuStream, params,
                              nullptr) == CUDA_SUCCESS;
    }
    if (ok) {
        void* params[5] = {&srcAddress, &dstAddress, &blockCopy, &lut, &levels};
        const unsigned gridX = (static_cast<unsigned>(block.dw) + 15u) / 16u;
        const unsigned gridY = (static_cast<unsigned>(block.dh) + 15u) / 16u;
        ok = api.launchKernel(functions.lens, gridX, gridY, 1, 16, 16, 1, 0, cuStream, params, nullptr) ==
             CUDA_SUCCESS;
    }
    if (levels != 0)
        api.memFreeAsync(levels, cuStream);
    return ok;
}

void vodivoCudaUseLibraryForTesting(const char* path)
{
    g_libraryForTesting = path;
}

VodivoCudaStats vodivoCudaStatsForTesting()
{
    std::lock_guard<std::mutex> lock(g_lock);
    VodivoCudaStats stats;
    for (const auto& entry : g_funcs)
        stats.functions += entry.second.lens != nullptr;
    for (const auto& entry : g_luts)
        stats.tables += entry.second != 0;
    stats.entries = g_funcs.size() + g_luts.size();
    return stats;
}
