// SPDX-License-Identifier: Apache-2.0
// The lens blur: one gather per pixel for defocus with its bokeh shape, corner
// softness, swirl, cat's-eye and coma, read with lateral chromatic aberration;
// then desharpen. Returns linear light.

// The blur's frame constants: the bokeh shape and the desharpen ring.
DECL_STRUCT(BlurFrame)
{
    int taps;        // gather taps: 112 final, 36 draft
    int sides;       // blades drawn, 0 = round
    float seg;       // one blade's angle
    float cosHalfSeg;
    float stX;       // bokeh stretch, area unchanged
    float stY;
    float edgeE;     // rim (> 0) or centre (< 0) weighting
    float rd;        // desharpen ring radius, pixels
    float ringCos;   // one step of the desharpen ring (60 degrees)
    float ringSin;
    float footMax;   // the widest a tap's footprint can be anywhere in the frame, pixels
    float boxMax;    // the most its narrower side can be (the bokeh box's rule), pixels
    Pyramid lv;      // the bokeh's levels (levelPlan)
};

DEV BlurFrame blurFrame(LensFrame F, TEXP)
{
    BlurFrame B;
    PARAMS_BEGIN
    const LensP L = F.L;
    B.taps = F.fine != 0 ? 112 : 36;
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
    B.sides = sides;
    B.seg = sides > 0 ? 2.0f * PI / I2F(sides) : 1.0f;
    B.cosHalfSeg = _cosf(B.seg * 0.5f);
    // Positive st: taller than wide, same area.
    const float ratio = _powf(2.0f, st);
    B.stX = 1.0f / _sqrtf(ratio);
    B.stY = _sqrtf(ratio);
    B.edgeE = uclampf(L.edge + bokehEdge, -1.0f, 1.0f);
    B.rd = (0.7f + 1.3f * desharpen) * F.hs;
    B.ringCos = _cosf(1.0471976f);
    B.ringSin = _sinf(1.0471976f);
    // The kernel amounts at their largest (rn = 1, outside the zone, no
    // cat's-eye), for the widest footprint (lensBlur's).
    const float base = F.amt * F.ap;
    const float defA = _fabs(defocus * L.defo * base * F.fDof);
    const float softA = _fabs(softness * L.soft * base);
    const float swirlA = _fabs(swirl * L.swirl * base);
    const float comaA = _fabs(coma * L.coma * base);
    const float R = F.Hs * (0.018f * defA + 0.0055f * softA);
    const float Ar = R * (1.0f + comaA);
    const float At = R * (1.0f + 1.5f * swirlA) + F.Hs * 0.010f * swirlA;
    B.footMax = _sqrtf(PI * Ar * At / I2F(B.taps));
    B.boxMax = _sqrtf(PI / I2F(B.taps)) * _fminf(Ar, At);
    B.lv = pyramidOf(0, 0, 0, W_, H_);
    PARAMS_END
    return B;
}

// What a bokeh tap sums, per source value: the linear colour times its boost
// (only near-clipped lights are lifted), and the boost: the bokeh level texel.
DEV vfloat bokehBoost(float3 sc, float bright) { return 1.0f + 3.0f * bright * sstep(0.85f, 1.0f, luma(sc)); }

DEV Texel bokehQuantity(float3 sc, float bright)
{
    Texel q = texelZero();
    const vfloat boost = bokehBoost(sc, bright);
    q.a = scl3(sc, boost);
    q.b.x = boost;
    return q;
}

// A bokeh level at a tap: its texels read once, each channel weighted where
// the colour split puts it (red ca further out, blue ca further in; held to
// the texels read, so a split wider than a texel saturates there), with the
// boost weighted the same way. num and den gain them times w.
DECL_STRUCT(BokehSum)
{
    float3 num;
    float3 den;
};

DEV vfloat bilerp(vfloat a, vfloat b, vfloat c, vfloat d, vfloat tx, vfloat ty)
{
    return lerpf(lerpf(a, b, tx), lerpf(c, d, tx), ty);
}

