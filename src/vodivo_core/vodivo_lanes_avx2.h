// SPDX-License-Identifier: Apache-2.0
// Eight neighbouring pixels at a time: the per-pixel types of the CPU lane
// build (vfloat, vint, vmask, float3) on AVX2 and FMA, their arithmetic, and
// the single-precision math the kernel dialect asks for.
//
// Every operator is one IEEE single-precision operation, as in the scalar
// build, and fmin, fmax, floor, sqrt and the conversions give its exact
// answers, so a lane computes the scalar build's number bit for bit outside
// pow, exp, sin and cos. pow, sin and cos are evaluated in double precision
// and rounded once, so they almost always equal the C library's correctly
// rounded results; exp is single precision, within one unit in the last place.
//
// Included by vodivo_cpu_avx2.cpp only, inside its own namespace, after
// <immintrin.h> and <cmath>; that file is compiled with -mavx2 -mfma and
// -ffp-contract=off (a fused multiply-add would round differently from the
// scalar build, and the per-pixel hashes magnify one-ulp differences).

constexpr int kLanes = 8;

#define VODIVO_LANE_INLINE static inline __attribute__((always_inline))

struct vmask {
    __m256 v;
    vmask() = default;
    vmask(bool b) : v(_mm256_castsi256_ps(_mm256_set1_epi32(b ? -1 : 0))) {}
    explicit vmask(__m256 m) : v(m) {}
};

struct vfloat {
    __m256 v;
    vfloat() = default;
    vfloat(float s) : v(_mm256_set1_ps(s)) {}
    explicit vfloat(__m256 x) : v(x) {}
};

struct vint {
    __m256i v;
    vint() = default;
    vint(int s) : v(_mm256_set1_epi32(s)) {}
    explicit vint(__m256i x) : v(x) {}
};

// ---- arithmetic, one IEEE operation each

VODIVO_LANE_INLINE vfloat operator+(vfloat a, vfloat b) { return vfloat(_mm256_add_ps(a.v, b.v)); }
VODIVO_LANE_INLINE vfloat operator-(vfloat a, vfloat b) { return vfloat(_mm256_sub_ps(a.v, b.v)); }
VODIVO_LANE_INLINE vfloat operator*(vfloat a, vfloat b) { return vfloat(_mm256_mul_ps(a.v, b.v)); }
VODIVO_LANE_INLINE vfloat operator/(vfloat a, vfloat b) { return vfloat(_mm256_div_ps(a.v, b.v)); }
VODIVO_LANE_INLINE vfloat operator-(vfloat a) { return vfloat(_mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f))); }

VODIVO_LANE_INLINE vint operator+(vint a, vint b) { return vint(_mm256_add_epi32(a.v, b.v)); }
VODIVO_LANE_INLINE vint operator-(vint a, vint b) { return vint(_mm256_sub_epi32(a.v, b.v)); }
VODIVO_LANE_INLINE vint operator*(vint a, vint b) { return vint(_mm256_mullo_epi32(a.v, b.v)); }

// Ordered comparisons are false for NaN, != is true, as in C.
VODIVO_LANE_INLINE vmask operator<(vfloat a, vfloat b) { return vmask(_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)); }
VODIVO_LANE_INLINE vmask operator<=(vfloat a, vfloat b) { return vmask(_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)); }
VODIVO_LANE_INLINE vmask operator>(vfloat a, vfloat b) { return vmask(_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)); }
VODIVO_LANE_INLINE vmask operator>=(vfloat a, vfloat b) { return vmask(_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)); }
VODIVO_LANE_INLINE vmask operator==(vfloat a, vfloat b) { return vmask(_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)); }
VODIVO_LANE_INLINE vmask operator!=(vfloat a, vfloat b) { return vmask(_mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ)); }

VODIVO_LANE_INLINE vmask operator&&(vmask a, vmask b) { return vmask(_mm256_and_ps(a.v, b.v)); }
VODIVO_LANE_INLINE vmask operator||(vmask a, vmask b) { return vmask(_mm256_or_ps(a.v, b.v)); }
VODIVO_LANE_INLINE vmask operator!(vmask a)
{
    return vmask(_mm256_xor_ps(a.v, _mm256_castsi256_ps(_mm256_set1_epi32(-1))));
}

