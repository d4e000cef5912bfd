// SPDX-License-Identifier: Apache-2.0
// What bright lights do inside the lens, and its fall-off to the corners:
// flare streaks, ghosts, veiling glare, purple fringing, vignette. All scale
// with the look strength.

DEV float3 flareTint(int code, float3 lensCol)
{
    if (code == FC_AMBER)
        return v3(1.0f, 0.55f, 0.20f);
    if (code == FC_GOLD)
        return v3(1.0f, 0.78f, 0.40f);
    if (code == FC_SILVER)
        return v3(0.85f, 0.88f, 0.95f);
    if (code == FC_BLUE)
        return v3(0.30f, 0.55f, 1.0f);
    if (code == FC_CYAN)
        return v3(0.30f, 0.90f, 1.0f);
    if (code == FC_MAGENTA)
        return v3(0.95f, 0.35f, 0.90f);
    if (code == FC_RED)
        return v3(1.0f, 0.25f, 0.20f);
    return lensCol;
}

// One light sample's contribution: its own colour, or the tint lit at least
// 0.6 times the highlight weight.
DEV float3 flareColour(float3 lc, float hi, int srcCol, float3 tint)
{
    if (srcCol != 0)
        return scl3(lc, hi);
    return scl3(tint, hi * _fmaxf(luma(lc), 0.6f));
}

DEV float3 lightStage(float3 col, float3 origD, LensGeo G, TEXP)
{
    PARAMS_BEGIN
    const LensP L = G.L;
    const int srcCol = flareColor == FC_SOURCE ? 1 : 0;
    const float3 ft = flareTint(flareColor, mix3(v3s(1.0f), L.fcol, 0.5f));

    // Horizontal streaks through each light, two jittered samples per slot so
    // a small light never becomes a row of dots; ghosts only while flaring.
    const float fA = flare * L.flare * G.amt;
    if (fA > 0.001f) {
        const int K = G.fine != 0 ? 64 : 24;
        const float Ls = G.Hs * (0.12f + 1.25f * L.streak);
        float3 sacc = v3s(0.0f);
        for (int j = 0; j < K; ++j) {
            for (int h = 0; h < 2; ++h) {
                const float u = fractf(G.jit * 5.13f + I2F(j) * 0.618034f + I2F(h) * 0.5f);
                const float t = (I2F(j) + u) / I2F(K);
                const float d = Ls * t * t;
                const float yo = (fractf(G.jit * 3.71f + I2F(j) * 0.381966f + I2F(h) * 0.5f) - 0.5f) * 2.6f * G.hs;
                const float w = 0.5f * _expf(-3.2f * t) * (1.0f + 3.0f * L.streak) / I2F(K);
                const float3 a = fetchLinN(G.sx + d, G.sy + yo, TEXA);
                const float3 b = fetchLinN(G.sx - d, G.sy - yo, TEXA);
                sacc = mad3(sacc, flareColour(a, sstep(flareThresh, 1.0f, luma(a)), srcCol, ft), w);
                sacc = mad3(sacc, flareColour(b, sstep(flareThresh, 1.0f, luma(b)), srcCol, ft), w);
            }
        }
        col = mad3(col, sacc, 0.55f * fA);

        // Three ghosts: the lights seen through scaled copies of the frame,
        // two mirrored through the centre.
        const float gA = ghosts * L.ghost * G.amt;
        if (gA > 0.001f) {
            float3 gacc = v3s(0.0f);
            for (int g = 0; g < 3; ++g) {
                float s = 0.4f;
                float3 gt = v3(1.0f, 0.8f, 1.0f);
                if (g == 0) {
                    s = -0.55f;
                    gt = v3(1.0f, 1.0f, 1.0f);
                } else if (g == 1) {
                    s = -1.35f;
                    gt = v3(0.7f, 1.0f, 0.8f);
                }
                const float lx = G.cx + (G.sx + 0.5f - G.cx) / s - 0.5f;
                const float ly = G.cy + (G.sy + 0.5f - G.cy) / s - 0.5f;
                const float rg = G.Hs * 0.035f * (1.0f + 0.6f * I2F(g)) / _fabs(s);
                float3 gc = v3s(0.0f);
                for (int q = 0; q < 8; ++q) {
                    const float th = I2F(q) * 0.7854f + I2F(g) + G.jit * 6.2831853f;
                    const float rq = rg * (0.35f + 0.65f * fractf(I2F(q) * 0.618f + G.jit));
                    const float3 gl = fetchLinN(lx + _cosf(th) * rq, ly + _sinf(th) * rq, TEXA);
                    gc = add3(gc, flareColour(gl, sstep(flareThresh, 1.0f, luma(gl)), srcCol, ft));
                }
                gacc = mad3(gacc, mul3(gc, gt), 1.0f / (8.0f * (1.0f + I2F(g))));
            }
            // Divided by the lens's own flare strength: ghosts follow the
            // user's amounts, not the lens.
            col = mad3(col, gacc, 0.09f * gA * fA / _fmaxf(L.flare * G.amt, 0.05f));
        }
    }

    // Veiling glare: the frame's overall light, the same at every pixel.
    const float vA = veil * L.veil * G.amt;
    if (vA > 0.001f) {
        float3 vacc = v3s(0.0f);
        float3 vhi = v3s(0.0f);
        for (int gy = 0; gy < 4; ++gy) {
            for (int gx = 0; gx < 4; ++gx) {
                const float3 vc = fetchLinN(W_ * (I2F(gx) + 0.5f) / 4.0f, H_ * (I2F(gy) + 0.5f) / 4.0f, TEXA);
                vacc = add3(vacc, vc);
                vhi = add3(vhi, flareColour(vc, sstep(flareThresh * 0.9f, 1.0f, luma(vc)), 1, ft));
            }
        }
        col = add3(scl3(col, 1.0f - 0.03f * vA), scl3(add3(scl3(vacc, 0.03f), scl3(vhi, 0.05f)), vA / 16.0f));
    }

    // Purple fringing on the dark side of high-contrast edges.
    const float frA = fringe * L.fringe * G.amt;
    if (frA > 0.001f) {
        const float rf = (1.0f + 2.0f * frA) * G.hs * (0.6f + G.rn);
        const float hiC = sstep(0.6f, 1.0f, luma(toLin(origD)));
        float hiM = 0.0f;
        for (int q = 0; q < 8; ++q) {
            const float th = I2F(q) * 0.7854f;
            const float3 fc = fetchLinN(G.sx + _cosf(th) * rf, G.sy + _sinf(th) * rf, TEXA);
            hiM = _fmaxf(hiM, sstep(0.6f, 1.0f, luma(fc)));
        }
        const float f = sat01(hiM - hiC) * _fminf(frA, 1.5f) * 0.4f;
        col = add3(mul3(col, v3(1.0f - 0.25f * f, 1.0f - 0.55f * f, 1.0f - 0.1f * f)), scl3(v3(0.30f, 0.04f, 0.55f), 0.55f * f));
    }

    // Vignette: nothing darkens inside rn = 0.3; stopping down weakens it.
    const float vg = vignette * L.vig * G.amt * G.apV * G.fVig;
    col = scl3(col, 1.0f - _fminf(vg, 1.2f) * 0.6f * _powf(sstep(0.3f, 1.05f, G.rn), 1.8f));
    PARAMS_END
    return col;
}