DEV BokehSum bokehAddLevel(BokehSum s, LevelV l, vfloat x, vfloat y, vfloat cax, vfloat cay, vfloat w, TEXP)
{
    const LvTap t = lvTapV(l, 4, x, y);
    const TexelPair ra = LVPAIR(t.rowA, 4);
    const TexelPair rb = LVPAIR(t.rowB, 4);
    const vfloat dx = cax * l.scale;
    const vfloat dy = cay * l.scale;
    const vfloat rx = sat01(t.tx + dx);
    const vfloat ry = sat01(t.ty + dy);
    const vfloat bx = sat01(t.tx - dx);
    const vfloat by = sat01(t.ty - dy);
    const float3 num = v3(bilerp(ra.a.a.x, ra.b.a.x, rb.a.a.x, rb.b.a.x, rx, ry),
                          bilerp(ra.a.a.y, ra.b.a.y, rb.a.a.y, rb.b.a.y, t.tx, t.ty),
                          bilerp(ra.a.a.z, ra.b.a.z, rb.a.a.z, rb.b.a.z, bx, by));
    const float3 den = v3(bilerp(ra.a.b.x, ra.b.b.x, rb.a.b.x, rb.b.b.x, rx, ry),
                          bilerp(ra.a.b.x, ra.b.b.x, rb.a.b.x, rb.b.b.x, t.tx, t.ty),
                          bilerp(ra.a.b.x, ra.b.b.x, rb.a.b.x, rb.b.b.x, bx, by));
    s.num = mad3(s.num, num, w);
    s.den = mad3(s.den, den, w);
    return s;
}

// Taps this far apart either way, in pixels, and a quarter pixel more, read
// the source's share from the bokeh's level 1 instead of the source.
#define BOKEH_BOX_FROM 1.5f

// Level 1 of the bokeh at a tap, as a box: the texel of the 2 x 2 pixels
// within a pixel of the place either way (its centre at the place over the
// jitter), each channel's where the colour split puts it. num and den gain
// the channel's quantity and its boost times w.
DEV BokehSum bokehAddBox(BokehSum s, Level l, vfloat x, vfloat y, vfloat cax, vfloat cay, vfloat w, TEXP)
{
    const float lastX = I2F(l.w) - 1.0f;
    const float lastY = I2F(l.h) - 1.0f;
    const vfloat rx = clampf(_floorf((x + cax + 0.5f) * 0.5f), 0.0f, lastX);
    const vfloat ry = clampf(_floorf((y + cay + 0.5f) * 0.5f), 0.0f, lastY);
    const vfloat gx = clampf(_floorf((x + 0.5f) * 0.5f), 0.0f, lastX);
    const vfloat gy = clampf(_floorf((y + 0.5f) * 0.5f), 0.0f, lastY);
    const vfloat bx = clampf(_floorf((x - cax + 0.5f) * 0.5f), 0.0f, lastX);
    const vfloat by = clampf(_floorf((y - cay + 0.5f) * 0.5f), 0.0f, lastY);
    vidx g = F2I(gy);
    g = l.off + (g * l.pitch + F2I(gx)) * 4;
    float3 num;
    float3 den;
    if (LANES_ALL(rx == gx && ry == gy && bx == gx && by == gy)) {
        // A split within the texel: one read.
        num = LVRGB(g);
        den = v3s(LVV(g + 3));
    } else {
        vidx r = F2I(ry);
        vidx b = F2I(by);
        r = l.off + (r * l.pitch + F2I(rx)) * 4;
        b = l.off + (b * l.pitch + F2I(bx)) * 4;
        num = v3(LVV(r), LVV(g + 1), LVV(b + 2));
        den = v3(LVV(r + 3), LVV(g + 3), LVV(b + 3));
    }
    s.num = mad3(s.num, num, w);
    s.den = mad3(s.den, den, w);
    return s;
}

// Tap i of N of the gather, from dir (the spiral turned per pixel, this
// tap's turn): its offsets along and across the radius, in pixels, and its
// weight.
DECL_STRUCT(BokehTap)
{
    vfloat orr;
    vfloat ott;
    float w;
};

DEV BokehTap bokehTapAt(int i, int N, Turn dir, vfloat turn, RECIN(BlurFrame) B, RECIN(LensGeo) G, vfloat Ar,
                        vfloat At, vfloat Cp)
{
    const float t = (I2F(i) + 0.5f) / I2F(N);
    const float rr = _sqrtf(t);
    // Radius and stretch together: frame constants of the tap.
    vfloat ux = dir.c * (rr * B.stX);
    vfloat uy = dir.s * (rr * B.stY);
    if (B.sides > 0) {
        // Onto the inscribed regular polygon, fixed in the image.
        const vfloat th = I2F(i) * GOLDEN + turn;
        const vfloat a = modf_pos(th + 0.3f, B.seg) - B.seg * 0.5f;
        const vfloat ps = B.cosHalfSeg / _cosf(a);
        ux = ux * ps;
        uy = uy * ps;
    }
    const vfloat ur = ux * G.erx + uy * G.ery;
    const vfloat ut = ux * G.etx + uy * G.ety;
    BokehTap tp;
    // The coma tail pushes outer samples outward.
    tp.orr = ur * Ar + Cp * (rr * rr);
    tp.ott = ut * At;
    // edgeE > 0 brightens the rim.
    tp.w = _fmaxf(0.05f, 1.0f + B.edgeE * (2.0f * rr * rr - 1.0f));
    return tp;
}

