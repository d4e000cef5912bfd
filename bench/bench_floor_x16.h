// SPDX-License-Identifier: Apache-2.0
// The read-count floor's kit over the sixteen-lane primitives (x16..., from
// vodivo_x16_avx512.h or vodivo_x16_avx2pair.h included before this), and
// the loop. kFloorHardwareGather picks the reads: scalar loads and sixteen
// bytes per pixel with a transpose, or vgatherdps.

constexpr int kFloorLanes = 16;
using FV = x16f;
using IV = x16i;

inline FV fkSet1(float s) { return x16Set1(s); }
inline FV fkIota() { return x16I2F(x16Iota()); }
inline FV fkAdd(FV a, FV b) { return x16Add(a, b); }
inline FV fkSub(FV a, FV b) { return x16Sub(a, b); }
inline FV fkMul(FV a, FV b) { return x16Mul(a, b); }
inline FV fkFMAdd(FV a, FV b, FV c) { return x16FMAdd(a, b, c); }
inline FV fkFMSub(FV a, FV b, FV c) { return x16FMSub(a, b, c); }
inline FV fkLoadU(const float* p) { return x16LoadU(p); }
inline void fkStore(float* p, FV a) { x16Store(p, a); }
inline IV fkSet1I(int s) { return x16Set1I(s); }
inline IV fkAddI(IV a, IV b) { return x16AddI(a, b); }
inline IV fkMulI(IV a, IV b) { return x16MulI(a, b); }
inline IV fkMinI(IV a, IV b) { return x16MinI(a, b); }
inline IV fkMaxI(IV a, IV b) { return x16MaxI(a, b); }
inline IV fkNear(FV a) { return x16F2INear(a); }
inline FV fkMin(FV a, FV b) { return x16Min(a, b); }
inline FV fkMax(FV a, FV b) { return x16Max(a, b); }
inline FV fkFloor(FV a) { return x16Floor(a); }
inline IV fkTrunc(FV a) { return x16F2ITrunc(a); }
inline void fkStoreIdx(int* q, IV idx) { x16StoreI(reinterpret_cast<unsigned*>(q), idx); }

// The four floats at p + idx[l] for each lane, transposed (the model's level
// reads); q holds idx.
inline void fkLoad4(const float* p, IV idx, const int* q, FV& a, FV& b, FV& c, FV& d)
{
    if (kFloorHardwareGather) {
        a = x16GatherHw(p, idx);
        b = x16GatherHw(p + 1, idx);
        c = x16GatherHw(p + 2, idx);
        d = x16GatherHw(p + 3, idx);
        return;
    }
    x16Load4x(p, reinterpret_cast<const unsigned*>(q), a, b, c, d);
}

inline void fkReadRGB(const float* base, IV idx, FV& r, FV& g, FV& b)
{
    if (kFloorHardwareGather) {
        r = x16GatherHw(base, idx);
        g = x16GatherHw(base + 1, idx);
        b = x16GatherHw(base + 2, idx);
        return;
    }
    x16Gather3(base, idx, r, g, b);
}

inline FV fkReadChannel(const float* base, IV idx)
{
    return kFloorHardwareGather ? x16GatherHw(base, idx) : x16Gather(base, idx);
}

#include "bench_floor_kernel.h"
