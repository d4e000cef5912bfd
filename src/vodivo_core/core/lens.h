// SPDX-License-Identifier: Apache-2.0
// The lens model for one output pixel at kernel coordinates (px, py): columns
// from the left, rows from the top of a W_ x H_ source. Display values in,
// display values out; the lens and scatter stages work in linear light.

// Everything that is the same for every pixel of a frame.
DECL_STRUCT(LensFrames)
{
    LensFrame lens;
    BlurFrame blur;
    ScatterFrame scatter;
    LightFrame light;
};

DEV LensFrames vodivoFrame(TEXP)
{
    LensFrames K;
    K.lens = lensFrame(TEXA);
    K.blur = blurFrame(K.lens, TEXA);
    K.scatter = scatterFrame(K.lens, TEXA);
    K.light = lightFrame(K.lens, TEXA);
    return K;
}

// One pixel with the frame's constants at hand.
DEV float3 vodivoLensAt(vfloat px, vfloat py, LensFrames K, TEXP)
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
