// SPDX-License-Identifier: Apache-2.0
// Sixteen neighbouring pixels at a time: the per-pixel types of the CPU lane
// build (vfloat, vint, vmask, float3) over sixteen lanes, their arithmetic,
// and the single-precision math the kernel dialect asks for: the same names
// as vodivo_lanes_avx2.h, and in every lane the same operations in the same
// order, so that both builds give the same bits.
//
// Everything here is written over the primitive operations x16... of a
// primitive header included before this one: vodivo_x16_avx512.h (AVX-512F,
// the build the plug-in runs) or vodivo_x16_avx2pair.h (the same primitives
// over pairs of AVX2 registers, for the tests on processors without
// AVX-512). Per-width code lives in those two files and nowhere else.
//
// Masks are sixteen bits, one a lane, as AVX-512 keeps them in its mask
// registers: comparisons make them, selects and the lane tests read them.

constexpr int kLanes = 16;

#define VODIVO_LANE_INLINE static inline __attribute__((always_inline))

struct vmask {
    x16m v;
    vmask() = default;
    vmask(bool b) : v(b ? x16m(0xffff) : x16m(0)) {}
    explicit vmask(x16m m) : v(m) {}
};

struct vfloat {
    x16f v;
    vfloat() = default;
    vfloat(float s) : v(x16Set1(s)) {}
    explicit vfloat(x16f x) : v(x) {}
};

struct vint {
    x16i v;
    vint() = default;
    vint(int s) : v(x16Set1I(s)) {}
    explicit vint(x16i x) : v(x) {}
};

// ---- arithmetic, one IEEE operation each

VODIVO_LANE_INLINE vfloat operator+(vfloat a, vfloat b) { return vfloat(x16Add(a.v, b.v)); }
VODIVO_LANE_INLINE vfloat operator-(vfloat a, vfloat b) { return vfloat(x16Sub(a.v, b.v)); }
VODIVO_LANE_INLINE vfloat operator*(vfloat a, vfloat b) { return vfloat(x16Mul(a.v, b.v)); }
VODIVO_LANE_INLINE vfloat operator/(vfloat a, vfloat b) { return vfloat(x16Div(a.v, b.v)); }
VODIVO_LANE_INLINE vfloat operator-(vfloat a)
{
    return vfloat(x16FromBits(x16XorI(x16Bits(a.v), x16Bits(x16Set1(-0.0f)))));
}

VODIVO_LANE_INLINE vint operator+(vint a, vint b) { return vint(x16AddI(a.v, b.v)); }
VODIVO_LANE_INLINE vint operator-(vint a, vint b) { return vint(x16SubI(a.v, b.v)); }
VODIVO_LANE_INLINE vint operator*(vint a, vint b) { return vint(x16MulI(a.v, b.v)); }

// Ordered comparisons are false for NaN, != is true, as in C.
VODIVO_LANE_INLINE vmask operator<(vfloat a, vfloat b) { return vmask(x16Lt(a.v, b.v)); }
VODIVO_LANE_INLINE vmask operator<=(vfloat a, vfloat b) { return vmask(x16Le(a.v, b.v)); }
VODIVO_LANE_INLINE vmask operator>(vfloat a, vfloat b) { return vmask(x16Gt(a.v, b.v)); }
VODIVO_LANE_INLINE vmask operator>=(vfloat a, vfloat b) { return vmask(x16Ge(a.v, b.v)); }
VODIVO_LANE_INLINE vmask operator==(vfloat a, vfloat b) { return vmask(x16Eq(a.v, b.v)); }
VODIVO_LANE_INLINE vmask operator!=(vfloat a, vfloat b) { return vmask(x16Neq(a.v, b.v)); }

VODIVO_LANE_INLINE vmask operator&&(vmask a, vmask b) { return vmask(x16m(a.v & b.v)); }
VODIVO_LANE_INLINE vmask operator||(vmask a, vmask b) { return vmask(x16m(a.v | b.v)); }
VODIVO_LANE_INLINE vmask operator!(vmask a) { return vmask(x16m(~a.v)); }

