// SPDX-License-Identifier: Apache-2.0
// Kernel dialect for the CPU build. vodivo_cpu_core.h includes this inside
// namespace vodivo_cpu::kern, after <cmath>, vodivo_cpu.h and vodivo_lut.h.
// The four preludes define the same names in the same order.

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
#define VIDX std::ptrdiff_t

// ---- vectors and records
#define make_float3(a, b, c) vodivoMakeFloat3((a), (b), (c))
#define DECL_STRUCT(N) struct N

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

// ---- film-stock table: the stored 16-bit values, decoded on every read
#define LUTV(i) (static_cast<float>(::VODIVO_LUT16[(i)]) * 1.5259022e-05f)

// ---- conversions
#define F2I(x) static_cast<int>(x)
#define I2F(x) static_cast<float>(x)

// ---- block access
#define FRAME_SEED (P->frameSeed)
#define PARAM_LOCAL(type, name, def) [[maybe_unused]] const type name = P->name;
#define PARAMS_BEGIN { VODIVO_PARAM_FIELDS(PARAM_LOCAL)
#define PARAMS_END }

// ---- kernel entry: none on the CPU, where vodivo_cpu::vodivoLens runs per pixel
#define KERNEL_ENTRY
#define KERNEL_BLOCK
#define KERNEL_X 0
#define KERNEL_Y 0

// ---- render parameter block: the host's ::VodivoGPUParams from vodivo_cpu.h
