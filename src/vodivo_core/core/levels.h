// SPDX-License-Identifier: Apache-2.0
// Pre-filtered levels: what one tap of a wide gather reads. A tap that stands
// for a large area (a scatter tap at radius r for about r^2 of the picture, a
// bokeh tap for the disc over its tap count) reads the gathered quantity
// averaged over that area, its footprint, instead of one source pixel: a light
// smaller than the footprint then lends its share to every pixel whose taps
// pass over it, rather than its whole weight to the few whose taps hit it.
// What goes is the noise; the average of what is summed stays, because each
// quantity is filtered after the per-tap function of the source value
// (highlight steps, weights, boosts) that the gather applies.
//
// The levels are built once per render, before the lens model runs (pass p
// makes level p of every pyramid from level p - 1; levelTexel in lens.h; the
// CPU build and every back-end run the same passes). The render's level
// buffer holds up to four pyramids, in this order, each only when its stage
// is on (levelPlan in lens.h):
//
//   scatter  9 floats a texel: linear colour L, L x its highlight step
//            (luma from 0.45 to 1), L x its red highlight step (0.3825 to 1)
//   ghost    the flare quantity: L x its flare highlight (3 floats) for
//            FC_SOURCE, else that highlight x max(luma, 0.6) (1 float)
//   streak   the flare quantity box-filtered over the streak's line height
//            (2.6 x hs rows), levels halved along x only
//   bokeh    4 floats: L x the bokeh boost, the boost (level 1 is also read
//            as a box, by taps too far apart for the source: blur.h)
//
// and after them, when the ghosts are on, the three ghost images (light.h),
// made by one pass more from the ghost pyramid; then the streaks' images
// (light.h) that the pixels read, image k on the grid of the streak
// pyramid's level k, made by pass k + 1 from that level through its filter
// (one float a tap, made by pass k; streakKernAt in lens.h).
//
// A pyramid holds levels 1 .. top (level 0 is the source itself, read as the
// model reads it). An isotropic level k has ceil(W / 2^k) x ceil(H / 2^k)
// texels, each the mean of the 2 x 2 texels below it (at an odd edge the last
// texel below counts twice); texel i of level k sits over the pixels
// 2^k i .. 2^k (i + 1) - 1. A level of the streak pyramid has ceil(W / 2^k) x H
// texels: level 1 the mean of two columns of the line-height filtered
// quantity, each later one of two texels below. Within a level: rows
// top-down, each row its w texels and LEVEL_PAD more repeating the last one
// (so a read of up to four neighbouring texels never leaves the row), texels
// packed, each of the pyramid's float count. Every stored value is finite: a
// light beyond LEVEL_MAX_LIGHT (an infinite source value among them) is stored
// as that light, and NaN source values are black in linear light as on every
// read, so no level texel is ever NaN and no NaN spreads through a level.

#define LEVEL_MAX_LIGHT 1e30f
#define LEVEL_PAD 3

// One pyramid of the level buffer.
DECL_STRUCT(Pyramid)
{
    int chans;  // floats a texel; 0: not built
    int alongX; // halved along x only
    int top;    // highest stored level; 0: none
    VIDX base;  // its first float in the level buffer
    VIDX end;   // one past its last float
};

// One stored level, as a read needs it.
DECL_STRUCT(Level)
{
    VIDX off;     // first float
    int w;        // texels of a row
    int pitch;    // texels a row takes, w + LEVEL_PAD
    int h;        // rows
    float scale;  // 1 / 2^k: pixels to texels along x
    float scaleY; // along y: the same, or 1 along x only
};

DEV Level levelOne(Pyramid p, float W, float H)
{
    Level l;
    l.off = p.base;
    l.w = (F2I(W) + 1) / 2;
    l.pitch = l.w + LEVEL_PAD;
    l.h = p.alongX != 0 ? F2I(H) : (F2I(H) + 1) / 2;
    l.scale = 0.5f;
    l.scaleY = p.alongX != 0 ? 1.0f : 0.5f;
    return l;
}