VODIVO_LANE_INLINE vfloat laneSelect(vmask c, vfloat a, vfloat b) { return vfloat(_mm256_blendv_ps(b.v, a.v, c.v)); }
VODIVO_LANE_INLINE vint laneSelect(vmask c, vint a, vint b)
{
    return vint(_mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(b.v), _mm256_castsi256_ps(a.v), c.v)));
}
// Scalars pick as their own lane type.
VODIVO_LANE_INLINE vfloat laneSelect(vmask c, float a, float b) { return laneSelect(c, vfloat(a), vfloat(b)); }
VODIVO_LANE_INLINE vint laneSelect(vmask c, int a, int b) { return laneSelect(c, vint(a), vint(b)); }
VODIVO_LANE_INLINE bool lanesAll(vmask c) { return _mm256_movemask_ps(c.v) == 0xff; }
VODIVO_LANE_INLINE bool lanesAny(vmask c) { return _mm256_movemask_ps(c.v) != 0; }
VODIVO_LANE_INLINE bool lanesAll(bool c) { return c; }
VODIVO_LANE_INLINE bool lanesAny(bool c) { return c; }

// ---- conversions: truncation as the scalar cast, exact int to float

VODIVO_LANE_INLINE vint laneF2I(vfloat x) { return vint(_mm256_cvttps_epi32(x.v)); }
VODIVO_LANE_INLINE int laneF2I(float x) { return static_cast<int>(x); }
VODIVO_LANE_INLINE vfloat laneI2F(vint x) { return vfloat(_mm256_cvtepi32_ps(x.v)); }
VODIVO_LANE_INLINE float laneI2F(int x) { return static_cast<float>(x); }

// ---- exact operations

VODIVO_LANE_INLINE vfloat laneSqrt(vfloat x) { return vfloat(_mm256_sqrt_ps(x.v)); }
VODIVO_LANE_INLINE vfloat laneFloor(vfloat x) { return vfloat(_mm256_floor_ps(x.v)); }
VODIVO_LANE_INLINE vfloat laneFabs(vfloat x) { return vfloat(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x.v)); }

// fmax and fmin with the scalar build's answers: a NaN operand yields the
// other one. Of equal operands the scalar build returns the first and these
// the second, which differs only in the sign of a zero. The NaN test of the
// second operand is written with GCC's generic vector operations, which the
// compiler folds away when that operand is a constant, as it nearly always is.
typedef float VodivoV8sf __attribute__((vector_size(32)));
typedef int VodivoV8si __attribute__((vector_size(32)));

VODIVO_LANE_INLINE vfloat laneFmax(vfloat a, vfloat b)
{
    const VodivoV8sf bv = b.v;
    const VodivoV8sf r = _mm256_max_ps(a.v, b.v);
    const VodivoV8sf av = a.v;
    return vfloat(static_cast<__m256>(bv != bv ? av : r));
}

VODIVO_LANE_INLINE vfloat laneFmin(vfloat a, vfloat b)
{
    const VodivoV8sf bv = b.v;
    const VodivoV8sf r = _mm256_min_ps(a.v, b.v);
    const VodivoV8sf av = a.v;
    return vfloat(static_cast<__m256>(bv != bv ? av : r));
}

// ---- exp, single precision

