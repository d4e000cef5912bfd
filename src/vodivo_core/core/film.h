// SPDX-License-Identifier: Apache-2.0
// After the lens: white balance in linear light, then in display values the
// stock's colour cube, colour density, print film and grain; the global mix,
// the zone view and the final clamp.

// Contrast around a fixed mid-grey pivot: black, 0.45 and white stay put.
DEV vfloat filmDensity(vfloat x, float dens)
{
    const float p = 0.45f;
    const float g = 1.0f + 0.22f * dens;
    x = sat01(x);
    const vmask low = x < p;
    vfloat y = x;
    if (LANES_ANY(low))
        y = p * _powf(x / p, g);
    if (!LANES_ALL(low))
        y = VSEL(low, y, 1.0f - (1.0f - p) * _powf((1.0f - x) / (1.0f - p), g));
    return y;
}

// Print film: density, cool shadows and warm highlights, rich mid-tones and
// soft highlights; exposure-neutral.
DEV float3 filmCamera(float3 y, float dens, float colour)
{
    y = v3(filmDensity(y.x, dens), filmDensity(y.y, dens), filmDensity(y.z, dens));
    vfloat Y = luma(y);
    const float3 shadowTint = v3(0.965f, 1.0f, 1.045f);
    const float3 highTint = v3(1.045f, 1.0f, 0.935f);
    const float3 tn = mix3(shadowTint, highTint, sstep(0.08f, 0.85f, Y));
    y = mul3(y, mix3(v3s(1.0f), tn, colour));
    Y = luma(y);
    const vfloat s = 1.0f + 0.15f * colour - 0.40f * colour * Y * Y;
    return add3(v3s(Y), scl3(sub3(y, v3s(Y)), s));
}

// Grain sits on the film: it follows the pixel's own coordinates, not the
// distorted sample position.
DEV float3 addGrain(float3 y, vfloat px, vfloat py, float size, float amount, float seed)
{
    if (amount <= 0.0f)
        return y;
    const vfloat gx = px / size + seed * 131.7f;
    const vfloat gy = py / size + seed * 71.3f;
    // Luminance grain in two octaves, centred on 0, and colour grain.
    const vfloat nL = valueNoise(gx, gy) + 0.5f * valueNoise(gx * 2.13f + 17.0f, gy * 2.13f + 5.0f) - 0.75f;
    const vfloat nR = valueNoise(gx + 41.0f, gy + 13.0f) - 0.5f;
    const vfloat nB = valueNoise(gx + 7.0f, gy + 59.0f) - 0.5f;
    // Strongest in the mid-tones, 0.12 at black and white.
    const vfloat Y = luma(y);
    const vfloat resp = 4.0f * Y * (1.0f - Y) + 0.12f;
    const vfloat k = amount * resp * 1.6f;
    return v3(y.x + (nL * 0.75f + nR * 0.35f) * k, y.y + nL * k, y.z + (nL * 0.75f + nB * 0.45f) * k);
}

DEV float3 filmStage(float3 col, vfloat px, vfloat py, RECIN(LensFrame) F, float grainK, RECIN(LensGeo) G, TEXP)
{
    float3 y;
    PARAMS_BEGIN
    // White balance before the stock, as in a camera: positive warmth is amber.
    col = mul3(col, v3(1.0f + 0.25f * filmWarmth, 1.0f + 0.15f * filmTint, 1.0f - 0.25f * filmWarmth));
    y = toDisp(col);

    // Only real stocks reach the table; other codes never index it.
    if (filmGrade > 0.0f && stock >= STK_NIGHT500 && stock <= STK_70S100)
        y = mix3(y, LUT_APPLY(y, stock - 1), _fminf(filmGrade, 1.0f));

    // Colour density: more chroma, saturated colours a little darker.
    if (colourDensity > 0.0f) {
        const vfloat Yd = luma(y);
        const float3 chroma = sub3(y, v3s(Yd));
        const vfloat ch = _fmaxf(_fabs(chroma.x), _fmaxf(_fabs(chroma.y), _fabs(chroma.z)));
        y = add3(v3s(Yd), scl3(chroma, 1.0f + 0.9f * colourDensity));
        y = scl3(y, 1.0f - 0.35f * colourDensity * sat01(ch * 2.0f));
        y = v3(sat01(y.x), sat01(y.y), sat01(y.z));
    }

    if (print > 0.0f)
        y = filmCamera(y, 1.4f * print, print);

    y = addGrain(y, px, py, F.gSize, grain * F.gAmt * grainK, FRAME_SEED);

    // Back towards the source seen through the same geometry (origW).
    if (globalMix < 1.0f)
        y = mix3(fetchBilCA(G.sx, G.sy, 0.0f, 0.0f, TEXA), y, sat01(globalMix));

    // Zone view: the zone washed 28 % red, its rim drawn as a red line.
    if (viewMode == VIEW_ZONE) {
        const vfloat inZone = 1.0f - G.m;
        const vfloat ring = sstep(0.04f, 0.0f, _fabs(G.ze - 1.0f));
        y = mix3(y, v3(1.0f, 0.25f, 0.2f), _fmaxf(inZone * 0.28f, ring * 0.9f));
    }

    y = v3(sat01(y.x), sat01(y.y), sat01(y.z));
    PARAMS_END
    return y;
}
