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
DEV float3 flareColour(float3 lc, vfloat hi, int srcCol, float3 tint)
{
    if (srcCol != 0)
        return scl3(lc, hi);
    return scl3(tint, hi * _fmaxf(luma(lc), 0.6f));
}

// Sums of flareColour: in the lights' own colours (srcCol) the colour sum,
// otherwise the tint's brightness alone, the tint applied once at the end.
DECL_STRUCT(FlareSum)
{
    float3 rgb;
    vfloat lit;
};

DEV FlareSum flareNone()
{
    FlareSum f;
    f.rgb = v3s(0.0f);
    f.lit = 0.0f;
    return f;
}

// f + flareColour(lc, sstep(thr, 1, luma(lc)), srcCol, .) x w, with hiStep
// stepOf(thr, 1).
DEV FlareSum flareAdd(FlareSum f, float3 lc, Step hiStep, int srcCol, vfloat w)
{
    const vfloat l = luma(lc);
    const vfloat hi = stepAt(hiStep, l);
    if (srcCol != 0)
        f.rgb = mad3(f.rgb, lc, hi * w);
    else
        f.lit = f.lit + hi * _fmaxf(l, 0.6f) * w;
    return f;
}

DEV float3 flareTotal(FlareSum f, int srcCol, float3 tint)
{
    if (srcCol != 0)
        return f.rgb;
    return scl3(tint, f.lit);
}

// What a flare tap sums, per source value (flareAdd with weight 1): the flare
// levels' texel, three floats in the lights' own colours, else one.
DEV Texel flareQuantity(float3 lc, Step hiStep, int srcCol)
{
    Texel q = texelZero();
    const vfloat l = luma(lc);
    const vfloat hi = stepAt(hiStep, l);
    if (srcCol != 0)
        q.a = scl3(lc, hi);
    else
        q.a.x = hi * _fmaxf(l, 0.6f);
    return q;
}

// f + a flare level's quantity (levels.h) x w.
DEV FlareSum flareAddLevel(FlareSum f, float3 q, int srcCol, vfloat w)
{
    if (srcCol != 0)
        f.rgb = mad3(f.rgb, q, w);
    else
        f.lit = f.lit + q.x * w;
    return f;
}

// ---- the ghosts' images
//
// Ghost g at a pixel is the flare quantity summed over eight taps around the
// pixel's place mirrored and scaled through the centre, l(p), on rings turned
// and sized by the pixel's jitter. Over the jitter that sum is a function of
// l(p) alone, the same for every pixel: image g holds it, the mean of the taps
// over jitters spread evenly over [0, 1), each tap a read of the ghost levels
// with a footprint of GHOST_FOOT of the ghost's radius, on a grid of that
// level's spacing that runs past the frame by the radius (beyond it every tap
// reads the edge, as the taps do). A pixel reads its ghosts there, one
// bilinear read each: the taps' expectation without their grain. Built by the
// levels' last pass from the stored ghost levels.
//
// Over the jitter each tap runs along a spiral, and the eight spirals bunch in
// two bands of four nearly one curve, tap 2k + b a quarter turn k along band
// b's. Each tap's jitters are shifted by a quarter of their spacing from the
// tap before it in its band, so a band's samples lie evenly along it, 4 x
// phases a turn; phases are as many as keep them within the footprint.
#define GHOST_FOOT 0.15f
#define GHOST_PHASES_MAX 24

// Where the three ghost images lie in the level buffer: after the pyramids,
// made by pass `pass`; chans 0 when there are none.
DECL_STRUCT(GhostImages)
{
    int chans;
    int pass;
    VIDX base;
    VIDX end;
    float r0; // 3.5 % of the short side: the ghosts' radii are r0 (1 + 0.6 g) / |s|
};

// Ghost g's scale s, taken as 1 / s (negative: mirrored through the centre).
DEV float ghostScaleInv(int g)
{
    if (g == 0)
        return -1.0f / 0.55f;
    if (g == 1)
        return -1.0f / 1.35f;
    return 1.0f / 0.4f;
}

DEV float ghostRadius(float r0, int g) { return r0 * (1.0f + 0.6f * I2F(g)) * _fabs(ghostScaleInv(g)); }

