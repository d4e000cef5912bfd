// SPDX-License-Identifier: Apache-2.0
// Lens character, look strength, film format, aperture, frame coordinates,
// clean zone and geometry: the per-pixel quantities every later stage uses.

// A lens character. shape: aperture blades drawn, 0 = round.
DECL_STRUCT(LensP)
{
    float swirl;
    float soft;
    float cat;
    float curv;
    float vig;
    float coma;
    float ca;
    float fringe;
    float flare;
    float streak;
    float ghost;
    float veil;
    float glow;
    float defo;
    float edge;
    float stretch;
    float3 fcol;
    int shape;
};

DEV LensP makeLens(float swirl, float soft, float cat, float curv, float vig, float coma, float ca, float fringe,
                   float flare, float streak, float ghost, float veil, float glow, float defo, float edge,
                   float stretch, float3 fcol, int shape)
{
    LensP L;
    L.swirl = swirl;
    L.soft = soft;
    L.cat = cat;
    L.curv = curv;
    L.vig = vig;
    L.coma = coma;
    L.ca = ca;
    L.fringe = fringe;
    L.flare = flare;
    L.streak = streak;
    L.ghost = ghost;
    L.veil = veil;
    L.glow = glow;
    L.defo = defo;
    L.edge = edge;
    L.stretch = stretch;
    L.fcol = fcol;
    L.shape = shape;
    return L;
}

// Any code outside 0..5 is "Clean 32".
DEV LensP lensPreset(int id)
{
    //                         swirl  soft   cat    curv   vig    coma   ca     fringe flare  streak ghost  veil   glow   defo   edge    stretch fcol                          shape
    if (id == LENS_SWIRL58)
        return makeLens(1.0f,  0.35f, 0.75f, 0.25f, 0.55f, 0.55f, 0.35f, 0.45f, 0.55f, 0.18f, 0.70f, 0.40f, 0.20f, 1.0f,  0.55f,  0.0f,  v3(0.95f, 0.40f, 0.88f), 0);
    if (id == LENS_AMBER50)
        return makeLens(0.20f, 0.45f, 0.30f, 0.20f, 0.42f, 0.30f, 0.20f, 0.20f, 0.50f, 0.15f, 0.45f, 0.28f, 0.35f, 0.90f, 0.0f,   0.0f,  v3(1.0f, 0.60f, 0.25f),  8);
    if (id == LENS_GLOW35)
        return makeLens(0.15f, 0.35f, 0.25f, 0.30f, 0.38f, 0.25f, 0.15f, 0.15f, 0.55f, 0.22f, 0.55f, 0.32f, 0.75f, 0.85f, -0.30f, 0.0f,  v3(1.0f, 0.76f, 0.45f),  0);
    if (id == LENS_SPEED50)
        return makeLens(0.30f, 0.40f, 0.50f, 0.20f, 0.58f, 0.65f, 0.25f, 0.32f, 0.45f, 0.15f, 0.60f, 0.22f, 0.25f, 1.40f, 0.10f,  0.0f,  v3(0.75f, 0.85f, 1.0f),  0);
    if (id == LENS_ANA50)
        return makeLens(0.45f, 0.45f, 0.30f, 0.45f, 0.45f, 0.35f, 0.30f, 0.20f, 0.85f, 1.0f,  0.40f, 0.22f, 0.20f, 1.0f,  0.20f,  0.85f, v3(0.35f, 0.60f, 1.0f),  0);
    return makeLens(    0.0f,  0.15f, 0.15f, 0.15f, 0.25f, 0.10f, 0.12f, 0.05f, 0.30f, 0.10f, 0.25f, 0.08f, 0.05f, 0.80f, -0.25f, 0.0f,  v3(1.0f, 0.86f, 0.72f),  8);
}

DEV float lookStrength(int lookSel)
{
    if (lookSel == LOOK_OFF)
        return 0.0f;
    if (lookSel == LOOK_NATURAL)
        return 0.55f;
    if (lookSel == LOOK_EXTREME)
        return 1.6f;
    return 1.0f;
}

