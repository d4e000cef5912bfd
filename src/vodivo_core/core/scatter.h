// SPDX-License-Identifier: Apache-2.0
// Light scattered over long distances: mist (a diffusion filter, White or
// Black), the lens's bloom and film halation, all from one gather.

// Four weighted averages of the linear source around one point.
DECL_STRUCT(Scatter)
{
    float3 wide;   // all light, wide and heavy-tailed
    float3 wideHi; // highlights, same weights: the mist bloom
    float3 glow;   // highlights, medium radius: the lens bloom
    float3 hal;    // highlights judged on red, tight radius: halation
};

// Halation colour and strength and grain strength that go with a film stock.
DECL_STRUCT(StockP)
{
    float3 hal;
    float halK;
    float grainK;
};

DEV StockP makeStock(float3 hal, float halK, float grainK)
{
    StockP K;
    K.hal = hal;
    K.halK = halK;
    K.grainK = grainK;
    return K;
}

// Any code not listed (STK_NONE included) keeps the first row.
DEV StockP stockPreset(int id)
{
    if (id == STK_NIGHT500)
        return makeStock(v3(1.0f, 0.15f, 0.05f), 1.4f, 1.2f);
    if (id == STK_DAY250)
        return makeStock(v3(1.0f, 0.30f, 0.10f), 0.8f, 0.85f);
    if (id == STK_COOL250)
        return makeStock(v3(1.0f, 0.22f, 0.06f), 0.9f, 0.95f);
    if (id == STK_MONOXX)
        return makeStock(v3(0.85f, 0.85f, 0.85f), 0.6f, 1.5f);
    if (id == STK_70S100)
        return makeStock(v3(1.0f, 0.35f, 0.12f), 1.0f, 1.15f);
    return makeStock(v3(1.0f, 0.22f, 0.06f), 1.0f, 1.0f);
}

// Taps sit on a log-spaced golden-angle spiral; each stands for an area of
// about r^2, so every kernel is its profile k(r) times r^2.
DEV Scatter scatterGather(float sx, float sy, float rMax, float lGlow, float lHal, float thr, int taps, float jit, TEXP)
{
    // The innermost radius follows the frame height, not the short side.
    const float rMin = 1.2f * H_ / 1080.0f;
    const float ratio = rMax / rMin;
    Scatter S;
    S.wide = v3s(0.0f);
    S.wideHi = v3s(0.0f);
    S.glow = v3s(0.0f);
    S.hal = v3s(0.0f);
    float wW = 0.0f;
    float wG = 0.0f;
    float wH = 0.0f;
    for (int j = 0; j < taps; ++j) {
        const float t = (I2F(j) + fractf(jit * 7.31f + I2F(j) * 0.618f)) / I2F(taps);
        const float r = rMin * _powf(ratio, t);
        const float th = I2F(j) * GOLDEN + jit * 6.2831853f;
        const float3 tc = fetchLinN(sx + _cosf(th) * r, sy + _sinf(th) * r, TEXA);
        const float hi = sstep(thr, 1.0f, luma(tc));
        // A heavy tail (about r^-2.55 per area), and two exponentials.
        const float ww = _powf(r / rMin, -0.55f);
        const float wg = r * r * _expf(-r / lGlow);
        const float wh = r * r * _expf(-r / lHal);
        S.wide = mad3(S.wide, tc, ww);
        S.wideHi = mad3(S.wideHi, tc, ww * hi);
        S.glow = mad3(S.glow, tc, wg * hi);
        S.hal = mad3(S.hal, tc, wh * sstep(thr * 0.85f, 1.0f, tc.x));
        wW = wW + ww;
        wG = wG + wg;
        wH = wH + wh;
    }
    S.wide = scl3(S.wide, 1.0f / wW);
    S.wideHi = scl3(S.wideHi, 1.0f / wW);
    S.glow = scl3(S.glow, 1.0f / _fmaxf(wG, 1e-6f));
    S.hal = scl3(S.hal, 1.0f / _fmaxf(wH, 1e-6f));
    return S;
}

// White mist is hazy and lifts the blacks; Black keeps the blacks and makes
// highlights glow. type 0 is White, anything else Black.
DEV float3 applyMist(float3 col, Scatter S, float amount, int type, float warmth)
{
    if (amount <= 0.0f)
        return col;
    const float s = amount * 0.5f;
    const float3 tint = v3(1.0f + 0.18f * warmth, 1.0f + 0.02f * warmth, 1.0f - 0.18f * warmth);
    float haze = 0.62f;
    float bloom = 1.6f;
    if (type != 0) {
        haze = 0.08f;
        bloom = 2.2f;
    }
    const float3 o = add3(scl3(col, 1.0f - haze * s), scl3(S.wide, haze * s));
    return add3(o, scl3(mul3(S.wideHi, tint), bloom * s));
}

// Mist, bloom and halation; none depends on the look strength.
DEV float3 scatterStage(float3 col, LensGeo G, TEXP)
{
    PARAMS_BEGIN
    const float mistA = mist;
    const float glowA = bloom * (0.5f + G.L.glow);
    const StockP K = stockPreset(stock);
    const float halA = halation * G.fHal * K.halK;
    if (mistA + glowA + halA > 0.001f) {
        const float rMax = G.Hs * _fmaxf(0.09f * mistSize, 0.06f);
        const Scatter S = scatterGather(G.sx, G.sy, rMax, G.Hs * 0.016f, G.Hs * 0.0065f * G.fHal, 0.45f,
                                        G.fine != 0 ? 96 : 40, G.jit, TEXA);
        col = applyMist(col, S, mistA, mistType == MIST_BLACK ? 1 : 0, mistWarmth);
        col = add3(col, scl3(S.glow, glowA * 0.9f));
        col = add3(col, scl3(mul3(S.hal, K.hal), halA * 1.1f));
    }
    PARAMS_END
    return col;
}
