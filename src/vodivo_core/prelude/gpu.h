// SPDX-License-Identifier: Apache-2.0
// The part of the dialect every GPU target shares, between its qualifiers and its
// kernel entries. A target's prelude defines, before including this:
//   VODIVO_MATHF(name)  the single-precision name of the math function name
//   VODIVO_UNUSED       what marks a block local the kernel may leave unread

// ---- per-pixel values: one pixel per work item, so plain scalars
#include "scalar.h"

// ---- single-precision math
#define _powf(x, y) VODIVO_MATHF(pow)((x), (y))
#define _sqrtf(x) VODIVO_MATHF(sqrt)(x)
#define _expf(x) VODIVO_MATHF(exp)(x)
#define _logf(x) VODIVO_MATHF(log)(x)
#define _sinf(x) VODIVO_MATHF(sin)(x)
#define _cosf(x) VODIVO_MATHF(cos)(x)
#define _floorf(x) VODIVO_MATHF(floor)(x)
#define _fabs(x) VODIVO_MATHF(fabs)(x)
#define _fmaxf(a, b) VODIVO_MATHF(fmax)((a), (b))
#define _fminf(a, b) VODIVO_MATHF(fmin)((a), (b))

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
// One float at a place the same for every pixel; and a row of a level
// through a filter of two parities (levels.h, lvFilterRow).
#define LVS(i) LVV(i)
#define LVFILTER(ko, kp, taps, row, i, E, w, n, eL, eR) lvFilterRow((ko), (kp), (taps), (row), (i), (E), (w), (n), (eL), (eR), TEXA)

// ---- film-stock table: the decoded floats, the kernel's fourth argument
#define LUTV(i) (lut[(i)])
#define LUTRGB(i) make_float3(LUTV(i), LUTV((i) + 1), LUTV((i) + 2))

// ---- conversions
#define F2I(x) ((int)(x))
#define I2F(x) ((float)(x))

// ---- block access
#define FRAME_SEED (P->frameSeed)
// Renders never shift the sampling jitter.
#define JIT_PHASE 0.0f
#define PARAM_LOCAL(type, name, def) VODIVO_UNUSED const type name = P->name;
#define PARAMS_BEGIN { VODIVO_PARAM_FIELDS(PARAM_LOCAL)
#define PARAMS_END }
