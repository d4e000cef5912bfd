// SPDX-License-Identifier: Apache-2.0
// After the lens: white balance in linear light, then in display values the
// stock's colour cube, colour density, print film and grain; the global mix,
// the zone view and the final clamp.

// Contrast around a fixed mid-grey pivot: black, 0.45 and white stay put.
DEV float filmDensity(float x, float dens)
{
    const float p = 0.45f;
    const float g = 1.0f + 0.22f * dens;
    x = sat01(x);
    if (x < p)
        return p * _powf(x / p, g);
    return 1.0f - (1.0f - p) * _powf((1.0f - x) / (1.0f - p), g);
}

// Print film: density, cool shadows and warm highlights, rich mid-tones and
// soft highlights; exposure-neutral.
DEV float3 filmCamera(float3 y, float dens, float colour)
{
    y = v3(filmDensity(y.x, dens), filmDensity(y.y, dens), filmDensity(y.z, dens));
    float Y = luma(y);
    const float3 shadowTint = v3(0.965f, 1.0f, 1.045f);
    const float3 highTint = v3(1.045f, 1.0f, 0.935f);
    const float3 tn = mix3(shadowTint, highTint, sstep(0.08f, 0.85f, Y));
    y = mul3(y, mix3(v3s(1.0f), tn, colour));
    Y = luma(y);
    const float s = 1.0f + 0.15f * colour - 0.40f * colour * Y * Y;
    return add3(v3s(Y), scl3(sub3(y, v3s(Y)), s));
}

// Grain sits on the film: it follows the pixel's own coordinates, not the
// distorted sample position.
DEV float3 addGrain(float3 y, float px, float py, float size, float amount, float seed)
{
    if (amount <= 0.0f)
        return y;
    const float gx = px / size + seed * 131.7f;
    const float gy = py / size + seed * 71.3f;
    // Luminance grain in two octaves, centred on 0, and colour grain.
    const float nL = valueNoise(gx, gy) + 0.5f * valueNoise(gx * 2.13f + 17.0f, gy * 2.13f + 5.0f) - 0.75f;
    const float nR = valueNoise(gx + 41.0f, gy + 13.0f) - 0.5f;
    const float nB = valueNoise(gx + 7.0f, gy + 59.0f) - 0.5f;
    // Strongest in the mid-tones, 0.12 at black and white.
    const float Y = luma(y);
    const float resp = 4.0f * Y * (1.0f - Y) + 0.12f;
    const float k = amount * resp * 1.6f;
    return v3(y.x + (nL * 0.75f + nR * 0.35f) * k, y.y + nL * k, y.z + (nL * 0.75f + nB * 0.45f) * k);
}

DEV float3 filmStage(float3 col, float px, float py, float3 origW, LensGeo G, TEXP)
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
        const float Yd = luma(y);
        const float3 chroma = sub3(y, v3s(Yd));
        const float ch = _fmaxf(_fabs(chroma.x), _fmaxf(_fabs(chroma.y), _fabs(chroma.z)));
        y = add3(v3s(Yd), scl3(chroma, 1.0f + 0.9f * colourDensity));
        y = scl3(y, 1.0f - 0.35f * colourDensity * sat01(ch * 2.0f));
        y = v3(sat01(y.x), sat01(y.y), sat01(y.z));
    }

    if (print > 0.0f)
        y = filmCamera(y, 1.4f * print, print);

    y = addGrain(y, px, py, G.gSize, grain * G.gAmt * stockPreset(stock).grainK, FRAME_SEED);

    if (globalMix < 1.0f)
        y = mix3(origW, y, sat01(globalMix));

    // Zone view: the zone washed 28 % red, its rim drawn as a red line.
    if (viewMode == VIEW_ZONE) {
        const float inZone = 1.0f - G.m;
        const float ring = sstep(0.04f, 0.0f, _fabs(G.ze - 1.0f));
        y = mix3(y, v3(1.0f, 0.25f, 0.2f), _fmaxf(inZone * 0.28f, ring * 0.9f));
    }

    y = v3(sat01(y.x), sat01(y.y), sat01(y.z));
    PARAMS_END
    return y;
}
