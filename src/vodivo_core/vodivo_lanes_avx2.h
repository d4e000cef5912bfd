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
// other one, and of equal operands the first.
VODIVO_LANE_INLINE vfloat laneFmax(vfloat a, vfloat b)
{
    const __m256 r = _mm256_max_ps(b.v, a.v);
    return vfloat(_mm256_blendv_ps(r, b.v, _mm256_cmp_ps(a.v, a.v, _CMP_UNORD_Q)));
}

VODIVO_LANE_INLINE vfloat laneFmin(vfloat a, vfloat b)
{
    const __m256 r = _mm256_min_ps(b.v, a.v);
    return vfloat(_mm256_blendv_ps(r, b.v, _mm256_cmp_ps(a.v, a.v, _CMP_UNORD_Q)));
}

// ---- exp, single precision

// e^x = 2^n e^r with n = round(x / ln 2) and |r| <= ln 2 / 2, r by Cody and
// Waite's two-part ln 2; the polynomial is the classic single-precision one
// (relative error below one unit in the last place). 2^n is applied in two
// steps so that results down to the smallest subnormal and up to overflow
// come out right.
VODIVO_LANE_INLINE vfloat laneExp(vfloat xv)
{
    const __m256 x = xv.v;
    const __m256 xc = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-104.0f)), _mm256_set1_ps(89.0f));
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
    __m256 y = _mm256_mul_ps(_mm256_mul_ps(p, s1), s2);
    // Past the clamps: infinity above, zero below; NaN stays NaN.
    y = _mm256_blendv_ps(y, _mm256_set1_ps(__builtin_inff()), _mm256_cmp_ps(x, _mm256_set1_ps(88.8f), _CMP_GT_OQ));
    y = _mm256_blendv_ps(y, _mm256_setzero_ps(), _mm256_cmp_ps(x, _mm256_set1_ps(-103.98f), _CMP_LT_OQ));
    return vfloat(_mm256_blendv_ps(y, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q)));
}

// ---- pow, double precision inside

// Exact conversion of a non-negative int64 below 2^52 to double.
VODIVO_LANE_INLINE __m256d laneU52ToDouble(__m256i v)
{
    const __m256d magic = _mm256_set1_pd(4503599627370496.0); // 2^52
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, _mm256_castpd_si256(magic))), magic);
}

// log2 of positive, finite doubles: x = m 2^e with m in [sqrt(1/2), sqrt(2)),
// ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172, eight terms of the
// series (relative error near 1e-14). Zero gives -1023, infinity 1024: large
// enough for pow's clamps to turn them into the right limits.
VODIVO_LANE_INLINE __m256d laneLog2d(__m256d x)
{
    const __m256i bits = _mm256_castpd_si256(x);
    const __m256i mantMask = _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL);
    const __m256i one = _mm256_set1_epi64x(0x3FF0000000000000LL);
    __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, mantMask), one));
    __m256d e = _mm256_sub_pd(laneU52ToDouble(_mm256_srli_epi64(bits, 52)), _mm256_set1_pd(1023.0));
    const __m256d big = _mm256_cmp_pd(m, _mm256_set1_pd(1.4142135623730951), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), big);
    e = _mm256_add_pd(e, _mm256_and_pd(big, _mm256_set1_pd(1.0)));
    const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, _mm256_set1_pd(1.0)), _mm256_add_pd(m, _mm256_set1_pd(1.0)));
    const __m256d z = _mm256_mul_pd(s, s);
    __m256d p = _mm256_set1_pd(1.0 / 15.0);
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 13.0));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 11.0));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 9.0));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 7.0));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 5.0));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 3.0));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0));
    // 2 s p / ln 2
    const __m256d lnm = _mm256_mul_pd(_mm256_mul_pd(s, p), _mm256_set1_pd(2.0 * 1.4426950408889634));
    return _mm256_add_pd(e, lnm);
}

