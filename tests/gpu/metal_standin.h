// SPDX-License-Identifier: Apache-2.0
// A Metal of our own for tests: devices, queues, libraries, pipelines, buffers and
// command buffers in host memory. A committed command buffer runs the CPU build of the
// kernels (levels passes, lens) over each dispatch's threadgroups, in order. It checks
// what the back-end encodes, counts what it is asked to make, and can be told to fail
// a compile, a function lookup, a pipeline or a buffer.
#pragma once

#include "vodivo_gpu_driver.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class StandinMetal final {
public:
    using Handle = VodivoMetalDriver::Handle;
    using Error = VodivoMetalDriver::Error;

    /// Makes the next calls of one kind fail. description: the error object's text, or
    /// none for a failure without an error object.
    struct Failure {
        bool on = false;
        std::optional<std::string> description;
    };

    struct Counters {
        int compiles = 0;     ///< libraries made
        int pipelines = 0;    ///< pipeline states made
        int tableBuffers = 0; ///< buffers made with newBufferWithBytes (the film-stock tables)
        int levelBuffers = 0; ///< buffers made with newBufferWithLength (a render's levels)
        int releasedBuffers = 0;
        int levelDispatches = 0; ///< levels passes run
        int lensDispatches = 0;
        int commits = 0;
        int releasedLibraries = 0;
        int releasedFunctions = 0;
        int functions = 0;
        bool lastFastMath = false;
        std::string lastSource;
        std::string lastLabel;
        VodivoMetalSize lastGroups;
        VodivoMetalSize lastThreads;
        std::string error; ///< the first thing the back-end got wrong; empty if none
    };

    StandinMetal();
    ~StandinMetal();

    /// The driver table of this stand-in, for vodivoMetalUseDriverForTesting: its
    /// slots call the stand-in that asked for it last.
    const VodivoMetalDriver* driver();

    // Switches; set them between renders.
    Failure failCompile;
    Failure failPipeline;
    bool missingFunction = false;
    bool failTableBuffer = false;
    bool failLevelBuffer = false;
    uint64_t executionWidth = 32;  ///< of pipelines made from now on
    uint64_t maxThreads = 1024;    ///< of pipelines made from now on
    bool execute = true;           ///< false: commits check and count but run no thread
    /// Buffers that are not ours are taken as host memory (a host that hands over its
    /// images in memory the stand-in can read); their sizes cannot be checked.
    bool acceptHostMemory = false;

    /// Objects the host would own.
    Handle makeDevice();
    Handle makeQueue(Handle device);
    Handle makeBuffer(Handle device, size_t floats);
    float* contents(Handle buffer);

    Counters counters();

    // The driver table's entries.
    Handle device(Handle queue);
    Handle commandBuffer(Handle queue);
    Handle newLibraryWithSource(Handle device, const char* source, const VodivoMetalCompileOptions& options,
                                Error* error);
    Handle newComputePipelineState(Handle device, Handle function, Error* error);
    Handle newBufferWithBytes(Handle device, const void* bytes, size_t length, uint64_t options);
    Handle newBufferWithLength(Handle device, size_t length, uint64_t options);
    Handle newFunctionWithName(Handle library, const char* name);
    uint64_t threadExecutionWidth(Handle pipeline);
    uint64_t maxTotalThreadsPerThreadgroup(Handle pipeline);
    void setLabel(Handle commandBuffer, const char* label);
    Handle computeCommandEncoder(Handle commandBuffer);
    void commit(Handle commandBuffer);
    void setComputePipelineState(Handle encoder, Handle pipeline);
    void setBuffer(Handle encoder, Handle buffer, uint64_t offset, uint64_t index);
    void setBytes(Handle encoder, const void* bytes, uint64_t length, uint64_t index);
    void dispatchThreadgroups(Handle encoder, VodivoMetalSize groups, VodivoMetalSize threadsPerGroup);
    void endEncoding(Handle encoder);
    void release(Handle object);

    struct Object;

private:
    Object* make(int kind);
    Object* as(Handle h, int kind, const char* what);
    bool owns(Handle h) const;
    void fault(const std::string& what);

    std::mutex m_mutex;
    // Never freed, so that no address names two objects during a test run, as the
    // back-end's caches assume of the host's queues and devices.
    std::deque<Object*> m_objects; // this stand-in's; kept for the process (make)
    Counters m_counters;
};
