// SPDX-License-Identifier: Apache-2.0
// The lens model for one output pixel at kernel coordinates (px, py): columns
// from the left, rows from the top of a W_ x H_ source. Display values in,
// display values out; the lens and scatter stages work in linear light.

// The render's level buffer (levels.h): which pyramids, where, and the passes
// that build them.
DECL_STRUCT(LevelPlan)
{
    Pyramid scatter;
    Pyramid ghost;
    Pyramid streak;
    Pyramid bokeh;
    GhostImages ghostIm; // after the pyramids, by the last pass
    Pyramid streakIm;    // after the ghost images: image k by pass k + 1 + streakShift
    int streakFirst;     // the images the streaks read (the others are not made)
    int streakLast;
    VIDX streakKern;     // after the images: the filter of image k by pass k + streakShift (streakKernAt)
    VIDX ghostKern;      // after those: the ghost images' filters, by pass 1 (ghostKernAt)
    float streakLs;      // what the filters' reach needs (streakReach)
    int streakSlots;
    float streakLod;
    int srcSlots;    // the streak slots that read the source (0: no source image)
    int srcReach;    // the source image filter's reach, pixels
    VIDX srcLine;    // after the ghost images' filters: the line plane, by pass 1
    int streakShift; // 1 with a line plane: the streak's level k is made by pass k + 1, from it
    VIDX srcIm;      // the source image, by pass 2
    VIDX srcKern;    // its filter, by pass 1
    VIDX floats;     // the whole buffer
    int passes;      // pass p (1 .. passes) builds level p of every pyramid that has one (the streak's: streakShift)
    float lineHalf;  // half the streak's line height, pixels
};

// Everything that is the same for every pixel of a frame.
DECL_STRUCT(LensFrames)
{
    LensFrame lens;
    BlurFrame blur;
    ScatterFrame scatter;
    LightFrame light;
    LevelPlan lv;
};

// The filter of streak image k (first <= k <= last): row 0 the taps of an
// even texel, row 1 of an odd one, tap e at offset e - E.
DEV Level streakKernAt(LevelPlan p, int k)
{
    Level l;
    l.off = p.streakKern;
    l.scale = 1.0f;
    l.scaleY = 1.0f;
    l.h = 2;
    for (int m = p.streakFirst;; ++m) {
        l.w = 2 * streakReach(p.streakLs, p.streakSlots, p.streakLod, p.streak.top, m) + 1;
        l.pitch = l.w;
        if (m >= k)
            break;
        l.off = l.off + l.pitch * 2;
    }
    return l;
}

// The filter of ghost image g: tap (a, b) weights the texel a0 + a columns
// and a0 + b rows from the texel's own place on ghost level k (the image's
// grid is that level's, shifted by its pad), clamped to the level as the
// taps' reads are.
DECL_STRUCT(GhostKern)
{
    Level l;
    int a0;
};

DEV GhostKern ghostKernAt(LevelPlan p, int g, float W, float H)
{
    GhostKern gk;
    gk.l.off = p.ghostKern;
    gk.l.scale = 1.0f;
    gk.l.scaleY = 1.0f;
    for (int m = 0;; ++m) {
        const GhostImage im = ghostImageAt(p.ghostIm, p.ghost, m, W, H);
        gk.a0 = F2I(_floorf(-(im.rg + im.pad) * im.l.scale)) - 1;
        gk.l.w = F2I(_floorf((im.rg - im.pad) * im.l.scale)) + 2 - gk.a0 + 1;
        gk.l.pitch = gk.l.w;
        gk.l.h = gk.l.w;
        if (m >= g)
            break;
        gk.l.off = gk.l.off + gk.l.pitch * gk.l.h;
    }
    return gk;
}

// The streak's source grids (the line plane, the source image) at off: the
// frame's own pixels, a row padded as a level's; nothing without source slots.
DEV Level streakSrcGrid(LevelPlan p, VIDX off, float W, float H)
{
    Level l;
    l.off = off;
    l.w = p.srcSlots > 0 ? F2I(W) : 0;
    l.pitch = p.srcSlots > 0 ? l.w + LEVEL_PAD : 0;
    l.h = p.srcSlots > 0 ? F2I(H) : 0;
    l.scale = 1.0f;
    l.scaleY = 1.0f;
    return l;
}

