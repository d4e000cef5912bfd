// SPDX-License-Identifier: Apache-2.0
// The primitive operations of the 16-lane build (vodivo_lanes_x16.h), each
// done on the two halves of its vectors with AVX2 and FMA: the same answers
// in every lane as vodivo_x16_avx512.h, on processors without AVX-512. The
// test-only object vodivo_cpu_x16emu.cpp runs the 16-lane logic with these,
// so that the logic is checked bit for bit wherever the tests run; it is
// never part of the plug-in.
//
// Masks are sixteen bits, as AVX-512's: a comparison's halves are packed
// with movemask, a select turns the bits back into lane masks.

typedef float x16f __attribute__((vector_size(64)));
// The integer lanes are signed, so x16GtI compares signed and x16SarI keeps the sign; laneGather
// and the other reads go through unsigned copies of them instead.
typedef int x16i __attribute__((vector_size(64)));
typedef double x8d __attribute__((vector_size(64)));
// Bit l stands for lane l. All sixteen bits are in use, so the complement in vmask's operator!,
// cut back to this width, is again a valid mask, and lanesAll can test against 0xffff.
typedef unsigned short x16m;
typedef unsigned char x8m;

#define VODIVO_X16 static inline __attribute__((always_inline))

// ---- halves

typedef float VodivoX8sf __attribute__((vector_size(32)));
typedef int VodivoX8si __attribute__((vector_size(32)));
typedef double VodivoX4df __attribute__((vector_size(32)));

// Lanes 0 to 7; x16Hi takes 8 to 15. x16Join must put them back in that order, or laneIota and
// every load and store would disagree about which pixel a lane holds.
VODIVO_X16 __m256 x16Lo(x16f a) { return __builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7); }
VODIVO_X16 __m256 x16Hi(x16f a) { return __builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15); }
VODIVO_X16 x16f x16Join(__m256 lo, __m256 hi)
{
    // Shuffle indices count through both operands: 0 to 7 pick from l, 8 to 15 from h.
    const VodivoX8sf l = lo, h = hi;
    return __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
VODIVO_X16 __m256i x16LoI(x16i a) { return (__m256i)__builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7); }
VODIVO_X16 __m256i x16HiI(x16i a) { return (__m256i)__builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15); }
VODIVO_X16 x16i x16JoinI(__m256i lo, __m256i hi)
{
    // __m256i is a vector of 64-bit elements, so the halves are cast to eight ints first; without
    // that the shuffle indices would count pairs of lanes.
    const VodivoX8si l = (VodivoX8si)lo, h = (VodivoX8si)hi;
    return __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
VODIVO_X16 __m256d x8dLo(x8d a) { return __builtin_shufflevector(a, a, 0, 1, 2, 3); }
VODIVO_X16 __m256d x8dHi(x8d a) { return __builtin_shufflevector(a, a, 4, 5, 6, 7); }
VODIVO_X16 x8d x8dJoin(__m256d lo, __m256d hi)
{
    const VodivoX4df l = lo, h = hi;
    return __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Lane masks of eight lanes from eight bits, and back.
VODIVO_X16 __m256 x16Expand8(unsigned bits)
{
    // Each lane tests a bit of its own, lane 0 the lowest. With bits = 5, lanes 0 and 2 keep 1 and
    // 4 from the AND, equal their entries here and become all ones; the other lanes keep 0 and
    // compare unequal.
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i b = _mm256_set1_epi32(static_cast<int>(bits));
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(b, lane), lane));
}
VODIVO_X16 x16m x16Pack(__m256 lo, __m256 hi)
{
    // movemask reads just the sign bit of each lane, enough for comparison results, which are all
    // ones or all zeros. The upper half moves up by 8: true in lanes 1 and 8 gives 0x002 | 0x100 =
    // 0x102.
    return static_cast<x16m>(static_cast<unsigned>(_mm256_movemask_ps(lo)) |
                             (static_cast<unsigned>(_mm256_movemask_ps(hi)) << 8));
}

// For plain two-operand intrinsics. The macro names a and b twice, once for each half, so pass it
// variables and not expressions with side effects.
#define VODIVO_X16_PAIR(op, a, b) x16Join(op(x16Lo(a), x16Lo(b)), op(x16Hi(a), x16Hi(b)))
#define VODIVO_X16_PAIRI(op, a, b) x16JoinI(op(x16LoI(a), x16LoI(b)), op(x16HiI(a), x16HiI(b)))