// e^x = 2^n e^r with n = round(x / ln 2) and |r| <= ln 2 / 2, r by Cody and
// Waite's two-part ln 2; the polynomial is the classic single-precision one
// (relative error below one unit in the last place). 2^n is applied in two
// steps so that results down to the smallest subnormal and up to overflow
// come out right.
//
// The edges need no tests of their own: x is clamped to [-104, 89], whose
// ends already give 0 (below half the smallest subnormal) and infinity (past
// the largest float), and max and min pass a NaN in their second operand
// through, so a NaN x stays NaN all the way. Checked against the version with
// the tests for every float.
VODIVO_LANE_INLINE vfloat laneExp(vfloat xv)
{
    const __m256 x = xv.v;
    const __m256 xc = _mm256_min_ps(_mm256_set1_ps(89.0f), _mm256_max_ps(_mm256_set1_ps(-104.0f), x));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(xc, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), xc);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i ni = _mm256_cvtps_epi32(n);
    const __m256i n1 = _mm256_srai_epi32(ni, 1);
    const __m256i n2 = _mm256_sub_epi32(ni, n1);
    const __m256i bias = _mm256_set1_epi32(127);
    const __m256 s1 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n1, bias), 23));
    const __m256 s2 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n2, bias), 23));
    return vfloat(_mm256_mul_ps(_mm256_mul_ps(p, s1), s2));
}

// ---- pow, single precision

// log2 of floats > 0 as e + l: x = m 2^e with m in [sqrt(1/2), sqrt(2)) and
// l = log2 m (|l| <= 1/2), ln m from the classic single-precision polynomial
// in f = m - 1. Subnormals are taken as if normal (an error far below
// anything the model can show).
VODIVO_LANE_INLINE void laneLog2(__m256 x, __m256& eOut, __m256& lOut)
{
    const __m256i xi = _mm256_castps_si256(x);
    __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(xi, 23), _mm256_set1_epi32(0xff)),
                                                   _mm256_set1_epi32(127)));
    __m256 m = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(xi, _mm256_set1_epi32(0x007fffff)),
                                                   _mm256_set1_epi32(0x3f800000)));
    const __m256 big = _mm256_cmp_ps(m, _mm256_set1_ps(1.41421356f), _CMP_GT_OQ);
    m = _mm256_blendv_ps(m, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), big);
    e = _mm256_add_ps(e, _mm256_and_ps(big, _mm256_set1_ps(1.0f)));
    const __m256 f = _mm256_sub_ps(m, _mm256_set1_ps(1.0f));
    const __m256 z = _mm256_mul_ps(f, f);
    __m256 p = _mm256_set1_ps(7.0376836292e-2f);
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-1.1514610310e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.1676998740e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-1.2420140846e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.4249322787e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-1.6668057665e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(2.0000714765e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-2.4999993993e-1f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(3.3333331174e-1f));
    // ln m = f - z / 2 + f z p; log2 x = e + ln m / ln 2, the small terms first.
    const __m256 tail = _mm256_fmsub_ps(_mm256_mul_ps(f, z), p, _mm256_mul_ps(z, _mm256_set1_ps(0.5f)));
    const __m256 lnm = _mm256_add_ps(f, tail);
    eOut = e;
    lOut = _mm256_mul_ps(lnm, _mm256_set1_ps(1.44269504088896341f));
}

// ln x, as 2^e m with log2 m from laneLog2: within a few units in the last
// place of the C library's for normal x. 0 gives -infinity, a negative x or
// NaN gives NaN, infinity itself, as logf does (subnormals are taken as if
// normal, as in laneLog2).
VODIVO_LANE_INLINE vfloat laneLog(vfloat xv)
{
    __m256 e, l;
    laneLog2(xv.v, e, l);
    const VodivoV8sf r = _mm256_mul_ps(_mm256_add_ps(e, l), _mm256_set1_ps(0.693147180559945f));
    const VodivoV8sf x = xv.v;
    const VodivoV8sf zero = {};
    const VodivoV8sf inf = zero + __builtin_inff();
    const VodivoV8sf nan = zero + __builtin_nanf("");
    VodivoV8sf out = x == zero ? -inf : r;
    out = x == inf ? inf : out;
    out = ((x != x) | (x < zero)) ? nan : out;
    return vfloat(static_cast<__m256>(out));
}