// One ghost image: its grid as a level (texel i over pixel x = (i + 0.5)
// 2^k - 0.5 - pad), the ghost level k it reads, its radius.
DECL_STRUCT(GhostImage)
{
    Level l;
    float pad;
    int k;
    float rg;
    int phases; // jitters a tap is averaged over
};

DEV GhostImage ghostImageAt(GhostImages gi, Pyramid lv, int g, float W, float H)
{
    GhostImage im;
    VIDX off = gi.base;
    for (int i = 0; i <= g; ++i) {
        im.rg = ghostRadius(gi.r0, i);
        int k = F2I(_floorf(footprintLevel(im.rg * GHOST_FOOT) + 0.5f));
        k = k < 1 ? 1 : (k > lv.top ? lv.top : k);
        const int step = 1 << k;
        const int pad = F2I(im.rg) + 1 + step;
        im.k = k;
        im.pad = I2F(pad);
        // Samples along the outer turn of a band within 0.8 of the footprint.
        const int phases = F2I(_floorf(6.2831853f * im.rg / (3.2f * 1.7320508f * I2F(step)))) + 1;
        im.phases = phases < 2 ? 2 : (phases > GHOST_PHASES_MAX ? GHOST_PHASES_MAX : phases);
        im.l.off = off;
        im.l.w = (F2I(W) + 2 * pad + step - 1) / step;
        im.l.pitch = im.l.w + LEVEL_PAD;
        im.l.h = (F2I(H) + 2 * pad + step - 1) / step;
        im.l.scale = 1.0f / I2F(step);
        im.l.scaleY = im.l.scale;
        VIDX size = im.l.pitch;
        size = size * im.l.h * gi.chans;
        off = off + size;
    }
    return im;
}

// The ghost images of a frame whose ghost levels are lv, from base.
DEV GhostImages ghostImagesOf(Pyramid lv, float r0, VIDX base, float W, float H)
{
    GhostImages gi;
    gi.chans = lv.chans > 0 && lv.top >= 1 ? lv.chans : 0;
    gi.pass = 0;
    gi.base = base;
    gi.end = base;
    gi.r0 = r0;
    if (gi.chans > 0) {
        const GhostImage last = ghostImageAt(gi, lv, 2, W, H);
        VIDX size = last.l.pitch;
        size = size * last.l.h * gi.chans;
        gi.end = last.l.off + size;
    }
    return gi;
}

// ---- the streaks' images
//
// A streak sample moves with the pixel's jitter along the pixel's own row
// only (its vertical jitter is what the streak levels' line-height filter
// averages), so the samples that read a level are, over the jitter, a filter
// of that level's row at the pixel's place. Image k, on level k's own grid,
// holds it for the slots whose samples read level k (and k + 1 from its
// texels): each slot's share of the levels at four samples spread evenly over
// it (two a slot, at a texel or more apart, left a ripple of the level's
// texels along bright streaks). A pixel reads one bilinear texel of each image
// its slots reach. The slots' share of the source is one more such filter,
// of the source's line quantity: the source image, on the frame's grid.
// Image k is made by pass k + 1 from level k alone, as the samples read level
// k + 1 from level k's texels.

#define STREAK_SLOT_SAMPLES 4

// Slot j's level (its footprint: the spacing of d = Ls t^2 at its middle).
DEV float streakSlotLod(float streakLod, int j) { return streakLod + _logf(I2F(j) + 0.5f) * 1.44269504f; }

// The images a pixel reads: first .. last, none when last is 0.
DEV int streakImFirst(float streakLod, int top) { return levelMix(streakSlotLod(streakLod, 0), top).lo; }

DEV int streakImLast(float streakLod, int slots, int top)
{
    const LevelMix m = levelMix(streakSlotLod(streakLod, slots - 1), top);
    return m.wSrc < 1.0f ? m.lo : 0;
}

// Every texel of image k reads the same offsets of level k's row (its place
// plus d / 2^k), texels of the same parity with the same weights (level k + 1
// pairs level k's texels from an even one): within reach of neither frame
// edge the image is level k's row through a filter of 2 E + 1 taps a parity,
// E its reach. The filter is made once a frame, each tap the sum of the
// weights that the slots' samples give that offset, and the image's texels
// near an edge keep the samples themselves.
DEV int streakReach(float Ls, int slots, float streakLod, int top, int k)
{
    // Slots below the top level read level k while their level is under k + 1.
    float tMax = 1.0f;
    if (k < top) {
        tMax = (_expf((I2F(k) + 1.0f - streakLod) * 0.69314718f) + 0.5f) / I2F(slots);
        tMax = tMax < 1.0f ? tMax : 1.0f;
    }
    return F2I(Ls * tMax * tMax / I2F(1 << k)) + 4;
}