// ---- floats

VODIVO_X16 x16f x16Set1(float s) { return x16Join(_mm256_set1_ps(s), _mm256_set1_ps(s)); }
VODIVO_X16 x16f x16Add(x16f a, x16f b) { return VODIVO_X16_PAIR(_mm256_add_ps, a, b); }
VODIVO_X16 x16f x16Sub(x16f a, x16f b) { return VODIVO_X16_PAIR(_mm256_sub_ps, a, b); }
VODIVO_X16 x16f x16Mul(x16f a, x16f b) { return VODIVO_X16_PAIR(_mm256_mul_ps, a, b); }
VODIVO_X16 x16f x16Div(x16f a, x16f b) { return VODIVO_X16_PAIR(_mm256_div_ps, a, b); }
VODIVO_X16 x16f x16FMAdd(x16f a, x16f b, x16f c)
{
    // a * b + c with one rounding at the end. A separate multiply and add would round twice and
    // could change the last bit of the polynomials in laneExp and laneLog2.
    return x16Join(_mm256_fmadd_ps(x16Lo(a), x16Lo(b), x16Lo(c)), _mm256_fmadd_ps(x16Hi(a), x16Hi(b), x16Hi(c)));
}
VODIVO_X16 x16f x16FNMAdd(x16f a, x16f b, x16f c)
{
    // c - a * b, rounded once. laneExp subtracts n times ln 2 in two pieces with it, so the
    // product's low bits are not lost before the subtraction.
    return x16Join(_mm256_fnmadd_ps(x16Lo(a), x16Lo(b), x16Lo(c)), _mm256_fnmadd_ps(x16Hi(a), x16Hi(b), x16Hi(c)));
}
VODIVO_X16 x16f x16FMSub(x16f a, x16f b, x16f c)
{
    // a * b - c, rounded once. In lanePow it takes n away from y * e without first rounding the
    // product.
    return x16Join(_mm256_fmsub_ps(x16Lo(a), x16Lo(b), x16Lo(c)), _mm256_fmsub_ps(x16Hi(a), x16Hi(b), x16Hi(c)));
}
VODIVO_X16 x16f x16Sqrt(x16f a) { return x16Join(_mm256_sqrt_ps(x16Lo(a)), _mm256_sqrt_ps(x16Hi(a))); }
VODIVO_X16 x16f x16Floor(x16f a) { return x16Join(_mm256_floor_ps(x16Lo(a)), _mm256_floor_ps(x16Hi(a))); }
VODIVO_X16 x16f x16Round(x16f a)
{
    // Ties go to the even neighbour, 2.5 to 2 and 3.5 to 4, whatever rounding mode the thread has
    // set.
    return x16Join(_mm256_round_ps(x16Lo(a), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
                   _mm256_round_ps(x16Hi(a), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}
// The order of operands matters: if either is NaN, or both are zeros, the result is b. laneFmin
// builds on this, and only has to repair the case of a NaN in b.
VODIVO_X16 x16f x16Min(x16f a, x16f b) { return VODIVO_X16_PAIR(_mm256_min_ps, a, b); }
// Returns b on a NaN too. laneExp therefore passes x second, in the clamp at -104 and again in the
// one at 89, so that a NaN comes through to the result instead of turning into a bound.
VODIVO_X16 x16f x16Max(x16f a, x16f b) { return VODIVO_X16_PAIR(_mm256_max_ps, a, b); }

// Reinterprets the bits and converts nothing: 1.0f becomes 0x3f800000. x16I2F and the x16F2I pair
// convert values.
VODIVO_X16 x16i x16Bits(x16f a) { return x16JoinI(_mm256_castps_si256(x16Lo(a)), _mm256_castps_si256(x16Hi(a))); }
VODIVO_X16 x16f x16FromBits(x16i a) { return x16Join(_mm256_castsi256_ps(x16LoI(a)), _mm256_castsi256_ps(x16HiI(a))); }

// ---- comparisons into masks

VODIVO_X16 x16m x16Lt(x16f a, x16f b)
{
    return x16Pack(_mm256_cmp_ps(x16Lo(a), x16Lo(b), _CMP_LT_OQ), _mm256_cmp_ps(x16Hi(a), x16Hi(b), _CMP_LT_OQ));
}
VODIVO_X16 x16m x16Le(x16f a, x16f b)
{
    return x16Pack(_mm256_cmp_ps(x16Lo(a), x16Lo(b), _CMP_LE_OQ), _mm256_cmp_ps(x16Hi(a), x16Hi(b), _CMP_LE_OQ));
}
VODIVO_X16 x16m x16Gt(x16f a, x16f b)
{
    return x16Pack(_mm256_cmp_ps(x16Lo(a), x16Lo(b), _CMP_GT_OQ), _mm256_cmp_ps(x16Hi(a), x16Hi(b), _CMP_GT_OQ));
}
VODIVO_X16 x16m x16Ge(x16f a, x16f b)
{
    return x16Pack(_mm256_cmp_ps(x16Lo(a), x16Lo(b), _CMP_GE_OQ), _mm256_cmp_ps(x16Hi(a), x16Hi(b), _CMP_GE_OQ));
}
VODIVO_X16 x16m x16Eq(x16f a, x16f b)
{
    return x16Pack(_mm256_cmp_ps(x16Lo(a), x16Lo(b), _CMP_EQ_OQ), _mm256_cmp_ps(x16Hi(a), x16Hi(b), _CMP_EQ_OQ));
}
VODIVO_X16 x16m x16Neq(x16f a, x16f b)
{
    // The unordered predicate, unlike the five comparisons above: true when either side is NaN, so
    // that a != a finds the NaN lanes.
    return x16Pack(_mm256_cmp_ps(x16Lo(a), x16Lo(b), _CMP_NEQ_UQ), _mm256_cmp_ps(x16Hi(a), x16Hi(b), _CMP_NEQ_UQ));
}
VODIVO_X16 x16f x16Select(x16m m, x16f a, x16f b)
{
    // blendv takes its second operand where the mask is set, hence b before a. Bits 0 to 7 steer
    // the lower half and bits 8 to 15 the upper: m = 0x0101 picks a in lanes 0 and 8 and b
    // elsewhere.
    return x16Join(_mm256_blendv_ps(x16Lo(b), x16Lo(a), x16Expand8(m & 0xffu)),
                   _mm256_blendv_ps(x16Hi(b), x16Hi(a), x16Expand8(static_cast<unsigned>(m) >> 8)));
}

// ---- ints

VODIVO_X16 x16i x16Set1I(int s) { return x16JoinI(_mm256_set1_epi32(s), _mm256_set1_epi32(s)); }
VODIVO_X16 x16i x16Iota()
{
    return x16JoinI(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15));
}
VODIVO_X16 x16i x16AddI(x16i a, x16i b) { return VODIVO_X16_PAIRI(_mm256_add_epi32, a, b); }
VODIVO_X16 x16i x16SubI(x16i a, x16i b) { return VODIVO_X16_PAIRI(_mm256_sub_epi32, a, b); }
// Keeps the low 32 bits of each product, so an overflow wraps.
VODIVO_X16 x16i x16MulI(x16i a, x16i b) { return VODIVO_X16_PAIRI(_mm256_mullo_epi32, a, b); }
VODIVO_X16 x16i x16AndI(x16i a, x16i b) { return VODIVO_X16_PAIRI(_mm256_and_si256, a, b); }
VODIVO_X16 x16i x16OrI(x16i a, x16i b) { return VODIVO_X16_PAIRI(_mm256_or_si256, a, b); }
VODIVO_X16 x16i x16XorI(x16i a, x16i b) { return VODIVO_X16_PAIRI(_mm256_xor_si256, a, b); }
// ~a & b: the first operand is the one complemented. laneFabs passes the sign bit there to clear
// it from x; swapped, it would keep nothing but inverted bits of x.
VODIVO_X16 x16i x16AndNotI(x16i a, x16i b) { return VODIVO_X16_PAIRI(_mm256_andnot_si256, a, b); }
VODIVO_X16 x16i x16ShlI(x16i a, unsigned n)
{
    return x16JoinI(_mm256_slli_epi32(x16LoI(a), static_cast<int>(n)), _mm256_slli_epi32(x16HiI(a), static_cast<int>(n)));
}
VODIVO_X16 x16i x16ShrI(x16i a, unsigned n)
{
    // Fills with zeros from the top, so in laneLog2 a shift by 23 brings down sign and exponent,
    // and the AND with 0xff then drops the sign.
    return x16JoinI(_mm256_srli_epi32(x16LoI(a), static_cast<int>(n)), _mm256_srli_epi32(x16HiI(a), static_cast<int>(n)));
}
VODIVO_X16 x16i x16SarI(x16i a, unsigned n)
{
    // Fills with copies of the sign and so rounds down: -3 shifted by 1 is -2. laneExp and
    // laneExp2 take the rest as n - n1, here -1, so the two halves of the exponent still add up to
    // n.
    return x16JoinI(_mm256_srai_epi32(x16LoI(a), static_cast<int>(n)), _mm256_srai_epi32(x16HiI(a), static_cast<int>(n)));
}
VODIVO_X16 x16i x16MinI(x16i a, x16i b) { return VODIVO_X16_PAIRI(_mm256_min_epi32, a, b); }
VODIVO_X16 x16i x16MaxI(x16i a, x16i b) { return VODIVO_X16_PAIRI(_mm256_max_epi32, a, b); }
VODIVO_X16 x16m x16GtI(x16i a, x16i b)
{
    return x16Pack(_mm256_castsi256_ps(_mm256_cmpgt_epi32(x16LoI(a), x16LoI(b))),
                   _mm256_castsi256_ps(_mm256_cmpgt_epi32(x16HiI(a), x16HiI(b))));
}
// The blend moves bits without any arithmetic, so ints that happen to look like NaNs or denormals
// pass through unchanged.
VODIVO_X16 x16i x16SelectI(x16m m, x16i a, x16i b) { return x16Bits(x16Select(m, x16FromBits(a), x16FromBits(b))); }

// ---- conversions

VODIVO_X16 x16i x16F2ITrunc(x16f a) { return x16JoinI(_mm256_cvttps_epi32(x16Lo(a)), _mm256_cvttps_epi32(x16Hi(a))); }
// Rounds by the thread's current mode, unlike x16Round. laneExp and laneExp2 hand it values that
// x16Round has already made whole, so the mode cannot alter their result.
VODIVO_X16 x16i x16F2INear(x16f a) { return x16JoinI(_mm256_cvtps_epi32(x16Lo(a)), _mm256_cvtps_epi32(x16Hi(a))); }
VODIVO_X16 x16f x16I2F(x16i a) { return x16Join(_mm256_cvtepi32_ps(x16LoI(a)), _mm256_cvtepi32_ps(x16HiI(a))); }

// ---- eight doubles

VODIVO_X16 x8d x8dOfLo(x16f a)
{
    const __m256 l = x16Lo(a);
    // Lanes 0 to 3, then 4 to 7. Every float is exact as a double, so nothing is rounded here.
    return x8dJoin(_mm256_cvtps_pd(_mm256_castps256_ps128(l)), _mm256_cvtps_pd(_mm256_extractf128_ps(l, 1)));
}
VODIVO_X16 x8d x8dOfHi(x16f a)
{
    const __m256 h = x16Hi(a);
    return x8dJoin(_mm256_cvtps_pd(_mm256_castps256_ps128(h)), _mm256_cvtps_pd(_mm256_extractf128_ps(h, 1)));
}
VODIVO_X16 x16f x16OfPd(x8d lo, x8d hi)
{
    // The one step of laneSinCos that rounds to float. The 128-to-256 cast leaves the upper four
    // lanes undefined until the insert fills them; lo must be the vector that came from x8dOfLo,
    // or the pixels change places.
    const __m256 l = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(x8dLo(lo))), _mm256_cvtpd_ps(x8dHi(lo)), 1);
    const __m256 h = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(x8dLo(hi))), _mm256_cvtpd_ps(x8dHi(hi)), 1);
    return x16Join(l, h);
}
VODIVO_X16 x8d x8dSet1(double s) { return x8dJoin(_mm256_set1_pd(s), _mm256_set1_pd(s)); }
VODIVO_X16 x8d x8dSub(x8d a, x8d b)
{
    return x8dJoin(_mm256_sub_pd(x8dLo(a), x8dLo(b)), _mm256_sub_pd(x8dHi(a), x8dHi(b)));
}
VODIVO_X16 x8d x8dMul(x8d a, x8d b)
{
    return x8dJoin(_mm256_mul_pd(x8dLo(a), x8dLo(b)), _mm256_mul_pd(x8dHi(a), x8dHi(b)));
}
VODIVO_X16 x8d x8dFMAdd(x8d a, x8d b, x8d c)
{
    return x8dJoin(_mm256_fmadd_pd(x8dLo(a), x8dLo(b), x8dLo(c)), _mm256_fmadd_pd(x8dHi(a), x8dHi(b), x8dHi(c)));
}
VODIVO_X16 x8d x8dFNMAdd(x8d a, x8d b, x8d c)
{
    return x8dJoin(_mm256_fnmadd_pd(x8dLo(a), x8dLo(b), x8dLo(c)), _mm256_fnmadd_pd(x8dHi(a), x8dHi(b), x8dHi(c)));
}
VODIVO_X16 x8d x8dRound(x8d a)
{
    return x8dJoin(_mm256_round_pd(x8dLo(a), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
                   _mm256_round_pd(x8dHi(a), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}
VODIVO_X16 x8d x8dFloor(x8d a) { return x8dJoin(_mm256_floor_pd(x8dLo(a)), _mm256_floor_pd(x8dHi(a))); }
VODIVO_X16 x8m x8dPack(__m256d lo, __m256d hi)
{
    // Four sign bits a half, so the upper half moves up by 4 and not by 8 as in x16Pack.
    return static_cast<x8m>(static_cast<unsigned>(_mm256_movemask_pd(lo)) |
                            (static_cast<unsigned>(_mm256_movemask_pd(hi)) << 4));
}
VODIVO_X16 x8m x8dGt(x8d a, x8d b)
{
    return x8dPack(_mm256_cmp_pd(x8dLo(a), x8dLo(b), _CMP_GT_OQ), _mm256_cmp_pd(x8dHi(a), x8dHi(b), _CMP_GT_OQ));
}
VODIVO_X16 x8m x8dLt(x8d a, x8d b)
{
    return x8dPack(_mm256_cmp_pd(x8dLo(a), x8dLo(b), _CMP_LT_OQ), _mm256_cmp_pd(x8dHi(a), x8dHi(b), _CMP_LT_OQ));
}
// Lane masks of four doubles from four bits.
VODIVO_X16 __m256d x8dExpand4(unsigned bits)
{
    // The lanes are 64 bits wide to match the doubles, so that a set bit fills the whole double
    // with ones, as the AND in x8dNegWhere needs.
    const __m256i lane = _mm256_setr_epi64x(1, 2, 4, 8);
    const __m256i b = _mm256_set1_epi64x(static_cast<long long>(bits));
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(b, lane), lane));
}
VODIVO_X16 x8d x8dSelect(x8m m, x8d a, x8d b)
{
    // As in x16Select, a is taken where the bit is set. laneSinCosHalf swaps its sine and cosine
    // polynomials this way in odd quadrants.
    return x8dJoin(_mm256_blendv_pd(x8dLo(b), x8dLo(a), x8dExpand4(m & 0xfu)),
                   _mm256_blendv_pd(x8dHi(b), x8dHi(a), x8dExpand4(static_cast<unsigned>(m) >> 4)));
}
VODIVO_X16 x8d x8dNegWhere(x8m m, x8d a)
{
    // Only the sign bit is set in -0.0. ANDed with the lane mask it flips the sign where m has a
    // bit, zeros included; elsewhere the XOR is with 0 and leaves a as it was.
    const __m256d sign = _mm256_set1_pd(-0.0);
    return x8dJoin(_mm256_xor_pd(x8dLo(a), _mm256_and_pd(x8dExpand4(m & 0xfu), sign)),
                   _mm256_xor_pd(x8dHi(a), _mm256_and_pd(x8dExpand4(static_cast<unsigned>(m) >> 4), sign)));
}

// ---- memory

VODIVO_X16 void x16Store(float* p, x16f a)
{
    // Aligned stores: p must be a multiple of 32 bytes, and p + 8 then is one too. Callers with
    // other pointers need x16StoreU.
    _mm256_store_ps(p, x16Lo(a));
    _mm256_store_ps(p + 8, x16Hi(a));
}
VODIVO_X16 x16f x16LoadU(const float* p) { return x16Join(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)); }
VODIVO_X16 void x16StoreU(float* p, x16f a)
{
    _mm256_storeu_ps(p, x16Lo(a));
    _mm256_storeu_ps(p + 8, x16Hi(a));
}
VODIVO_X16 void x16StoreI(unsigned* p, x16i a)
{
    // Aligned as well, which is why the index arrays that receive it are declared alignas(64).
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), x16LoI(a));
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 8), x16HiI(a));
}

