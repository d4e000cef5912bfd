// SPDX-License-Identifier: Apache-2.0
// The GPU back-ends. Each takes the host's queue or stream and the Source and Output
// images as that API's device memory (RGBA floats, rows bottom-up, the bounds the
// block's sw, sh, dw, dh, ox, oy describe), enqueues one launch of vodivoLensKernel
// over all dw x dh destination pixels and returns without waiting. False means the
// launch was not handed to the GPU; a failed kernel build or load also prints one
// "Vodivo: " line to standard error, and the next call tries again.
#pragma once

#include "vodivo_cpu.h"

/// Metal: queue is an id<MTLCommandQueue>, src and dst are id<MTLBuffer>.
bool vodivoRunMetal(void* queue, const void* src, void* dst, const VodivoGPUParams& block);

/// CUDA: stream is a CUstream of the context current on the calling thread; src and
/// dst are device addresses in that context.
bool vodivoRunCuda(void* stream, const void* src, void* dst, const VodivoGPUParams& block);

/// OpenCL: queue is a cl_command_queue, src and dst are cl_mem buffers of its context.
bool vodivoRunOpenCL(void* queue, const void* src, void* dst, const VodivoGPUParams& block);

/// What this binary can render on, for the effect's description: CUDA only when the
/// build embedded the kernel's PTX, Metal only where a Metal system (or a test's
/// stand-in) is there. OpenCL always: its kernel text is always embedded.
bool vodivoCudaAvailable();
bool vodivoMetalAvailable();