// The frame constants of the light stages, the veil among them: it is the
// same for every pixel of a frame.
DECL_STRUCT(LightFrame)
{
    int srcCol;      // streaks and ghosts take each light's own colour
    Step hiStep;     // what counts as a light: sstep(flareThresh, 1, luma)
    float3 ft;       // flare tint
    float fA;        // streak amount (the ghosts need it on)
    float gA;        // ghost amount
    int slots;       // streak slots: 64 final, 24 draft
    float slotsInv;
    float Ls;        // streak reach, pixels
    float wScale;    // streak weight without its fall-off
    float vA;        // veil amount
    float3 veil;     // what the veil adds to every pixel
    float frA;       // fringe amount
    float vg;        // vignette
    float ringCos;   // one eighth turn (0.7854) of the ghost and fringe rings
    float ringSin;
    float ghostCos;  // one radian: from one ghost's ring start to the next
    float ghostSin;
    float streakLod; // level of slot j's footprint: streakLod + log2(j + 0.5)
    float lineHalf;  // half the streak's line height, pixels
    float ghostR0;   // 3.5 % of the short side (ghostRadius)
    Pyramid ghostLv; // the ghosts' and the streaks' levels (levelPlan)
    Pyramid streakLv;
    GhostImages ghostIm;
    Pyramid streakIm; // the streaks' images, on the streak levels' grids
    int streakFirst;  // the images a pixel reads, first .. last (levelPlan)
    int streakLast;
    Level srcIm;      // the source slots' image on the frame's grid (w 0: none)
};

DEV LightFrame lightFrame(LensFrame F, TEXP)
{
    LightFrame Q;
    PARAMS_BEGIN
    const LensP L = F.L;
    Q.srcCol = flareColor == FC_SOURCE ? 1 : 0;
    Q.hiStep = stepOf(flareThresh, 1.0f);
    Q.ft = flareTint(flareColor, mix3(v3s(1.0f), L.fcol, 0.5f));
    Q.fA = flare * L.flare * F.amt;
    Q.gA = ghosts * L.ghost * F.amt;
    Q.slots = F.fine != 0 ? 64 : 24;
    Q.slotsInv = 1.0f / I2F(Q.slots);
    Q.Ls = F.Hs * (0.12f + 1.25f * L.streak);
    Q.wScale = 0.5f * (1.0f + 3.0f * L.streak) / I2F(Q.slots);
    Q.vA = veil * L.veil * F.amt;
    Q.frA = fringe * L.fringe * F.amt;
    Q.vg = vignette * L.vig * F.amt * F.apV * F.fVig;
    Q.ringCos = _cosf(0.7854f);
    Q.ringSin = _sinf(0.7854f);
    Q.ghostCos = _cosf(1.0f);
    Q.ghostSin = _sinf(1.0f);
    // A slot's two samples share the slot: each stands for half of it, along
    // x the spacing of d = Ls t^2 at its middle, Ls (j + 0.5) / slots^2.
    Q.streakLod = footprintLevel(Q.Ls * Q.slotsInv * Q.slotsInv);
    Q.lineHalf = 1.3f * F.hs;
    Q.ghostR0 = F.Hs * 0.035f;
    Q.ghostLv = pyramidOf(0, 0, 0, W_, H_);
    Q.streakLv = Q.ghostLv;
    Q.ghostIm = ghostImagesOf(Q.ghostLv, Q.ghostR0, 0, W_, H_);
    Q.streakIm = Q.ghostLv;
    Q.streakFirst = 1;
    Q.streakLast = 0;
    Q.srcIm.off = 0;
    Q.srcIm.w = 0;
    Q.srcIm.pitch = 0;
    Q.srcIm.h = 0;
    Q.srcIm.scale = 1.0f;
    Q.srcIm.scaleY = 1.0f;
    Q.veil = v3s(0.0f);
    PARAMS_END
    return Q;
}

