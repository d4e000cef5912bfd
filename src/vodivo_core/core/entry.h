// SPDX-License-Identifier: Apache-2.0
// The GPU kernel entry: one work item per destination pixel. The host's
// buffers are RGBA with rows bottom-up; the model counts rows from the top.
KERNEL_ENTRY
{
    KERNEL_BLOCK
    const int x = KERNEL_X;
    const int y = KERNEL_Y;
    if (x >= P->dw || y >= P->dh)
        return;
    const int srcW = P->sw;
    const int srcH = P->sh;
    const int sx = x + P->ox;
    const int sy = y + P->oy;
    const VIDX dstRow = y;
    const VIDX o = (dstRow * P->dw + x) * 4;
    if (srcW <= 0 || srcH <= 0) {
        // No source pixels at all: nothing may be read.
        dst[o] = 0.0f;
        dst[o + 1] = 0.0f;
        dst[o + 2] = 0.0f;
        dst[o + 3] = 1.0f;
        return;
    }
    const float W_ = I2F(srcW);
    const float H_ = I2F(srcH);
    const float3 c = vodivoLens(I2F(sx), I2F(srcH - 1 - sy), TEXA);
    // The source alpha of the same pixel; 1.0 where the window reaches past
    // the source, as on the CPU.
    float alpha = 1.0f;
    if (sx >= 0 && sy >= 0 && sx < srcW && sy < srcH) {
        const VIDX srcRow = sy;
        alpha = src[(srcRow * srcW + sx) * 4 + 3];
    }
    dst[o] = c.x;
    dst[o + 1] = c.y;
    dst[o + 2] = c.z;
    dst[o + 3] = alpha;
}

// The levels pass LEVELS_PASS (levels.h): one work item per texel of that
// level of every pyramid the block's plan has, written to lvOut. Pass p reads
// level p - 1, made by the pass before it on the same queue.
LEVELS_ENTRY
{
    KERNEL_BLOCK
    const int x = KERNEL_X;
    const int y = KERNEL_Y;
    const int pass = LEVELS_PASS;
    if (P->sw <= 0 || P->sh <= 0)
        return;
    const float W_ = I2F(P->sw);
    const float H_ = I2F(P->sh);
    LVLPTR lv = lvOut;
    const LensFrames K = vodivoFrameBase(TEXA);
    for (int n = 0; n < PLAN_PARTS; ++n) {
        if (planHas(K.lv, n, pass, x, y, W_, H_) != 0) {
            const Texel t = planTexel(K, n, pass, x, y, TEXA);
            const VIDX o = levelTexelIndex(K.lv, n, pass, x, y, W_, H_);
            const int chans = planChans(K.lv, n);
            for (int c = 0; c < chans; ++c)
                lvOut[o + c] = texelCh(t, c);
        }
    }
}
