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

// ---- per-pixel values: one pixel per work item, so plain scalars
#define vfloat float
#define vint int
#define vmask int
#define vidx VIDX
#define VSEL(c, a, b) ((c) ? (a) : (b))
#define LANES_ALL(c) ((c) != 0)
#define LANES_ANY(c) ((c) != 0)

// ---- single-precision math
#define _powf(x, y) pow((x), (y))
#define _sqrtf(x) sqrt(x)
#define _expf(x) exp(x)
#define _logf(x) log(x)
#define _sinf(x) sin(x)
#define _cosf(x) cos(x)
#define _floorf(x) floor(x)
#define _fabs(x) fabs(x)
#define _fmaxf(a, b) fmax((a), (b))
#define _fminf(a, b) fmin((a), (b))

// ---- image access: the host's RGBA buffer, rows bottom-up
#define TEXP float W_, float H_, SRCPTR src, PPTR P, LUTPTR lut, LVLPTR lv
#define TEXA W_, H_, src, P, lut, lv
#define TIDX(x, y) (((VIDX)(F2I(H_) - 1 - (y)) * F2I(W_) + (x)) * 4)
#define TEXR(x, y) (src[TIDX((x), (y))])
#define TEXG(x, y) (src[TIDX((x), (y)) + 1])
#define TEXB(x, y) (src[TIDX((x), (y)) + 2])
#define TEXRGB(x, y) make_float3(TEXR((x), (y)), TEXG((x), (y)), TEXB((x), (y)))
// Linear light of a texel (toLin of one channel): converted on every read.
#define LTEXR(x, y) linOf(TEXR((x), (y)))
#define LTEXG(x, y) linOf(TEXG((x), (y)))
#define LTEXB(x, y) linOf(TEXB((x), (y)))
#define LTEXRGB(x, y) make_float3(LTEXR((x), (y)), LTEXG((x), (y)), LTEXB((x), (y)))
// Scatter taps asked for ahead of their reads (LPREFETCH: a hint that changes
// no value); none on this target.
#define TAP_PREFETCH 0
#define LPREFETCH(x, y) ((void)(x), (void)(y))

// ---- pre-filtered levels (levels.h): the level buffer the back-end built
// for this render, the kernel's last argument
#define HAVE_LEVELS(n) 1
#define LVV(i) (lv[(i)])
#define LVRGB(i) make_float3(LVV(i), LVV((i) + 1), LVV((i) + 2))
// Two neighbouring texels of n floats, and four (levels.h).
#define LVPAIR(i, n) texelPairRead((i), (n), TEXA)
#define LVQUAD(i, n) texelQuadRead((i), (n), TEXA)

// ---- film-stock table: the decoded floats, buffer 3
#define LUTV(i) (lut[(i)])
#define LUTRGB(i) make_float3(LUTV(i), LUTV((i) + 1), LUTV((i) + 2))

// ---- conversions
#define F2I(x) ((int)(x))
#define I2F(x) ((float)(x))

// ---- block access
#define FRAME_SEED (P->frameSeed)
// Renders never shift the sampling jitter.
#define JIT_PHASE 0.0f
#define PARAM_LOCAL(type, name, def) const type name = P->name;
#define PARAMS_BEGIN { VODIVO_PARAM_FIELDS(PARAM_LOCAL)
#define PARAMS_END }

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