// Veiling glare: a 4 x 4 grid over the whole frame, its average light and its
// highlights (always in the lights' own colours); the same for every pixel.
DEV float3 lightVeil(LightFrame Q, TEXP)
{
    float3 glare = v3s(0.0f);
    PARAMS_BEGIN
    if (Q.vA > 0.001f) {
        float3 vacc = v3s(0.0f);
        float3 vhi = v3s(0.0f);
        for (int gy = 0; gy < 4; ++gy) {
            for (int gx = 0; gx < 4; ++gx) {
                const float3 vc = fetchLinN(W_ * (I2F(gx) + 0.5f) / 4.0f, H_ * (I2F(gy) + 0.5f) / 4.0f, TEXA);
                vacc = add3(vacc, vc);
                vhi = add3(vhi, flareColour(vc, sstep(flareThresh * 0.9f, 1.0f, luma(vc)), 1, Q.ft));
            }
        }
        glare = scl3(add3(scl3(vacc, 0.03f), scl3(vhi, 0.05f)), Q.vA / 16.0f);
    }
    PARAMS_END
    return glare;
}

// A read of a streak image (source or level) at (x, y). Its rows hold the
// line-height box around whole rows; between two rows a box under a pixel
// high reads only the nearer row until it reaches the other, as the
// samples' nearest reads do.
DEV LvTap streakTap(Level l, int n, float lineHalf, vfloat x, vfloat y)
{
    LvTap t = lvTap(l, n, x, y);
    const float a = _fminf(_fmaxf(lineHalf, 0.001f), 0.5f);
    t.ty = sat01((t.ty - 0.5f) * (0.5f / a) + 0.5f);
    return t;
}