DEV VIDX levelSize(Pyramid p, Level l)
{
    VIDX size = l.pitch;
    return size * l.h * p.chans;
}

DEV Level levelNext(Pyramid p, Level l)
{
    Level n;
    n.off = l.off + levelSize(p, l);
    n.w = (l.w + 1) / 2;
    n.pitch = n.w + LEVEL_PAD;
    n.h = p.alongX != 0 ? l.h : (l.h + 1) / 2;
    n.scale = l.scale * 0.5f;
    n.scaleY = p.alongX != 0 ? 1.0f : l.scaleY * 0.5f;
    return n;
}

// Level k, k held to 1 .. top.
DEV Level levelAt(Pyramid p, int k, float W, float H)
{
    Level l = levelOne(p, W, H);
    for (int i = 1; i < k && i < p.top; ++i)
        l = levelNext(p, l);
    return l;
}

// A pyramid of chans floats a texel from base over a W x H frame: levels up
// to one texel wide (and high), its end.
DEV Pyramid pyramidOf(int chans, int alongX, VIDX base, float W, float H)
{
    Pyramid p;
    p.chans = chans > 0 ? chans : 0;
    p.alongX = alongX;
    p.base = base;
    p.top = 0;
    p.end = base;
    // A 1 x 1 frame has no level above the source.
    if (p.chans == 0 || (alongX == 0 && W <= 1.0f && H <= 1.0f))
        return p;
    Level l = levelOne(p, W, H);
    p.top = 1;
    for (;;) {
        p.end = l.off + levelSize(p, l);
        if (l.w <= 1 && (alongX != 0 || l.h <= 1))
            break;
        l = levelNext(p, l);
        p.top = p.top + 1;
    }
    return p;
}

// Whether level k of p has texel (i, j), its padding included.
DEV int levelHas(Pyramid p, int k, int i, int j, float W, float H)
{
    if (p.chans == 0 || k < 1 || k > p.top)
        return 0;
    const Level l = levelAt(p, k, W, H);
    return i >= 0 && j >= 0 && i < l.pitch && j < l.h ? 1 : 0;
}

// ---- the footprint rule

// The level a tap reads, from the width of its footprint in pixels (the side
// of the square it stands for): log2 of width / sqrt(3). A bilinear read of
// level k spreads light as far as a box 2^k x sqrt(3) wide (the same second
// moment: its texel, a box of 2^k, and the tent between texels), so that
// level averages the light over about the footprint. At 0 or below the
// source itself; between two whole levels k and k + 1 a blend of both, each
// read bilinearly, over the middle half of the step (level k alone up to
// k + 0.25, k + 1 alone from k + 0.75, linear between): the filter grows
// continuously with the footprint, so no level boundary shows as a ring, and
// half the taps read one level only. Where a gather's tap falls between two
// stored levels, it reads one of them per pixel, the upper with the blend's
// share (levelPick): the same expectation over the jitter for one read.
DEV float footprintLevel(float width) { return _logf(width * 0.57735027f) * 1.44269504f; }
DEV vfloat footprintLevelV(vfloat width) { return _logf(width * 0.57735027f) * 1.44269504f; }

// How a tap of level lod reads: the source with weight wSrc, stored level lo
// with wLo and level lo + 1 with wHi. NaN reads the source.
DECL_STRUCT(LevelMix)
{
    float wSrc;
    float wLo;
    float wHi;
    int lo;
};

// The share of the upper level at fraction f of a level step.
DEV float levelBlend(float f) { return uclampf((f - 0.25f) * 2.0f, 0.0f, 1.0f); }
DEV vfloat levelBlendV(vfloat f) { return sat01((f - 0.25f) * 2.0f); }