// 2^(n + r) for whole n in [-150, 128] and |r| a little over 1/2: 2^r by the
// classic polynomial, 2^n in two steps so that subnormal results and overflow
// come out right.
VODIVO_LANE_INLINE __m256 laneExp2(__m256 n, __m256 r)
{
    __m256 p = _mm256_set1_ps(1.535336188319500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.339887440266574e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(9.618437357674640e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.550332471162809e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(2.402264791363012e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(6.931472028550421e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    const __m256i ni = _mm256_cvtps_epi32(n);
    const __m256i n1 = _mm256_srai_epi32(ni, 1);
    const __m256i n2 = _mm256_sub_epi32(ni, n1);
    const __m256i bias = _mm256_set1_epi32(127);
    const __m256 s1 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n1, bias), 23));
    const __m256 s2 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n2, bias), 23));
    return _mm256_mul_ps(_mm256_mul_ps(p, s1), s2);
}

// x^y for floats x >= 0 (the model raises nothing else; a negative x gives
// NaN), as 2^(y log2 x): within a few units in the last place. 0^y is 0 for
// y > 0 and infinity for y < 0, infinity^y the reverse; x^0 is 1.
VODIVO_LANE_INLINE vfloat lanePow(vfloat xv, vfloat yv)
{
    const __m256 x = xv.v;
    const __m256 y = yv.v;
    // y log2 x = y e + y l, split into a whole n and a remainder without
    // rounding y e: the remainder keeps the bits a single product would lose.
    __m256 e, l;
    laneLog2(x, e, l);
    const __m256 yl = _mm256_mul_ps(y, l);
    __m256 n = _mm256_round_ps(_mm256_fmadd_ps(y, e, yl), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    n = _mm256_min_ps(_mm256_max_ps(n, _mm256_set1_ps(-150.0f)), _mm256_set1_ps(128.0f));
    const __m256 rem = _mm256_add_ps(_mm256_fmsub_ps(y, e, n), yl);
    const VodivoV8sf r0 = laneExp2(n, _mm256_min_ps(_mm256_max_ps(rem, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(1.0f)));
    // The edges, in GCC's generic vector operations so that tests of a
    // constant y fold away: 0^y and infinity^y are the limits by the sign of
    // y, NaN or a negative x gives NaN, x^0 is 1.
    const VodivoV8sf xv8 = x;
    const VodivoV8sf yv8 = y;
    const VodivoV8sf zero = {};
    const VodivoV8sf inf = zero + __builtin_inff();
    const VodivoV8sf one = zero + 1.0f;
    const VodivoV8sf nan = zero + __builtin_nanf("");
    const VodivoV8si yPos = yv8 > zero;
    VodivoV8sf r = xv8 == zero ? (yPos ? zero : inf) : r0;
    r = xv8 == inf ? (yPos ? inf : zero) : r;
    r = ((xv8 != xv8) | (xv8 < zero) | (yv8 != yv8)) ? nan : r;
    return vfloat(static_cast<__m256>(yv8 == zero ? one : r));
}

// ---- sin and cos, double precision inside

// Both of x: x = n pi/2 + r with |r| <= pi/4 in double precision, then the
// Taylor series of sin and cos of r, picked and signed by n mod 4. Exact to
// the rounding for |x| up to about 1e5 (the model turns by angles below
// 2 pi); NaN and infinity give NaN. No branch and no call, so a sin and a cos
// of the same angle share one evaluation once inlined.
VODIVO_LANE_INLINE void laneSinCosHalf(__m128 xf, __m128& sinOut, __m128& cosOut)
{
    const __m256d x = _mm256_cvtps_pd(xf);
    const __m256d n = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(0.6366197723675814)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256d r = _mm256_fnmadd_pd(n, _mm256_set1_pd(1.5707963267948966), x);
    r = _mm256_fnmadd_pd(n, _mm256_set1_pd(6.123233995736766e-17), r);
    const __m256d z = _mm256_mul_pd(r, r);
    __m256d s = _mm256_set1_pd(1.0 / 6227020800.0);
    s = _mm256_fmadd_pd(s, z, _mm256_set1_pd(-1.0 / 39916800.0));
    s = _mm256_fmadd_pd(s, z, _mm256_set1_pd(1.0 / 362880.0));
    s = _mm256_fmadd_pd(s, z, _mm256_set1_pd(-1.0 / 5040.0));
    s = _mm256_fmadd_pd(s, z, _mm256_set1_pd(1.0 / 120.0));
    s = _mm256_fmadd_pd(s, z, _mm256_set1_pd(-1.0 / 6.0));
    s = _mm256_fmadd_pd(_mm256_mul_pd(s, z), r, r);
    __m256d c = _mm256_set1_pd(1.0 / 87178291200.0);
    c = _mm256_fmadd_pd(c, z, _mm256_set1_pd(-1.0 / 479001600.0));
    c = _mm256_fmadd_pd(c, z, _mm256_set1_pd(1.0 / 3628800.0));
    c = _mm256_fmadd_pd(c, z, _mm256_set1_pd(-1.0 / 40320.0));
    c = _mm256_fmadd_pd(c, z, _mm256_set1_pd(1.0 / 720.0));
    c = _mm256_fmadd_pd(c, z, _mm256_set1_pd(-1.0 / 24.0));
    c = _mm256_fmadd_pd(c, z, _mm256_set1_pd(0.5));
    c = _mm256_fnmadd_pd(c, z, _mm256_set1_pd(1.0));
    // Quadrant q = n mod 4, from the whole double n.
    const __m256d q = _mm256_sub_pd(n, _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(n, _mm256_set1_pd(0.25))),
                                                     _mm256_set1_pd(4.0)));
    const __m256d odd = _mm256_cmp_pd(_mm256_sub_pd(q, _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(q, _mm256_set1_pd(0.5))),
                                                                     _mm256_set1_pd(2.0))),
                                      _mm256_set1_pd(0.5), _CMP_GT_OQ);
    const __m256d sinNeg = _mm256_cmp_pd(q, _mm256_set1_pd(1.5), _CMP_GT_OQ);             // q = 2, 3
    const __m256d q12 = _mm256_and_pd(_mm256_cmp_pd(q, _mm256_set1_pd(0.5), _CMP_GT_OQ),
                                      _mm256_cmp_pd(q, _mm256_set1_pd(2.5), _CMP_LT_OQ)); // q = 1, 2
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d sv = _mm256_blendv_pd(s, c, odd);
    __m256d cv = _mm256_blendv_pd(c, s, odd);
    sv = _mm256_xor_pd(sv, _mm256_and_pd(sinNeg, sign));
    cv = _mm256_xor_pd(cv, _mm256_and_pd(q12, sign));
    sinOut = _mm256_cvtpd_ps(sv);
    cosOut = _mm256_cvtpd_ps(cv);
}

