// SPDX-License-Identifier: Apache-2.0
// Kernel dialect for the CPU lane build: every per-pixel value holds eight
// neighbouring pixels (vodivo_lanes_avx2.h), frame constants stay scalars.
// vodivo_cpu_avx2.cpp includes this inside its own namespace, after the lane
// types. Every prelude defines the same names in the same order.

#include "vodivo_fields.h"

// Helpers behind the names below: the math for frame constants (float) is the
// C library's, as in the scalar build; for lanes it is the lane math.
// All inline: a call would make the caller save every vector register.
static inline float vodivoFmax(float a, float b) { return (a >= b || b != b) ? a : b; }
static inline float vodivoFmin(float a, float b) { return (a <= b || b != b) ? a : b; }
VODIVO_LANE_INLINE vfloat vodivoFmax(vfloat a, vfloat b) { return laneFmax(a, b); }
VODIVO_LANE_INLINE vfloat vodivoFmin(vfloat a, vfloat b) { return laneFmin(a, b); }
static inline float vodivoPow(float x, float y) { return ::powf(x, y); }
VODIVO_LANE_INLINE vfloat vodivoPow(vfloat x, vfloat y) { return lanePow(x, y); }
static inline float vodivoExp(float x) { return ::expf(x); }
VODIVO_LANE_INLINE vfloat vodivoExp(vfloat x) { return laneExp(x); }
static inline float vodivoSin(float x) { return ::sinf(x); }
VODIVO_LANE_INLINE vfloat vodivoSin(vfloat x) { return laneSin(x); }
static inline float vodivoCos(float x) { return ::cosf(x); }
VODIVO_LANE_INLINE vfloat vodivoCos(vfloat x) { return laneCos(x); }
static inline float vodivoSqrt(float x) { return ::sqrtf(x); }
VODIVO_LANE_INLINE vfloat vodivoSqrt(vfloat x) { return laneSqrt(x); }
static inline float vodivoFloor(float x) { return ::floorf(x); }
VODIVO_LANE_INLINE vfloat vodivoFloor(vfloat x) { return laneFloor(x); }
static inline float vodivoFabs(float x) { return ::fabsf(x); }
VODIVO_LANE_INLINE vfloat vodivoFabs(vfloat x) { return laneFabs(x); }
static inline float vodivoLog(float x) { return ::logf(x); }
VODIVO_LANE_INLINE vfloat vodivoLog(vfloat x) { return laneLog(x); }

// The source as the lane build reads it: the packed display copy, its linear
// twin (or null), the film-stock table as floats, and the copy's size.
struct VodivoLaneTex {
    const float* pixels;
    const float* linear;
    const float* lut;
    int width;
    int height;
    int floats; // width x height x 3
    const float* levels; // pre-filtered levels (levels.h), or null
    int levelFloats;
    float jitterPhase;
};

// ---- qualifiers and pointer types
#define DEV static inline __attribute__((always_inline))
#define SRCPTR const VodivoLaneTex*
#define PPTR const VodivoGPUParams*
#define LUTPTR const float*
#define LVLPTR const float*
#define VIDX int

// ---- vectors and records
#define make_float3(a, b, c) laneMakeFloat3((a), (b), (c))
#define DECL_STRUCT(N) struct N
// A record passed in only to be read: by reference here, where a copy of
// the frame constants per group of pixels is a kilobyte moved.
#define RECIN(N) const N&

// ---- per-pixel values: eight neighbouring pixels
// (vfloat, vint and vmask are the lane types themselves.)
#define vfloat vfloat
#define vint vint
#define vmask vmask
// Indices into buffers, per pixel (32-bit lanes: the caller keeps buffers below 2^31 floats).
#define vidx vint
#define VSEL(c, a, b) laneSelect((c), (a), (b))
#define LANES_ALL(c) lanesAll(c)
#define LANES_ANY(c) lanesAny(c)

// ---- single-precision math
#define _powf(x, y) vodivoPow((x), (y))
#define _sqrtf(x) vodivoSqrt(x)
#define _expf(x) vodivoExp(x)
#define _logf(x) vodivoLog(x)
#define _sinf(x) vodivoSin(x)
#define _cosf(x) vodivoCos(x)
#define _floorf(x) vodivoFloor(x)
#define _fabs(x) vodivoFabs(x)
#define _fmaxf(a, b) vodivoFmax((a), (b))
#define _fminf(a, b) vodivoFmin((a), (b))

