// SPDX-License-Identifier: Apache-2.0
// The Metal objects the Metal back-end uses, behind one narrow interface, so that its
// caching, sizing and failure rules do not depend on the platform. Handles are the
// platform's objects as untyped pointers (id<MTLCommandQueue>, id<MTLDevice>, ...).
// A macOS adapter maps each call to the Metal message named beside it; on Linux only
// the tests' stand-in implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

/// MTLSize.
struct VodivoMetalSize {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t depth = 0;
};

/// The MTLCompileOptions we set.
struct VodivoMetalCompileOptions {
    bool fastMath = false; ///< setFastMathEnabled:
};

struct VodivoMetalApi {
    using Handle = void*;
    /// An NSError's localizedDescription as UTF-8; empty when no error object came back.
    using Error = std::optional<std::string>;

    virtual ~VodivoMetalApi() = default;

    // Command queue.
    virtual Handle device(Handle queue) = 0;        ///< device
    virtual Handle commandBuffer(Handle queue) = 0; ///< commandBuffer (autoreleased)

    // Device; objects from new... calls belong to the caller (release).
    /// newLibraryWithSource:options:error: on the UTF-8 text.
    virtual Handle newLibraryWithSource(Handle device, const char* source,
                                        const VodivoMetalCompileOptions& options, Error* error) = 0;
    /// newComputePipelineStateWithFunction:error:
    virtual Handle newComputePipelineState(Handle device, Handle function, Error* error) = 0;
    /// newBufferWithBytes:length:options:
    virtual Handle newBufferWithBytes(Handle device, const void* bytes, size_t length, uint64_t options) = 0;
    /// newBufferWithLength:options:
    virtual Handle newBufferWithLength(Handle device, size_t length, uint64_t options) = 0;

    // Library.
    virtual Handle newFunctionWithName(Handle library, const char* name) = 0;

    // Compute pipeline state.
    virtual uint64_t threadExecutionWidth(Handle pipeline) = 0;
    virtual uint64_t maxTotalThreadsPerThreadgroup(Handle pipeline) = 0;

    // Command buffer.
    virtual void setLabel(Handle commandBuffer, const char* label) = 0;
    virtual Handle computeCommandEncoder(Handle commandBuffer) = 0; ///< autoreleased
    virtual void commit(Handle commandBuffer) = 0;

    // Compute command encoder.
    virtual void setComputePipelineState(Handle encoder, Handle pipeline) = 0;
    virtual void setBuffer(Handle encoder, Handle buffer, uint64_t offset, uint64_t index) = 0;
    virtual void setBytes(Handle encoder, const void* bytes, uint64_t length, uint64_t index) = 0;
    virtual void dispatchThreadgroups(Handle encoder, VodivoMetalSize groups, VodivoMetalSize threadsPerGroup) = 0;
    virtual void endEncoding(Handle encoder) = 0;

    /// Releases an object from a new... call.
    virtual void release(Handle object) = 0;
};

/// The platform's Metal, or nullptr where there is none (Linux: hosts never switch
/// Metal rendering on there).
VodivoMetalApi* vodivoMetalSystemApi();
