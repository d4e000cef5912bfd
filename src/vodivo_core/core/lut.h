// SPDX-License-Identifier: Apache-2.0
// Film-stock cubes: five 33-point RGB cubes, red fastest, then green, then blue.
// Display colour in, display colour out.

// Entry (r, g, b) of the cube starting at element base.
DEV float3 lutAt(int base, int r, int g, int b, TEXP)
{
    const int i = base + ((b * LUT_N + g) * LUT_N + r) * 3;
    return make_float3(LUTV(i), LUTV(i + 1), LUTV(i + 2));
}

// Trilinear lookup of c in cube idx (stock code - 1). A cube index outside the
// table returns c unchanged rather than reading past it.
DEV float3 lutApply(float3 c, int idx, TEXP)
{
    if (idx < 0 || idx >= LUT_STOCKS)
        return c;
    const float fr = sat01(c.x) * 32.0f;
    const float fg = sat01(c.y) * 32.0f;
    const float fb = sat01(c.z) * 32.0f;
    // An input of exactly 1 lands in the top cell with fraction 1.
    const int r0 = F2I(_fminf(fr, 31.0f));
    const int g0 = F2I(_fminf(fg, 31.0f));
    const int b0 = F2I(_fminf(fb, 31.0f));
    const float tr = fr - I2F(r0);
    const float tg = fg - I2F(g0);
    const float tb = fb - I2F(b0);
    const int base = idx * LUT_N * LUT_N * LUT_N * 3;
    const float3 c00 = mix3(lutAt(base, r0, g0, b0, TEXA), lutAt(base, r0 + 1, g0, b0, TEXA), tr);
    const float3 c10 = mix3(lutAt(base, r0, g0 + 1, b0, TEXA), lutAt(base, r0 + 1, g0 + 1, b0, TEXA), tr);
    const float3 c01 = mix3(lutAt(base, r0, g0, b0 + 1, TEXA), lutAt(base, r0 + 1, g0, b0 + 1, TEXA), tr);
    const float3 c11 = mix3(lutAt(base, r0, g0 + 1, b0 + 1, TEXA), lutAt(base, r0 + 1, g0 + 1, b0 + 1, TEXA), tr);
    return mix3(mix3(c00, c10, tg), mix3(c01, c11, tg), tb);
}

// The form the film stage calls.
#define LUT_APPLY(c, i) lutApply((c), (i), TEXA)
