// SPDX-License-Identifier: Apache-2.0
#include "vodivo_cpu_core.h"

namespace vodivo_cpu {

float3 vodivoLens(float px, float py, float W, float H, const VodivoTex* tex, const VodivoGPUParams* block)
{
    if (tex == nullptr || tex->pixels == nullptr || tex->width <= 0 || tex->height <= 0 || block == nullptr)
        return float3{0.0f, 0.0f, 0.0f};
    // Every read is clamped to [0, W - 1] x [0, H - 1] and indexed with the
    // view's width: a size beyond the view (or NaN) would leave the buffer.
    const float tw = static_cast<float>(tex->width);
    const float th = static_cast<float>(tex->height);
    if (!(W >= 1.0f && W <= tw))
        W = tw;
    if (!(H >= 1.0f && H <= th))
        H = th;
    return kern::vodivoLens(px, py, W, H, tex, block);
}

} // namespace vodivo_cpu