// The levels a frame's gathers read: a pyramid for every wide gather that
// runs (the bokeh's only where a tap can stand for more than a pixel, or its
// taps lie more than BOKEH_BOX_FROM apart).
DEV LevelPlan levelPlan(BlurFrame B, ScatterFrame S, LightFrame Q, TEXP)
{
    LevelPlan p;
    const int flareChans = Q.srcCol != 0 ? 3 : 1;
    p.scatter = pyramidOf(S.on != 0 ? 9 : 0, 0, 0, W_, H_);
    p.ghost = pyramidOf(Q.fA > 0.001f && Q.gA > 0.001f ? flareChans : 0, 0, p.scatter.end, W_, H_);
    p.streak = pyramidOf(Q.fA > 0.001f ? flareChans : 0, 1, p.ghost.end, W_, H_);
    p.bokeh = pyramidOf(footprintLevel(B.footMax) > 0.0f || B.boxMax > BOKEH_BOX_FROM ? 4 : 0, 0, p.streak.end, W_, H_);
    p.ghostIm = ghostImagesOf(p.ghost, Q.ghostR0, p.bokeh.end, W_, H_);
    p.streakFirst = streakImFirst(Q.streakLod, p.streak.top);
    p.streakLast = p.streak.chans > 0 ? streakImLast(Q.streakLod, Q.slots, p.streak.top) : 0;
    p.streakIm = pyramidOf(p.streakLast > 0 ? p.streak.chans : 0, 1, p.ghostIm.end, W_, H_);
    if (p.streakIm.chans > 0) {
        // The buffer holds only the images made, first .. last.
        const VIDX skip = levelAt(p.streakIm, p.streakFirst, W_, H_).off - p.streakIm.base;
        p.streakIm.base = p.streakIm.base - skip;
        const Level last = levelAt(p.streakIm, p.streakLast, W_, H_);
        p.streakIm.end = last.off + levelSize(p.streakIm, last);
    }
    p.streakKern = p.streakIm.end;
    p.streakLs = Q.Ls;
    p.streakSlots = Q.slots;
    p.streakLod = Q.streakLod;
    p.ghostKern = p.streakKern;
    if (p.streakIm.chans > 0) {
        const Level last = streakKernAt(p, p.streakLast);
        p.ghostKern = last.off + last.pitch * last.h;
    }
    p.srcLine = p.ghostKern;
    if (p.ghostIm.chans > 0) {
        const Level last = ghostKernAt(p, 2, W_, H_).l;
        p.srcLine = last.off + last.pitch * last.h;
    }
    // The slots whose samples fall within a pixel or so read the source;
    // over the jitter they are the line plane's row through one filter.
    p.srcSlots = 0;
    if (p.streak.chans > 0 && p.streak.top > 0)
        while (p.srcSlots < Q.slots && levelMix(streakSlotLod(Q.streakLod, p.srcSlots), p.streak.top).wSrc > 0.0f)
            p.srcSlots = p.srcSlots + 1;
    const float tSrc = I2F(p.srcSlots) * Q.slotsInv;
    p.srcReach = p.srcSlots > 0 ? F2I(Q.Ls * tSrc * tSrc) + 2 : 0;
    const Level grid = streakSrcGrid(p, p.srcLine, W_, H_);
    const VIDX gridFloats = grid.pitch * grid.h * p.streak.chans;
    p.srcIm = p.srcLine + gridFloats;
    p.srcKern = p.srcIm + gridFloats;
    p.floats = p.srcKern + (p.srcSlots > 0 ? 2 * p.srcReach + 1 : 0);
    p.streakShift = p.srcSlots > 0 ? 1 : 0;
    int top = p.scatter.top;
    if (p.ghost.top > top)
        top = p.ghost.top;
    if (p.streak.top + p.streakShift > top)
        top = p.streak.top + p.streakShift;
    if (p.bokeh.top > top)
        top = p.bokeh.top;
    p.passes = top;
    if (p.ghostIm.chans > 0 || p.streakIm.chans > 0)
        p.passes = top + 1;
    if (p.ghostIm.chans > 0)
        p.ghostIm.pass = p.passes;
    p.lineHalf = Q.lineHalf;
    return p;
}