// The gather's taps where a pixel of the group reads more than the source:
// the source's share wSrc, level 1 as a box with wB and, where withLevels,
// one of two stored levels with wLv (the upper one with wHi of it, per
// pixel). withLevels 0 drops the level reads from the loop, which a group
// with no pixel that reads them does not need.
DEV BokehSum bokehTaps(int withLevels, RECIN(LensFrame) F, RECIN(BlurFrame) B, RECIN(LensGeo) G, float bright,
                       vfloat turn, vfloat Ar, vfloat At, vfloat Cp, vfloat cax, vfloat cay, vfloat wSrc, vfloat wB,
                       Level box, LevelV lvLo, LevelV lvHi, vfloat wLv, vfloat wHi, TEXP)
{
    const int N = B.taps;
    const vmask readSrc = wSrc > 0.0f;
    const vmask readBox = wB > 0.0f;
    const vmask readLv = wLv > 0.0f;
    Turn dir = turnAt(turn);
    BokehSum s;
    s.num = v3s(0.0f);
    s.den = v3s(0.0f);
    for (int i = 0; i < N; ++i) {
        const BokehTap tp = bokehTapAt(i, N, dir, turn, B, G, Ar, At, Cp);
        dir = turnBy(dir, F.turnCos, F.turnSin);
        const vfloat x = G.sx + tp.orr * G.erx + tp.ott * G.etx;
        const vfloat y = G.sy + tp.orr * G.ery + tp.ott * G.ety;
        const float w = tp.w;
        if (LANES_ANY(readSrc)) {
            // The source read as the one-sum gather makes it, its share wSrc.
            const float3 sc = fetchLinCA(x, y, cax, cay, TEXA);
            const vfloat bw = bokehBoost(sc, bright) * w * wSrc;
            s.num = mad3(s.num, sc, bw);
            s.den = add3(s.den, v3s(bw));
        }
        if (LANES_ANY(readBox))
            s = bokehAddBox(s, box, x, y, cax, cay, w * wB, TEXA);
        // Between two stored levels: one of them, chosen per pixel
        // (wHi is 0 wherever the source takes a share).
        if (withLevels != 0 && LANES_ANY(readLv)) {
            const LevelV lvP = levelPickV(lvLo, lvHi, levelPickU(G.jit, i) * wLv < wHi);
            s = bokehAddLevel(s, lvP, x, y, cax, cay, w * wLv, TEXA);
        }
    }
    return s;
}

