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

// What counts as a highlight: linear luma from SCATTER_THR to 1, and for
// halation linear red from 0.85 x SCATTER_THR to 1.
#define SCATTER_THR 0.45f

// The scatter's frame constants. on is 0 when mist, bloom and halation are
// all off: then no tap is read.
DECL_STRUCT(ScatterFrame)
{
    int on;
    int taps;       // 96 final, 40 draft
    StockP K;       // the stock's halation and grain
    float mistA;
    float glowA;
    float halA;
    float rMin;     // innermost radius: it follows the frame height, not the short side
    float lnRatio;  // log(rMax / rMin): r = rMin x ratio^t as an exponential
    float glowInv;  // -1 / the bloom's length
    float halInv;   // -1 / the halation's length
    float tapsInv;  // 1 / taps
    float lod0;     // the level of tap 0's footprint; each tap one dlod further
    float dlod;
    float arcCos;   // a level tap's two reads lie on its ring, this angle either side
    float arcSin;   // of the tap (cos and sin)
    Pyramid lv;     // the scatter's levels (levelPlan)
};

DEV ScatterFrame scatterFrame(LensFrame F, TEXP)
{
    ScatterFrame S;
    PARAMS_BEGIN
    S.K = stockPreset(stock);
    S.mistA = mist;
    S.glowA = bloom * (0.5f + F.L.glow);
    S.halA = halation * F.fHal * S.K.halK;
    S.on = S.mistA + S.glowA + S.halA > 0.001f ? 1 : 0;
    S.taps = F.fine != 0 ? 96 : 40;
    const float rMax = F.Hs * _fmaxf(0.09f * mistSize, 0.06f);
    S.rMin = 1.2f * H_ / 1080.0f;
    S.lnRatio = _logf(rMax / S.rMin);
    S.glowInv = -1.0f / (F.Hs * 0.016f);
    S.halInv = -1.0f / (F.Hs * 0.0065f * F.fHal);
    S.tapsInv = 1.0f / I2F(S.taps);
    // Tap j stands for the ring between the radii of t = j / taps and
    // (j + 1) / taps: an area of r^2 ring, 2 pi r around and only step r
    // across. A square of that area reaches far across the ring, so a
    // tap reads two squares of half the area (half a level finer) side by
    // side along the ring: one rectangle twice as long as it is wide, half
    // as far across the radius for the same area. Both lie on the ring
    // itself, not on its tangent, whose ends stand further out.
    const float step = S.lnRatio * S.tapsInv;
    const float ring = PI * _fabs(_expf(step) - _expf(-step));
    S.dlod = step * 1.44269504f;
    S.lod0 = footprintLevel(S.rMin * _sqrtf(ring)) + 0.5f * S.dlod - 0.5f;
    const float arc = 0.35355339f * _sqrtf(ring);
    S.arcCos = _cosf(arc);
    S.arcSin = _sinf(arc);
    S.lv = pyramidOf(0, 0, 0, W_, H_);
    PARAMS_END
    return S;
}

// What a scatter tap sums, per source value: the linear colour, it times its
// highlight step, it times its red highlight step: the scatter's level texel.
DEV Texel scatterQuantity(float3 tc)
{
    Texel q;
    q.a = tc;
    q.b = scl3(tc, sstep(SCATTER_THR, 1.0f, luma(tc)));
    q.c = scl3(tc, sstep(SCATTER_THR * 0.85f, 1.0f, tc.x));
    return q;
}