// The frame's constants without the veil: what a levels pass needs too.
DEV LensFrames vodivoFrameBase(TEXP)
{
    LensFrames K;
    K.lens = lensFrame(TEXA);
    K.blur = blurFrame(K.lens, TEXA);
    K.scatter = scatterFrame(K.lens, TEXA);
    K.light = lightFrame(K.lens, TEXA);
    K.lv = levelPlan(K.blur, K.scatter, K.light, TEXA);
    K.blur.lv = K.lv.bokeh;
    K.scatter.lv = K.lv.scatter;
    K.light.ghostLv = K.lv.ghost;
    K.light.ghostIm = K.lv.ghostIm;
    K.light.streakLv = K.lv.streak;
    K.light.streakIm = K.lv.streakIm;
    K.light.streakFirst = K.lv.streakFirst;
    K.light.streakLast = K.lv.streakLast;
    K.light.srcIm = streakSrcGrid(K.lv, K.lv.srcIm, W_, H_);
    // A stage reads its levels only from a buffer that holds the whole plan.
    K.blur.lv.end = K.lv.floats;
    K.scatter.lv.end = K.lv.floats;
    K.light.ghostIm.end = K.lv.floats;
    K.light.streakIm.end = K.lv.floats;
    return K;
}

DEV LensFrames vodivoFrame(TEXP)
{
    LensFrames K = vodivoFrameBase(TEXA);
    K.light.veil = lightVeil(K.light, TEXA);
    return K;
}

// ---- building the levels

// Pyramid n of the plan (0 scatter, 1 ghost, 2 streak, 3 bokeh).
DEV Pyramid planPyramid(LevelPlan p, int n)
{
    if (n == 0)
        return p.scatter;
    if (n == 1)
        return p.ghost;
    if (n == 2)
        return p.streak;
    return p.bokeh;
}

// The parts of the level buffer: the four pyramids (n = 0 .. 3), the three
// ghost images, the streaks' images (n = 7) and their filters (n = 8), the
// ghost images' filters (n = 9 .. 11), the streak's line plane (n = 12), its
// source image (n = 13) and that image's filter (n = 14).
#define PLAN_PARTS 15

DEV int planChans(LevelPlan p, int n)
{
    if (n < 4)
        return planPyramid(p, n).chans;
    if (n == 8)
        return p.streakIm.chans > 0 ? 1 : 0;
    if (n > 11)
        return p.srcSlots > 0 ? (n == 14 ? 1 : p.streak.chans) : 0;
    if (n > 8)
        return p.ghostIm.chans > 0 ? 1 : 0;
    return n < 7 ? p.ghostIm.chans : p.streakIm.chans;
}

// The grid pass `pass` makes of part n: a level of pyramid n, ghost image
// n - 4 in the last pass, streak image pass - 1, the filter of streak image
// pass (the streak's three later by streakShift), in pass 1 the filter of
// ghost image n - 9, the line plane and the source image's filter, in pass 2
// the source image; pitch 0 where the pass makes none of it.
DEV Level planLevel(LevelPlan p, int n, int pass, float W, float H)
{
    Level l;
    l.off = 0;
    l.w = 0;
    l.pitch = 0;
    l.h = 0;
    l.scale = 1.0f;
    l.scaleY = 1.0f;
    if (n < 4) {
        const Pyramid y = planPyramid(p, n);
        const int k = n == 2 ? pass - p.streakShift : pass;
        if (y.chans > 0 && k >= 1 && k <= y.top)
            l = levelAt(y, k, W, H);
    } else if (n < 7) {
        if (p.ghostIm.chans > 0 && pass == p.ghostIm.pass)
            l = ghostImageAt(p.ghostIm, p.ghost, n - 4, W, H).l;
    } else if (n == 7) {
        const int k = pass - 1 - p.streakShift;
        if (p.streakIm.chans > 0 && k >= p.streakFirst && k <= p.streakLast)
            l = levelAt(p.streakIm, k, W, H);
    } else if (n == 8) {
        const int k = pass - p.streakShift;
        if (p.streakIm.chans > 0 && k >= p.streakFirst && k <= p.streakLast)
            l = streakKernAt(p, k);
    } else if (n > 11) {
        if (n == 14 && p.srcSlots > 0 && pass == 1) {
            l = streakSrcGrid(p, p.srcKern, W, H);
            l.w = 2 * p.srcReach + 1;
            l.pitch = l.w;
            l.h = 1;
        } else if (pass == (n == 12 ? 1 : 2) && n != 14) {
            l = streakSrcGrid(p, n == 12 ? p.srcLine : p.srcIm, W, H);
        }
    } else if (p.ghostIm.chans > 0 && pass == 1) {
        l = ghostKernAt(p, n - 9, W, H).l;
    }
    return l;
}

