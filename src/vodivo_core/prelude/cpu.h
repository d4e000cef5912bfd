// SPDX-License-Identifier: Apache-2.0
// Kernel dialect for the CPU build. vodivo_cpu_core.h includes this inside
// namespace vodivo_cpu::kern, after <cmath>, vodivo_cpu.h and vodivo_lut.h.
// Every prelude defines the same names in the same order.

#include "vodivo_fields.h"

// Helpers behind the names below. fmaxf/fminf are libm calls here; these give
// the same IEEE answers (a NaN operand yields the other one) inline.
static inline float3 vodivoMakeFloat3(float a, float b, float c) { return float3{a, b, c}; }
static inline float vodivoFmax(float a, float b) { return (a >= b || b != b) ? a : b; }
static inline float vodivoFmin(float a, float b) { return (a <= b || b != b) ? a : b; }

// ---- qualifiers and pointer types
#define DEV static inline
#define SRCPTR const VodivoTex*
#define PPTR const VodivoGPUParams*
#define LUTPTR const unsigned short*
#define LVLPTR const float*
#define VIDX std::ptrdiff_t

// ---- vectors and records
#define make_float3(a, b, c) vodivoMakeFloat3((a), (b), (c))
#define DECL_STRUCT(N) struct N
// A record passed in only to be read: by reference here, where a copy of
// the frame constants per group of pixels is a kilobyte moved.
#define RECIN(N) const N&

// ---- per-pixel values: one pixel per work item, so plain scalars
#include "scalar.h"

// ---- single-precision math
#define _powf(x, y) ::powf((x), (y))
#define _sqrtf(x) ::sqrtf(x)
#define _expf(x) ::expf(x)
#define _logf(x) ::logf(x)
#define _sinf(x) ::sinf(x)
#define _cosf(x) ::cosf(x)
#define _floorf(x) ::floorf(x)
#define _fabs(x) ::fabsf(x)
#define _fmaxf(a, b) vodivoFmax((a), (b))
#define _fminf(a, b) vodivoFmin((a), (b))

// ---- image access: packed RGB, rows top-down (VodivoTex)
#define TEXP float W_, float H_, SRCPTR src, PPTR P
#define TEXA W_, H_, src, P
#define TIDX(x, y) ((static_cast<VIDX>(y) * src->width + (x)) * 3)
#define TEXR(x, y) (src->pixels[TIDX((x), (y))])
#define TEXG(x, y) (src->pixels[TIDX((x), (y)) + 1])
#define TEXB(x, y) (src->pixels[TIDX((x), (y)) + 2])
#define TEXRGB(x, y) make_float3(TEXR((x), (y)), TEXG((x), (y)), TEXB((x), (y)))
// Linear light of a texel (toLin of one channel): from the view's linear twin
// when the render made one, else converted on the read.
#define LTEXR(x, y) (src->linear != nullptr ? src->linear[TIDX((x), (y))] : linOf(TEXR((x), (y))))
#define LTEXG(x, y) (src->linear != nullptr ? src->linear[TIDX((x), (y)) + 1] : linOf(TEXG((x), (y))))
#define LTEXB(x, y) (src->linear != nullptr ? src->linear[TIDX((x), (y)) + 2] : linOf(TEXB((x), (y))))
#define LTEXRGB(x, y) make_float3(LTEXR((x), (y)), LTEXG((x), (y)), LTEXB((x), (y)))
// Scatter taps asked for ahead of their reads (LPREFETCH: a hint that changes
// no value); none on this target.
#define TAP_PREFETCH 0
#define LPREFETCH(x, y) ((void)(x), (void)(y))

// ---- pre-filtered levels (levels.h): the view's level buffer, when the
// render built one of at least n floats for this block
#define HAVE_LEVELS(n) (src->levels != nullptr && static_cast<VIDX>(src->levelFloats) >= (n))
#define LVV(i) (src->levels[(i)])
#define LVRGB(i) make_float3(LVV(i), LVV((i) + 1), LVV((i) + 2))
// Two neighbouring texels of n floats, and four (levels.h).
#define LVPAIR(i, n) texelPairRead((i), (n), TEXA)
#define LVQUAD(i, n) texelQuadRead((i), (n), TEXA)
// One float at a place the same for every pixel; and a row of a level
// through a filter of two parities (levels.h, lvFilterRow).
#define LVS(i) LVV(i)
#define LVFILTER(ko, kp, taps, row, i, E, w, n, eL, eR) lvFilterRow((ko), (kp), (taps), (row), (i), (E), (w), (n), (eL), (eR), TEXA)

// ---- film-stock table: the stored 16-bit values, decoded on every read
#define LUTV(i) (static_cast<float>(::VODIVO_LUT16[(i)]) * 1.5259022e-05f)
#define LUTRGB(i) make_float3(LUTV(i), LUTV((i) + 1), LUTV((i) + 2))

// ---- conversions
#define F2I(x) static_cast<int>(x)
#define I2F(x) static_cast<float>(x)

// ---- block access
#define FRAME_SEED (P->frameSeed)
// Shifts every pixel's sampling jitter (0 in renders; the expectation tool
// averages renders over shifts).
#define JIT_PHASE (src->jitterPhase)
#define PARAM_LOCAL(type, name, def) [[maybe_unused]] const type name = P->name;
#define PARAMS_BEGIN { VODIVO_PARAM_FIELDS(PARAM_LOCAL)
#define PARAMS_END }

// ---- kernel entry: none on the CPU, where vodivo_cpu::vodivoLens runs per pixel
#define KERNEL_ENTRY
#define KERNEL_BLOCK
#define KERNEL_X 0
#define KERNEL_Y 0
#define LEVELS_ENTRY
#define LEVELS_PASS 0

// ---- render parameter block: the host's ::VodivoGPUParams from vodivo_cpu.h