VODIVO_LANE_INLINE vfloat laneSelect(vmask c, vfloat a, vfloat b) { return vfloat(x16Select(c.v, a.v, b.v)); }
VODIVO_LANE_INLINE vint laneSelect(vmask c, vint a, vint b) { return vint(x16SelectI(c.v, a.v, b.v)); }
// Scalars pick as their own lane type.
VODIVO_LANE_INLINE vfloat laneSelect(vmask c, float a, float b) { return laneSelect(c, vfloat(a), vfloat(b)); }
VODIVO_LANE_INLINE vint laneSelect(vmask c, int a, int b) { return laneSelect(c, vint(a), vint(b)); }
VODIVO_LANE_INLINE bool lanesAll(vmask c) { return c.v == 0xffff; }
VODIVO_LANE_INLINE bool lanesAny(vmask c) { return c.v != 0; }
VODIVO_LANE_INLINE bool lanesAll(bool c) { return c; }
VODIVO_LANE_INLINE bool lanesAny(bool c) { return c; }

// ---- conversions: truncation as the scalar cast, exact int to float

VODIVO_LANE_INLINE vint laneF2I(vfloat x) { return vint(x16F2ITrunc(x.v)); }
VODIVO_LANE_INLINE int laneF2I(float x) { return static_cast<int>(x); }
VODIVO_LANE_INLINE vfloat laneI2F(vint x) { return vfloat(x16I2F(x.v)); }
VODIVO_LANE_INLINE float laneI2F(int x) { return static_cast<float>(x); }

// ---- exact operations

VODIVO_LANE_INLINE vfloat laneSqrt(vfloat x) { return vfloat(x16Sqrt(x.v)); }
VODIVO_LANE_INLINE vfloat laneFloor(vfloat x) { return vfloat(x16Floor(x.v)); }
VODIVO_LANE_INLINE vfloat laneFabs(vfloat x)
{
    return vfloat(x16FromBits(x16AndNotI(x16Bits(x16Set1(-0.0f)), x16Bits(x.v))));
}

// fmax and fmin with the scalar build's answers: a NaN operand yields the
// other one; of equal operands these return the second. The NaN test of the
// second operand uses the generic vector operators, which the compiler folds
// away when that operand is a constant, as it nearly always is.
VODIVO_LANE_INLINE vfloat laneFmax(vfloat a, vfloat b)
{
    const x16f r = x16Max(a.v, b.v);
    return vfloat(b.v != b.v ? a.v : r);
}

VODIVO_LANE_INLINE vfloat laneFmin(vfloat a, vfloat b)
{
    const x16f r = x16Min(a.v, b.v);
    return vfloat(b.v != b.v ? a.v : r);
}

// ---- exp, single precision (vodivo_lanes_avx2.h says how and why)

VODIVO_LANE_INLINE vfloat laneExp(vfloat xv)
{
    const x16f x = xv.v;
    const x16f xc = x16Min(x16Set1(89.0f), x16Max(x16Set1(-104.0f), x));
    const x16f n = x16Round(x16Mul(xc, x16Set1(1.44269504088896341f)));
    x16f r = x16FNMAdd(n, x16Set1(0.693359375f), xc);
    r = x16FNMAdd(n, x16Set1(-2.12194440e-4f), r);
    x16f p = x16Set1(1.9875691500e-4f);
    p = x16FMAdd(p, r, x16Set1(1.3981999507e-3f));
    p = x16FMAdd(p, r, x16Set1(8.3334519073e-3f));
    p = x16FMAdd(p, r, x16Set1(4.1665795894e-2f));
    p = x16FMAdd(p, r, x16Set1(1.6666665459e-1f));
    p = x16FMAdd(p, r, x16Set1(5.0000001201e-1f));
    p = x16FMAdd(p, x16Mul(r, r), x16Add(r, x16Set1(1.0f)));
    const x16i ni = x16F2INear(n);
    const x16i n1 = x16SarI(ni, 1);
    const x16i n2 = x16SubI(ni, n1);
    const x16i bias = x16Set1I(127);
    const x16f s1 = x16FromBits(x16ShlI(x16AddI(n1, bias), 23));
    const x16f s2 = x16FromBits(x16ShlI(x16AddI(n2, bias), 23));
    return vfloat(x16Mul(x16Mul(p, s1), s2));
}

// ---- pow and log, single precision