// Whether pass `pass` makes texel (i, j) of part n, its padding included.
DEV int planHas(LevelPlan p, int n, int pass, int i, int j, float W, float H)
{
    const Level l = planLevel(p, n, pass, W, H);
    return i >= 0 && j >= 0 && i < l.pitch && j < l.h ? 1 : 0;
}

// The texels pass p makes, padding included: columns and rows (the streak's
// levels keep every row).
DEV int levelPassCols(LevelPlan p, int pass, float W, float H)
{
    int cols = 0;
    for (int n = 0; n < PLAN_PARTS; ++n) {
        const Level l = planLevel(p, n, pass, W, H);
        if (l.pitch > cols)
            cols = l.pitch;
    }
    return cols;
}

DEV int levelPassRows(LevelPlan p, int pass, float W, float H)
{
    int rows = 0;
    for (int n = 0; n < PLAN_PARTS; ++n) {
        const Level l = planLevel(p, n, pass, W, H);
        if (l.pitch > 0 && l.h > rows)
            rows = l.h;
    }
    return rows;
}

// What pyramid n sums at a source value, as the levels hold it.
DEV Texel sourceQuantity(RECIN(LensFrames) K, int n, float3 c, TEXP)
{
    Texel q;
    if (n == 0)
        q = scatterQuantity(c);
    else if (n == 3)
        q = bokehQuantity(c, P->bokehBright);
    else
        q = flareQuantity(c, K.light.hiStep, K.light.srcCol);
    q.a = lightCap(q.a);
    q.b = lightCap(q.b);
    q.c = lightCap(q.c);
    return q;
}

// The streak's quantity at column x around row y, box-filtered over the line
// height: each row weighted by its overlap with [y - lineHalf, y + lineHalf],
// as the vertical jitter of a streak sample lands on it.
DEV Texel lineQuantity(RECIN(LensFrames) K, int n, vfloat x, vfloat y, TEXP)
{
    const float a = K.lv.lineHalf;
    const int reach = F2I(a + 0.5f);
    const float norm = 1.0f / (2.0f * a);
    Texel t = texelZero();
    for (int d = -reach; d <= reach; ++d) {
        const float lo = _fmaxf(I2F(d) - 0.5f, -a);
        const float hi = _fminf(I2F(d) + 0.5f, a);
        if (hi > lo)
            t = texelMad(t, sourceQuantity(K, n, fetchLinN(x, y + I2F(d), TEXA), TEXA), (hi - lo) * norm);
    }
    return t;
}

