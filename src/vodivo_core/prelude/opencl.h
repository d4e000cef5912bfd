// SPDX-License-Identifier: Apache-2.0
// Kernel dialect for OpenCL C. The generated text is this prelude, the core
// and the kernel entry; the plug-in builds it at run time.
// Every prelude defines the same names in the same order.

#include "vodivo_fields.h"

// Helpers behind the names below: none needed, OpenCL C has them all.
#pragma OPENCL FP_CONTRACT OFF

// ---- qualifiers and pointer types
#define DEV
#define SRCPTR __global const float*
#define PPTR __private const VodivoGPUParams*
#define LUTPTR __global const float*
#define LVLPTR __global const float*
#define VIDX long

// ---- vectors and records
#define make_float3(a, b, c) ((float3)((a), (b), (c)))
#define DECL_STRUCT(N) typedef struct N N; struct N
// A record passed in only to be read.
#define RECIN(N) N

// What the shared part (gpu.h) asks of a target: overloaded math, no attributes.
#define VODIVO_MATHF(name) name
#define VODIVO_UNUSED

#include "gpu.h"

// ---- kernel entry: the block arrives by value
#define KERNEL_ENTRY __kernel void vodivoLensKernel(__global const float* src, __global float* dst, const VodivoGPUParams blockArg, __global const float* lut, __global const float* lv)
#define KERNEL_BLOCK PPTR P = &blockArg;
#define KERNEL_X ((int)get_global_id(0))
#define KERNEL_Y ((int)get_global_id(1))
// The levels pass: one work item per texel of level LEVELS_PASS.
#define LEVELS_ENTRY __kernel void vodivoLevelsKernel(__global const float* src, __global float* lvOut, const VodivoGPUParams blockArg, __global const float* lut, const int passArg)
#define LEVELS_PASS passArg

// ---- render parameter block
DECL_STRUCT(VodivoGPUParams) { VODIVO_ALL_FIELDS(VODIVO_FIELD_MEMBER) };