// log2 of floats > 0 as e + l (vodivo_lanes_avx2.h).
VODIVO_LANE_INLINE void laneLog2(x16f x, x16f& eOut, x16f& lOut)
{
    const x16i xi = x16Bits(x);
    x16f e = x16I2F(x16SubI(x16AndI(x16ShrI(xi, 23), x16Set1I(0xff)), x16Set1I(127)));
    x16f m = x16FromBits(x16OrI(x16AndI(xi, x16Set1I(0x007fffff)), x16Set1I(0x3f800000)));
    const x16m big = x16Gt(m, x16Set1(1.41421356f));
    m = x16Select(big, x16Mul(m, x16Set1(0.5f)), m);
    e = x16Add(e, x16Select(big, x16Set1(1.0f), x16Set1(0.0f)));
    const x16f f = x16Sub(m, x16Set1(1.0f));
    const x16f z = x16Mul(f, f);
    x16f p = x16Set1(7.0376836292e-2f);
    p = x16FMAdd(p, f, x16Set1(-1.1514610310e-1f));
    p = x16FMAdd(p, f, x16Set1(1.1676998740e-1f));
    p = x16FMAdd(p, f, x16Set1(-1.2420140846e-1f));
    p = x16FMAdd(p, f, x16Set1(1.4249322787e-1f));
    p = x16FMAdd(p, f, x16Set1(-1.6668057665e-1f));
    p = x16FMAdd(p, f, x16Set1(2.0000714765e-1f));
    p = x16FMAdd(p, f, x16Set1(-2.4999993993e-1f));
    p = x16FMAdd(p, f, x16Set1(3.3333331174e-1f));
    const x16f tail = x16FMSub(x16Mul(f, z), p, x16Mul(z, x16Set1(0.5f)));
    const x16f lnm = x16Add(f, tail);
    eOut = e;
    lOut = x16Mul(lnm, x16Set1(1.44269504088896341f));
}

// ln x from laneLog2, with logf's answers at 0, infinity, NaN and below 0.
VODIVO_LANE_INLINE vfloat laneLog(vfloat xv)
{
    x16f e, l;
    laneLog2(xv.v, e, l);
    const x16f r = x16Mul(x16Add(e, l), x16Set1(0.693147180559945f));
    const x16f x = xv.v;
    const x16f zero = {};
    const x16f inf = zero + __builtin_inff();
    const x16f nan = zero + __builtin_nanf("");
    x16f out = x == zero ? -inf : r;
    out = x == inf ? inf : out;
    out = ((x != x) | (x < zero)) ? nan : out;
    return vfloat(out);
}

// 2^(n + r) (vodivo_lanes_avx2.h).
VODIVO_LANE_INLINE x16f laneExp2(x16f n, x16f r)
{
    x16f p = x16Set1(1.535336188319500e-4f);
    p = x16FMAdd(p, r, x16Set1(1.339887440266574e-3f));
    p = x16FMAdd(p, r, x16Set1(9.618437357674640e-3f));
    p = x16FMAdd(p, r, x16Set1(5.550332471162809e-2f));
    p = x16FMAdd(p, r, x16Set1(2.402264791363012e-1f));
    p = x16FMAdd(p, r, x16Set1(6.931472028550421e-1f));
    p = x16FMAdd(p, r, x16Set1(1.0f));
    const x16i ni = x16F2INear(n);
    const x16i n1 = x16SarI(ni, 1);
    const x16i n2 = x16SubI(ni, n1);
    const x16i bias = x16Set1I(127);
    const x16f s1 = x16FromBits(x16ShlI(x16AddI(n1, bias), 23));
    const x16f s2 = x16FromBits(x16ShlI(x16AddI(n2, bias), 23));
    return x16Mul(x16Mul(p, s1), s2);
}