// Everything one pixel's later stages need from the frame, the lens and the geometry.
DECL_STRUCT(LensGeo)
{
    LensP L;
    float Hs;    // short side, pixels
    float hs;    // one pixel of a 1080-line frame
    float amt;   // look strength x intensity: scales every lens effect
    float fDof;  // format: defocus
    float fVig;  // format: vignette
    float fHal;  // format: halation amount and radius
    float gSize; // format: grain cell, pixels
    float gAmt;  // format: grain amount
    float ap;    // aperture factor, 1 at T2
    float apV;   // aperture factor of the vignette
    int fine;    // final quality
    float cx;    // frame centre, pixels
    float cy;
    float rn;    // radius, 0 at the centre, 1 at the corners
    float erx;   // radial unit, pixel space (y down)
    float ery;
    float etx;   // tangential unit
    float ety;
    float m;     // clean zone: 0 inside (sharp), 1 outside
    float ze;    // zone radius, 1 on the rim
    float sx;    // sample position after distortion and breathing
    float sy;
    float jit;   // per-pixel jitter in [0, 1)
};

DEV LensGeo lensGeometry(float px, float py, TEXP)
{
    LensGeo G;
    PARAMS_BEGIN
    G.L = lensPreset(lensSel);
    G.amt = lookStrength(lookSel) * intensity;

    // Larger formats: shallower focus, more vignetting, less halation, finer grain.
    G.Hs = _fminf(W_, H_);
    G.hs = G.Hs / 1080.0f;
    if (format == FMT_S35) {
        G.fDof = 1.0f;
        G.fVig = 1.0f;
        G.fHal = 1.0f;
        G.gSize = 1.7f * G.hs;
        G.gAmt = 0.050f;
    } else if (format == FMT_FF) {
        G.fDof = 1.3f;
        G.fVig = 1.12f;
        G.fHal = 0.85f;
        G.gSize = 1.25f * G.hs;
        G.gAmt = 0.036f;
    } else {
        G.fDof = 1.6f;
        G.fVig = 1.22f;
        G.fHal = 0.7f;
        G.gSize = 0.85f * G.hs;
        G.gAmt = 0.024f;
    }

    G.ap = clampf(2.0f / tstop, 0.06f, 1.6f);
    G.apV = _powf(_fminf(G.ap, 1.0f), 0.6f);
    G.fine = quality == Q_FINAL ? 1 : 0;

    // Half-short-side units, y up, origin at the frame centre.
    G.cx = W_ * 0.5f;
    G.cy = H_ * 0.5f;
    const float hs2 = G.Hs * 0.5f;
    const float asp = G.cx / hs2;
    const float aspY = G.cy / hs2;
    const float nx = (px + 0.5f - G.cx) / hs2;
    const float ny = (G.cy - (py + 0.5f)) / hs2;
    const float rmax2 = asp * asp + aspY * aspY;
    const float radSq = nx * nx + ny * ny;
    const float rad = _sqrtf(radSq);
    G.rn = rad / _sqrtf(rmax2);
    if (rad > 0.0001f) {
        G.erx = nx / rad;
        G.ery = -ny / rad;
    } else {
        G.erx = 1.0f;
        G.ery = 0.0f;
    }
    G.etx = -G.ery;
    G.ety = G.erx;

    // Clean zone: an ellipse, rotated counter-clockwise on screen by zoneAngle.
    const float zdx = nx - zoneX * asp;
    const float zdy = ny - zoneY * aspY;
    const float za = zoneAngle * PI / 180.0f;
    const float zrx = zdx * _cosf(za) + zdy * _sinf(za);
    const float zry = -zdx * _sinf(za) + zdy * _cosf(za);
    const float zA = zoneSize * _powf(2.0f, zoneShape);
    const float zB = zoneSize * _powf(2.0f, -zoneShape);
    const float zu = zrx / zA;
    const float zv = zry / zB;
    G.ze = _sqrtf(zu * zu + zv * zv);
    G.m = sstep(1.0f, 1.05f + zoneFalloff * 2.0f, G.ze);

    // Distortion and breathing follow the global intensity, so the mix back
    // to the source never shows two offset copies. k > 0 keeps the corners in
    // place (barrel); k <= 0 keeps the circle of one half-short-side.
    const float gMix = sat01(globalMix);
    const float k = 0.14f * curvature * G.L.curv * G.amt * gMix;
    const float norm2 = k > 0.0f ? rmax2 : 1.0f;
    const float dist = (1.0f + k * radSq) / (1.0f + k * norm2) * (1.0f - 0.03f * breathing * gMix);
    G.sx = G.cx + (px + 0.5f - G.cx) * dist - 0.5f;
    G.sy = G.cy + (py + 0.5f - G.cy) * dist - 0.5f;

    G.jit = hash2(px * 1.37f + 11.0f, py * 0.91f + 7.0f);
    PARAMS_END
    return G;
}
