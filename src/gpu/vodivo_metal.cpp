// SPDX-License-Identifier: Apache-2.0
// Metal back-end: compiles the embedded Metal text into a pipeline once per command
// queue, keeps one copy of the film-stock table per device, and encodes and commits
// one dispatch per render on the host's queue without waiting for it.
#include "vodivo_gpu.h"
#include "vodivo_gpu_testing.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"
#include "vodivo_metal_api.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

namespace {

using Handle = VodivoMetalApi::Handle;

std::atomic<VodivoMetalApi*> s_apiForTesting{nullptr};

// Queues and devices are the host's; we keep our pipeline states and buffers for the
// process. s_lock is held across a first compile so that two renders on a new queue
// compile once; the two locks are never held together.
std::mutex s_lock;
std::unordered_map<Handle, Handle> s_pipelines;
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
Handle buildPipeline(VodivoMetalApi& api, Handle device)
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
        return nullptr;
    }
    error.reset();
    Handle pipeline = nullptr;
    if (Handle function = api.newFunctionWithName(library, "vodivoLensKernel")) {
        pipeline = api.newComputePipelineState(device, function, &error);
        api.release(function);
    }
    api.release(library);
    if (!pipeline)
        std::fprintf(stderr, "Vodivo: Metal pipeline failed: %s\n", describe(error));
    return pipeline;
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

    Handle pipeline = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        auto found = s_pipelines.find(queue);
        if (found != s_pipelines.end()) {
            pipeline = found->second;
        } else {
            pipeline = buildPipeline(*api, api->device(queue));
            if (!pipeline)
                return false;
            s_pipelines.emplace(queue, pipeline);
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

    Handle commands = api->commandBuffer(queue);
    if (!commands)
        return false;
    api->setLabel(commands, "Vodivo Lens");
    Handle encoder = api->computeCommandEncoder(commands);
    if (!encoder)
        return false;
    api->setComputePipelineState(encoder, pipeline);
    api->setBuffer(encoder, const_cast<void*>(src), 0, 0);
    api->setBuffer(encoder, dst, 0, 1);
    api->setBytes(encoder, &block, sizeof block, 2);
    api->setBuffer(encoder, lut, 0, 3);

    // Groups as wide as the execution width and as tall as the pipeline allows.
    uint64_t tw = api->threadExecutionWidth(pipeline);
    if (tw == 0)
        tw = 1;
    const uint64_t maxThreads = api->maxTotalThreadsPerThreadgroup(pipeline);
    const uint64_t th = maxThreads >= tw ? maxThreads / tw : 1;
    const VodivoMetalSize groups{(static_cast<uint64_t>(block.dw) + tw - 1) / tw,
                                 (static_cast<uint64_t>(block.dh) + th - 1) / th, 1};
    api->dispatchThreadgroups(encoder, groups, VodivoMetalSize{tw, th, 1});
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