// x^y for floats x >= 0, as 2^(y log2 x) (vodivo_lanes_avx2.h).
VODIVO_LANE_INLINE vfloat lanePow(vfloat xv, vfloat yv)
{
    const x16f x = xv.v;
    const x16f y = yv.v;
    x16f e, l;
    laneLog2(x, e, l);
    const x16f yl = x16Mul(y, l);
    x16f n = x16Round(x16FMAdd(y, e, yl));
    n = x16Min(x16Max(n, x16Set1(-150.0f)), x16Set1(128.0f));
    const x16f rem = x16Add(x16FMSub(y, e, n), yl);
    const x16f r0 = laneExp2(n, x16Min(x16Max(rem, x16Set1(-1.0f)), x16Set1(1.0f)));
    // The edges in the generic operators, so that tests of a constant y fold.
    const x16f zero = {};
    const x16f inf = zero + __builtin_inff();
    const x16f one = zero + 1.0f;
    const x16f nan = zero + __builtin_nanf("");
    const x16i yPos = y > zero;
    x16f r = x == zero ? (yPos ? zero : inf) : r0;
    r = x == inf ? (yPos ? inf : zero) : r;
    r = ((x != x) | (x < zero) | (y != y)) ? nan : r;
    return vfloat(y == zero ? one : r);
}

// ---- sin and cos, double precision inside (vodivo_lanes_avx2.h)

VODIVO_LANE_INLINE void laneSinCosHalf(x8d x, x8d& sinOut, x8d& cosOut)
{
    const x8d n = x8dRound(x8dMul(x, x8dSet1(0.6366197723675814)));
    x8d r = x8dFNMAdd(n, x8dSet1(1.5707963267948966), x);
    r = x8dFNMAdd(n, x8dSet1(6.123233995736766e-17), r);
    const x8d z = x8dMul(r, r);
    x8d s = x8dSet1(1.0 / 6227020800.0);
    s = x8dFMAdd(s, z, x8dSet1(-1.0 / 39916800.0));
    s = x8dFMAdd(s, z, x8dSet1(1.0 / 362880.0));
    s = x8dFMAdd(s, z, x8dSet1(-1.0 / 5040.0));
    s = x8dFMAdd(s, z, x8dSet1(1.0 / 120.0));
    s = x8dFMAdd(s, z, x8dSet1(-1.0 / 6.0));
    s = x8dFMAdd(x8dMul(s, z), r, r);
    x8d c = x8dSet1(1.0 / 87178291200.0);
    c = x8dFMAdd(c, z, x8dSet1(-1.0 / 479001600.0));
    c = x8dFMAdd(c, z, x8dSet1(1.0 / 3628800.0));
    c = x8dFMAdd(c, z, x8dSet1(-1.0 / 40320.0));
    c = x8dFMAdd(c, z, x8dSet1(1.0 / 720.0));
    c = x8dFMAdd(c, z, x8dSet1(-1.0 / 24.0));
    c = x8dFMAdd(c, z, x8dSet1(0.5));
    c = x8dFNMAdd(c, z, x8dSet1(1.0));
    const x8d q = x8dSub(n, x8dMul(x8dFloor(x8dMul(n, x8dSet1(0.25))), x8dSet1(4.0)));
    const x8m odd = x8dGt(x8dSub(q, x8dMul(x8dFloor(x8dMul(q, x8dSet1(0.5))), x8dSet1(2.0))), x8dSet1(0.5));
    const x8m sinNeg = x8dGt(q, x8dSet1(1.5));
    const x8m q12 = static_cast<x8m>(x8dGt(q, x8dSet1(0.5)) & x8dLt(q, x8dSet1(2.5)));
    sinOut = x8dNegWhere(sinNeg, x8dSelect(odd, c, s));
    cosOut = x8dNegWhere(q12, x8dSelect(odd, s, c));
}

