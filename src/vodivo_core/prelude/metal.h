// SPDX-License-Identifier: Apache-2.0
// Kernel dialect for the Metal shading language. The generated text is this
// prelude, the core and the kernel entry; the plug-in compiles it at run time.
// Every prelude defines the same names in the same order.

#include "vodivo_fields.h"

// Helpers behind the names below: the Metal standard library.
#include <metal_stdlib>
using namespace metal;

// ---- qualifiers and pointer types
#define DEV
#define SRCPTR device const float*
#define PPTR thread const VodivoGPUParams*
#define LUTPTR device const float*
#define LVLPTR device const float*
#define VIDX long

// ---- vectors and records
#define make_float3(a, b, c) float3((a), (b), (c))
#define DECL_STRUCT(N) struct N
// A record passed in only to be read.
#define RECIN(N) N

// What the shared part (gpu.h) asks of a target: overloaded math, no attributes.
#define VODIVO_MATHF(name) name
#define VODIVO_UNUSED

#include "gpu.h"

// ---- kernel entry: the block arrives in constant memory and is copied to a private copy
#define KERNEL_ENTRY kernel void vodivoLensKernel(device const float* src [[buffer(0)]], device float* dst [[buffer(1)]], constant VodivoGPUParams& blockArg [[buffer(2)]], device const float* lut [[buffer(3)]], device const float* lv [[buffer(4)]], uint2 gid [[thread_position_in_grid]])
#define KERNEL_BLOCK VodivoGPUParams blockCopy = blockArg; PPTR P = &blockCopy;
#define KERNEL_X ((int)gid.x)
#define KERNEL_Y ((int)gid.y)
// The levels pass: one work item per texel of level LEVELS_PASS.
#define LEVELS_ENTRY kernel void vodivoLevelsKernel(device const float* src [[buffer(0)]], device float* lvOut [[buffer(1)]], constant VodivoGPUParams& blockArg [[buffer(2)]], device const float* lut [[buffer(3)]], constant int& passArg [[buffer(4)]], uint2 gid [[thread_position_in_grid]])
#define LEVELS_PASS passArg

// ---- render parameter block
DECL_STRUCT(VodivoGPUParams) { VODIVO_ALL_FIELDS(VODIVO_FIELD_MEMBER) };