VODIVO_X16 __m128 x16Load4(const float* base, const unsigned* q)
{
    // In the immediate, bits 4 and 5 name the lane to fill: 0x10 is lane 1, 0x20 lane 2, 0x30 lane
    // 3. Each index reads a single float, so this works up to the last element of a buffer, as
    // laneGatherRGBEdge needs.
    const __m128 a = _mm_insert_ps(_mm_load_ss(base + q[0]), _mm_load_ss(base + q[1]), 0x10);
    const __m128 b = _mm_insert_ps(a, _mm_load_ss(base + q[2]), 0x20);
    return _mm_insert_ps(b, _mm_load_ss(base + q[3]), 0x30);
}

VODIVO_X16 x16f x16Gather(const float* base, x16i idx)
{
    // Indices are taken as unsigned and widened when added to base, so a -1 would reach 4294967295
    // floats ahead, not one back. Clamp them before the call.
    alignas(64) unsigned q[16];
    x16StoreI(q, idx);
    return x16Join(_mm256_insertf128_ps(_mm256_castps128_ps256(x16Load4(base, q)), x16Load4(base, q + 4), 1),
                   _mm256_insertf128_ps(_mm256_castps128_ps256(x16Load4(base, q + 8)), x16Load4(base, q + 12), 1));
}

