// SPDX-License-Identifier: Apache-2.0
// The primitive operations of the 16-lane build (vodivo_lanes_x16.h) on
// AVX-512F: one instruction each, masks in mask registers.
//
// vodivo_x16_avx2pair.h implements the same names over pairs of AVX2
// registers, so that the 16-lane logic runs, and is checked bit for bit, on
// processors without AVX-512. Any primitive added here must be added there
// with the same answers in every lane, NaN, infinity and signed zero included.
//
// Included by vodivo_cpu_avx512.cpp only, inside its own namespace, after
// <immintrin.h>; compiled with -mavx512f -mavx2 -mfma -ffp-contract=off.

// Sixteen floats or ints, eight doubles: GCC's generic vectors, the same types
// as __m512, __m512i and __m512d up to element type, so the lane header may
// also use the generic operators (whose tests of constants fold away). A mask
// holds bit l for lane l.
typedef float x16f __attribute__((vector_size(64)));
typedef int x16i __attribute__((vector_size(64)));
typedef double x8d __attribute__((vector_size(64)));
typedef unsigned short x16m;
typedef unsigned char x8m;

#define VODIVO_X16 static inline __attribute__((always_inline))

// ---- floats

VODIVO_X16 x16f x16Set1(float s) { return _mm512_set1_ps(s); }
VODIVO_X16 x16f x16Add(x16f a, x16f b) { return _mm512_add_ps(a, b); }
VODIVO_X16 x16f x16Sub(x16f a, x16f b) { return _mm512_sub_ps(a, b); }
VODIVO_X16 x16f x16Mul(x16f a, x16f b) { return _mm512_mul_ps(a, b); }
VODIVO_X16 x16f x16Div(x16f a, x16f b) { return _mm512_div_ps(a, b); }
// a b + c, -(a b) + c and a b - c, each rounded once.
VODIVO_X16 x16f x16FMAdd(x16f a, x16f b, x16f c) { return _mm512_fmadd_ps(a, b, c); }
VODIVO_X16 x16f x16FNMAdd(x16f a, x16f b, x16f c) { return _mm512_fnmadd_ps(a, b, c); }
VODIVO_X16 x16f x16FMSub(x16f a, x16f b, x16f c) { return _mm512_fmsub_ps(a, b, c); }
VODIVO_X16 x16f x16Sqrt(x16f a) { return _mm512_sqrt_ps(a); }
VODIVO_X16 x16f x16Floor(x16f a) { return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
// To the nearest whole number, ties to even.
VODIVO_X16 x16f x16Round(x16f a) { return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
// The instructions' min and max: b where either is NaN or both are zeros.
VODIVO_X16 x16f x16Min(x16f a, x16f b) { return _mm512_min_ps(a, b); }
VODIVO_X16 x16f x16Max(x16f a, x16f b) { return _mm512_max_ps(a, b); }

// Bitwise, on the floats' bits (AVX-512F has these for integers only).
VODIVO_X16 x16i x16Bits(x16f a) { return (x16i)_mm512_castps_si512(a); }
VODIVO_X16 x16f x16FromBits(x16i a) { return _mm512_castsi512_ps((__m512i)a); }

// ---- comparisons into masks: ordered ones false for NaN, Neq true

VODIVO_X16 x16m x16Lt(x16f a, x16f b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
VODIVO_X16 x16m x16Le(x16f a, x16f b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
VODIVO_X16 x16m x16Gt(x16f a, x16f b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
VODIVO_X16 x16m x16Ge(x16f a, x16f b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
VODIVO_X16 x16m x16Eq(x16f a, x16f b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
VODIVO_X16 x16m x16Neq(x16f a, x16f b) { return _mm512_cmp_ps_mask(a, b, _CMP_NEQ_UQ); }
// m ? a : b lane by lane.
VODIVO_X16 x16f x16Select(x16m m, x16f a, x16f b) { return _mm512_mask_blend_ps(m, b, a); }

// ---- ints

VODIVO_X16 x16i x16Set1I(int s) { return (x16i)_mm512_set1_epi32(s); }
VODIVO_X16 x16i x16Iota() { return (x16i)_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
VODIVO_X16 x16i x16AddI(x16i a, x16i b) { return (x16i)_mm512_add_epi32((__m512i)a, (__m512i)b); }
VODIVO_X16 x16i x16SubI(x16i a, x16i b) { return (x16i)_mm512_sub_epi32((__m512i)a, (__m512i)b); }
VODIVO_X16 x16i x16MulI(x16i a, x16i b) { return (x16i)_mm512_mullo_epi32((__m512i)a, (__m512i)b); }
VODIVO_X16 x16i x16AndI(x16i a, x16i b) { return (x16i)_mm512_and_si512((__m512i)a, (__m512i)b); }
VODIVO_X16 x16i x16OrI(x16i a, x16i b) { return (x16i)_mm512_or_si512((__m512i)a, (__m512i)b); }
VODIVO_X16 x16i x16XorI(x16i a, x16i b) { return (x16i)_mm512_xor_si512((__m512i)a, (__m512i)b); }
// ~a & b
VODIVO_X16 x16i x16AndNotI(x16i a, x16i b) { return (x16i)_mm512_andnot_si512((__m512i)a, (__m512i)b); }
VODIVO_X16 x16i x16ShlI(x16i a, unsigned n) { return (x16i)_mm512_slli_epi32((__m512i)a, n); }
VODIVO_X16 x16i x16ShrI(x16i a, unsigned n) { return (x16i)_mm512_srli_epi32((__m512i)a, n); }
VODIVO_X16 x16i x16SarI(x16i a, unsigned n) { return (x16i)_mm512_srai_epi32((__m512i)a, n); }
VODIVO_X16 x16i x16MinI(x16i a, x16i b) { return (x16i)_mm512_min_epi32((__m512i)a, (__m512i)b); }
VODIVO_X16 x16i x16MaxI(x16i a, x16i b) { return (x16i)_mm512_max_epi32((__m512i)a, (__m512i)b); }
VODIVO_X16 x16m x16GtI(x16i a, x16i b) { return _mm512_cmpgt_epi32_mask((__m512i)a, (__m512i)b); }
VODIVO_X16 x16i x16SelectI(x16m m, x16i a, x16i b) { return (x16i)_mm512_mask_blend_epi32(m, (__m512i)b, (__m512i)a); }

// ---- conversions: truncating, to nearest (ties to even), exact

VODIVO_X16 x16i x16F2ITrunc(x16f a) { return (x16i)_mm512_cvttps_epi32(a); }
VODIVO_X16 x16i x16F2INear(x16f a) { return (x16i)_mm512_cvtps_epi32(a); }
VODIVO_X16 x16f x16I2F(x16i a) { return _mm512_cvtepi32_ps((__m512i)a); }

// ---- eight doubles: lanes 0 to 7 (Lo) or 8 to 15 (Hi) of a float vector

VODIVO_X16 x8d x8dOfLo(x16f a) { return _mm512_cvtps_pd(_mm512_castps512_ps256(a)); }
VODIVO_X16 x8d x8dOfHi(x16f a)
{
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1)));
}
// The two halves rounded to floats and joined.
VODIVO_X16 x16f x16OfPd(x8d lo, x8d hi)
{
    const __m256 l = _mm512_cvtpd_ps(lo);
    const __m256 h = _mm512_cvtpd_ps(hi);
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(l)), _mm256_castps_pd(h), 1));
}
VODIVO_X16 x8d x8dSet1(double s) { return _mm512_set1_pd(s); }
VODIVO_X16 x8d x8dSub(x8d a, x8d b) { return _mm512_sub_pd(a, b); }
VODIVO_X16 x8d x8dMul(x8d a, x8d b) { return _mm512_mul_pd(a, b); }
VODIVO_X16 x8d x8dFMAdd(x8d a, x8d b, x8d c) { return _mm512_fmadd_pd(a, b, c); }
VODIVO_X16 x8d x8dFNMAdd(x8d a, x8d b, x8d c) { return _mm512_fnmadd_pd(a, b, c); }
VODIVO_X16 x8d x8dRound(x8d a) { return _mm512_roundscale_pd(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
VODIVO_X16 x8d x8dFloor(x8d a) { return _mm512_roundscale_pd(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
VODIVO_X16 x8m x8dGt(x8d a, x8d b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
VODIVO_X16 x8m x8dLt(x8d a, x8d b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
VODIVO_X16 x8d x8dSelect(x8m m, x8d a, x8d b) { return _mm512_mask_blend_pd(m, b, a); }
// a with its sign flipped where m holds.
VODIVO_X16 x8d x8dNegWhere(x8m m, x8d a)
{
    const __m512i bits = _mm512_castpd_si512(a);
    return _mm512_castsi512_pd(_mm512_mask_xor_epi64(bits, m, bits, _mm512_set1_epi64(static_cast<long long>(1ull << 63))));
}

// ---- memory

// 64-byte aligned store; unaligned load and store.
VODIVO_X16 void x16Store(float* p, x16f a) { _mm512_store_ps(p, a); }
VODIVO_X16 x16f x16LoadU(const float* p) { return _mm512_loadu_ps(p); }
VODIVO_X16 void x16StoreU(float* p, x16f a) { _mm512_storeu_ps(p, a); }
VODIVO_X16 void x16StoreI(unsigned* p, x16i a) { _mm512_store_si512(reinterpret_cast<__m512i*>(p), (__m512i)a); }

// base[q[l]] for each lane: sixteen scalar loads. The hardware gather
// (vgatherdps) is one instruction but is slow on many of the processors that
// have it (microcoded, or slowed by the microcode against Gather Data
// Sampling); the benchmark's floor measures both forms.
VODIVO_X16 __m128 x16Load4(const float* base, const unsigned* q)
{
    const __m128 a = _mm_insert_ps(_mm_load_ss(base + q[0]), _mm_load_ss(base + q[1]), 0x10);
    const __m128 b = _mm_insert_ps(a, _mm_load_ss(base + q[2]), 0x20);
    return _mm_insert_ps(b, _mm_load_ss(base + q[3]), 0x30);
}

VODIVO_X16 x16f x16Gather(const float* base, x16i idx)
{
    alignas(64) unsigned q[16];
    x16StoreI(q, idx);
    __m512 r = _mm512_castps128_ps512(x16Load4(base, q));
    r = _mm512_insertf32x4(r, x16Load4(base, q + 4), 1);
    r = _mm512_insertf32x4(r, x16Load4(base, q + 8), 2);
    return _mm512_insertf32x4(r, x16Load4(base, q + 12), 3);
}

// The same with the hardware gather, for the benchmark's comparison.
VODIVO_X16 x16f x16GatherHw(const float* base, x16i idx) { return _mm512_i32gather_ps((__m512i)idx, base, 4); }

VODIVO_X16 void x16Prefetch(const float* base, x16i idx)
{
    alignas(64) unsigned q[16];
    x16StoreI(q, idx);
    for (int i = 0; i < 16; ++i)
        _mm_prefetch(reinterpret_cast<const char*>(base + q[i]), _MM_HINT_T0);
}

// The four floats at p + q[l], for each lane, as four vectors (a: the first
// float of every lane, b the second...): sixteen bytes loaded per lane, four
// lanes to each 128-bit block, and transposed.
VODIVO_X16 void x16Load4x(const float* p, const unsigned* q, x16f& a, x16f& b, x16f& c, x16f& d)
{
    // rk holds lanes k, k + 4, k + 8, k + 12 in its four blocks.
    auto blocks = [&](int k) {
        __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(p + q[k]));
        v = _mm512_insertf32x4(v, _mm_loadu_ps(p + q[k + 4]), 1);
        v = _mm512_insertf32x4(v, _mm_loadu_ps(p + q[k + 8]), 2);
        return _mm512_insertf32x4(v, _mm_loadu_ps(p + q[k + 12]), 3);
    };
    const __m512 r0 = blocks(0);
    const __m512 r1 = blocks(1);
    const __m512 r2 = blocks(2);
    const __m512 r3 = blocks(3);
    const __m512 t0 = _mm512_unpacklo_ps(r0, r1);
    const __m512 t1 = _mm512_unpackhi_ps(r0, r1);
    const __m512 t2 = _mm512_unpacklo_ps(r2, r3);
    const __m512 t3 = _mm512_unpackhi_ps(r2, r3);
    a = _mm512_shuffle_ps(t0, t2, 0x44);
    b = _mm512_shuffle_ps(t0, t2, 0xEE);
    c = _mm512_shuffle_ps(t1, t3, 0x44);
    d = _mm512_shuffle_ps(t1, t3, 0xEE);
}

// The first three of the four floats at base + idx[l], for each lane. All
// four must be readable.
VODIVO_X16 void x16Gather3(const float* base, x16i idx, x16f& r, x16f& g, x16f& b)
{
    alignas(64) unsigned q[16];
    x16StoreI(q, idx);
    x16f unused;
    x16Load4x(base, q, r, g, b, unused);
}