// ---- image access: packed RGB, rows top-down; 32-bit indices (the caller
// takes this build only for copies of fewer than 2^31 floats)
#define TEXP float W_, float H_, SRCPTR src, PPTR P
#define TEXA W_, H_, src, P
#define TIDX(x, y) (((y) * src->width + (x)) * 3)
#define TEXR(x, y) laneGather(src->pixels, TIDX((x), (y)))
#define TEXG(x, y) laneGather(src->pixels + 1, TIDX((x), (y)))
#define TEXB(x, y) laneGather(src->pixels + 2, TIDX((x), (y)))
#define TEXRGB(x, y) laneGatherRGB(src->pixels, TIDX((x), (y)), src->floats)
// Linear light of a texel (toLin of one channel): from the linear twin when
// the render made one, else converted on the read.
#define LTEXR(x, y) (src->linear != nullptr ? laneGather(src->linear, TIDX((x), (y))) : linOf(TEXR((x), (y))))
#define LTEXG(x, y) (src->linear != nullptr ? laneGather(src->linear + 1, TIDX((x), (y))) : linOf(TEXG((x), (y))))
#define LTEXB(x, y) (src->linear != nullptr ? laneGather(src->linear + 2, TIDX((x), (y))) : linOf(TEXB((x), (y))))
#define LTEXRGB(x, y) (src->linear != nullptr ? laneGatherRGB(src->linear, TIDX((x), (y)), src->floats) : toLin(TEXRGB((x), (y))))
// Scatter taps asked for eight taps ahead of their reads: they land all over
// a wide ring, mostly outside the nearer caches, and the loads of one tap
// alone keep too few of them in flight. A hint; it changes no value.
#define TAP_PREFETCH 8
#define LPREFETCH(x, y) lanePrefetch(src->linear != nullptr ? src->linear : src->pixels, TIDX((x), (y)))

// ---- pre-filtered levels (levels.h): the view's level buffer, when the
// render built one of at least n floats for this block
#define HAVE_LEVELS(n) (src->levels != nullptr && src->levelFloats >= (n))
#define LVV(i) laneGather(src->levels, (i))
#define LVRGB(i) laneGatherRGB(src->levels, (i), src->levelFloats)
// Two neighbouring texels of n floats, and four: sixteen-byte loads per lane,
// transposed (levels.h keeps them inside each row).
#define LVPAIR(i, n) laneTexelPair<TexelPair>(src->levels, (i), (n))
#define LVQUAD(i, n) laneTexelQuad<TexelQuad>(src->levels, (i), (n))
// One float at a place the same for every lane, as a scalar; and a row of a
// level through a filter of two parities (levels.h, lvFilterRow) for lanes
// that are neighbouring texels of the row: runs of floats, summed as they lie.
#define LVS(i) (src->levels[(i)])
#define LVFILTER(ko, kp, taps, row, i, E, w, n, eL, eR) laneFilterRow(src->levels, (ko), (kp), (taps), (row), (i), (E), (w), (n), (eL), (eR))

// ---- film-stock table: the decoded floats (the same values as the scalar
// build's 16-bit reads)
#define LUTV(i) laneGather(src->lut, (i))
#define LUTRGB(i) laneGatherRGB(src->lut, (i), LUT_STOCKS * LUT_N * LUT_N * LUT_N * 3)

// ---- conversions
#define F2I(x) laneF2I(x)
#define I2F(x) laneI2F(x)

// ---- block access
#define FRAME_SEED (P->frameSeed)
// Shifts every pixel's sampling jitter (0 in renders; the expectation tool
// averages renders over shifts).
#define JIT_PHASE (src->jitterPhase)
#define PARAM_LOCAL(type, name, def) [[maybe_unused]] const type name = P->name;
#define PARAMS_BEGIN { VODIVO_PARAM_FIELDS(PARAM_LOCAL)
#define PARAMS_END }

// ---- kernel entry: none on the CPU, where the row function runs the lanes
#define KERNEL_ENTRY
#define KERNEL_BLOCK
#define KERNEL_X 0
#define KERNEL_Y 0
#define LEVELS_ENTRY
#define LEVELS_PASS 0

// ---- render parameter block: the host's ::VodivoGPUParams from vodivo_cpu.h