DEV float3 lensBlur(LensFrame F, BlurFrame B, LensGeo G, TEXP)
{
    float3 col;
    PARAMS_BEGIN
    const LensP L = F.L;
    const vfloat rn2 = G.rn * G.rn;

    // Colour split growing with the square of the radius, in pixels.
    const vfloat caPx = 0.0035f * F.Hs * edgeColor * L.ca * F.amt * rn2;
    const vfloat cax = G.erx * caPx;
    const vfloat cay = G.ery * caPx;

    // Cat's-eye has no user amount and ignores the zone; coma keeps 30 % inside it.
    const vfloat defA = defocus * L.defo * F.amt * F.fDof * F.ap * G.m;
    const vfloat softA = softness * L.soft * F.amt * F.ap * G.m * (0.25f + 0.75f * rn2);
    const vfloat swirlA = swirl * L.swirl * F.amt * F.ap * G.m * G.rn;
    const vfloat catA = clampf(L.cat * F.amt * F.ap * rn2, 0.0f, 0.8f);
    const vfloat comaA = coma * L.coma * F.amt * F.ap * rn2 * (0.3f + 0.7f * G.m);

    // Extents in pixels: radius, along the radius, across it (swirl smears
    // even where R is 0), and the coma tail.
    const vfloat R = F.Hs * (0.018f * defA + 0.0055f * softA);
    const vfloat Ar = R * (1.0f - catA) * (1.0f + comaA);
    const vfloat At = R * (1.0f + 1.5f * swirlA) + F.Hs * 0.010f * swirlA;
    const vfloat Cp = F.Hs * 0.007f * comaA;

    // Where the whole kernel fits inside half a pixel: one bilinear read.
    const vmask sharp = _fmaxf(Ar, _fmaxf(At, Cp)) < 0.5f;
    col = v3s(0.0f);
    if (LANES_ANY(sharp))
        col = toLin(fetchBilCA(G.sx, G.sy, cax, cay, TEXA));
    if (!LANES_ALL(sharp)) {
        const int N = B.taps;
        // Golden-angle spiral, uniform over the unit disc, turned per pixel.
        const vfloat turn = G.jit * 6.2831853f;
        Turn dir = turnAt(turn);
        float3 acc = v3s(0.0f);
        vfloat wsum = 0.0f;
        // Where levels were built and a tap stands for more than a pixel (the
        // disc's area over the tap count), it reads bokehQuantity averaged.
        // Taps more than BOKEH_BOX_FROM apart either way (the kernel's
        // narrower side over the taps across it) read the source's share
        // from level 1 as a box (bokehAddBox), all of it a quarter pixel on:
        // one source pixel a tap lights a small light on a few pixels of its
        // disc and misses the rest. A streak of taps narrower than that
        // (swirl, cat's-eye) keeps the source, which a box would blur across.
        LevelMixV mix;
        mix.wSrc = 1.0f;
        mix.wLo = 0.0f;
        mix.wHi = 0.0f;
        mix.lo = 0.0f;
        vfloat wBox = 0.0f;
        if (B.lv.chans > 0 && HAVE_LEVELS(B.lv.end)) {
            mix = levelMixV(footprintLevelV(_sqrtf(PI * Ar * At / I2F(N))), B.lv.top);
            wBox = sat01((_sqrtf(PI / I2F(N)) * _fminf(Ar, At) - BOKEH_BOX_FROM) * 4.0f);
        }
        const vmask exact = mix.wSrc == 1.0f && wBox == 0.0f;
        if (!LANES_ALL(exact)) {
            const Level box = levelAt(B.lv, 1, W_, H_);
            const LevelV lvLo = levelAtV(B.lv, mix.lo, W_, H_);
            const LevelV lvHi = levelAtV(B.lv, mix.lo + 1.0f, W_, H_);
            const vfloat wSrc = mix.wSrc * (1.0f - wBox);
            const vfloat wB = mix.wSrc * wBox;
            const vfloat wLv = mix.wLo + mix.wHi;
            // Without a level read in the group the loop carries no level state.
            const BokehSum s = LANES_ANY(wLv > 0.0f)
                                   ? bokehTaps(1, F, B, G, bokehBright, turn, Ar, At, Cp, cax, cay, wSrc, wB, box, lvLo,
                                               lvHi, wLv, mix.wHi, TEXA)
                                   : bokehTaps(0, F, B, G, bokehBright, turn, Ar, At, Cp, cax, cay, wSrc, wB, box, lvLo,
                                               lvHi, wLv, mix.wHi, TEXA);
            col = sel3(exact, col, sel3(sharp, col, mul3(s.num, v3(1.0f / s.den.x, 1.0f / s.den.y, 1.0f / s.den.z))));
        }
        const vmask gather = exact && !sharp;
        for (int i = 0; i < N && LANES_ANY(gather); ++i) {
            const BokehTap tp = bokehTapAt(i, N, dir, turn, B, G, Ar, At, Cp);
            dir = turnBy(dir, F.turnCos, F.turnSin);
            const vfloat ox = tp.orr * G.erx + tp.ott * G.etx;
            const vfloat oy = tp.orr * G.ery + tp.ott * G.ety;
            const float3 sc = fetchLinCA(G.sx + ox, G.sy + oy, cax, cay, TEXA);
            // Only near-clipped lights are lifted.
            const vfloat boost = 1.0f + 3.0f * bokehBright * sstep(0.85f, 1.0f, luma(sc));
            const float w = tp.w;
            acc = mad3(acc, sc, boost * w);
            wsum = wsum + boost * w;
        }
        if (LANES_ANY(gather))
            col = sel3(gather, scl3(acc, 1.0f / wsum), col);
    }

    // Desharpen: a six-tap ring, turned per pixel by up to 60 degrees, takes
    // the digital edge off fine detail.
    if (desharpen > 0.001f) {
        Turn dir = turnAt(G.jit * 1.0471976f);
        float3 b = v3s(0.0f);
        for (int q = 0; q < 6; ++q) {
            b = add3(b, toLin(fetchBilCA(G.sx + dir.c * B.rd, G.sy + dir.s * B.rd, cax, cay, TEXA)));
            dir = turnBy(dir, B.ringCos, B.ringSin);
        }
        col = mix3(col, scl3(b, 1.0f / 6.0f), _fminf(desharpen, 1.0f) * 0.8f);
    }
    PARAMS_END
    return col;
}