DEV LevelMix levelMix(float lod, int top)
{
    LevelMix m;
    m.wSrc = 1.0f;
    m.wLo = 0.0f;
    m.wHi = 0.0f;
    m.lo = 1;
    const float l = uclampf(lod, 0.0f, I2F(top));
    if (l <= 0.0f)
        return m;
    const float k = _floorf(l);
    const float f = levelBlend(l - k);
    if (k < 1.0f) {
        // Between the source and level 1: level 1 is read as lo.
        m.wSrc = 1.0f - f;
        m.wLo = f;
    } else if (F2I(k) >= top) {
        m.wSrc = 0.0f;
        m.wLo = 1.0f;
        m.lo = top;
    } else {
        m.wSrc = 0.0f;
        m.wLo = 1.0f - f;
        m.wHi = f;
        m.lo = F2I(k);
    }
    return m;
}

// levelMix per pixel; lo is a whole number held as a float.
DECL_STRUCT(LevelMixV)
{
    vfloat wSrc;
    vfloat wLo;
    vfloat wHi;
    vfloat lo;
};

DEV LevelMixV levelMixV(vfloat lod, int top)
{
    LevelMixV m;
    const float t = I2F(top);
    const vfloat l = clampf(lod, 0.0f, t);
    const vfloat k = _floorf(l);
    const vfloat f = levelBlendV(l - k);
    const vmask none = l <= 0.0f;
    const vmask first = k < 1.0f;
    const vmask last = k >= t;
    m.lo = _fmaxf(k, 1.0f);
    m.wSrc = VSEL(none, 1.0f, VSEL(first, 1.0f - f, 0.0f));
    m.wLo = VSEL(none, 0.0f, VSEL(first, f, VSEL(last, 1.0f, 1.0f - f)));
    m.wHi = VSEL(none || first || last, 0.0f, f);
    return m;
}

// A stored level per pixel: level k, held to 1 .. top.
DECL_STRUCT(LevelV)
{
    vidx off;
    vint w;
    vint pitch;
    vint h;
    vfloat scale;
};

DEV LevelV levelAtV(Pyramid p, vfloat k, float W, float H)
{
    Level l = levelOne(p, W, H);
    LevelV r;
    r.off = l.off;
    r.w = l.w;
    r.pitch = l.pitch;
    r.h = l.h;
    r.scale = l.scale;
    for (int i = 2; i <= p.top; ++i) {
        l = levelNext(p, l);
        const vmask up = k >= I2F(i);
        r.off = VSEL(up, l.off, r.off);
        r.w = VSEL(up, l.w, r.w);
        r.pitch = VSEL(up, l.pitch, r.pitch);
        r.h = VSEL(up, l.h, r.h);
        r.scale = VSEL(up, l.scale, r.scale);
    }
    return r;
}

// Stochastic level choice: where a tap would blend two stored levels, each
// pixel reads one of them, the upper with probability wHi, chosen by u (a
// value in [0, 1) decorrelated from the tap's position: levelPickU). The
// expectation over the jitter is the blend's, for half the reads.
DEV vfloat levelPickU(vfloat jit, int j) { return fractf(jit * 61.803399f + I2F(j) * 0.75487767f); }

// The level a pixel reads out of lo and hi: hi where pick.
DEV LevelV levelPick(Level lo, Level hi, vmask pick)
{
    LevelV r;
    r.off = lo.off;
    r.w = lo.w;
    r.pitch = lo.pitch;
    r.h = lo.h;
    r.scale = lo.scale;
    r.off = VSEL(pick, hi.off, r.off);
    r.w = VSEL(pick, hi.w, r.w);
    r.pitch = VSEL(pick, hi.pitch, r.pitch);
    r.h = VSEL(pick, hi.h, r.h);
    r.scale = VSEL(pick, hi.scale, r.scale);
    return r;
}

// levelPick for levels that differ per pixel already.
DEV LevelV levelPickV(LevelV lo, LevelV hi, vmask pick)
{
    lo.off = VSEL(pick, hi.off, lo.off);
    lo.w = VSEL(pick, hi.w, lo.w);
    lo.pitch = VSEL(pick, hi.pitch, lo.pitch);
    lo.h = VSEL(pick, hi.h, lo.h);
    lo.scale = VSEL(pick, hi.scale, lo.scale);
    return lo;
}