VODIVO_LANE_INLINE void laneSinCos(vfloat x, vfloat& s, vfloat& c)
{
    __m128 s0, c0, s1, c1;
    laneSinCosHalf(_mm256_castps256_ps128(x.v), s0, c0);
    laneSinCosHalf(_mm256_extractf128_ps(x.v, 1), s1, c1);
    s = vfloat(_mm256_insertf128_ps(_mm256_castps128_ps256(s0), s1, 1));
    c = vfloat(_mm256_insertf128_ps(_mm256_castps128_ps256(c0), c1, 1));
}

VODIVO_LANE_INLINE vfloat laneSin(vfloat x)
{
    vfloat s, c;
    laneSinCos(x, s, c);
    return s;
}

VODIVO_LANE_INLINE vfloat laneCos(vfloat x)
{
    vfloat s, c;
    laneSinCos(x, s, c);
    return c;
}

// ---- colours

struct float3 {
    vfloat x, y, z;
};

VODIVO_LANE_INLINE float3 laneMakeFloat3(vfloat a, vfloat b, vfloat c) { return float3{a, b, c}; }

// ---- source and table reads
//
// Eight scalar loads gathered into a register: on the processors measured
// (AMD Zen 3) this is about twice as fast as vgatherdps, which is microcoded.

VODIVO_LANE_INLINE __m128 laneLoad4(const float* base, const unsigned* q)
{
    const __m128 a = _mm_insert_ps(_mm_load_ss(base + q[0]), _mm_load_ss(base + q[1]), 0x10);
    const __m128 b = _mm_insert_ps(a, _mm_load_ss(base + q[2]), 0x20);
    return _mm_insert_ps(b, _mm_load_ss(base + q[3]), 0x30);
}

