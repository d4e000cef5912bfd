// SPDX-License-Identifier: Apache-2.0
// Scalar and three-float arithmetic, colour conversions, noise and the four
// ways the model reads the source. The dialect has no vector operators, so all
// colour arithmetic goes through the functions here.
//
// Per-pixel values are vfloat, vint and vmask; float and int hold values that
// are the same for every pixel of a frame (parameters, presets, loop counts).
// On the GPU both are plain scalars; the CPU build runs neighbouring pixels in
// SIMD lanes, where a per-pixel condition never steers an if: it picks with
// VSEL, and LANES_ALL / LANES_ANY skip work no pixel of the group needs.

// ---- scalars

DEV vfloat clampf(vfloat x, vfloat a, vfloat b) { return _fminf(_fmaxf(x, a), b); }
DEV vfloat sat01(vfloat x) { return clampf(x, 0.0f, 1.0f); }
DEV vfloat lerpf(vfloat a, vfloat b, vfloat t) { return a + (b - a) * t; }
// clampf of a frame constant, staying a frame constant.
DEV float uclampf(float x, float a, float b) { return _fminf(_fmaxf(x, a), b); }

// Edges in either order; equal edges give a hard step (0 up to a, 1 above),
// tested explicitly so relaxed GPU math never sees the 0 / 0. The edges are
// frame constants wherever the model steps.
DEV vfloat sstep(float a, float b, vfloat x)
{
    const float d = b - a;
    if (d == 0.0f)
        return VSEL(x > a, 1.0f, 0.0f);
    // Times the frame constant 1 / d: a product per pixel, not a quotient.
    const vfloat t = sat01((x - a) * (1.0f / d));
    return t * t * (3.0f - 2.0f * t);
}

// sstep(a, b, .) with its frame constants worked out once, for tap loops
// whose edges are parameters: the same values as sstep.
DECL_STRUCT(Step)
{
    float a;
    float inv;  // 1 / (b - a)
    int hard;   // equal edges
};

DEV Step stepOf(float a, float b)
{
    Step s;
    const float d = b - a;
    s.a = a;
    s.hard = d == 0.0f ? 1 : 0;
    s.inv = s.hard != 0 ? 0.0f : 1.0f / d;
    return s;
}

DEV vfloat stepAt(Step s, vfloat x)
{
    if (s.hard != 0)
        return VSEL(x > s.a, 1.0f, 0.0f);
    const vfloat t = sat01((x - s.a) * s.inv);
    return t * t * (3.0f - 2.0f * t);
}

DEV vfloat fractf(vfloat x) { return x - _floorf(x); }
DEV vfloat modf_pos(vfloat x, float m) { return x - m * _floorf(x / m); }

// ---- three-float vectors (colours: x = R, y = G, z = B)