DEV float3 lightStage(float3 col, float3 origD, LensFrame F, LightFrame Q, LensGeo G, TEXP)
{
    PARAMS_BEGIN
    const LensP L = F.L;

    // Horizontal streaks through each light, two jittered samples per slot so
    // a small light never becomes a row of dots; ghosts only while flaring.
    if (Q.fA > 0.001f && Q.streakLv.chans > 0 && HAVE_LEVELS(Q.streakIm.end)) {
        // With levels the slots whose footprint along x is wider than a pixel
        // read their share of the levels from the images; the slots below
        // read their share of the source from the source image: their
        // samples over the jitter (levelPlan makes it when a slot has one).
        FlareSum sacc = flareNone();
        if (Q.srcIm.w > 0) {
            const int n = Q.streakLv.chans;
            sacc = flareAddLevel(sacc, lvRead(streakTap(Q.srcIm, n, Q.lineHalf, G.sx, G.sy), n, TEXA).a, Q.srcCol, 1.0f);
        }
        if (Q.streakIm.chans > 0) {
            const int n = Q.streakIm.chans;
            for (int k = Q.streakFirst; k <= Q.streakLast; ++k) {
                const Level l = levelAt(Q.streakIm, k, W_, H_);
                sacc = flareAddLevel(sacc, lvRead(streakTap(l, n, Q.lineHalf, G.sx, G.sy), n, TEXA).a, Q.srcCol, 1.0f);
            }
        }
        col = mad3(col, flareTotal(sacc, Q.srcCol, Q.ft), 0.55f * Q.fA);
    } else if (Q.fA > 0.001f) {
        FlareSum sacc = flareNone();
        for (int j = 0; j < Q.slots; ++j) {
            for (int h = 0; h < 2; ++h) {
                const vfloat u = fractf(G.jit * 5.13f + I2F(j) * 0.618034f + I2F(h) * 0.5f);
                const vfloat t = (I2F(j) + u) * Q.slotsInv;
                const vfloat d = Q.Ls * t * t;
                const vfloat yo = (fractf(G.jit * 3.71f + I2F(j) * 0.381966f + I2F(h) * 0.5f) - 0.5f) * 2.6f * F.hs;
                const vfloat w = _expf(-3.2f * t) * Q.wScale;
                const float3 a = fetchLinN(G.sx + d, G.sy + yo, TEXA);
                const float3 b = fetchLinN(G.sx - d, G.sy - yo, TEXA);
                sacc = flareAdd(sacc, a, Q.hiStep, Q.srcCol, w);
                sacc = flareAdd(sacc, b, Q.hiStep, Q.srcCol, w);
            }
        }
        col = mad3(col, flareTotal(sacc, Q.srcCol, Q.ft), 0.55f * Q.fA);
    }
    if (Q.fA > 0.001f) {
        // Three ghosts: the lights seen through scaled copies of the frame,
        // two mirrored through the centre.
        if (Q.gA > 0.001f) {
            const int images = Q.ghostIm.chans > 0 && HAVE_LEVELS(Q.ghostIm.end) ? 1 : 0;
            float3 gacc = v3s(0.0f);
            // Each ring starts at q = 0 turned by g radians and the jitter, and
            // steps by 0.7854.
            Turn start = turnAt(G.jit * 6.2831853f);
            for (int g = 0; g < 3; ++g) {
                const float sInv = ghostScaleInv(g);
                float3 gt = v3(1.0f, 0.8f, 1.0f);
                if (g == 0)
                    gt = v3(1.0f, 1.0f, 1.0f);
                else if (g == 1)
                    gt = v3(0.7f, 1.0f, 0.8f);
                // Radius 3.5 % x (1 + 0.6 g) of the short side over |s|.
                const float rg = ghostRadius(Q.ghostR0, g);
                const vfloat lx = F.cx + (G.sx + 0.5f - F.cx) * sInv - 0.5f;
                const vfloat ly = F.cy + (G.sy + 0.5f - F.cy) * sInv - 0.5f;
                FlareSum gc = flareNone();
                if (images != 0) {
                    const GhostImage im = ghostImageAt(Q.ghostIm, Q.ghostLv, g, W_, H_);
                    const int n = Q.ghostIm.chans;
                    gc = flareAddLevel(gc, lvRead(lvTap(im.l, n, lx + im.pad, ly + im.pad), n, TEXA).a, Q.srcCol, 8.0f);
                } else {
                    Turn dir = start;
                    for (int q = 0; q < 8; ++q) {
                        const vfloat rq = rg * (0.35f + 0.65f * fractf(I2F(q) * 0.618f + G.jit));
                        gc = flareAdd(gc, fetchLinN(lx + dir.c * rq, ly + dir.s * rq, TEXA), Q.hiStep, Q.srcCol, 1.0f);
                        dir = turnBy(dir, Q.ringCos, Q.ringSin);
                    }
                }
                gacc = mad3(gacc, mul3(flareTotal(gc, Q.srcCol, Q.ft), gt), 1.0f / (8.0f * (1.0f + I2F(g))));
                start = turnBy(start, Q.ghostCos, Q.ghostSin);
            }
            // Divided by the lens's own flare strength: ghosts follow the
            // user's amounts, not the lens.
            col = mad3(col, gacc, 0.09f * Q.gA * Q.fA / _fmaxf(L.flare * F.amt, 0.05f));
        }
    }

    // Veiling glare: the frame's overall light, the same at every pixel.
    if (Q.vA > 0.001f)
        col = add3(scl3(col, 1.0f - 0.03f * Q.vA), Q.veil);

    // Purple fringing on the dark side of high-contrast edges.
    if (Q.frA > 0.001f) {
        const vfloat rf = (1.0f + 2.0f * Q.frA) * F.hs * (0.6f + G.rn);
        const vfloat hiC = sstep(0.6f, 1.0f, luma(toLin(origD)));
        vfloat hiM = 0.0f;
        // The eight directions q x 0.7854 from the x axis.
        Turn dir;
        dir.c = 1.0f;
        dir.s = 0.0f;
        for (int q = 0; q < 8; ++q) {
            const float3 fc = fetchLinN(G.sx + dir.c * rf, G.sy + dir.s * rf, TEXA);
            dir = turnBy(dir, Q.ringCos, Q.ringSin);
            hiM = _fmaxf(hiM, sstep(0.6f, 1.0f, luma(fc)));
        }
        const vfloat f = sat01(hiM - hiC) * _fminf(Q.frA, 1.5f) * 0.4f;
        col = add3(mul3(col, v3(1.0f - 0.25f * f, 1.0f - 0.55f * f, 1.0f - 0.1f * f)), scl3(v3(0.30f, 0.04f, 0.55f), 0.55f * f));
    }

    // Vignette: nothing darkens inside rn = 0.3; stopping down weakens it.
    if (Q.vg != 0.0f)
        col = scl3(col, 1.0f - _fminf(Q.vg, 1.2f) * 0.6f * _powf(sstep(0.3f, 1.05f, G.rn), 1.8f));
    PARAMS_END
    return col;
}
