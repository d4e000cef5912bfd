// SPDX-License-Identifier: Apache-2.0
// Scalar and three-float arithmetic, colour conversions, noise and the four
// ways the model reads the source. The dialect has no vector operators, so all
// colour arithmetic goes through the functions here.

// ---- scalars

DEV float clampf(float x, float a, float b) { return _fminf(_fmaxf(x, a), b); }
DEV float sat01(float x) { return clampf(x, 0.0f, 1.0f); }
DEV float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// Edges in either order; equal edges give a hard step (0 up to a, 1 above),
// tested explicitly so relaxed GPU math never sees the 0 / 0.
DEV float sstep(float a, float b, float x)
{
    const float d = b - a;
    if (d == 0.0f)
        return x > a ? 1.0f : 0.0f;
    const float t = sat01((x - a) / d);
    return t * t * (3.0f - 2.0f * t);
}

DEV float fractf(float x) { return x - _floorf(x); }
DEV float modf_pos(float x, float m) { return x - m * _floorf(x / m); }

// ---- three-float vectors (colours: x = R, y = G, z = B)

DEV float3 v3(float a, float b, float c) { return make_float3(a, b, c); }
DEV float3 v3s(float a) { return make_float3(a, a, a); }
DEV float3 add3(float3 a, float3 b) { return make_float3(a.x + b.x, a.y + b.y, a.z + b.z); }
DEV float3 sub3(float3 a, float3 b) { return make_float3(a.x - b.x, a.y - b.y, a.z - b.z); }
DEV float3 mul3(float3 a, float3 b) { return make_float3(a.x * b.x, a.y * b.y, a.z * b.z); }
DEV float3 scl3(float3 a, float s) { return make_float3(a.x * s, a.y * s, a.z * s); }
DEV float3 mad3(float3 acc, float3 a, float s) { return make_float3(acc.x + a.x * s, acc.y + a.y * s, acc.z + a.z * s); }
DEV float3 mix3(float3 a, float3 b, float t) { return make_float3(lerpf(a.x, b.x, t), lerpf(a.y, b.y, t), lerpf(a.z, b.z, t)); }
DEV float3 max3s(float3 a, float s) { return make_float3(_fmaxf(a.x, s), _fmaxf(a.y, s), _fmaxf(a.z, s)); }
// Rec.709 luma weights.
DEV float luma(float3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// ---- display (Rec.709 signal, pure gamma 2.4) and linear light

DEV float3 toLin(float3 c)
{
    return make_float3(_powf(_fmaxf(c.x, 0.0f), 2.4f), _powf(_fmaxf(c.y, 0.0f), 2.4f), _powf(_fmaxf(c.z, 0.0f), 2.4f));
}

// Linear values below 0.8 pass; above, a knee with slope 1 bends everything
// under 1.0 so bright results never clip hard.
DEV float softClip(float x)
{
    if (x < 0.8f)
        return x;
    return 0.8f + 0.2f * (1.0f - _expf(-(x - 0.8f) / 0.2f));
}

DEV float3 toDisp(float3 c)
{
    const float e = 1.0f / 2.4f;
    return make_float3(_powf(softClip(_fmaxf(c.x, 0.0f)), e), _powf(softClip(_fmaxf(c.y, 0.0f)), e),
                       _powf(softClip(_fmaxf(c.z, 0.0f)), e));
}

// ---- noise

// Float-only hash (no sine), so every GPU gives the same value; in [0, 1).
DEV float hash2(float x, float y)
{
    float a = fractf(x * 0.1031f);
    float b = fractf(y * 0.1030f);
    float c = fractf(x * 0.0973f);
    const float d = a * (b + 33.33f) + b * (c + 33.33f) + c * (a + 33.33f);
    a = a + d;
    b = b + d;
    c = c + d;
    return fractf((a + b) * c);
}

// Value noise on the integer lattice, in [0, 1).
DEV float valueNoise(float x, float y)
{
    const float ix = _floorf(x);
    const float iy = _floorf(y);
    float fx = x - ix;
    float fy = y - iy;
    fx = fx * fx * (3.0f - 2.0f * fx);
    fy = fy * fy * (3.0f - 2.0f * fy);
    const float a = hash2(ix, iy);
    const float b = hash2(ix + 1.0f, iy);
    const float c = hash2(ix, iy + 1.0f);
    const float d = hash2(ix + 1.0f, iy + 1.0f);
    return lerpf(lerpf(a, b, fx), lerpf(c, d, fx), fy);
}

// ---- source reads; every coordinate is clamped into the image first

// Nearest pixel index, halves rounding up, clamped to the edge. clampf never
// passes a NaN on, so the conversion is always defined.
DEV int cx_(float x, float W) { return F2I(clampf(_floorf(x + 0.5f), 0.0f, W - 1.0f)); }

DEV float3 fetchN(float x, float y, TEXP)
{
    const int ix = cx_(x, W_);
    const int iy = cx_(y, H_);
    return make_float3(TEXR(ix, iy), TEXG(ix, iy), TEXB(ix, iy));
}

// Lateral colour split: red from further out along (dx, dy), blue further in.
DEV float3 fetchCA(float x, float y, float dx, float dy, TEXP)
{
    const int rx = cx_(x + dx, W_);
    const int ry = cx_(y + dy, H_);
    const int gx = cx_(x, W_);
    const int gy = cx_(y, H_);
    const int bx = cx_(x - dx, W_);
    const int by = cx_(y - dy, H_);
    return make_float3(TEXR(rx, ry), TEXG(gx, gy), TEXB(bx, by));
}

// The linear nearest reads. The sampling loops go through these two only, so
// a target can serve them from a linearised copy of the source.
DEV float3 fetchLinN(float x, float y, TEXP) { return toLin(fetchN(x, y, TEXA)); }
DEV float3 fetchLinCA(float x, float y, float dx, float dy, TEXP) { return toLin(fetchCA(x, y, dx, dy, TEXA)); }

DEV float texCh(int ix, int iy, int ch, TEXP)
{
    if (ch == 0)
        return TEXR(ix, iy);
    if (ch == 1)
        return TEXG(ix, iy);
    return TEXB(ix, iy);
}

// Bilinear read of one channel (0 = R, 1 = G, otherwise B). The position is
// clamped before the weights are taken: no blend with a phantom edge.
DEV float bilCh(float x, float y, int ch, TEXP)
{
    const float fx = clampf(x, 0.0f, W_ - 1.0f);
    const float fy = clampf(y, 0.0f, H_ - 1.0f);
    const float x0 = _floorf(fx);
    const float y0 = _floorf(fy);
    const float tx = fx - x0;
    const float ty = fy - y0;
    const int ax = F2I(x0);
    const int bx = F2I(_fminf(x0 + 1.0f, W_ - 1.0f));
    const int ay = F2I(y0);
    const int by = F2I(_fminf(y0 + 1.0f, H_ - 1.0f));
    const float a = texCh(ax, ay, ch, TEXA);
    const float b = texCh(bx, ay, ch, TEXA);
    const float c = texCh(ax, by, ch, TEXA);
    const float d = texCh(bx, by, ch, TEXA);
    return lerpf(lerpf(a, b, tx), lerpf(c, d, tx), ty);
}

DEV float3 fetchBilCA(float x, float y, float dx, float dy, TEXP)
{
    return make_float3(bilCh(x + dx, y + dy, 0, TEXA), bilCh(x, y, 1, TEXA), bilCh(x - dx, y - dy, 2, TEXA));
}