// Indices are never negative (reads are clamped into the image): unsigned,
// they address memory without a sign extension each.
VODIVO_LANE_INLINE vfloat laneGather(const float* base, vint idx)
{
    alignas(32) unsigned q[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), idx.v);
    return vfloat(_mm256_insertf128_ps(_mm256_castps128_ps256(laneLoad4(base, q)), laneLoad4(base, q + 4), 1));
}

// Asks for the cache lines of the pixels whose R is at base[idx], before
// they are read.
VODIVO_LANE_INLINE void lanePrefetch(const float* base, vint idx)
{
    alignas(32) unsigned q[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), idx.v);
    for (int i = 0; i < kLanes; ++i)
        _mm_prefetch(reinterpret_cast<const char*>(base + q[i]), _MM_HINT_T0);
}

// Four neighbouring floats from base + q[l] + off for each lane: one
// sixteen-byte load each, transposed into four lane vectors.
VODIVO_LANE_INLINE void laneLoad4(const float* base, const unsigned* q, int off, vfloat* out)
{
    const float* p = base + off;
    const __m256 r0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[0])), _mm_loadu_ps(p + q[4]), 1);
    const __m256 r1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[1])), _mm_loadu_ps(p + q[5]), 1);
    const __m256 r2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[2])), _mm_loadu_ps(p + q[6]), 1);
    const __m256 r3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[3])), _mm_loadu_ps(p + q[7]), 1);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    out[0] = vfloat(_mm256_shuffle_ps(t0, t2, 0x44));
    out[1] = vfloat(_mm256_shuffle_ps(t0, t2, 0xEE));
    out[2] = vfloat(_mm256_shuffle_ps(t1, t3, 0x44));
    out[3] = vfloat(_mm256_shuffle_ps(t1, t3, 0xEE));
}

// Two neighbouring level texels of n floats (1, 3, 4 or 9) per lane, the
// first at base[idx]: the floats of both in sixteen-byte loads (the level's
// row padding keeps them inside the row). T is the core's TexelPair.
template <typename T>
VODIVO_LANE_INLINE T laneTexelPair(const float* base, vint idx, int n)
{
    alignas(32) unsigned q[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), idx.v);
    vfloat v[20];
    const int groups = n > 4 ? 5 : n > 1 ? 2 : 1;
    for (int g = 0; g < groups; ++g)
        laneLoad4(base, q, g * 4, v + g * 4);
    // Field by field, not T p{}: a memset of the whole pair (576 bytes on
    // AVX2) cost more than the loads; the zeros the caller never reads go.
    const vfloat z(0.0f);
    const float3 z3{z, z, z};
    T p;
    if (n == 1) {
        p.a.a = float3{v[0], z, z};
        p.b.a = float3{v[1], z, z};
        p.a.b = p.a.c = p.b.b = p.b.c = z3;
    } else if (n == 3) {
        p.a.a = float3{v[0], v[1], v[2]};
        p.b.a = float3{v[3], v[4], v[5]};
        p.a.b = p.a.c = p.b.b = p.b.c = z3;
    } else if (n == 4) {
        p.a.a = float3{v[0], v[1], v[2]};
        p.a.b = float3{v[3], z, z};
        p.b.a = float3{v[4], v[5], v[6]};
        p.b.b = float3{v[7], z, z};
        p.a.c = p.b.c = z3;
    } else {
        p.a.a = float3{v[0], v[1], v[2]};
        p.a.b = float3{v[3], v[4], v[5]};
        p.a.c = float3{v[6], v[7], v[8]};
        p.b.a = float3{v[9], v[10], v[11]};
        p.b.b = float3{v[12], v[13], v[14]};
        p.b.c = float3{v[15], v[16], v[17]};
    }
    return p;
}

