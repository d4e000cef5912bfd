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
//   bokeh    4 floats: L x the bokeh boost, the boost
//
// An isotropic pyramid holds levels 1 .. top; level k has ceil(W / 2^k) x
// ceil(H / 2^k) texels, each the mean of the 2 x 2 texels below it (at an odd
// edge the last texel below counts twice), and texel i of level k sits over
// the pixels 2^k i .. 2^k (i + 1) - 1. Level 0 is the source itself, read as
// the model reads it. The streak pyramid holds levels 0 .. top of
// ceil(W / 2^k) x H texels. Within a level: rows top-down, texels packed,
// each of the pyramid's float count. Every stored value is finite: a light
// beyond LEVEL_MAX_LIGHT (an infinite source value among them) is stored as
// that light, and NaN source values are black in linear light as on every
// read, so no level texel is ever NaN and no NaN spreads through a level.

#define LEVEL_MAX_LIGHT 1e30f

// One pyramid of the level buffer.
DECL_STRUCT(Pyramid)
{
    int chans;  // floats a texel; 0: not built
    int alongX; // halved along x only, from level 0
    int top;    // highest stored level
    VIDX base;  // its first float in the level buffer
    VIDX end;   // one past its last float
};

// One stored level, as a read needs it.
DECL_STRUCT(Level)
{
    VIDX off;    // first float
    int w;       // texels
    int h;
    float scale; // 1 / 2^k: pixels to texels along x
    float scaleY; // along y: the same, or 1 along x only
};

DEV int levelFirst(Pyramid p) { return p.alongX != 0 ? 0 : 1; }

DEV Level levelBottom(Pyramid p, float W, float H)
{
    Level l;
    l.off = p.base;
    l.w = F2I(W);
    l.h = F2I(H);
    l.scale = 1.0f;
    l.scaleY = 1.0f;
    if (p.alongX == 0) {
        l.w = (l.w + 1) / 2;
        l.h = (l.h + 1) / 2;
        l.scale = 0.5f;
        l.scaleY = 0.5f;
    }
    return l;
}

DEV Level levelNext(Pyramid p, Level l)
{
    VIDX size = l.w;
    size = size * l.h * p.chans;
    Level n;
    n.off = l.off + size;
    n.w = (l.w + 1) / 2;
    n.h = p.alongX != 0 ? l.h : (l.h + 1) / 2;
    n.scale = l.scale * 0.5f;
    n.scaleY = p.alongX != 0 ? 1.0f : l.scaleY * 0.5f;
    return n;
}

// Level k, k held to the stored ones.
DEV Level levelAt(Pyramid p, int k, float W, float H)
{
    Level l = levelBottom(p, W, H);
    for (int i = levelFirst(p); i < k && i < p.top; ++i)
        l = levelNext(p, l);
    return l;
}

// A pyramid of chans floats a texel from base over a W x H frame: its top
// level (1 x 1, or 1 wide along x) and its end.
DEV Pyramid pyramidOf(int chans, int alongX, VIDX base, float W, float H)
{
    Pyramid p;
    p.chans = chans;
    p.alongX = alongX;
    p.base = base;
    p.top = levelFirst(p);
    p.end = base;
    if (chans <= 0) {
        p.chans = 0;
        p.top = 0;
        return p;
    }
    // A 1 x 1 frame has no level above the source.
    if (alongX == 0 && W <= 1.0f && H <= 1.0f) {
        p.top = 0;
        return p;
    }
    Level l = levelBottom(p, W, H);
    for (;;) {
        VIDX size = l.w;
        p.end = l.off + size * l.h * chans;
        if (l.w <= 1 && (alongX != 0 || l.h <= 1))
            break;
        l = levelNext(p, l);
        p.top = p.top + 1;
    }
    return p;
}

// Whether level k of p has texel (i, j).
DEV int levelHas(Pyramid p, int k, int i, int j, float W, float H)
{
    if (p.chans == 0 || k < levelFirst(p) || k > p.top)
        return 0;
    const Level l = levelAt(p, k, W, H);
    return i >= 0 && j >= 0 && i < l.w && j < l.h ? 1 : 0;
}

// ---- the footprint rule

// The level a tap reads: log2 of the width of its footprint in pixels (the
// side of the square it stands for). At 0 or below the source itself; between
// two whole levels a blend of both, each read bilinearly, so the filter grows
// smoothly with the footprint and no level boundary shows as a ring.
DEV float footprintLevel(float width) { return _logf(width) * 1.44269504f; }
DEV vfloat footprintLevelV(vfloat width) { return _logf(width) * 1.44269504f; }

// How a tap of level lod reads an isotropic pyramid: the source with weight
// wSrc, stored level lo with wLo and level lo + 1 with wHi. NaN reads the source.
DECL_STRUCT(LevelMix)
{
    float wSrc;
    float wLo;
    float wHi;
    int lo;
};

DEV LevelMix levelMix(float lod, int top)
{
    LevelMix m;
    m.wSrc = 1.0f;
    m.wLo = 0.0f;
    m.wHi = 0.0f;
    m.lo = 0;
    const float l = uclampf(lod, 0.0f, I2F(top));
    if (l <= 0.0f)
        return m;
    const float k = _floorf(l);
    const float f = l - k;
    m.lo = F2I(k);
    if (m.lo == 0) {
        m.wSrc = 1.0f - f;
        m.wHi = f;
    } else if (m.lo >= top) {
        m.wSrc = 0.0f;
        m.wLo = 1.0f;
    } else {
        m.wSrc = 0.0f;
        m.wLo = 1.0f - f;
        m.wHi = f;
    }
    return m;
}