VODIVO_X16 x16f x16GatherHw(const float* base, x16i idx) { return x16Gather(base, idx); }

VODIVO_X16 void x16Prefetch(const float* base, x16i idx)
{
    alignas(64) unsigned q[16];
    x16StoreI(q, idx);
    // Sixteen hints, one a lane, even where several lanes share a cache line. A hint changes no
    // values, so it has no effect on results.
    for (int i = 0; i < 16; ++i)
        _mm_prefetch(reinterpret_cast<const char*>(base + q[i]), _MM_HINT_T0);
}

// Eight lanes at a time, as the AVX2 build reads whole pixels.
VODIVO_X16 void x16Load4Half(const float* p, const unsigned* q, __m256& a, __m256& b, __m256& c, __m256& d)
{
    // Lanes l and l + 4 share a register because the unpacks and shuffles below work within each
    // 128-bit half; this pairing brings the results out in lane order. Each load reads four
    // floats, so p + q[l] + 3 must still lie in the buffer.
    const __m256 r0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[0])), _mm_loadu_ps(p + q[4]), 1);
    const __m256 r1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[1])), _mm_loadu_ps(p + q[5]), 1);
    const __m256 r2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[2])), _mm_loadu_ps(p + q[6]), 1);
    const __m256 r3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[3])), _mm_loadu_ps(p + q[7]), 1);
    // Interleaves lanes 0 and 1: with pixels R G B A, t0 starts R0 R1 G0 G1 and t1 starts B0 B1 A0
    // A1. The upper halves hold the same for lanes 4 and 5.
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    // 0x44 joins the lower pairs of both operands and 0xEE the upper pairs, so a becomes R0 R1 R2
    // R3 and b becomes G0 G1 G2 G3, each followed by lanes 4 to 7.
    a = _mm256_shuffle_ps(t0, t2, 0x44);
    b = _mm256_shuffle_ps(t0, t2, 0xEE);
    c = _mm256_shuffle_ps(t1, t3, 0x44);
    d = _mm256_shuffle_ps(t1, t3, 0xEE);
}

VODIVO_X16 void x16Load4x(const float* p, const unsigned* q, x16f& a, x16f& b, x16f& c, x16f& d)
{
    __m256 a0, b0, c0, d0, a1, b1, c1, d1;
    x16Load4Half(p, q, a0, b0, c0, d0);
    // q + 8 holds the indices of lanes 8 to 15, the upper half in the joins below.
    x16Load4Half(p, q + 8, a1, b1, c1, d1);
    a = x16Join(a0, a1);
    b = x16Join(b0, b1);
    c = x16Join(c0, c1);
    d = x16Join(d0, d1);
}

VODIVO_X16 void x16Gather3(const float* base, x16i idx, x16f& r, x16f& g, x16f& b)
{
    alignas(64) unsigned q[16];
    x16StoreI(q, idx);
    x16f unused;
    // Reads four floats a pixel and drops the fourth, so an index may be at most the buffer's
    // length minus 4. laneGatherRGB checks this: with 12 floats, index 8 reads 8 to 11 here, while
    // a 9 in any lane sends the whole group to laneGatherRGBEdge.
    x16Load4x(base, q, r, g, b, unused);
}

#undef VODIVO_X16_PAIR
#undef VODIVO_X16_PAIRI