// ---- reads

// Up to nine floats of one texel, in the pyramid's order.
DECL_STRUCT(Texel)
{
    float3 a;
    float3 b;
    float3 c;
};

// Two texels side by side in a row, and four.
DECL_STRUCT(TexelPair)
{
    Texel a;
    Texel b;
};

DECL_STRUCT(TexelQuad)
{
    float3 t0;
    float3 t1;
    float3 t2;
    float3 t3;
};

DEV Texel texelZero()
{
    Texel t;
    t.a = v3s(0.0f);
    t.b = v3s(0.0f);
    t.c = v3s(0.0f);
    return t;
}

// The texel whose first float is at o, of n floats (1, 3, 4 or 9).
DEV Texel texelRead(vidx o, int n, TEXP)
{
    Texel t = texelZero();
    if (n < 3)
        t.a.x = LVV(o);
    else
        t.a = LVRGB(o);
    if (n == 4)
        t.b.x = LVV(o + 3);
    if (n > 4) {
        t.b = LVRGB(o + 3);
        t.c = LVRGB(o + 6);
    }
    return t;
}

// The texels at o and o + n (LVPAIR on every target but the lane build).
DEV TexelPair texelPairRead(vidx o, int n, TEXP)
{
    TexelPair p;
    p.a = texelRead(o, n, TEXA);
    p.b = texelRead(o + n, n, TEXA);
    return p;
}

// Four texels from o on, of 1 or 3 floats (LVQUAD but on the lane build).
DEV TexelQuad texelQuadRead(vidx o, int n, TEXP)
{
    TexelQuad q;
    q.t0 = texelRead(o, n, TEXA).a;
    q.t1 = texelRead(o + n, n, TEXA).a;
    q.t2 = texelRead(o + 2 * n, n, TEXA).a;
    q.t3 = texelRead(o + 3 * n, n, TEXA).a;
    return q;
}

DEV Texel texelMad(Texel acc, Texel t, vfloat s)
{
    acc.a = mad3(acc.a, t.a, s);
    acc.b = mad3(acc.b, t.b, s);
    acc.c = mad3(acc.c, t.c, s);
    return acc;
}

// Where a bilinear read of a level falls: the first texel of the pair in each
// of its two rows, and the weights. The position is held inside the level,
// as the source reads do; the second texel of a pair at the last column is
// the row's padding, the same texel.
DECL_STRUCT(LvTap)
{
    vidx rowA;
    vidx rowB;
    vfloat tx;
    vfloat ty;
};

DEV LvTap lvTapAt(vidx off, vint w, vint pitch, vint h, vfloat scale, vfloat scaleY, int chans, vfloat x, vfloat y)
{
    LvTap t;
    const vfloat u = clampf((x + 0.5f) * scale - 0.5f, 0.0f, I2F(w) - 1.0f);
    const vfloat hl = I2F(h) - 1.0f;
    const vfloat v = clampf((y + 0.5f) * scaleY - 0.5f, 0.0f, hl);
    const vfloat u0 = _floorf(u);
    const vfloat v0 = _floorf(v);
    t.tx = u - u0;
    t.ty = v - v0;
    const vint xa = F2I(u0);
    vidx ya = F2I(v0);
    vidx yb = F2I(_fminf(v0 + 1.0f, hl));
    ya = ya * pitch;
    yb = yb * pitch;
    t.rowA = off + (ya + xa) * chans;
    t.rowB = off + (yb + xa) * chans;
    return t;
}

DEV LvTap lvTap(Level l, int chans, vfloat x, vfloat y)
{
    return lvTapAt(l.off, l.w, l.pitch, l.h, l.scale, l.scaleY, chans, x, y);
}

DEV LvTap lvTapV(LevelV l, int chans, vfloat x, vfloat y)
{
    return lvTapAt(l.off, l.w, l.pitch, l.h, l.scale, l.scale, chans, x, y);
}