DEV float3 v3(vfloat a, vfloat b, vfloat c) { return make_float3(a, b, c); }
DEV float3 v3s(vfloat a) { return make_float3(a, a, a); }
DEV float3 add3(float3 a, float3 b) { return make_float3(a.x + b.x, a.y + b.y, a.z + b.z); }
DEV float3 sub3(float3 a, float3 b) { return make_float3(a.x - b.x, a.y - b.y, a.z - b.z); }
DEV float3 mul3(float3 a, float3 b) { return make_float3(a.x * b.x, a.y * b.y, a.z * b.z); }
DEV float3 scl3(float3 a, vfloat s) { return make_float3(a.x * s, a.y * s, a.z * s); }
DEV float3 mad3(float3 acc, float3 a, vfloat s) { return make_float3(acc.x + a.x * s, acc.y + a.y * s, acc.z + a.z * s); }
DEV float3 mix3(float3 a, float3 b, vfloat t) { return make_float3(lerpf(a.x, b.x, t), lerpf(a.y, b.y, t), lerpf(a.z, b.z, t)); }
DEV float3 max3s(float3 a, vfloat s) { return make_float3(_fmaxf(a.x, s), _fmaxf(a.y, s), _fmaxf(a.z, s)); }
// a where c holds, else b.
DEV float3 sel3(vmask c, float3 a, float3 b) { return make_float3(VSEL(c, a.x, b.x), VSEL(c, a.y, b.y), VSEL(c, a.z, b.z)); }
// Rec.709 luma weights.
DEV vfloat luma(float3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// ---- display (Rec.709 signal, pure gamma 2.4) and linear light

DEV vfloat linOf(vfloat v) { return _powf(_fmaxf(v, 0.0f), 2.4f); }

DEV float3 toLin(float3 c) { return make_float3(linOf(c.x), linOf(c.y), linOf(c.z)); }

// Linear values below 0.8 pass; above, a knee with slope 1 bends everything
// under 1.0 so bright results never clip hard.
DEV vfloat softClip(vfloat x)
{
    const vmask below = x < 0.8f;
    if (LANES_ALL(below))
        return x;
    return VSEL(below, x, 0.8f + 0.2f * (1.0f - _expf(-(x - 0.8f) / 0.2f)));
}

DEV float3 toDisp(float3 c)
{
    const float e = 1.0f / 2.4f;
    return make_float3(_powf(softClip(_fmaxf(c.x, 0.0f)), e), _powf(softClip(_fmaxf(c.y, 0.0f)), e),
                       _powf(softClip(_fmaxf(c.z, 0.0f)), e));
}

// ---- noise

// Float-only hash (no sine), so every GPU gives the same value; in [0, 1).
DEV vfloat hash2(vfloat x, vfloat y)
{
    vfloat a = fractf(x * 0.1031f);
    vfloat b = fractf(y * 0.1030f);
    vfloat c = fractf(x * 0.0973f);
    const vfloat d = a * (b + 33.33f) + b * (c + 33.33f) + c * (a + 33.33f);
    a = a + d;
    b = b + d;
    c = c + d;
    return fractf((a + b) * c);
}

// Value noise on the integer lattice, in [0, 1).
DEV vfloat valueNoise(vfloat x, vfloat y)
{
    const vfloat ix = _floorf(x);
    const vfloat iy = _floorf(y);
    vfloat fx = x - ix;
    vfloat fy = y - iy;
    fx = fx * fx * (3.0f - 2.0f * fx);
    fy = fy * fy * (3.0f - 2.0f * fy);
    const vfloat a = hash2(ix, iy);
    const vfloat b = hash2(ix + 1.0f, iy);
    const vfloat c = hash2(ix, iy + 1.0f);
    const vfloat d = hash2(ix + 1.0f, iy + 1.0f);
    return lerpf(lerpf(a, b, fx), lerpf(c, d, fx), fy);
}

// ---- source reads; every coordinate is clamped into the image first

// Nearest pixel index, halves rounding up, clamped to the edge. clampf never
// passes a NaN on, so the conversion is always defined.
DEV vint cx_(vfloat x, float W) { return F2I(clampf(_floorf(x + 0.5f), 0.0f, W - 1.0f)); }

DEV float3 fetchN(vfloat x, vfloat y, TEXP)
{
    const vint ix = cx_(x, W_);
    const vint iy = cx_(y, H_);
    return TEXRGB(ix, iy);
}

// Lateral colour split: red from further out along (dx, dy), blue further in.
DEV float3 fetchCA(vfloat x, vfloat y, vfloat dx, vfloat dy, TEXP)
{
    const vint rx = cx_(x + dx, W_);
    const vint ry = cx_(y + dy, H_);
    const vint gx = cx_(x, W_);
    const vint gy = cx_(y, H_);
    const vint bx = cx_(x - dx, W_);
    const vint by = cx_(y - dy, H_);
    return make_float3(TEXR(rx, ry), TEXG(gx, gy), TEXB(bx, by));
}

// The linear nearest reads, toLin of fetchN and fetchCA. The sampling loops
// read linear light through these two only, and they through LTEXR/G/B, so a
// target can serve them from a copy of the source linearised once.
DEV float3 fetchLinN(vfloat x, vfloat y, TEXP)
{
    const vint ix = cx_(x, W_);
    const vint iy = cx_(y, H_);
    return LTEXRGB(ix, iy);
}

DEV float3 fetchLinCA(vfloat x, vfloat y, vfloat dx, vfloat dy, TEXP)
{
    const vint rx = cx_(x + dx, W_);
    const vint ry = cx_(y + dy, H_);
    const vint gx = cx_(x, W_);
    const vint gy = cx_(y, H_);
    const vint bx = cx_(x - dx, W_);
    const vint by = cx_(y - dy, H_);
    return make_float3(LTEXR(rx, ry), LTEXG(gx, gy), LTEXB(bx, by));
}

DEV vfloat texCh(vint ix, vint iy, int ch, TEXP)
{
    if (ch == 0)
        return TEXR(ix, iy);
    if (ch == 1)
        return TEXG(ix, iy);
    return TEXB(ix, iy);
}

// Bilinear read of one channel (0 = R, 1 = G, otherwise B). The position is
// clamped before the weights are taken: no blend with a phantom edge.
DEV vfloat bilCh(vfloat x, vfloat y, int ch, TEXP)
{
    const vfloat fx = clampf(x, 0.0f, W_ - 1.0f);
    const vfloat fy = clampf(y, 0.0f, H_ - 1.0f);
    const vfloat x0 = _floorf(fx);
    const vfloat y0 = _floorf(fy);
    const vfloat tx = fx - x0;
    const vfloat ty = fy - y0;
    const vint ax = F2I(x0);
    const vint bx = F2I(_fminf(x0 + 1.0f, W_ - 1.0f));
    const vint ay = F2I(y0);
    const vint by = F2I(_fminf(y0 + 1.0f, H_ - 1.0f));
    const vfloat a = texCh(ax, ay, ch, TEXA);
    const vfloat b = texCh(bx, ay, ch, TEXA);
    const vfloat c = texCh(ax, by, ch, TEXA);
    const vfloat d = texCh(bx, by, ch, TEXA);
    return lerpf(lerpf(a, b, tx), lerpf(c, d, tx), ty);
}

// Bilinear read of all three channels at one position: bilCh of each, with
// the four pixels read once.
DEV float3 fetchBil(vfloat x, vfloat y, TEXP)
{
    const vfloat fx = clampf(x, 0.0f, W_ - 1.0f);
    const vfloat fy = clampf(y, 0.0f, H_ - 1.0f);
    const vfloat x0 = _floorf(fx);
    const vfloat y0 = _floorf(fy);
    const vfloat tx = fx - x0;
    const vfloat ty = fy - y0;
    const vint ax = F2I(x0);
    const vint bx = F2I(_fminf(x0 + 1.0f, W_ - 1.0f));
    const vint ay = F2I(y0);
    const vint by = F2I(_fminf(y0 + 1.0f, H_ - 1.0f));
    const float3 a = TEXRGB(ax, ay);
    const float3 b = TEXRGB(bx, ay);
    const float3 c = TEXRGB(ax, by);
    const float3 d = TEXRGB(bx, by);
    return make_float3(lerpf(lerpf(a.x, b.x, tx), lerpf(c.x, d.x, tx), ty),
                       lerpf(lerpf(a.y, b.y, tx), lerpf(c.y, d.y, tx), ty),
                       lerpf(lerpf(a.z, b.z, tx), lerpf(c.z, d.z, tx), ty));
}

DEV float3 fetchBilCA(vfloat x, vfloat y, vfloat dx, vfloat dy, TEXP)
{
    // Without a split every channel reads the same four pixels.
    if (LANES_ALL(dx == 0.0f && dy == 0.0f))
        return fetchBil(x, y, TEXA);
    return make_float3(bilCh(x + dx, y + dy, 0, TEXA), bilCh(x, y, 1, TEXA), bilCh(x - dx, y - dy, 2, TEXA));
}

// ---- tap directions

// Successive taps of the spirals and rings turn by a fixed angle from a
// starting angle of their own per pixel. The direction (c, s) is carried from
// tap to tap and turned by (cos, sin) of the step, a frame constant, rather
// than taking a sine and a cosine per tap.
DECL_STRUCT(Turn)
{
    vfloat c;
    vfloat s;
};

DEV Turn turnAt(vfloat angle)
{
    Turn t;
    t.c = _cosf(angle);
    t.s = _sinf(angle);
    return t;
}

DEV Turn turnBy(Turn t, float cosStep, float sinStep)
{
    Turn r;
    r.c = t.c * cosStep - t.s * sinStep;
    r.s = t.s * cosStep + t.c * sinStep;
    return r;
}