// Four neighbouring level texels of n floats (1 or 3) per lane, the first at
// base[idx]. T is the core's TexelQuad.
template <typename T>
VODIVO_LANE_INLINE T laneTexelQuad(const float* base, vint idx, int n)
{
    alignas(32) unsigned q[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), idx.v);
    vfloat v[12];
    T t;
    if (n == 1) {
        const vfloat z(0.0f);
        laneLoad4(base, q, 0, v);
        t.t0 = float3{v[0], z, z};
        t.t1 = float3{v[1], z, z};
        t.t2 = float3{v[2], z, z};
        t.t3 = float3{v[3], z, z};
        return t;
    }
    laneLoad4(base, q, 0, v);
    laneLoad4(base, q, 4, v + 4);
    laneLoad4(base, q, 8, v + 8);
    t.t0 = float3{v[0], v[1], v[2]};
    t.t1 = float3{v[3], v[4], v[5]};
    t.t2 = float3{v[6], v[7], v[8]};
    t.t3 = float3{v[9], v[10], v[11]};
    return t;
}

// R, G and B of the pixels whose R is at base[idx]: sixteen bytes per pixel
// loaded at once and transposed. A pixel whose R is among the last three
// floats of the buffer (floats = its length) would be read past the end, so
// such a group is read channel by channel instead.
// Such a group is rare (the last pixel of the buffer): out of line, so that
// the common path keeps its own index arithmetic.
__attribute__((noinline, cold)) static float3 laneGatherRGBEdge(const float* base, vint idx)
{
    return float3{laneGather(base, idx), laneGather(base + 1, idx), laneGather(base + 2, idx)};
}

VODIVO_LANE_INLINE float3 laneGatherRGB(const float* base, vint idx, int floats)
{
    if (__builtin_expect(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(idx.v, _mm256_set1_epi32(floats - 4)))) != 0, 0))
        return laneGatherRGBEdge(base, idx);
    alignas(32) unsigned q[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), idx.v);
    const __m256 r0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[0])), _mm_loadu_ps(base + q[4]), 1);
    const __m256 r1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[1])), _mm_loadu_ps(base + q[5]), 1);
    const __m256 r2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[2])), _mm_loadu_ps(base + q[6]), 1);
    const __m256 r3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[3])), _mm_loadu_ps(base + q[7]), 1);
    const __m256 rg01 = _mm256_unpacklo_ps(r0, r1);
    const __m256 b01 = _mm256_unpackhi_ps(r0, r1);
    const __m256 rg23 = _mm256_unpacklo_ps(r2, r3);
    const __m256 b23 = _mm256_unpackhi_ps(r2, r3);
    return float3{vfloat(_mm256_shuffle_ps(rg01, rg23, 0x44)), vfloat(_mm256_shuffle_ps(rg01, rg23, 0xEE)),
                  vfloat(_mm256_shuffle_ps(b01, b23, 0x44))};
}

