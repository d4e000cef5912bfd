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

// ---- per-pixel values: one pixel per work item, so plain scalars
#define vfloat float
#define vint int
#define vmask int
#define vidx VIDX
#define VSEL(c, a, b) ((c) ? (a) : (b))
#define LANES_ALL(c) ((c) != 0)
#define LANES_ANY(c) ((c) != 0)

// ---- single-precision math
#define _powf(x, y) powf((x), (y))
#define _sqrtf(x) sqrtf(x)
#define _expf(x) expf(x)
#define _logf(x) logf(x)
#define _sinf(x) sinf(x)
#define _cosf(x) cosf(x)
#define _floorf(x) floorf(x)
#define _fabs(x) fabsf(x)
#define _fmaxf(a, b) fmaxf((a), (b))
#define _fminf(a, b) fminf((a), (b))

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

// ---- film-stock table: the decoded floats, kernel parameter 3
#define LUTV(i) (lut[(i)])
#define LUTRGB(i) make_float3(LUTV(i), LUTV((i) + 1), LUTV((i) + 2))

// ---- conversions
#define F2I(x) ((int)(x))
#define I2F(x) ((float)(x))

// ---- block access
#define FRAME_SEED (P->frameSeed)
// Renders never shift the sampling jitter.
#define JIT_PHASE 0.0f
#define PARAM_LOCAL(type, name, def) [[maybe_unused]] const type name = P->name;
#define PARAMS_BEGIN { VODIVO_PARAM_FIELDS(PARAM_LOCAL)
#define PARAMS_END }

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