VODIVO_LANE_INLINE void laneSinCos(vfloat x, vfloat& s, vfloat& c)
{
    x8d s0, c0, s1, c1;
    laneSinCosHalf(x8dOfLo(x.v), s0, c0);
    laneSinCosHalf(x8dOfHi(x.v), s1, c1);
    s = vfloat(x16OfPd(s0, s1));
    c = vfloat(x16OfPd(c0, c1));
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

// ---- source and table reads; indices are never negative (reads are
// clamped into the image)

VODIVO_LANE_INLINE vfloat laneGather(const float* base, vint idx) { return vfloat(x16Gather(base, idx.v)); }

// Asks for the cache lines of the pixels whose R is at base[idx].
VODIVO_LANE_INLINE void lanePrefetch(const float* base, vint idx) { x16Prefetch(base, idx.v); }

// Four neighbouring floats from base + q[l] + off for each lane, as four
// lane vectors.
VODIVO_LANE_INLINE void laneLoad4(const float* base, const unsigned* q, int off, vfloat* out)
{
    x16f a, b, c, d;
    x16Load4x(base + off, q, a, b, c, d);
    out[0] = vfloat(a);
    out[1] = vfloat(b);
    out[2] = vfloat(c);
    out[3] = vfloat(d);
}

// Two neighbouring level texels of n floats (1, 3, 4 or 9) per lane, the
// first at base[idx] (vodivo_lanes_avx2.h). T is the core's TexelPair.
template <typename T>
VODIVO_LANE_INLINE T laneTexelPair(const float* base, vint idx, int n)
{
    alignas(64) unsigned q[kLanes];
    x16StoreI(q, idx.v);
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
    alignas(64) unsigned q[kLanes];
    x16StoreI(q, idx.v);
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
// at once, except for a group with a pixel among the last three floats of the
// buffer (floats = its length), rare and out of line, read channel by channel.
__attribute__((noinline, cold)) static float3 laneGatherRGBEdge(const float* base, vint idx)
{
    return float3{laneGather(base, idx), laneGather(base + 1, idx), laneGather(base + 2, idx)};
}

VODIVO_LANE_INLINE float3 laneGatherRGB(const float* base, vint idx, int floats)
{
    if (__builtin_expect(x16GtI(idx.v, x16Set1I(floats - 4)) != 0, 0))
        return laneGatherRGBEdge(base, idx);
    x16f r, g, b;
    x16Gather3(base, idx.v, r, g, b);
    return float3{vfloat(r), vfloat(g), vfloat(b)};
}

// A level's row through a filter of two parities (the core's lvFilterRow,
// its partial sums too), lanes reading as any other texels.
VODIVO_LANE_INLINE float3 laneFilterRow(const float* base, int kOff, int kPitch, int taps, vint row, vint i, int E,
                                        int w, int n, float3 edgeL, float3 edgeR)
{
    const vfloat half = laneI2F(i) * vfloat(0.5f);
    const vmask odd = half - laneFloor(half) > vfloat(0.25f);
    const vfloat last(static_cast<float>(w - 1));
    const vfloat z(0.0f);
    const int parts = n == 3 ? 2 : 4;
    float3 s[4];
    for (float3& p : s)
        p = float3{z, z, z};
    for (int e = 0; e < taps; ++e) {
        float3& acc = s[e % parts];
        const vfloat h = laneSelect(odd, base[kOff + kPitch + e], base[kOff + e]);
        const vfloat a = laneI2F(i) + vfloat(static_cast<float>(e - E));
        const vint o = row + laneF2I(laneFmin(laneFmax(a, z), last)) * vint(n);
        const vmask past = a < z;
        const vmask beyond = a > last;
        const vfloat x = laneSelect(past, edgeL.x, laneSelect(beyond, edgeR.x, laneGather(base, o)));
        acc.x = acc.x + x * h;
        if (n == 3) {
            const vfloat y = laneSelect(past, edgeL.y, laneSelect(beyond, edgeR.y, laneGather(base + 1, o)));
            const vfloat zz = laneSelect(past, edgeL.z, laneSelect(beyond, edgeR.z, laneGather(base + 2, o)));
            acc.y = acc.y + y * h;
            acc.z = acc.z + zz * h;
        }
    }
    return float3{(s[0].x + s[1].x) + (s[2].x + s[3].x), (s[0].y + s[1].y) + (s[2].y + s[3].y),
                  (s[0].z + s[1].z) + (s[2].z + s[3].z)};
}

// ---- what the row functions need (vodivo_cpu_rows.h)

// 0, 1, ... kLanes - 1.
VODIVO_LANE_INLINE vint laneIota() { return vint(x16Iota()); }
// To kLanes floats aligned to 64 bytes.
VODIVO_LANE_INLINE void laneStore(float* p, vfloat a) { x16Store(p, a.v); }
VODIVO_LANE_INLINE vfloat laneLoadU(const float* p) { return vfloat(x16LoadU(p)); }
VODIVO_LANE_INLINE void laneStoreU(float* p, vfloat a) { x16StoreU(p, a.v); }