// Texel (i, j) of level `pass` of pyramid n (the streak's from the line plane
// when there is one), which must have it (levelHas; a
// column in the row's padding repeats the row's last texel). Level 1 averages
// the source quantity over 2 x 2 pixels (the streak's: over two columns of
// lineQuantity), each later one the level below over 2 x 2 texels (the
// streak's: over two). Reads past an edge repeat the edge.
DEV Texel levelTexel(RECIN(LensFrames) K, int n, int pass, vint i, vint j, TEXP)
{
    const Pyramid p = planPyramid(K.lv, n);
    const Level l = levelAt(p, pass, W_, H_);
    const vfloat x0 = _fminf(I2F(i), I2F(l.w) - 1.0f) * 2.0f;
    const vfloat y0 = I2F(j) * 2.0f;
    if (pass == 1) {
        if (p.alongX != 0 && K.lv.streakShift != 0) {
            // The line plane holds lineQuantity; its padding repeats its last column.
            const Level line = streakSrcGrid(K.lv, K.lv.srcLine, W_, H_);
            vidx row = j;
            row = line.off + row * line.pitch * p.chans;
            const Texel a = texelRead(row + F2I(x0) * p.chans, p.chans, TEXA);
            const Texel b = texelRead(row + F2I(x0 + 1.0f) * p.chans, p.chans, TEXA);
            return texelScale(texelAdd(a, b), 0.5f);
        }
        if (p.alongX != 0) {
            const Texel a = lineQuantity(K, n, x0, I2F(j), TEXA);
            const Texel b = lineQuantity(K, n, x0 + 1.0f, I2F(j), TEXA);
            return texelScale(texelAdd(a, b), 0.5f);
        }
        const Texel a = sourceQuantity(K, n, fetchLinN(x0, y0, TEXA), TEXA);
        const Texel b = sourceQuantity(K, n, fetchLinN(x0 + 1.0f, y0, TEXA), TEXA);
        const Texel c = sourceQuantity(K, n, fetchLinN(x0, y0 + 1.0f, TEXA), TEXA);
        const Texel d = sourceQuantity(K, n, fetchLinN(x0 + 1.0f, y0 + 1.0f, TEXA), TEXA);
        return texelScale(texelAdd(texelAdd(a, b), texelAdd(c, d)), 0.25f);
    }
    const Level below = levelAt(p, pass - 1, W_, H_);
    const vfloat wl = I2F(below.w) - 1.0f;
    const vint xa = F2I(_fminf(x0, wl));
    const vint xb = F2I(_fminf(x0 + 1.0f, wl));
    if (p.alongX != 0) {
        vidx row = j;
        row = row * below.pitch;
        const Texel a = texelRead(below.off + (row + xa) * p.chans, p.chans, TEXA);
        const Texel b = texelRead(below.off + (row + xb) * p.chans, p.chans, TEXA);
        return texelScale(texelAdd(a, b), 0.5f);
    }
    const vfloat hl = I2F(below.h) - 1.0f;
    vidx rowA = F2I(_fminf(y0, hl));
    vidx rowB = F2I(_fminf(y0 + 1.0f, hl));
    rowA = rowA * below.pitch;
    rowB = rowB * below.pitch;
    const Texel a = texelRead(below.off + (rowA + xa) * p.chans, p.chans, TEXA);
    const Texel b = texelRead(below.off + (rowA + xb) * p.chans, p.chans, TEXA);
    const Texel c = texelRead(below.off + (rowB + xa) * p.chans, p.chans, TEXA);
    const Texel d = texelRead(below.off + (rowB + xb) * p.chans, p.chans, TEXA);
    return texelScale(texelAdd(texelAdd(a, b), texelAdd(c, d)), 0.25f);
}

// The first float of texel (i, j) of what pass `pass` makes of part n.
DEV VIDX levelTexelIndex(LevelPlan lp, int n, int pass, int i, int j, float W, float H)
{
    const Level l = planLevel(lp, n, pass, W, H);
    VIDX row = j;
    row = row * l.pitch + i;
    return l.off + row * planChans(lp, n);
}

// Tap (i, j) of ghost image g's filter (ghostKernAt): the bilinear weights
// its taps give that texel of the level, their mean.
DEV Texel ghostKernTexel(RECIN(LensFrames) K, int g, vint i, vint j, TEXP)
{
    const GhostImage im = ghostImageAt(K.light.ghostIm, K.light.ghostLv, g, W_, H_);
    const GhostKern gk = ghostKernAt(K.lv, g, W_, H_);
    const vfloat a = I2F(i) + I2F(gk.a0);
    const vfloat b = I2F(j) + I2F(gk.a0);
    const float s = im.l.scale;
    const float phasesInv = 1.0f / I2F(im.phases);
    const float stepCos = _cosf(6.2831853f * phasesInv);
    const float stepSin = _sinf(6.2831853f * phasesInv);
    vfloat acc = 0.0f;
    for (int q = 0; q < 8; ++q) {
        // Tap q's jitters: (m + 0.5 + k / 4) / phases - k / 4, k its place in its band.
        const float kq = I2F(q / 2) * 0.25f;
        const float jit0 = (0.5f + kq) * phasesInv - kq;
        Turn dir = turnAt(6.2831853f * jit0 + I2F(g) + I2F(q) * 0.7854f);
        for (int m = 0; m < im.phases; ++m) {
            const float jit = jit0 + I2F(m) * phasesInv;
            const vfloat rq = im.rg * (0.35f + 0.65f * fractf(I2F(q) * 0.618f + jit));
            const vfloat ox = (dir.c * rq - im.pad) * s;
            const vfloat oy = (dir.s * rq - im.pad) * s;
            const vfloat fx = _floorf(ox);
            const vfloat fy = _floorf(oy);
            const vfloat tx = ox - fx;
            const vfloat ty = oy - fy;
            const vfloat wx = VSEL(a == fx, 1.0f - tx, VSEL(a == fx + 1.0f, tx, 0.0f));
            const vfloat wy = VSEL(b == fy, 1.0f - ty, VSEL(b == fy + 1.0f, ty, 0.0f));
            acc = acc + wx * wy;
            dir = turnBy(dir, stepCos, stepSin);
        }
    }
    Texel r = texelZero();
    r.a.x = acc * (phasesInv * 0.125f);
    return r;
}

