// SPDX-License-Identifier: Apache-2.0
// The GPU back-ends' driver tables: for each API, the entry points its back-end calls,
// as function pointers. The product fills a table from the system's library (dlopen,
// all or nothing); a test fills one from a stand-in library the same way, or with its
// own functions, and hands it to the back-end (vodivo_gpu_testing.h). A table with an
// empty slot is no driver.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h> // types and constants only: the library is opened at run time

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// ---- OpenCL

#define VODIVO_OPENCL_ENTRY_POINTS(X)                                                                              \
    X(clGetCommandQueueInfo, getCommandQueueInfo)                                                                  \
    X(clCreateProgramWithSource, createProgramWithSource)                                                          \
    X(clBuildProgram, buildProgram)                                                                                \
    X(clGetProgramBuildInfo, getProgramBuildInfo)                                                                  \
    X(clCreateKernel, createKernel)                                                                                \
    X(clSetKernelArg, setKernelArg)                                                                                \
    X(clEnqueueNDRangeKernel, enqueueNDRangeKernel)                                                                \
    X(clReleaseProgram, releaseProgram)                                                                            \
    X(clCreateBuffer, createBuffer)                                                                                \
    X(clReleaseMemObject, releaseMemObject)                                                                        \
    X(clReleaseKernel, releaseKernel)

struct VodivoOpenCLDriver {
#define VODIVO_DRIVER_SLOT(symbol, member) decltype(&::symbol) member = nullptr;
    VODIVO_OPENCL_ENTRY_POINTS(VODIVO_DRIVER_SLOT)
#undef VODIVO_DRIVER_SLOT
};

/// Fills driver from the library at path; false (and an empty table) when it does not
/// open or lacks an entry point, none of which is then called.
bool vodivoOpenCLDriverFrom(const char* path, VodivoOpenCLDriver* driver);

// ---- CUDA: the few driver types we need, as the driver interface defines them for
// 64-bit hosts.

namespace vodivo_cu {
using CUresult = int;
using CUcontext = struct CUctx_st*;
using CUmodule = struct CUmod_st*;
using CUfunction = struct CUfunc_st*;
using CUstream = struct CUstream_st*;
using CUdeviceptr = unsigned long long;
constexpr CUresult CUDA_SUCCESS = 0;
} // namespace vodivo_cu

struct VodivoCudaDriver {
    using CUresult = vodivo_cu::CUresult;
    CUresult (*init)(unsigned int flags) = nullptr;
    CUresult (*ctxGetCurrent)(vodivo_cu::CUcontext* context) = nullptr;
    CUresult (*moduleLoadData)(vodivo_cu::CUmodule* module, const void* image) = nullptr;
    CUresult (*moduleGetFunction)(vodivo_cu::CUfunction* function, vodivo_cu::CUmodule module,
                                  const char* name) = nullptr;
    CUresult (*launchKernel)(vodivo_cu::CUfunction function, unsigned gridX, unsigned gridY, unsigned gridZ,
                             unsigned blockX, unsigned blockY, unsigned blockZ, unsigned sharedBytes,
                             vodivo_cu::CUstream stream, void** params, void** extra) = nullptr;
    CUresult (*memAlloc)(vodivo_cu::CUdeviceptr* address, size_t bytes) = nullptr;
    CUresult (*memcpyHtoD)(vodivo_cu::CUdeviceptr dst, const void* src, size_t bytes) = nullptr;
    CUresult (*memAllocAsync)(vodivo_cu::CUdeviceptr* address, size_t bytes, vodivo_cu::CUstream stream) = nullptr;
    CUresult (*memFreeAsync)(vodivo_cu::CUdeviceptr address, vodivo_cu::CUstream stream) = nullptr;
};

/// Fills driver from the library at path and initialises the driver (cuInit) once
/// every entry point is there; false (and an empty table) otherwise.
bool vodivoCudaDriverFrom(const char* path, VodivoCudaDriver* driver);