// The same for a pyramid that stores level 0 too (along x): no source read.
DEV LevelMix levelMixX(float lod, int top)
{
    LevelMix m;
    const float l = uclampf(lod, 0.0f, I2F(top));
    const float k = _floorf(l);
    const float f = l - k;
    m.wSrc = 0.0f;
    m.lo = F2I(k);
    m.wLo = 1.0f - f;
    m.wHi = f;
    if (m.lo >= top) {
        m.wLo = 1.0f;
        m.wHi = 0.0f;
    }
    return m;
}

// levelMix per pixel: lo is a whole number held as a float.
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
    const vfloat f = l - k;
    const vmask none = l <= 0.0f;
    const vmask first = k == 0.0f;
    const vmask last = k >= t;
    m.lo = k;
    m.wSrc = VSEL(none, 1.0f, VSEL(first, 1.0f - f, 0.0f));
    m.wLo = VSEL(none || first, 0.0f, VSEL(last, 1.0f, 1.0f - f));
    m.wHi = VSEL(none || last, 0.0f, f);
    return m;
}

// A stored level per pixel: level k, held to the stored ones.
DECL_STRUCT(LevelV)
{
    vidx off;
    vint w;
    vint h;
    vfloat scale;
};

DEV LevelV levelAtV(Pyramid p, vfloat k, float W, float H)
{
    Level l = levelBottom(p, W, H);
    LevelV r;
    r.off = l.off;
    r.w = l.w;
    r.h = l.h;
    r.scale = l.scale;
    for (int i = levelFirst(p) + 1; i <= p.top; ++i) {
        l = levelNext(p, l);
        const vmask up = k >= I2F(i);
        r.off = VSEL(up, l.off, r.off);
        r.w = VSEL(up, l.w, r.w);
        r.h = VSEL(up, l.h, r.h);
        r.scale = VSEL(up, l.scale, r.scale);
    }
    return r;
}

// ---- bilinear reads of a level

// The four texels around a position (pixels) and the weights between them;
// the position is held inside the level first, as the source reads do.
DECL_STRUCT(LvTap)
{
    vidx i00;
    vidx i10;
    vidx i01;
    vidx i11;
    vfloat tx;
    vfloat ty;
};

DEV LvTap lvTapAt(vidx off, vint w, vint h, vfloat scale, vfloat scaleY, int chans, vfloat x, vfloat y)
{
    LvTap t;
    const vfloat wl = I2F(w) - 1.0f;
    const vfloat hl = I2F(h) - 1.0f;
    const vfloat u = clampf((x + 0.5f) * scale - 0.5f, 0.0f, wl);
    const vfloat v = clampf((y + 0.5f) * scaleY - 0.5f, 0.0f, hl);
    const vfloat u0 = _floorf(u);
    const vfloat v0 = _floorf(v);
    t.tx = u - u0;
    t.ty = v - v0;
    const vint xa = F2I(u0);
    const vint xb = F2I(_fminf(u0 + 1.0f, wl));
    const vidx ya = F2I(v0);
    const vidx yb = F2I(_fminf(v0 + 1.0f, hl));
    const vidx rowA = ya * w;
    const vidx rowB = yb * w;
    t.i00 = off + (rowA + xa) * chans;
    t.i10 = off + (rowA + xb) * chans;
    t.i01 = off + (rowB + xa) * chans;
    t.i11 = off + (rowB + xb) * chans;
    return t;
}

DEV LvTap lvTap(Level l, int chans, vfloat x, vfloat y) { return lvTapAt(l.off, l.w, l.h, l.scale, l.scaleY, chans, x, y); }

DEV LvTap lvTapV(LevelV l, int chans, vfloat x, vfloat y) { return lvTapAt(l.off, l.w, l.h, l.scale, l.scale, chans, x, y); }

// Three floats of each texel from float ch on, bilinearly.
DEV float3 lvRGB(LvTap t, int ch, TEXP)
{
    const float3 a = LVRGB(t.i00 + ch);
    const float3 b = LVRGB(t.i10 + ch);
    const float3 c = LVRGB(t.i01 + ch);
    const float3 d = LVRGB(t.i11 + ch);
    return mix3(mix3(a, b, t.tx), mix3(c, d, t.tx), t.ty);
}

// Float ch of each texel, bilinearly.
DEV vfloat lvOne(LvTap t, int ch, TEXP)
{
    const vfloat a = LVV(t.i00 + ch);
    const vfloat b = LVV(t.i10 + ch);
    const vfloat c = LVV(t.i01 + ch);
    const vfloat d = LVV(t.i11 + ch);
    return lerpf(lerpf(a, b, t.tx), lerpf(c, d, t.tx), t.ty);
}

// ---- building

// Up to nine floats of one texel, in the pyramid's order.
DECL_STRUCT(Texel)
{
    float3 a;
    float3 b;
    float3 c;
};

DEV Texel texelZero()
{
    Texel t;
    t.a = v3s(0.0f);
    t.b = v3s(0.0f);
    t.c = v3s(0.0f);
    return t;
}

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

DEV Texel texelMad(Texel acc, Texel t, vfloat s)
{
    acc.a = mad3(acc.a, t.a, s);
    acc.b = mad3(acc.b, t.b, s);
    acc.c = mad3(acc.c, t.c, s);
    return acc;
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

// A light as the levels hold it: finite, at most LEVEL_MAX_LIGHT.
DEV float3 lightCap(float3 c)
{
    return make_float3(_fminf(c.x, LEVEL_MAX_LIGHT), _fminf(c.y, LEVEL_MAX_LIGHT), _fminf(c.z, LEVEL_MAX_LIGHT));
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