// 2^t for t in [-1020, 1020]: n = round(t), 2^f = e^(f ln 2) by its series to
// the 12th power (relative error near 1e-15).
VODIVO_LANE_INLINE __m256d laneExp2d(__m256d t)
{
    const __m256d n = _mm256_round_pd(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d u = _mm256_mul_pd(_mm256_sub_pd(t, n), _mm256_set1_pd(0.6931471805599453));
    __m256d p = _mm256_set1_pd(1.0 / 479001600.0);
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(1.0 / 39916800.0));
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(1.0 / 3628800.0));
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(1.0 / 362880.0));
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(1.0 / 40320.0));
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(1.0 / 5040.0));
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(1.0 / 720.0));
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(1.0 / 120.0));
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(1.0 / 24.0));
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(1.0 / 6.0));
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(0.5));
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(1.0));
    p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(1.0));
    // n + 1023 into the exponent field: n is a whole double, |n| <= 1020.
    const __m256d shifted = _mm256_add_pd(n, _mm256_set1_pd(4503599627370496.0 + 1023.0));
    const __m256i scale = _mm256_slli_epi64(_mm256_castpd_si256(shifted), 52);
    return _mm256_mul_pd(p, _mm256_castsi256_pd(scale));
}

// x^y for floats x >= 0 (the model raises nothing else; a negative x gives
// NaN). 0^y is 0 for y > 0 and infinity for y < 0; x^0 is 1.
VODIVO_LANE_INLINE __m128 lanePowHalf(__m128 x, __m128 y)
{
    const __m256d xd = _mm256_cvtps_pd(x);
    const __m256d yd = _mm256_cvtps_pd(y);
    const __m256d absx = _mm256_andnot_pd(_mm256_set1_pd(-0.0), xd);
    __m256d t = _mm256_mul_pd(yd, laneLog2d(absx));
    t = _mm256_min_pd(_mm256_max_pd(t, _mm256_set1_pd(-1020.0)), _mm256_set1_pd(1020.0));
    return _mm256_cvtpd_ps(laneExp2d(t));
}

VODIVO_LANE_INLINE vfloat lanePow(vfloat x, vfloat y)
{
    const __m256 lo = _mm256_castps128_ps256(lanePowHalf(_mm256_castps256_ps128(x.v), _mm256_castps256_ps128(y.v)));
    __m256 r = _mm256_insertf128_ps(lo, lanePowHalf(_mm256_extractf128_ps(x.v, 1), _mm256_extractf128_ps(y.v, 1)), 1);
    const __m256 nanX = _mm256_or_ps(_mm256_cmp_ps(x.v, x.v, _CMP_UNORD_Q), _mm256_cmp_ps(x.v, _mm256_setzero_ps(), _CMP_LT_OQ));
    const __m256 nan = _mm256_or_ps(nanX, _mm256_cmp_ps(y.v, y.v, _CMP_UNORD_Q));
    r = _mm256_blendv_ps(r, _mm256_set1_ps(__builtin_nanf("")), nan);
    return vfloat(_mm256_blendv_ps(r, _mm256_set1_ps(1.0f), _mm256_cmp_ps(y.v, _mm256_setzero_ps(), _CMP_EQ_OQ)));
}

// ---- sin and cos, double precision inside

// Both of x (|x| up to about 1e5; the model turns by angles below 2 pi):
// x = n pi/2 + r with |r| <= pi/4 in double precision, then the Taylor series
// of sin and cos of r, picked and signed by n mod 4.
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
    // Beyond the reduction's range, and for NaN and infinity, the C library
    // answers lane by lane.
    const __m256 far = _mm256_cmp_ps(laneFabs(x).v, _mm256_set1_ps(65536.0f), _CMP_NLT_UQ);
    if (_mm256_movemask_ps(far) != 0) {
        alignas(32) float xs[kLanes], ss[kLanes], cs[kLanes];
        _mm256_store_ps(xs, x.v);
        _mm256_store_ps(ss, s.v);
        _mm256_store_ps(cs, c.v);
        for (int i = 0; i < kLanes; ++i) {
            if (!(__builtin_fabsf(xs[i]) < 65536.0f)) {
                ss[i] = ::sinf(xs[i]);
                cs[i] = ::cosf(xs[i]);
            }
        }
        s = vfloat(_mm256_load_ps(ss));
        c = vfloat(_mm256_load_ps(cs));
    }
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

// ---- source and table reads

VODIVO_LANE_INLINE vfloat laneGather(const float* base, vint idx) { return vfloat(_mm256_i32gather_ps(base, idx.v, 4)); }

// ---- colours

struct float3 {
    vfloat x, y, z;
};

VODIVO_LANE_INLINE float3 laneMakeFloat3(vfloat a, vfloat b, vfloat c) { return float3{a, b, c}; }
