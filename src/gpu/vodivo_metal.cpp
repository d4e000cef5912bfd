// SPDX-License-Identifier: Apache-2.0
// Metal back-end: compiles the embedded Metal text into two pipelines (lens, levels)
// once per command queue, keeps one copy of the film-stock table per device, and per
// render encodes in one command buffer on the host's queue the passes that build the
// pre-filtered levels into a buffer of the render's own, then the lens dispatch, and
// commits it without waiting.
#include "vodivo_gpu.h"
#include "vodivo_gpu_testing.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"
#include "vodivo_metal_api.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

namespace {

using Handle = VodivoMetalApi::Handle;

// The two entries of one compiled library.
struct Pipelines {
    Handle lens = nullptr;
    Handle levels = nullptr;
};

// MTLResourceStorageModePrivate: the levels live on the GPU only.
constexpr uint64_t kStoragePrivate = 2u << 4;

std::atomic<VodivoMetalApi*> s_apiForTesting{nullptr};

// Queues and devices are the host's; we keep our pipeline states and buffers for the
// process. s_lock is held across a first compile so that two renders on a new queue
// compile once; the two locks are never held together.
std::mutex s_lock;
std::unordered_map<Handle, Pipelines> s_pipelines;
std::mutex s_lutLock;
std::map<Handle, Handle> s_luts;

VodivoMetalApi* metalApi()
{
    VodivoMetalApi* api = s_apiForTesting.load();
    return api ? api : vodivoMetalSystemApi();
}

const char* describe(const VodivoMetalApi::Error& error)
{
    return error ? error->c_str() : "?";
}

// Called with s_lock held. Prints the reason on failure.
Pipelines buildPipelines(VodivoMetalApi& api, Handle device)
{
    VodivoMetalApi::Error error;
    // Fast math off, for the same picture as the CPU build: relaxed math lets one-ulp
    // differences grow through the per-pixel jitter and grain hashes, and finite-only
    // math lets NaN source pixels through the clamps.
    VodivoMetalCompileOptions options;
    options.fastMath = false;
    Handle library = api.newLibraryWithSource(device, kVodivoMetalSrc, options, &error);
    if (!library) {
        std::fprintf(stderr, "Vodivo: Metal compile failed: %s\n", describe(error));
        return {};
    }
    error.reset();
    auto pipeline = [&](const char* name) -> Handle {
        Handle made = nullptr;
        if (Handle function = api.newFunctionWithName(library, name)) {
            made = api.newComputePipelineState(device, function, &error);
            api.release(function);
        }
        return made;
    };
    Pipelines p;
    p.lens = pipeline("vodivoLensKernel");
    if (p.lens)
        p.levels = pipeline("vodivoLevelsKernel");
    api.release(library);
    if (!p.lens || !p.levels) {
        std::fprintf(stderr, "Vodivo: Metal pipeline failed: %s\n", describe(error));
        if (p.lens)
            api.release(p.lens);
        return {};
    }
    return p;
}

// One dispatch over cols x rows threads: groups as wide as the execution width and
// as tall as the pipeline allows.
void dispatchOver(VodivoMetalApi& api, Handle encoder, Handle pipeline, int cols, int rows)
{
    uint64_t tw = api.threadExecutionWidth(pipeline);
    if (tw == 0)
        tw = 1;
    const uint64_t maxThreads = api.maxTotalThreadsPerThreadgroup(pipeline);
    const uint64_t th = maxThreads >= tw ? maxThreads / tw : 1;
    const VodivoMetalSize groups{(static_cast<uint64_t>(cols) + tw - 1) / tw, (static_cast<uint64_t>(rows) + th - 1) / th,
                                 1};
    api.dispatchThreadgroups(encoder, groups, VodivoMetalSize{tw, th, 1});
}

} // namespace

#if !defined(__APPLE__)
VodivoMetalApi* vodivoMetalSystemApi()
{
    return nullptr;
}
#endif

bool vodivoMetalAvailable()
{
    return metalApi() != nullptr;
}

