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

// What a film format changes: larger formats give shallower focus, more
// vignetting, less halation and finer grain.
DECL_STRUCT(FormatP)
{
    float dof;      // defocus
    float vig;      // vignette
    float hal;      // halation amount and radius
    float grain;    // grain cell, pixels of a 1080-line frame
    float grainAmt; // grain amount
};

DEV FormatP makeFormat(float dof, float vig, float hal, float grain, float grainAmt)
{
    FormatP P;
    P.dof = dof;
    P.vig = vig;
    P.hal = hal;
    P.grain = grain;
    P.grainAmt = grainAmt;
    return P;
}

// Any code outside 0..2 is "65mm".
DEV FormatP formatPreset(int format)
{
    //                             dof   vig    hal    grain  amount
    if (format == FMT_S35)
        return makeFormat(1.0f, 1.0f,  1.0f,  1.7f,  0.050f);
    if (format == FMT_FF)
        return makeFormat(1.3f, 1.12f, 0.85f, 1.25f, 0.036f);
    return makeFormat(    1.6f, 1.22f, 0.7f,  0.85f, 0.024f);
}

// What every later stage needs from the frame, the lens and the geometry,
// the same for every pixel of the frame: computed once per frame (per work
// item on a GPU, per row of pixels on the CPU).
DECL_STRUCT(LensFrame)
{
    LensP L;
    float Hs;       // short side, pixels
    float hs;       // one pixel of a 1080-line frame
    float amt;      // look strength x intensity: scales every lens effect
    float fDof;     // format: defocus
    float fVig;     // format: vignette
    float fHal;     // format: halation amount and radius
    float gSize;    // format: grain cell, pixels
    float gAmt;     // format: grain amount
    float ap;       // aperture factor, 1 at T2
    float apV;      // aperture factor of the vignette
    int fine;       // final quality
    float cx;       // frame centre, pixels
    float cy;
    float hs2Inv;   // 1 / half the short side: pixels to normalised units
    float asp;      // half-width and half-height, normalised
    float aspY;
    float rmaxInv;  // 1 / the corner radius, normalised
    float zoneCos;  // zone rotation
    float zoneSin;
    float zoneInvA; // 1 / the zone's semi-axes
    float zoneInvB;
    float zoneEdge; // where the zone weight reaches 1
    float k;        // distortion
    float distScale; // breathing over the distortion's normalisation
    float turnCos;  // one golden-angle turn of the spirals
    float turnSin;
};

DEV LensFrame lensFrame(TEXP)
{
    LensFrame F;
    PARAMS_BEGIN
    F.L = lensPreset(lensSel);
    F.amt = lookStrength(lookSel) * intensity;

    F.Hs = _fminf(W_, H_);
    F.hs = F.Hs / 1080.0f;
    const FormatP fmt = formatPreset(format);
    F.fDof = fmt.dof;
    F.fVig = fmt.vig;
    F.fHal = fmt.hal;
    F.gSize = fmt.grain * F.hs;
    F.gAmt = fmt.grainAmt;

    F.ap = uclampf(2.0f / tstop, 0.06f, 1.6f);
    F.apV = _powf(_fminf(F.ap, 1.0f), 0.6f);
    F.fine = quality == Q_FINAL ? 1 : 0;

    // Half-short-side units, y up, origin at the frame centre.
    F.cx = W_ * 0.5f;
    F.cy = H_ * 0.5f;
    const float hs2 = F.Hs * 0.5f;
    F.hs2Inv = 1.0f / hs2;
    F.asp = F.cx / hs2;
    F.aspY = F.cy / hs2;
    const float rmax2 = F.asp * F.asp + F.aspY * F.aspY;
    F.rmaxInv = 1.0f / _sqrtf(rmax2);

    // Clean zone: an ellipse, rotated counter-clockwise on screen by zoneAngle.
    const float za = zoneAngle * PI / 180.0f;
    F.zoneCos = _cosf(za);
    F.zoneSin = _sinf(za);
    F.zoneInvA = 1.0f / (zoneSize * _powf(2.0f, zoneShape));
    F.zoneInvB = 1.0f / (zoneSize * _powf(2.0f, -zoneShape));
    F.zoneEdge = 1.05f + zoneFalloff * 2.0f;

    // Distortion and breathing follow the global intensity, so the mix back
    // to the source never shows two offset copies. k > 0 keeps the corners in
    // place (barrel); k <= 0 keeps the circle of one half-short-side.
    const float gMix = uclampf(globalMix, 0.0f, 1.0f);
    F.k = 0.14f * curvature * F.L.curv * F.amt * gMix;
    const float norm2 = F.k > 0.0f ? rmax2 : 1.0f;
    F.distScale = (1.0f - 0.03f * breathing * gMix) / (1.0f + F.k * norm2);

    F.turnCos = _cosf(GOLDEN);
    F.turnSin = _sinf(GOLDEN);
    PARAMS_END
    return F;
}

// One pixel's place in the frame and through the lens.
DECL_STRUCT(LensGeo)
{
    vfloat rn;  // radius, 0 at the centre, 1 at the corners
    vfloat erx; // radial unit, pixel space (y down)
    vfloat ery;
    vfloat etx; // tangential unit
    vfloat ety;
    vfloat m;   // clean zone: 0 inside (sharp), 1 outside
    vfloat ze;  // zone radius, 1 on the rim
    vfloat sx;  // sample position after distortion and breathing
    vfloat sy;
    vfloat jit; // per-pixel jitter in [0, 1)
};

DEV LensGeo lensGeometry(vfloat px, vfloat py, RECIN(LensFrame) F, TEXP)
{
    LensGeo G;
    PARAMS_BEGIN
    const vfloat nx = (px + 0.5f - F.cx) * F.hs2Inv;
    const vfloat ny = (F.cy - (py + 0.5f)) * F.hs2Inv;
    const vfloat radSq = nx * nx + ny * ny;
    const vfloat rad = _sqrtf(radSq);
    G.rn = rad * F.rmaxInv;
    const vmask offCentre = rad > 0.0001f;
    const vfloat radInv = 1.0f / rad;
    G.erx = VSEL(offCentre, nx * radInv, 1.0f);
    G.ery = VSEL(offCentre, -ny * radInv, 0.0f);
    G.etx = -G.ery;
    G.ety = G.erx;

    const vfloat zdx = nx - zoneX * F.asp;
    const vfloat zdy = ny - zoneY * F.aspY;
    const vfloat zu = (zdx * F.zoneCos + zdy * F.zoneSin) * F.zoneInvA;
    const vfloat zv = (-zdx * F.zoneSin + zdy * F.zoneCos) * F.zoneInvB;
    G.ze = _sqrtf(zu * zu + zv * zv);
    G.m = sstep(1.0f, F.zoneEdge, G.ze);

    const vfloat dist = (1.0f + F.k * radSq) * F.distScale;
    G.sx = F.cx + (px + 0.5f - F.cx) * dist - 0.5f;
    G.sy = F.cy + (py + 0.5f - F.cy) * dist - 0.5f;

    G.jit = fractf(hash2(px * 1.37f + 11.0f, py * 0.91f + 7.0f) + JIT_PHASE);
    PARAMS_END
    return G;
}
