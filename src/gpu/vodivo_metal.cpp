// SPDX-License-Identifier: Apache-2.0
// Metal back-end: compiles the embedded Metal text into two pipelines (lens, levels)
// once per command queue, keeps one copy of the film-stock table per device, and per
// render encodes in one command buffer on the host's queue the passes that build the
// pre-filtered levels into a buffer of the render's own, then the lens dispatch, and
// commits it without waiting.
#include "vodivo_gpu.h"
#include "vodivo_gpu_dispatch.h"
#include "vodivo_gpu_driver.h"
#include "vodivo_gpu_testing.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"

#include <algorithm>
#include <cstdio>

namespace {

using Handle = VodivoMetalDriver::Handle;

// MTLResourceStorageModePrivate: the levels live on the GPU only.
constexpr uint64_t kStoragePrivate = 2u << 4;

const char* describe(const VodivoMetalDriver::Error& error)
{
    return error ? error->c_str() : "?";
}

// One dispatch over cols x rows threads: groups as wide as the execution width and
// as tall as the pipeline allows.
void dispatchOver(const VodivoMetalDriver& mtl, Handle encoder, Handle pipeline, int cols, int rows)
{
    uint64_t tw = mtl.threadExecutionWidth(pipeline);
    if (tw == 0)
        tw = 1;
    const uint64_t maxThreads = mtl.maxTotalThreadsPerThreadgroup(pipeline);
    const uint64_t th = maxThreads >= tw ? maxThreads / tw : 1;
    const VodivoMetalSize groups{vodivo_gpu::groupsOver(cols, tw), vodivo_gpu::groupsOver(rows, th), 1};
    mtl.dispatchThreadgroups(encoder, groups, VodivoMetalSize{tw, th, 1});
}

// Queues and devices are the host's; we keep our pipeline states and buffers for the
// process.
struct Metal {
    using Driver = VodivoMetalDriver;
    using Programs = vodivo_gpu::Entries<Handle>;
    using Table = Handle;
    struct Place {
        Handle programKey; // the queue
        Handle tableKey;   // its device
    };
    static constexpr bool kNeedsQueue = true;

    vodivo_gpu::DriverSlot<Driver> slot{vodivoMetalSystemDriver};
    vodivo_gpu::ContextCache<Handle, Programs> programs;
    vodivo_gpu::ContextCache<Handle, Table> tables;

    const Driver* driver() { return slot.get(); }

    bool place(const Driver& mtl, void* queue, Place* p)
    {
        *p = {queue, mtl.device(queue)};
        return true;
    }

    // Prints the reason on failure.
    Programs build(const Driver& mtl, const Place& p)
    {
        Driver::Error error;
        // Fast math off, for the same picture as the CPU build: relaxed math lets
        // one-ulp differences grow through the per-pixel jitter and grain hashes, and
        // finite-only math lets NaN source pixels through the clamps.
        VodivoMetalCompileOptions options;
        options.fastMath = false;
        Handle library = mtl.newLibraryWithSource(p.tableKey, kVodivoMetalSrc, options, &error);
        if (!library) {
            std::fprintf(stderr, "Vodivo: Metal compile failed: %s\n", describe(error));
            return {};
        }
        error.reset();
        auto pipeline = [&](const char* name) -> Handle {
            Handle made = nullptr;
            if (Handle function = mtl.newFunctionWithName(library, name)) {
                made = mtl.newComputePipelineState(p.tableKey, function, &error);
                mtl.release(function);
            }
            return made;
        };
        Programs made;
        made.lens = pipeline("vodivoLensKernel");
        if (made.lens)
            made.levels = pipeline("vodivoLevelsKernel");
        mtl.release(library);
        if (!made.lens || !made.levels) {
            std::fprintf(stderr, "Vodivo: Metal pipeline failed: %s\n", describe(error));
            if (made.lens)
                mtl.release(made.lens);
            return {};
        }
        return made;
    }

    Table upload(const Driver& mtl, const Place& p)
    {
        return mtl.newBufferWithBytes(p.tableKey, vodivoLutFloats(),
                                      sizeof(float) * static_cast<size_t>(VODIVO_LUT_VALUES), 0);
    }

    bool launch(const Driver& mtl, void* queue, const Place& p, const Programs& pipelines, Handle lut,
                const void* src, void* dst, const VodivoGPUParams& block)
    {
        // The render's levels: a buffer of its own (at least one float, so that the
        // lens kernel always has one bound), released once committed: the command
        // buffer keeps what it uses until it has run.
        const size_t levelFloats = vodivo_cpu::vodivoLevelFloats(block, block.sw, block.sh);
        Handle levels =
            mtl.newBufferWithLength(p.tableKey, sizeof(float) * std::max<size_t>(levelFloats, 1), kStoragePrivate);
        if (!levels)
            return false;
        struct Release {
            const Driver& mtl;
            Handle buffer;
            ~Release() { mtl.release(buffer); }
        } releaseLevels{mtl, levels};

        Handle commands = mtl.commandBuffer(queue);
        if (!commands)
            return false;
        mtl.setLabel(commands, "Vodivo Lens");
        Handle encoder = mtl.computeCommandEncoder(commands);
        if (!encoder)
            return false;
        // A serial encoder: each pass sees what the one before it wrote.
        vodivo_gpu::forEachLevelPass(block, [&](int pass, int cols, int rows) {
            mtl.setComputePipelineState(encoder, pipelines.levels);
            mtl.setBuffer(encoder, const_cast<void*>(src), 0, 0);
            mtl.setBuffer(encoder, levels, 0, 1);
            mtl.setBytes(encoder, &block, sizeof block, 2);
            mtl.setBuffer(encoder, lut, 0, 3);
            mtl.setBytes(encoder, &pass, sizeof pass, 4);
            dispatchOver(mtl, encoder, pipelines.levels, cols, rows);
            return true;
        });
        mtl.setComputePipelineState(encoder, pipelines.lens);
        mtl.setBuffer(encoder, const_cast<void*>(src), 0, 0);
        mtl.setBuffer(encoder, dst, 0, 1);
        mtl.setBytes(encoder, &block, sizeof block, 2);
        mtl.setBuffer(encoder, lut, 0, 3);
        mtl.setBuffer(encoder, levels, 0, 4);
        dispatchOver(mtl, encoder, pipelines.lens, block.dw, block.dh);
        mtl.endEncoding(encoder);
        mtl.commit(commands);
        return true;
    }
};

Metal& backend()
{
    // Destroyed when the binary is unloaded: a host that closes and reopens it
    // would otherwise lose the caches' memory every time.
    static Metal b;
    return b;
}

} // namespace

#if !defined(__APPLE__)
const VodivoMetalDriver* vodivoMetalSystemDriver()
{
    return nullptr;
}
#endif

bool vodivoMetalAvailable()
{
    return backend().driver() != nullptr;
}

bool vodivoRunMetal(void* queue, const void* src, void* dst, const VodivoGPUParams& block)
{
    return vodivo_gpu::dispatch(backend(), queue, src, dst, block);
}

void vodivoMetalUseDriverForTesting(const VodivoMetalDriver* driver)
{
    backend().slot.useForTesting(driver);
}

VodivoMetalStats vodivoMetalStatsForTesting()
{
    Metal& b = backend();
    VodivoMetalStats stats;
    stats.pipelines = b.programs.filled();
    stats.tables = b.tables.filled();
    return stats;
}
