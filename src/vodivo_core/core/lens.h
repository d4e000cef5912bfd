// SPDX-License-Identifier: Apache-2.0
// The lens model for one output pixel at kernel coordinates (px, py): columns
// from the left, rows from the top of a W_ x H_ source. Display values in,
// display values out; the lens and scatter stages work in linear light.
DEV float3 vodivoLens(float px, float py, TEXP)
{
    // W_, H_ are the source size; the short side makes a portrait frame
    // behave like a landscape one turned on its side.
    const float3 origD = fetchN(px, py, TEXA);
    if (P->viewMode == VIEW_SPLIT && px < W_ * 0.5f)
        return origD;

    const LensGeo G = lensGeometry(px, py, TEXA);
    // The source seen through the same geometry, for the global mix.
    const float3 origW = fetchBilCA(G.sx, G.sy, 0.0f, 0.0f, TEXA);

    float3 col = lensBlur(G, TEXA);
    col = scatterStage(col, G, TEXA);
    col = lightStage(col, origD, G, TEXA);
    return filmStage(col, px, py, origW, G, TEXA);
}
