// SPDX-License-Identifier: Apache-2.0
// The lens blur: one gather per pixel for defocus with its bokeh shape, corner
// softness, swirl, cat's-eye and coma, read with lateral chromatic aberration;
// then desharpen. Returns linear light.

DEV float3 lensBlur(LensGeo G, TEXP)
{
    float3 col;
    PARAMS_BEGIN
    const LensP L = G.L;
    const float rn2 = G.rn * G.rn;

    // Colour split growing with the square of the radius, in pixels.
    const float caPx = 0.0035f * G.Hs * edgeColor * L.ca * G.amt * rn2;
    const float cax = G.erx * caPx;
    const float cay = G.ery * caPx;

    // Cat's-eye has no user amount and ignores the zone; coma keeps 30 % inside it.
    const float defA = defocus * L.defo * G.amt * G.fDof * G.ap * G.m;
    const float softA = softness * L.soft * G.amt * G.ap * G.m * (0.25f + 0.75f * rn2);
    const float swirlA = swirl * L.swirl * G.amt * G.ap * G.m * G.rn;
    const float catA = clampf(L.cat * G.amt * G.ap * rn2, 0.0f, 0.8f);
    const float comaA = coma * L.coma * G.amt * G.ap * rn2 * (0.3f + 0.7f * G.m);

    // Extents in pixels: radius, along the radius, across it (swirl smears
    // even where R is 0), and the coma tail.
    const float R = G.Hs * (0.018f * defA + 0.0055f * softA);
    const float Ar = R * (1.0f - catA) * (1.0f + comaA);
    const float At = R * (1.0f + 1.5f * swirlA) + G.Hs * 0.010f * swirlA;
    const float Cp = G.Hs * 0.007f * comaA;

    int sides = L.shape;
    float st = L.stretch + bokehStretch;
    if (bokehShape == BS_ROUND) {
        sides = 0;
    } else if (bokehShape == BS_HEX) {
        sides = 6;
    } else if (bokehShape == BS_OCT) {
        sides = 8;
    } else if (bokehShape == BS_ANA) {
        sides = 0;
        st = 0.85f + bokehStretch;
    }
    // Positive st: taller than wide, same area.
    const float ratio = _powf(2.0f, st);
    const float stX = 1.0f / _sqrtf(ratio);
    const float stY = _sqrtf(ratio);
    const float edgeE = clampf(L.edge + bokehEdge, -1.0f, 1.0f);

    if (_fmaxf(Ar, _fmaxf(At, Cp)) < 0.5f) {
        // The whole kernel fits inside half a pixel.
        col = toLin(fetchBilCA(G.sx, G.sy, cax, cay, TEXA));
    } else {
        const int N = G.fine != 0 ? 112 : 36;
        const float seg = sides > 0 ? 2.0f * PI / I2F(sides) : 1.0f;
        float3 acc = v3s(0.0f);
        float wsum = 0.0f;
        for (int i = 0; i < N; ++i) {
            // Golden-angle spiral, uniform over the unit disc, turned per pixel.
            const float t = (I2F(i) + 0.5f) / I2F(N);
            const float rr = _sqrtf(t);
            const float th = I2F(i) * GOLDEN + G.jit * 6.2831853f;
            float ux = _cosf(th) * rr;
            float uy = _sinf(th) * rr;
            if (sides > 0) {
                // Onto the inscribed regular polygon, fixed in the image.
                const float a = modf_pos(th + 0.3f, seg) - seg * 0.5f;
                const float ps = _cosf(seg * 0.5f) / _cosf(a);
                ux = ux * ps;
                uy = uy * ps;
            }
            ux = ux * stX;
            uy = uy * stY;
            const float ur = ux * G.erx + uy * G.ery;
            const float ut = ux * G.etx + uy * G.ety;
            // The coma tail pushes outer samples outward.
            const float orr = ur * Ar + Cp * rr * rr;
            const float ott = ut * At;
            const float ox = orr * G.erx + ott * G.etx;
            const float oy = orr * G.ery + ott * G.ety;
            const float3 sc = fetchLinCA(G.sx + ox, G.sy + oy, cax, cay, TEXA);
            // Only near-clipped lights are lifted; edgeE > 0 brightens the rim.
            const float boost = 1.0f + 3.0f * bokehBright * sstep(0.85f, 1.0f, luma(sc));
            const float w = _fmaxf(0.05f, 1.0f + edgeE * (2.0f * rr * rr - 1.0f));
            acc = mad3(acc, sc, boost * w);
            wsum = wsum + boost * w;
        }
        col = scl3(acc, 1.0f / wsum);
    }

    // Desharpen: a six-tap ring, turned per pixel by up to 60 degrees, takes
    // the digital edge off fine detail.
    if (desharpen > 0.001f) {
        const float rd = (0.7f + 1.3f * desharpen) * G.hs;
        float3 b = v3s(0.0f);
        for (int q = 0; q < 6; ++q) {
            const float th = I2F(q) * 1.0471976f + G.jit * 1.0471976f;
            b = add3(b, toLin(fetchBilCA(G.sx + _cosf(th) * rd, G.sy + _sinf(th) * rd, cax, cay, TEXA)));
        }
        col = mix3(col, scl3(b, 1.0f / 6.0f), _fminf(desharpen, 1.0f) * 0.8f);
    }
    PARAMS_END
    return col;
}
