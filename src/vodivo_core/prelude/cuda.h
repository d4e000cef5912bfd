// SPDX-License-Identifier: Apache-2.0
// Kernel dialect for CUDA. The generated text is this prelude, the core and the
// kernel entry; the build compiles it to PTX ahead of time.
// Every prelude defines the same names in the same order.

#include "vodivo_fields.h"

// Helpers behind the names below: CUDA's own float3, make_float3 and math.

// ---- qualifiers and pointer types
#define DEV __device__ __forceinline__
#define SRCPTR const float* __restrict__
#define PPTR const VodivoGPUParams*
#define LUTPTR const float* __restrict__
#define LVLPTR const float*
#define VIDX long long

// ---- vectors and records
#define make_float3(a, b, c) make_float3((a), (b), (c))
#define DECL_STRUCT(N) struct N
// A record passed in only to be read.
#define RECIN(N) N

// What the shared part (gpu.h) asks of a target: the float names of the math
// functions (powf, ...), and locals a kernel may leave unread.
#define VODIVO_MATHF(name) name##f
#define VODIVO_UNUSED [[maybe_unused]]

#include "gpu.h"

// ---- kernel entry: the block arrives by value; __grid_constant__ lets the
// entry take its address without a per-thread copy
#define KERNEL_ENTRY extern "C" __global__ void vodivoLensKernel(const float* __restrict__ src, float* __restrict__ dst, const __grid_constant__ VodivoGPUParams blockArg, const float* __restrict__ lut, const float* __restrict__ lv)
#define KERNEL_BLOCK PPTR P = &blockArg;
#define KERNEL_X ((int)(blockIdx.x * blockDim.x + threadIdx.x))
#define KERNEL_Y ((int)(blockIdx.y * blockDim.y + threadIdx.y))
// The levels pass: one work item per texel of level LEVELS_PASS.
#define LEVELS_ENTRY extern "C" __global__ void vodivoLevelsKernel(const float* __restrict__ src, float* lvOut, const __grid_constant__ VodivoGPUParams blockArg, const float* __restrict__ lut, const int passArg)
#define LEVELS_PASS passArg

// ---- render parameter block
DECL_STRUCT(VodivoGPUParams) { VODIVO_ALL_FIELDS(VODIVO_FIELD_MEMBER) };