// Texel (i, j) of ghost image g (a column in the row's padding repeats the
// row's last texel): the ghost's taps around the texel's place, averaged over
// the image's jitters, each a bilinear read of ghost level k; every texel
// reads the same offsets of the level, so its rows through the image's filter.
DEV Texel ghostTexel(RECIN(LensFrames) K, int g, vint i, vint j, TEXP)
{
    const GhostImage im = ghostImageAt(K.light.ghostIm, K.light.ghostLv, g, W_, H_);
    const Level from = levelAt(K.light.ghostLv, im.k, W_, H_);
    const int n = K.light.ghostIm.chans;
    const GhostKern gk = ghostKernAt(K.lv, g, W_, H_);
    const vmask inRow = I2F(i) <= I2F(im.l.w) - 1.0f;
    const vint at = VSEL(inRow, i, i * 0 + (im.l.w - 1));
    const vmask pastL = I2F(at) + I2F(gk.a0) < 0.0f;
    const vmask pastR = I2F(at) + I2F(gk.a0 + gk.l.w - 1) > I2F(from.w) - 1.0f;
    const float lastRow = I2F(from.h) - 1.0f;
    float3 acc = v3s(0.0f);
    for (int b = 0; b < gk.l.h; ++b) {
        vidx row = F2I(clampf(I2F(j) + I2F(gk.a0 + b), 0.0f, lastRow));
        row = from.off + row * from.pitch * n;
        // Past the level's first and last column the taps read those.
        float3 edgeL = v3s(0.0f);
        float3 edgeR = v3s(0.0f);
        if (LANES_ANY(pastL))
            edgeL = n == 3 ? LVRGB(row) : v3s(LVV(row));
        if (LANES_ANY(pastR))
            edgeR = n == 3 ? LVRGB(row + (from.w - 1) * n) : v3s(LVV(row + (from.w - 1) * n));
        const VIDX taps = gk.l.off + gk.l.pitch * b;
        if (LANES_ALL(inRow))
            acc = add3(acc, LVFILTER(taps, 0, gk.l.w, row, i, -gk.a0, from.w, n, edgeL, edgeR));
        else
            acc = add3(acc, lvFilterRow(taps, 0, gk.l.w, row, at, -gk.a0, from.w, n, edgeL, edgeR, TEXA));
    }
    Texel t = texelZero();
    t.a = lightCap(acc);
    return t;
}

// Tap i of row j of image k's filter (streakKernAt): the weight that the
// samples of the slots that read level k give level k's texel i - E from a
// texel of parity j, each sample's read as alongXAt makes it.
DEV Texel streakKernTexel(RECIN(LensFrames) K, int k, vint i, vint j, TEXP)
{
    const Pyramid sp = K.light.streakLv;
    const float scale = levelAt(sp, k, W_, H_).scale;
    const int E = (streakKernAt(K.lv, k).w - 1) / 2;
    const vfloat at = I2F(i) - I2F(E);
    const vmask odd = I2F(j) > 0.5f;
    const float Ls = K.light.Ls;
    const float slotsInv = K.light.slotsInv;
    vfloat acc = 0.0f;
    int s = F2I(_floorf(_expf((I2F(k) - 1.0f - K.light.streakLod) * 0.69314718f) - 0.5f));
    for (s = s < 0 ? 0 : s; s < K.light.slots; ++s) {
        const LevelMix m = levelMix(streakSlotLod(K.light.streakLod, s), sp.top);
        if (m.lo > k)
            break;
        if (m.wSrc >= 1.0f || m.lo < k)
            continue;
        for (int q = 0; q < STREAK_SLOT_SAMPLES; ++q) {
            const float t = (I2F(s) + (I2F(q) + 0.5f) * (1.0f / I2F(STREAK_SLOT_SAMPLES))) * slotsInv;
            const float d = Ls * t * t;
            const float w = _expf(-3.2f * t) * K.light.wScale * (2.0f / I2F(STREAK_SLOT_SAMPLES));
            for (int side = 0; side < 2; ++side) {
                const float delta = (side == 0 ? d : -d) * scale;
                // Level k between texels lo and lo + 1.
                const float lo = _floorf(delta);
                const float f = delta - lo;
                const float wl = w * m.wLo;
                acc = acc + VSEL(at == lo, wl * (1.0f - f), 0.0f);
                acc = acc + VSEL(at == lo + 1.0f, wl * f, 0.0f);
                // Level k + 1 between its texels over level k's pairs from
                // hi and hi + 2, by the texel's parity.
                const float a0 = (delta - 0.5f) * 0.5f;
                const float a1 = (delta + 0.5f) * 0.5f;
                const float m0 = _floorf(a0);
                const float m1 = _floorf(a1);
                const vfloat hi = VSEL(odd, 2.0f * m1 - 1.0f, 2.0f * m0);
                const vfloat g = VSEL(odd, a1 - m1, a0 - m0);
                const float wh = w * m.wHi * 0.5f;
                const vfloat rel = at - hi;
                acc = acc + VSEL(rel > -0.5f && rel < 1.5f, wh * (1.0f - g), 0.0f);
                acc = acc + VSEL(rel > 1.5f && rel < 3.5f, wh * g, 0.0f);
            }
        }
    }
    Texel r = texelZero();
    r.a.x = acc;
    return r;
}