// The level's n floats a texel (1, 3, 4 or 9), bilinearly at the tap; the
// other floats 0.
DEV Texel lvRead(LvTap t, int n, TEXP)
{
    const TexelPair a = LVPAIR(t.rowA, n);
    const TexelPair b = LVPAIR(t.rowB, n);
    Texel r = texelZero();
    if (n == 1) {
        r.a.x = lerpf(lerpf(a.a.a.x, a.b.a.x, t.tx), lerpf(b.a.a.x, b.b.a.x, t.tx), t.ty);
        return r;
    }
    r.a = mix3(mix3(a.a.a, a.b.a, t.tx), mix3(b.a.a, b.b.a, t.tx), t.ty);
    if (n == 4)
        r.b.x = lerpf(lerpf(a.a.b.x, a.b.b.x, t.tx), lerpf(b.a.b.x, b.b.b.x, t.tx), t.ty);
    if (n > 4) {
        r.b = mix3(mix3(a.a.b, a.b.b, t.tx), mix3(b.a.b, b.b.b, t.tx), t.ty);
        r.c = mix3(mix3(a.a.c, a.b.c, t.tx), mix3(b.a.c, b.b.c, t.tx), t.ty);
    }
    return r;
}

// Where along x a streak read falls: the first of the four texels of level
// k that level k + 1's two neighbours average, and the weights of the four
// for level k at x (weight wK) and level k + 1 at x (wK1), both from them
// (the same values as reading level k + 1 itself).
DECL_STRUCT(AlongX)
{
    vidx first; // floats into the row
    vfloat c0;
    vfloat c1;
    vfloat c2;
    vfloat c3;
};

DEV AlongX alongXAt(Level l, int n, vfloat x, float wK, float wK1)
{
    AlongX a;
    const vfloat u = clampf((x + 0.5f) * l.scale - 0.5f, 0.0f, I2F(l.w) - 1.0f);
    const vfloat u1 = clampf((x + 0.5f) * (l.scale * 0.5f) - 0.5f, 0.0f, I2F((l.w + 1) / 2) - 1.0f);
    const vfloat i = _floorf(u);
    const vfloat m = _floorf(u1);
    const vfloat fk = (u - i) * wK;
    const vfloat gk = wK - fk;
    const vfloat f1 = (u1 - m) * (wK1 * 0.5f);
    const vfloat g1 = wK1 * 0.5f - f1;
    // Level k's pair starts rel texels into the four (0, 1 or 2).
    const vfloat rel = i - 2.0f * m;
    const vmask r0 = rel < 0.5f;
    const vmask r2 = rel > 1.5f;
    a.c0 = g1 + VSEL(r0, gk, 0.0f);
    a.c1 = g1 + VSEL(r0, fk, VSEL(r2, 0.0f, gk));
    a.c2 = f1 + VSEL(r0, 0.0f, VSEL(r2, gk, fk));
    a.c3 = f1 + VSEL(r2, fk, 0.0f);
    a.first = F2I(m);
    a.first = a.first * (2 * n);
    return a;
}

// A streak read along the row whose first float is at row, of one float a
// texel (highlight x luma).
DEV vfloat lvAlongX1(vidx row, AlongX a, TEXP)
{
    const TexelQuad q = LVQUAD(row + a.first, 1);
    return q.t0.x * a.c0 + q.t1.x * a.c1 + q.t2.x * a.c2 + q.t3.x * a.c3;
}

// A streak read of three floats a texel (light x highlight).
DEV float3 lvAlongX3(vidx row, AlongX a, TEXP)
{
    const TexelQuad q = LVQUAD(row + a.first, 3);
    float3 v = scl3(q.t0, a.c0);
    v = mad3(v, q.t1, a.c1);
    v = mad3(v, q.t2, a.c2);
    return mad3(v, q.t3, a.c3);
}

