// SPDX-License-Identifier: Apache-2.0
// CUDA back-end: loads the embedded PTX once per context, keeps one copy of the
// film-stock table per context, and per render launches on the host's stream, in the
// host's context (current on the calling thread), the passes that build the
// pre-filtered levels into memory of the render's own and then the lens kernel,
// without waiting. The levels' memory is allocated and freed in stream order.
#include "vodivo_gpu.h"
#include "vodivo_gpu_dispatch.h"
#include "vodivo_gpu_driver.h"
#include "vodivo_gpu_testing.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"

#include <cstdint>
#include <cstdio>

namespace {

using namespace vodivo_cu;

const VodivoCudaDriver* loadSystemDriver()
{
    static VodivoCudaDriver driver;
    if (vodivoCudaDriverFrom("libcuda.so.1", &driver) || vodivoCudaDriverFrom("libcuda.so", &driver))
        return &driver;
    return nullptr;
}

// Keyed by the host's context. A module or allocation does not keep its context
// alive, so a destroyed context whose address comes back would find a stale entry;
// hosts keep their contexts for the session.
struct Cuda {
    using Driver = VodivoCudaDriver;
    using Programs = vodivo_gpu::Entries<CUfunction>;
    using Table = CUdeviceptr;
    struct Place {
        CUcontext programKey;
        CUcontext tableKey;
    };
    // A null stream is the context's default stream.
    static constexpr bool kNeedsQueue = false;

    vodivo_gpu::DriverSlot<Driver> slot{loadSystemDriver};
    vodivo_gpu::ContextCache<CUcontext, Programs> programs;
    vodivo_gpu::ContextCache<CUcontext, Table> tables;

    const Driver* driver() { return slot.get(); }

    bool place(const Driver& cu, void*, Place* p)
    {
        CUcontext context = nullptr;
        if (cu.ctxGetCurrent(&context) != CUDA_SUCCESS || !context)
            return false;
        *p = {context, context};
        return true;
    }

    Programs build(const Driver& cu, const Place&)
    {
        CUmodule module = nullptr;
        CUresult err = cu.moduleLoadData(&module, kVodivoPTX);
        if (err != CUDA_SUCCESS) {
            std::fprintf(stderr, "Vodivo: loading the CUDA kernel failed (%d)\n", err);
            return {};
        }
        // The module stays loaded for the life of the process.
        Programs loaded;
        if (cu.moduleGetFunction(&loaded.lens, module, "vodivoLensKernel") != CUDA_SUCCESS ||
            cu.moduleGetFunction(&loaded.levels, module, "vodivoLevelsKernel") != CUDA_SUCCESS)
            return {};
        return loaded;
    }

    Table upload(const Driver& cu, const Place&)
    {
        const size_t bytes = sizeof(float) * static_cast<size_t>(VODIVO_LUT_VALUES);
        CUdeviceptr table = 0;
        if (cu.memAlloc(&table, bytes) != CUDA_SUCCESS)
            return 0;
        // A failed upload is forgotten, so that the next render allocates and uploads again.
        if (cu.memcpyHtoD(table, vodivoLutFloats(), bytes) != CUDA_SUCCESS)
            return 0;
        return table;
    }

    // Parameters travel with the launches, so they need no lock.
    bool launch(const Driver& cu, void* stream, const Place&, const Programs& functions, CUdeviceptr lut,
                const void* src, void* dst, const VodivoGPUParams& block)
    {
        CUstream cuStream = static_cast<CUstream>(stream);
        CUdeviceptr srcAddress = reinterpret_cast<uintptr_t>(src);
        CUdeviceptr dstAddress = reinterpret_cast<uintptr_t>(dst);
        VodivoGPUParams blockCopy = block;

        // The render's levels, in stream order: allocated, built pass by pass, read by
        // the lens kernel, freed once it is done. None when no gather reads them.
        CUdeviceptr levels = 0;
        const size_t levelFloats = vodivo_cpu::vodivoLevelFloats(block, block.sw, block.sh);
        if (levelFloats > 0 && cu.memAllocAsync(&levels, sizeof(float) * levelFloats, cuStream) != CUDA_SUCCESS)
            return false;
        bool ok = levels == 0 || vodivo_gpu::forEachLevelPass(block, [&](int pass, int cols, int rows) {
            void* params[5] = {&srcAddress, &levels, &blockCopy, &lut, &pass};
            return cu.launchKernel(functions.levels, static_cast<unsigned>(vodivo_gpu::groupsOver(cols, 16)),
                                   static_cast<unsigned>(vodivo_gpu::groupsOver(rows, 16)), 1, 16, 16, 1, 0,
                                   cuStream, params, nullptr) == CUDA_SUCCESS;
        });
        if (ok) {
            void* params[5] = {&srcAddress, &dstAddress, &blockCopy, &lut, &levels};
            ok = cu.launchKernel(functions.lens, static_cast<unsigned>(vodivo_gpu::groupsOver(block.dw, 16)),
                                 static_cast<unsigned>(vodivo_gpu::groupsOver(block.dh, 16)), 1, 16, 16, 1, 0,
                                 cuStream, params, nullptr) == CUDA_SUCCESS;
        }
        if (levels != 0)
            cu.memFreeAsync(levels, cuStream);
        return ok;
    }
};

Cuda& backend()
{
    // Destroyed when the binary is unloaded: a host that closes and reopens it
    // would otherwise lose the caches' memory every time.
    static Cuda b;
    return b;
}

} // namespace

bool vodivoCudaAvailable()
{
    return kVodivoPTX[0] != '\0';
}

bool vodivoRunCuda(void* stream, const void* src, void* dst, const VodivoGPUParams& block)
{
    return vodivo_gpu::dispatch(backend(), stream, src, dst, block);
}

void vodivoCudaUseDriverForTesting(const VodivoCudaDriver* driver)
{
    backend().slot.useForTesting(driver);
}

VodivoCudaStats vodivoCudaStatsForTesting()
{
    Cuda& b = backend();
    VodivoCudaStats stats;
    stats.functions = b.programs.filled();
    stats.tables = b.tables.filled();
    stats.entries = b.programs.size() + b.tables.size();
    return stats;
}