// Texel (i, j) of streak image k (a column in the row's padding repeats the
// row's last texel): level k's row j through the image's filter, the row
// going on past each end as the frame's edge column there (the samples past
// the frame read it, as the source reads do).
DEV Texel streakTexel(RECIN(LensFrames) K, int k, vint i, vint j, TEXP)
{
    const Pyramid sp = K.light.streakLv;
    const int n = sp.chans;
    const Level l = levelAt(sp, k, W_, H_);
    vidx row = j;
    row = l.off + row * l.pitch * n;
    const Level kl = streakKernAt(K.lv, k);
    const int E = (kl.w - 1) / 2;
    const vmask inRow = I2F(i) <= I2F(l.w) - 1.0f;
    const vint at = VSEL(inRow, i, i * 0 + (l.w - 1));
    float3 edgeL = v3s(0.0f);
    float3 edgeR = v3s(0.0f);
    if (LANES_ANY(I2F(at) < I2F(E)))
        edgeL = lineQuantity(K, 2, 0.0f, I2F(j), TEXA).a;
    if (LANES_ANY(I2F(at) + I2F(E) > I2F(l.w) - 1.0f))
        edgeR = lineQuantity(K, 2, W_ - 1.0f, I2F(j), TEXA).a;
    Texel t = texelZero();
    // Lanes all within the row are neighbouring texels of it.
    if (LANES_ALL(inRow))
        t.a = LVFILTER(kl.off, kl.pitch, kl.w, row, i, E, l.w, n, edgeL, edgeR);
    else
        t.a = lvFilterRow(kl.off, kl.pitch, kl.w, row, at, E, l.w, n, edgeL, edgeR, TEXA);
    t.a = lightCap(t.a);
    return t;
}

// Tap i of the source image's filter: the weight that the source slots'
// samples give the line plane's texel i - reach from a pixel's own, over
// the jitter. A sample reads the pixel nearest its offset d = Ls t^2, t
// running through its slot's 1 / slots as the jitter runs through [0, 1): a
// texel a from the pixel takes the stretch of t where d rounds to a, each
// slot's part of it weighted as its samples are (exp(-3.2 t) of it, the
// slot's source share). Offset 0 takes the samples at +d and -d.
DEV Texel streakSrcKernTexel(RECIN(LensFrames) K, vint i, TEXP)
{
    const LevelPlan p = K.lv;
    const vfloat a = _fabs(I2F(i) - I2F(p.srcReach));
    const float LsInv = 1.0f / _fmaxf(K.light.Ls, 1e-6f);
    const vfloat tA = _sqrtf(_fmaxf(a - 0.5f, 0.0f) * LsInv);
    const vfloat tB = _sqrtf((a + 0.5f) * LsInv);
    vfloat acc = 0.0f;
    for (int j = 0; j < p.srcSlots; ++j) {
        const float wSrc = levelMix(streakSlotLod(p.streakLod, j), p.streak.top).wSrc;
        const vfloat lo = _fmaxf(tA, I2F(j) * K.light.slotsInv);
        const vfloat hi = _fminf(tB, (I2F(j) + 1.0f) * K.light.slotsInv);
        acc = acc + VSEL(hi > lo, (_expf(-3.2f * lo) - _expf(-3.2f * hi)) * wSrc, 0.0f);
    }
    // Two samples a slot, each over its slot's u in [0, 1) (slots / 3.2 of t's exponential).
    Texel r = texelZero();
    r.a.x = acc * VSEL(a < 0.5f, 2.0f, 1.0f) * (2.0f * K.light.wScale * I2F(K.light.slots) * (1.0f / 3.2f));
    return r;
}