// A level's row (from row, n floats a texel, w texels) at texels i - E ..
// i - E + taps - 1 through a filter of two rows from kOff, kPitch apart: row
// 0 weights the taps of an even texel i, row 1 of an odd one. Past the row's
// first texel it reads edgeL, past its last edgeR (LVFILTER). The taps are
// summed in partial sums, tap e into sum e mod 4 (one float a texel) or e mod
// 2 (three), added at the end: sums that do not wait on each other.
DEV float3 lvFilterTap(float3 acc, VIDX kOff, int kPitch, int e, vidx row, vint i, vmask odd, int E, float last,
                       int n, float3 edgeL, float3 edgeR, TEXP)
{
    const vfloat h = VSEL(odd, LVS(kOff + kPitch + e), LVS(kOff + e));
    const vfloat a = I2F(i) + I2F(e - E);
    const vidx o = row + F2I(clampf(a, 0.0f, last)) * n;
    float3 v = n == 3 ? LVRGB(o) : v3s(LVV(o));
    v = sel3(a < 0.0f, edgeL, sel3(a > last, edgeR, v));
    acc.x = acc.x + v.x * h;
    if (n == 3) {
        acc.y = acc.y + v.y * h;
        acc.z = acc.z + v.z * h;
    }
    return acc;
}

DEV float3 lvFilterRow(VIDX kOff, int kPitch, int taps, vidx row, vint i, int E, int w, int n, float3 edgeL,
                       float3 edgeR, TEXP)
{
    const vmask odd = I2F(i) * 0.5f - _floorf(I2F(i) * 0.5f) > 0.25f;
    const float last = I2F(w) - 1.0f;
    const int parts = n == 3 ? 2 : 4;
    float3 s0 = v3s(0.0f);
    float3 s1 = v3s(0.0f);
    float3 s2 = v3s(0.0f);
    float3 s3 = v3s(0.0f);
    for (int e = 0; e < taps; e += parts) {
        s0 = lvFilterTap(s0, kOff, kPitch, e, row, i, odd, E, last, n, edgeL, edgeR, TEXA);
        if (e + 1 < taps)
            s1 = lvFilterTap(s1, kOff, kPitch, e + 1, row, i, odd, E, last, n, edgeL, edgeR, TEXA);
        if (parts == 4 && e + 2 < taps)
            s2 = lvFilterTap(s2, kOff, kPitch, e + 2, row, i, odd, E, last, n, edgeL, edgeR, TEXA);
        if (parts == 4 && e + 3 < taps)
            s3 = lvFilterTap(s3, kOff, kPitch, e + 3, row, i, odd, E, last, n, edgeL, edgeR, TEXA);
    }
    return add3(add3(s0, s1), add3(s2, s3));
}

// ---- building

DEV vfloat texelCh(Texel t, int n)
{
    if (n == 0)
        return t.a.x;
    if (n == 1)
        return t.a.y;
    if (n == 2)
        return t.a.z;
    if (n == 3)
        return t.b.x;
    if (n == 4)
        return t.b.y;
    if (n == 5)
        return t.b.z;
    if (n == 6)
        return t.c.x;
    if (n == 7)
        return t.c.y;
    return t.c.z;
}

DEV Texel texelAdd(Texel x, Texel y)
{
    x.a = add3(x.a, y.a);
    x.b = add3(x.b, y.b);
    x.c = add3(x.c, y.c);
    return x;
}

DEV Texel texelScale(Texel t, float s)
{
    t.a = scl3(t.a, s);
    t.b = scl3(t.b, s);
    t.c = scl3(t.c, s);
    return t;
}

// A value as the levels hold it: within +-LEVEL_MAX_LIGHT (a NaN, which only
// NaN parameters can make, as the largest light).
DEV vfloat levelCap(vfloat v) { return _fmaxf(_fminf(v, LEVEL_MAX_LIGHT), -LEVEL_MAX_LIGHT); }
DEV float3 lightCap(float3 c) { return make_float3(levelCap(c.x), levelCap(c.y), levelCap(c.z)); }