bool vodivoRunMetal(void* queue, const void* src, void* dst, const VodivoGPUParams& block)
{
    VodivoMetalApi* api = metalApi();
    if (!api || !queue)
        return false;
    // A null buffer would be bound as "no buffer" and read by the kernel; a degenerate
    // source has no pixel to read. Neither can come from a well-formed render.
    if (!src || !dst || block.sw <= 0 || block.sh <= 0)
        return false;
    if (block.dw <= 0 || block.dh <= 0)
        return true; // nothing to write

    Pipelines pipelines;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        auto found = s_pipelines.find(queue);
        if (found != s_pipelines.end()) {
            pipelines = found->second;
        } else {
            pipelines = buildPipelines(*api, api->device(queue));
            if (!pipelines.lens)
                return false;
            s_pipelines.emplace(queue, pipelines);
        }
    }

    Handle lut = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_lutLock);
        Handle device = api->device(queue);
        Handle& entry = s_luts[device];
        if (!entry)
            entry = api->newBufferWithBytes(device, vodivoLutFloats(),
                                            sizeof(float) * static_cast<size_t>(VODIVO_LUT_VALUES), 0);
        lut = entry;
    }
    if (!lut)
        return false;

    // The render's levels: a buffer of its own (at least one float, so that the lens
    // kernel always has one bound), released once committed: the command buffer
    // keeps what it uses until it has run.
    const size_t levelFloats = vodivo_cpu::vodivoLevelFloats(block, block.sw, block.sh);
    Handle levels = api->newBufferWithLength(api->device(queue), sizeof(float) * std::max<size_t>(levelFloats, 1),
                                             kStoragePrivate);
    if (!levels)
        return false;
    struct Release {
        VodivoMetalApi& api;
        Handle buffer;
        ~Release() { api.release(buffer); }
    } releaseLevels{*api, levels};

    Handle commands = api->commandBuffer(queue);
    if (!commands)
        return false;
    api->setLabel(commands, "Vodivo Lens");
    Handle encoder = api->computeCommandEncoder(commands);
    if (!encoder)
        return false;
    // A serial encoder: each pass sees what the one before it wrote.
    const int passes = vodivo_cpu::vodivoLevelPasses(block, block.sw, block.sh);
    for (int pass = 1; pass <= passes; ++pass) {
        int cols = 0, rows = 0;
        vodivo_cpu::vodivoLevelPassSize(block, block.sw, block.sh, pass, &cols, &rows);
        if (cols <= 0 || rows <= 0)
            continue;
        api->setComputePipelineState(encoder, pipelines.levels);
        api->setBuffer(encoder, const_cast<void*>(src), 0, 0);
        api->setBuffer(encoder, levels, 0, 1);
        api->setBytes(encoder, &block, sizeof block, 2);
        api->setBuffer(encoder, lut, 0, 3);
        api->setBytes(encoder, &pass, sizeof pass, 4);
        dispatchOver(*api, encoder, pipelines.levels, cols, rows);
    }
    api->setComputePipelineState(encoder, pipelines.lens);
    api->setBuffer(encoder, const_cast<void*>(src), 0, 0);
    api->setBuffer(encoder, dst, 0, 1);
    api->setBytes(encoder, &block, sizeof block, 2);
    api->setBuffer(encoder, lut, 0, 3);
    api->setBuffer(encoder, levels, 0, 4);
    dispatchOver(*api, encoder, pipelines.lens, block.dw, block.dh);
    api->endEncoding(encoder);
    api->commit(commands);
    return true;
}

void vodivoMetalUseApiForTesting(VodivoMetalApi* api)
{
    s_apiForTesting.store(api);
}

VodivoMetalStats vodivoMetalStatsForTesting()
{
    VodivoMetalStats stats;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        stats.pipelines = s_pipelines.size();
    }
    std::lock_guard<std::mutex> lock(s_lutLock);
    for (const auto& entry : s_luts)
        stats.tables += entry.second != nullptr;
    return stats;
}
