// SPDX-License-Identifier: Apache-2.0
// The row functions of a lane build, written once over the lane types: each
// lane build's object (vodivo_cpu_avx2.cpp, vodivo_cpu_avx512.cpp and the
// tests' vodivo_cpu_x16emu.cpp) includes this inside its own namespace, after
// its lane header, the CPU lane prelude and the core (namespace kern).

namespace {

kern::VodivoLaneTex viewOf(const VodivoTex& tex, const float* lut)
{
    return kern::VodivoLaneTex{tex.pixels,
                               tex.linear,
                               lut,
                               tex.width,
                               tex.height,
                               tex.width * tex.height * 3,
                               tex.levels,
                               static_cast<int>(tex.levelFloats),
                               tex.jitterPhase};
}

} // namespace

void lensRow(float px0, float py, int count, float W, float H, const VodivoTex& src, const float* lut,
             const VodivoGPUParams* block, float* rgb)
{
    const kern::VodivoLaneTex tex = viewOf(src, lut);
    // The frame's constants once for the row, not once per group of pixels.
    const kern::LensFrames frame = kern::vodivoFrame(W, H, &tex, block);
    const vint lane = laneIota();
    const vfloat y(py);
    alignas(64) float r[kLanes], g[kLanes], b[kLanes];
    for (int i = 0; i < count; i += kLanes) {
        // Whole pixel positions, as the scalar build gets them: px0 + i + lane.
        const vfloat x = vfloat(px0) + laneI2F(vint(i) + lane);
        const float3 c = kern::vodivoLensAt(x, y, frame, W, H, &tex, block);
        laneStore(r, c.x);
        laneStore(g, c.y);
        laneStore(b, c.z);
        const int n = count - i < kLanes ? count - i : kLanes;
        float* out = rgb + static_cast<std::ptrdiff_t>(i) * 3;
        for (int l = 0; l < n; ++l) {
            out[l * 3 + 0] = r[l];
            out[l * 3 + 1] = g[l];
            out[l * 3 + 2] = b[l];
        }
    }
}

void levelRows(const VodivoTex& src, const float* lut, const VodivoGPUParams* block, float* levels, int pass, int row0,
               int row1)
{
    const kern::VodivoLaneTex tex = viewOf(src, lut);
    const float W = static_cast<float>(src.width);
    const float H = static_cast<float>(src.height);
    const kern::LensFrames frame = kern::vodivoFrameBase(W, H, &tex, block);
    const vint lane = laneIota();
    alignas(64) float ch[9][kLanes];
    for (int n = 0; n < PLAN_PARTS; ++n) {
        const kern::Level l = kern::planLevel(frame.lv, n, pass, W, H);
        const int chans = kern::planChans(frame.lv, n);
        for (int row = row0; row < row1 && row < l.h; ++row) {
            float* out = levels + kern::levelTexelIndex(frame.lv, n, pass, 0, row, W, H);
            for (int i = 0; i < l.pitch; i += kLanes) {
                const kern::Texel t = kern::planTexel(frame, n, pass, vint(i) + lane, vint(row), W, H, &tex, block);
                for (int c = 0; c < chans; ++c)
                    laneStore(ch[c], kern::texelCh(t, c));
                const int count = l.pitch - i < kLanes ? l.pitch - i : kLanes;
                for (int k = 0; k < count; ++k)
                    for (int c = 0; c < chans; ++c)
                        out[(i + k) * chans + c] = ch[c][k];
            }
        }
    }
}

void linearise(const float* display, float* linear, std::size_t count)
{
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        laneStoreU(linear + i, kern::linOf(laneLoadU(display + i)));
    if (i < count) {
        alignas(64) float tail[kLanes] = {};
        for (std::size_t k = 0; k < count - i; ++k)
            tail[k] = display[i + k];
        laneStore(tail, kern::linOf(laneLoadU(tail)));
        for (std::size_t k = 0; k < count - i; ++k)
            linear[i + k] = tail[k];
    }
}