// Texel (i, j) of the streak's source image (a column in the row's padding
// repeats the row's last texel): the line plane's row j through the filter,
// the row going on past each end as its edge texel (the source reads clamp).
DEV Texel streakSrcTexel(RECIN(LensFrames) K, vint i, vint j, TEXP)
{
    const LevelPlan p = K.lv;
    const int n = p.streak.chans;
    const Level l = streakSrcGrid(p, p.srcLine, W_, H_);
    vidx row = j;
    row = l.off + row * l.pitch * n;
    const int E = p.srcReach;
    const vmask inRow = I2F(i) <= I2F(l.w) - 1.0f;
    const vint at = VSEL(inRow, i, i * 0 + (l.w - 1));
    float3 edgeL = v3s(0.0f);
    float3 edgeR = v3s(0.0f);
    if (LANES_ANY(I2F(at) < I2F(E)))
        edgeL = n == 3 ? LVRGB(row) : v3s(LVV(row));
    if (LANES_ANY(I2F(at) + I2F(E) > I2F(l.w) - 1.0f))
        edgeR = n == 3 ? LVRGB(row + (l.w - 1) * n) : v3s(LVV(row + (l.w - 1) * n));
    Texel t = texelZero();
    if (LANES_ALL(inRow))
        t.a = LVFILTER(p.srcKern, 0, 2 * E + 1, row, i, E, l.w, n, edgeL, edgeR);
    else
        t.a = lvFilterRow(p.srcKern, 0, 2 * E + 1, row, at, E, l.w, n, edgeL, edgeR, TEXA);
    t.a = lightCap(t.a);
    return t;
}

// Texel (i, j) of what pass `pass` makes of part n (planHas).
DEV Texel planTexel(RECIN(LensFrames) K, int n, int pass, vint i, vint j, TEXP)
{
    if (n < 4)
        return levelTexel(K, n, n == 2 ? pass - K.lv.streakShift : pass, i, j, TEXA);
    if (n < 7)
        return ghostTexel(K, n - 4, i, j, TEXA);
    if (n == 8)
        return streakKernTexel(K, pass - K.lv.streakShift, i, j, TEXA);
    if (n == 12)
        return lineQuantity(K, 2, _fminf(I2F(i), W_ - 1.0f), I2F(j), TEXA);
    if (n == 13)
        return streakSrcTexel(K, i, j, TEXA);
    if (n == 14)
        return streakSrcKernTexel(K, i, TEXA);
    if (n > 8)
        return ghostKernTexel(K, n - 9, i, j, TEXA);
    return streakTexel(K, pass - 1 - K.lv.streakShift, i, j, TEXA);
}

// One pixel with the frame's constants at hand.
DEV float3 vodivoLensAt(vfloat px, vfloat py, RECIN(LensFrames) K, TEXP)
{
    // W_, H_ are the source size; the short side makes a portrait frame
    // behave like a landscape one turned on its side.
    const float3 origD = fetchN(px, py, TEXA);
    // Split view: the left half is the source untouched.
    const vmask split = (px < W_ * 0.5f) && (P->viewMode == VIEW_SPLIT);
    if (LANES_ALL(split))
        return origD;

    const LensGeo G = lensGeometry(px, py, K.lens, TEXA);
    float3 col = lensBlur(K.lens, K.blur, G, TEXA);
    col = scatterStage(col, K.lens, K.scatter, G, TEXA);
    col = lightStage(col, origD, K.lens, K.light, G, TEXA);
    return sel3(split, origD, filmStage(col, px, py, K.lens, K.scatter.K.grainK, G, TEXA));
}

DEV float3 vodivoLens(vfloat px, vfloat py, TEXP) { return vodivoLensAt(px, py, vodivoFrame(TEXA), TEXA); }