// ---- Metal: handles are the platform's objects as untyped pointers (id<MTLCommandQueue>,
// id<MTLDevice>, ...). A macOS adapter fills each slot with the Metal message named
// beside it; on Linux only the tests' stand-in fills the table.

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

struct VodivoMetalDriver {
    using Handle = void*;
    /// An NSError's localizedDescription as UTF-8; empty when no error object came back.
    using Error = std::optional<std::string>;

    // Command queue.
    Handle (*device)(Handle queue) = nullptr;        ///< device
    Handle (*commandBuffer)(Handle queue) = nullptr; ///< commandBuffer (autoreleased)

    // Device; objects from new... calls belong to the caller (release).
    /// newLibraryWithSource:options:error: on the UTF-8 text.
    Handle (*newLibraryWithSource)(Handle device, const char* source, const VodivoMetalCompileOptions& options,
                                   Error* error) = nullptr;
    /// newComputePipelineStateWithFunction:error:
    Handle (*newComputePipelineState)(Handle device, Handle function, Error* error) = nullptr;
    /// newBufferWithBytes:length:options:
    Handle (*newBufferWithBytes)(Handle device, const void* bytes, size_t length, uint64_t options) = nullptr;
    /// newBufferWithLength:options:
    Handle (*newBufferWithLength)(Handle device, size_t length, uint64_t options) = nullptr;

    // Library.
    Handle (*newFunctionWithName)(Handle library, const char* name) = nullptr;

    // Compute pipeline state.
    uint64_t (*threadExecutionWidth)(Handle pipeline) = nullptr;
    uint64_t (*maxTotalThreadsPerThreadgroup)(Handle pipeline) = nullptr;

    // Command buffer.
    void (*setLabel)(Handle commandBuffer, const char* label) = nullptr;
    Handle (*computeCommandEncoder)(Handle commandBuffer) = nullptr; ///< autoreleased
    void (*commit)(Handle commandBuffer) = nullptr;

    // Compute command encoder.
    void (*setComputePipelineState)(Handle encoder, Handle pipeline) = nullptr;
    void (*setBuffer)(Handle encoder, Handle buffer, uint64_t offset, uint64_t index) = nullptr;
    void (*setBytes)(Handle encoder, const void* bytes, uint64_t length, uint64_t index) = nullptr;
    void (*dispatchThreadgroups)(Handle encoder, VodivoMetalSize groups, VodivoMetalSize threadsPerGroup) = nullptr;
    void (*endEncoding)(Handle encoder) = nullptr;

    /// Releases an object from a new... call.
    void (*release)(Handle object) = nullptr;
};

/// The platform's Metal, or nullptr where there is none (Linux: hosts never switch
/// Metal rendering on there).
const VodivoMetalDriver* vodivoMetalSystemDriver();

// ---- whole tables: a table with an empty slot is no driver

inline bool vodivoDriverComplete(const VodivoOpenCLDriver& d)
{
#define VODIVO_DRIVER_SET(symbol, member) &&d.member
    return true VODIVO_OPENCL_ENTRY_POINTS(VODIVO_DRIVER_SET);
#undef VODIVO_DRIVER_SET
}

inline bool vodivoDriverComplete(const VodivoCudaDriver& d)
{
    return d.init && d.ctxGetCurrent && d.moduleLoadData && d.moduleGetFunction && d.launchKernel && d.memAlloc &&
           d.memcpyHtoD && d.memAllocAsync && d.memFreeAsync;
}

inline bool vodivoDriverComplete(const VodivoMetalDriver& d)
{
    return d.device && d.commandBuffer && d.newLibraryWithSource && d.newComputePipelineState &&
           d.newBufferWithBytes && d.newBufferWithLength && d.newFunctionWithName && d.threadExecutionWidth &&
           d.maxTotalThreadsPerThreadgroup && d.setLabel && d.computeCommandEncoder && d.commit &&
           d.setComputePipelineState && d.setBuffer && d.setBytes && d.dispatchThreadgroups && d.endEncoding &&
           d.release;
}