// A level's row through a filter of two parities (the core's lvFilterRow)
// for lanes that are neighbouring texels of it: each tap's eight texels are
// one run of floats, summed as they lie (channels interleaved) with the
// tap's weight of each float's texel parity, and sorted by channel once at
// the end. A tap whose run leaves the row takes the edge values there, lane
// by lane. Every float gets the core's products and sums in its order.
VODIVO_LANE_INLINE float3 laneFilterRow(const float* base, int kOff, int kPitch, int taps, vint row, vint i, int E,
                                        int w, int n, float3 edgeL, float3 edgeR)
{
    const float* p = base + static_cast<unsigned>(_mm256_cvtsi256_si32(row.v));
    const int i0 = _mm256_cvtsi256_si32(i.v);
    const float* k0 = base + kOff;
    const float* k1 = k0 + kPitch;
    if ((i0 & 1) != 0) {
        const float* t = k0;
        k0 = k1;
        k1 = t;
    }
    const int c = n == 3 ? 3 : 1;
    float eL[3], eR[3];
    eL[0] = _mm256_cvtss_f32(edgeL.x.v);
    eL[1] = _mm256_cvtss_f32(edgeL.y.v);
    eL[2] = _mm256_cvtss_f32(edgeL.z.v);
    eR[0] = _mm256_cvtss_f32(edgeR.x.v);
    eR[1] = _mm256_cvtss_f32(edgeR.y.v);
    eR[2] = _mm256_cvtss_f32(edgeR.z.v);
    // Floats 0 .. 23 (three a texel) are texels 0,0,0,1,1,1,2,2 | 2,3,3,3,4,4,4,5 | 5,5,6,6,6,7,7,7;
    // one a texel, 0 .. 7. Tap e goes to partial sum e mod 4 (one float) or
    // e mod 2 (three), as in the core.
    alignas(32) float run[24];
    auto tap = [&](int e, __m256& s0, __m256& s1, __m256& s2) __attribute__((always_inline)) {
        // A tap of weight 0 adds +0 to a sum that started at +0: nothing.
        if (k0[e] == 0.0f && k1[e] == 0.0f)
            return;
        const __m256 h0 = _mm256_broadcast_ss(k0 + e);
        const __m256 h1 = _mm256_broadcast_ss(k1 + e);
        const int lo = i0 + e - E;
        // A run that leaves the row is gathered texel by texel (no pointer to before the row is made).
        const float* q = run;
        if (lo < 0 || lo + 7 > w - 1) {
            for (int l = 0; l < 8; ++l)
                for (int ch = 0; ch < c; ++ch)
                    run[l * c + ch] = lo + l < 0 ? eL[ch] : lo + l > w - 1 ? eR[ch] : p[(lo + l) * c + ch];
        } else {
            q = p + lo * c;
        }
        if (c == 1) {
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(q), _mm256_blend_ps(h0, h1, 0xAA)));
            return;
        }
        s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(q), _mm256_blend_ps(h0, h1, 0x38)));
        s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_loadu_ps(q + 8), _mm256_blend_ps(h0, h1, 0x8E)));
        s2 = _mm256_add_ps(s2, _mm256_mul_ps(_mm256_loadu_ps(q + 16), _mm256_blend_ps(h0, h1, 0xE3)));
    };
    __m256 b0 = _mm256_setzero_ps(), b1 = b0, b2 = b0, b3 = b0, b4 = b0, b5 = b0, unused = b0;
    if (c == 1) {
        int e = 0;
        for (; e + 3 < taps; e += 4) {
            tap(e, b0, unused, unused);
            tap(e + 1, b1, unused, unused);
            tap(e + 2, b2, unused, unused);
            tap(e + 3, b3, unused, unused);
        }
        if (e < taps)
            tap(e, b0, unused, unused);
        if (e + 1 < taps)
            tap(e + 1, b1, unused, unused);
        if (e + 2 < taps)
            tap(e + 2, b2, unused, unused);
        const vfloat z(0.0f);
        return float3{vfloat(_mm256_add_ps(_mm256_add_ps(b0, b1), _mm256_add_ps(b2, b3))), z, z};
    }
    int e = 0;
    for (; e + 1 < taps; e += 2) {
        tap(e, b0, b1, b2);
        tap(e + 1, b3, b4, b5);
    }
    if (e < taps)
        tap(e, b0, b1, b2);
    const __m256 a0 = _mm256_add_ps(b0, b3);
    const __m256 a1 = _mm256_add_ps(b1, b4);
    const __m256 a2 = _mm256_add_ps(b2, b5);
    const __m256 x = _mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x92), a2, 0x24);
    const __m256 y = _mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x24), a2, 0x49);
    const __m256 z = _mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x49), a2, 0x92);
    return float3{vfloat(_mm256_permutevar8x32_ps(x, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5))),
                  vfloat(_mm256_permutevar8x32_ps(y, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6))),
                  vfloat(_mm256_permutevar8x32_ps(z, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7)))};
}

// ---- what the row functions need (vodivo_cpu_rows.h)

// 0, 1, ... kLanes - 1.
VODIVO_LANE_INLINE vint laneIota() { return vint(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }
// To kLanes floats aligned to 32 bytes.
VODIVO_LANE_INLINE void laneStore(float* p, vfloat a) { _mm256_store_ps(p, a.v); }
VODIVO_LANE_INLINE vfloat laneLoadU(const float* p) { return vfloat(_mm256_loadu_ps(p)); }
VODIVO_LANE_INLINE void laneStoreU(float* p, vfloat a) { _mm256_storeu_ps(p, a.v); }
