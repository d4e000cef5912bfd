// SPDX-License-Identifier: Apache-2.0
// The row functions of a lane build, written once over the lane types: each
// lane build's object (vodivo_cpu_avx2.cpp, vodivo_cpu_avx512.cpp and the
// tests' vodivo_cpu_x16emu.cpp) includes this inside its own namespace, after
// its lane header, the CPU lane prelude and the core (namespace kern).

void lensRow(float px0, float py, int count, float W, float H, const float* pixels, const float* linear,
             const float* lut, int width, int height, const VodivoGPUParams* block, float* rgb)
{
    const kern::VodivoLaneTex tex{pixels, linear, lut, width, height, width * height * 3};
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