// Taps sit on a log-spaced golden-angle spiral; each stands for an area of
// about r^2, so every kernel is its profile k(r) times r^2. Where levels were
// built, a tap whose footprint is wider than a pixel reads scatterQuantity
// averaged over it (levels.h): two reads along its ring, from one of the two
// levels around its footprint, chosen per pixel.
DEV Scatter scatterGather(vfloat sx, vfloat sy, float thr, vfloat jit, LensFrame F, ScatterFrame C, TEXP)
{
    Scatter S;
    S.wide = v3s(0.0f);
    S.wideHi = v3s(0.0f);
    S.glow = v3s(0.0f);
    S.hal = v3s(0.0f);
    vfloat wW = 0.0f;
    vfloat wG = 0.0f;
    vfloat wH = 0.0f;
    Turn dir = turnAt(jit * 6.2831853f);
    // Targets with TAP_PREFETCH > 0 ask for each tap's texel that many taps
    // before reading it: the same positions, turned by their own copy (pd).
    Turn pd = dir;
    for (int j = 0; j < TAP_PREFETCH && j < C.taps; ++j) {
        const vfloat t = (I2F(j) + fractf(jit * 7.31f + I2F(j) * 0.618f)) * C.tapsInv;
        const vfloat r = C.rMin * _expf(t * C.lnRatio);
        LPREFETCH(cx_(sx + pd.c * r, W_), cx_(sy + pd.s * r, H_));
        pd = turnBy(pd, F.turnCos, F.turnSin);
    }
    const int levels = C.lv.chans > 0 && HAVE_LEVELS(C.lv.end) ? 1 : 0;
    int at = -1;
    Level lvLo = levelOne(C.lv, W_, H_);
    Level lvHi = lvLo;
    for (int j = 0; j < C.taps; ++j) {
        if (TAP_PREFETCH != 0 && j + TAP_PREFETCH < C.taps) {
            const int k = j + TAP_PREFETCH;
            const vfloat tk = (I2F(k) + fractf(jit * 7.31f + I2F(k) * 0.618f)) * C.tapsInv;
            const vfloat rk = C.rMin * _expf(tk * C.lnRatio);
            LPREFETCH(cx_(sx + pd.c * rk, W_), cx_(sy + pd.s * rk, H_));
            pd = turnBy(pd, F.turnCos, F.turnSin);
        }
        const vfloat t = (I2F(j) + fractf(jit * 7.31f + I2F(j) * 0.618f)) * C.tapsInv;
        const vfloat r = C.rMin * _expf(t * C.lnRatio);
        const vfloat x = sx + dir.c * r;
        const vfloat y = sy + dir.s * r;
        // The level reads: (ax, ay) -+ (ex, -ey), on the ring arcCos / arcSin either side.
        const vfloat ax = sx + dir.c * (r * C.arcCos);
        const vfloat ay = sy + dir.s * (r * C.arcCos);
        const vfloat ex = dir.s * (r * C.arcSin);
        const vfloat ey = dir.c * (r * C.arcSin);
        dir = turnBy(dir, F.turnCos, F.turnSin);
        // A heavy tail (about r^-2.55 per area: (r / rMin)^-0.55), and two exponentials.
        const vfloat ww = _expf(-0.55f * t * C.lnRatio);
        const vfloat wg = r * r * _expf(r * C.glowInv);
        const vfloat wh = r * r * _expf(r * C.halInv);
        const LevelMix m = levelMix(levels != 0 ? C.lod0 + I2F(j) * C.dlod : 0.0f, C.lv.top);
        if (m.wSrc == 1.0f) {
            const float3 tc = fetchLinN(x, y, TEXA);
            const vfloat hi = sstep(thr, 1.0f, luma(tc));
            S.wide = mad3(S.wide, tc, ww);
            S.wideHi = mad3(S.wideHi, tc, ww * hi);
            S.glow = mad3(S.glow, tc, wg * hi);
            S.hal = mad3(S.hal, tc, wh * sstep(thr * 0.85f, 1.0f, tc.x));
        } else {
            Texel q = texelZero();
            if (m.wSrc > 0.0f)
                q = texelMad(q, scatterQuantity(fetchLinN(x, y, TEXA)), m.wSrc);
            if (m.lo != at) {
                lvLo = levelAt(C.lv, m.lo, W_, H_);
                lvHi = levelAt(C.lv, m.lo + 1, W_, H_);
                at = m.lo;
            }
            if (m.wSrc > 0.0f) {
                // Level 1's share reads the same two places as a level tap.
                q = texelMad(q, lvRead(lvTap(lvLo, 9, ax - ex, ay + ey), 9, TEXA), 0.5f * m.wLo);
                q = texelMad(q, lvRead(lvTap(lvLo, 9, ax + ex, ay - ey), 9, TEXA), 0.5f * m.wLo);
            } else if (m.wHi > 0.0f) {
                // Between two stored levels: one of them, chosen per pixel.
                const LevelV lvP = levelPick(lvLo, lvHi, levelPickU(jit, j) < m.wHi);
                q = lvRead(lvTapV(lvP, 9, ax - ex, ay + ey), 9, TEXA);
                q = texelAdd(q, lvRead(lvTapV(lvP, 9, ax + ex, ay - ey), 9, TEXA));
                q = texelScale(q, 0.5f);
            } else {
                q = lvRead(lvTap(lvLo, 9, ax - ex, ay + ey), 9, TEXA);
                q = texelAdd(q, lvRead(lvTap(lvLo, 9, ax + ex, ay - ey), 9, TEXA));
                q = texelScale(q, 0.5f);
            }
            S.wide = mad3(S.wide, q.a, ww);
            S.wideHi = mad3(S.wideHi, q.b, ww);
            S.glow = mad3(S.glow, q.b, wg);
            S.hal = mad3(S.hal, q.c, wh);
        }
        wW = wW + ww;
        wG = wG + wg;
        wH = wH + wh;
    }
    const vfloat wWInv = 1.0f / wW;
    S.wide = scl3(S.wide, wWInv);
    S.wideHi = scl3(S.wideHi, wWInv);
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
DEV float3 scatterStage(float3 col, LensFrame F, ScatterFrame C, LensGeo G, TEXP)
{
    PARAMS_BEGIN
    if (C.on != 0) {
        const Scatter S = scatterGather(G.sx, G.sy, SCATTER_THR, G.jit, F, C, TEXA);
        col = applyMist(col, S, C.mistA, mistType == MIST_BLACK ? 1 : 0, mistWarmth);
        col = add3(col, scl3(S.glow, C.glowA * 0.9f));
        col = add3(col, scl3(mul3(S.hal, C.K.hal), C.halA * 1.1f));
    }
    PARAMS_END
    return col;
}
