// SPDX-License-Identifier: Apache-2.0
// The read-count floor in AVX2: eight neighbouring pixels per step, each read
// sixteen bytes of one pixel and a transpose, or eight scalar loads per
// channel (on AMD Zen 3 both several times faster than vgatherdps).
#include "bench_cases.h"

#include <immintrin.h>

#include <algorithm>

namespace vodivo_bench::floor_avx2 {

namespace {

constexpr int kFloorLanes = 8;
using FV = __m256;
using IV = __m256i;

inline FV fkSet1(float s) { return _mm256_set1_ps(s); }
inline FV fkIota() { return _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7); }
inline FV fkAdd(FV a, FV b) { return _mm256_add_ps(a, b); }
inline FV fkSub(FV a, FV b) { return _mm256_sub_ps(a, b); }
inline FV fkMul(FV a, FV b) { return _mm256_mul_ps(a, b); }
inline FV fkFMAdd(FV a, FV b, FV c) { return _mm256_fmadd_ps(a, b, c); }
inline FV fkFMSub(FV a, FV b, FV c) { return _mm256_fmsub_ps(a, b, c); }
inline FV fkLoadU(const float* p) { return _mm256_loadu_ps(p); }
inline void fkStore(float* p, FV a) { _mm256_store_ps(p, a); }
inline IV fkSet1I(int s) { return _mm256_set1_epi32(s); }
inline IV fkAddI(IV a, IV b) { return _mm256_add_epi32(a, b); }
inline IV fkMulI(IV a, IV b) { return _mm256_mullo_epi32(a, b); }
inline IV fkMinI(IV a, IV b) { return _mm256_min_epi32(a, b); }
inline IV fkMaxI(IV a, IV b) { return _mm256_max_epi32(a, b); }
inline IV fkNear(FV a) { return _mm256_cvtps_epi32(a); }
inline FV fkMin(FV a, FV b) { return _mm256_min_ps(a, b); }
inline FV fkMax(FV a, FV b) { return _mm256_max_ps(a, b); }
inline FV fkFloor(FV a) { return _mm256_floor_ps(a); }
inline IV fkTrunc(FV a) { return _mm256_cvttps_epi32(a); }
inline void fkStoreIdx(int* q, IV idx) { _mm256_store_si256(reinterpret_cast<__m256i*>(q), idx); }

// The four floats at p + q[l] for each lane, transposed (the model's level reads).
inline void fkLoad4(const float* p, IV, const int* q, FV& a, FV& b, FV& c, FV& d)
{
    const __m256 r0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[0])), _mm_loadu_ps(p + q[4]), 1);
    const __m256 r1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[1])), _mm_loadu_ps(p + q[5]), 1);
    const __m256 r2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[2])), _mm_loadu_ps(p + q[6]), 1);
    const __m256 r3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + q[3])), _mm_loadu_ps(p + q[7]), 1);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    a = _mm256_shuffle_ps(t0, t2, 0x44);
    b = _mm256_shuffle_ps(t0, t2, 0xEE);
    c = _mm256_shuffle_ps(t1, t3, 0x44);
    d = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// R, G, B of eight pixels whose R sits at base + q[l]: sixteen bytes each,
// then transposed. The buffer must hold one float beyond its last pixel.
inline void fkReadRGB(const float* base, IV idx, FV& r, FV& g, FV& b)
{
    alignas(32) int q[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), idx);
    const __m256 r0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[0])), _mm_loadu_ps(base + q[4]), 1);
    const __m256 r1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[1])), _mm_loadu_ps(base + q[5]), 1);
    const __m256 r2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[2])), _mm_loadu_ps(base + q[6]), 1);
    const __m256 r3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[3])), _mm_loadu_ps(base + q[7]), 1);
    const __m256 rg01 = _mm256_unpacklo_ps(r0, r1);
    const __m256 b01 = _mm256_unpackhi_ps(r0, r1);
    const __m256 rg23 = _mm256_unpacklo_ps(r2, r3);
    const __m256 b23 = _mm256_unpackhi_ps(r2, r3);
    r = _mm256_shuffle_ps(rg01, rg23, 0x44);
    g = _mm256_shuffle_ps(rg01, rg23, 0xEE);
    b = _mm256_shuffle_ps(b01, b23, 0x44);
}

// One channel of eight pixels at base + q[l]: eight scalar loads.
inline FV fkReadChannel(const float* base, IV idx)
{
    alignas(32) int q[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), idx);
    auto four = [&](const int* k) {
        const __m128 a = _mm_insert_ps(_mm_load_ss(base + k[0]), _mm_load_ss(base + k[1]), 0x10);
        const __m128 b = _mm_insert_ps(a, _mm_load_ss(base + k[2]), 0x20);
        return _mm_insert_ps(b, _mm_load_ss(base + k[3]), 0x30);
    };
    return _mm256_insertf128_ps(_mm256_castps128_ps256(four(q)), four(q + 4), 1);
}

#include "bench_floor_kernel.h"

} // namespace

void rows(const float* linear, const float* levels, int w, int h, const std::vector<FloorStage>& plan, int first,
          int step, const float* turnC, const float* turnS, float* out)
{
    floorKernel(linear, levels, w, h, plan, first, step, turnC, turnS, out);
}

} // namespace vodivo_bench::floor_avx2
