// SPDX-License-Identifier: Apache-2.0
// The kernel core compiled over AVX2 lanes: eight neighbouring pixels of a row
// per call of the model. Built with -mavx2 -mfma -ffp-contract=off and reached
// only through vodivo_cpu.cpp, which checks the processor first.
//
// Everything here is either inside namespace vodivo_cpu::avx2 or static: no
// inline function or template of a shared header may be emitted from this
// file, or the linker could hand its AVX2 code to callers on other machines.
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "vodivo_cpu.h"
#include "vodivo_cpu_lanes.h"

namespace vodivo_cpu::avx2 {
#include "vodivo_lanes_avx2.h"
namespace kern {
#include "prelude/cpu_lanes.h"
#include "vodivo_core.h"
} // namespace kern

namespace {

kern::VodivoLaneTex laneTex(const VodivoTex& tex, const float* lut)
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
    const kern::VodivoLaneTex tex = laneTex(src, lut);
    // The frame's constants once for the row, not once per eight pixels.
    const kern::LensFrames frame = kern::vodivoFrame(W, H, &tex, block);
    const vint lane(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const vfloat y(py);
    alignas(32) float r[kLanes], g[kLanes], b[kLanes];
    for (int i = 0; i < count; i += kLanes) {
        // Whole pixel positions, as the scalar build gets them: px0 + i + lane.
        const vfloat x = vfloat(px0) + laneI2F(vint(i) + lane);
        const float3 c = kern::vodivoLensAt(x, y, frame, W, H, &tex, block);
        _mm256_store_ps(r, c.x.v);
        _mm256_store_ps(g, c.y.v);
        _mm256_store_ps(b, c.z.v);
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
    const kern::VodivoLaneTex tex = laneTex(src, lut);
    const float W = static_cast<float>(src.width);
    const float H = static_cast<float>(src.height);
    const kern::LensFrames frame = kern::vodivoFrameBase(W, H, &tex, block);
    const vint lane(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    alignas(32) float ch[9][kLanes];
    for (int n = 0; n < 4; ++n) {
        const kern::Pyramid p = kern::planPyramid(frame.lv, n);
        if (pass < 1 || pass > p.top)
            continue;
        const kern::Level l = kern::levelAt(p, pass, W, H);
        for (int row = row0; row < row1 && row < l.h; ++row) {
            float* out = levels + kern::levelTexelIndex(frame.lv, n, pass, 0, row, W, H);
            for (int i = 0; i < l.pitch; i += kLanes) {
                const kern::Texel t = kern::levelTexel(frame, n, pass, vint(i) + lane, vint(row), W, H, &tex, block);
                for (int c = 0; c < p.chans; ++c)
                    _mm256_store_ps(ch[c], kern::texelCh(t, c).v);
                const int count = l.pitch - i < kLanes ? l.pitch - i : kLanes;
                for (int k = 0; k < count; ++k)
                    for (int c = 0; c < p.chans; ++c)
                        out[(i + k) * p.chans + c] = ch[c][k];
            }
        }
    }
}

void linearise(const float* display, float* linear, std::size_t count)
{
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        const vfloat v(_mm256_loadu_ps(display + i));
        _mm256_storeu_ps(linear + i, kern::linOf(v).v);
    }
    if (i < count) {
        alignas(32) float tail[kLanes] = {};
        for (std::size_t k = 0; k < count - i; ++k)
            tail[k] = display[i + k];
        _mm256_store_ps(tail, kern::linOf(vfloat(_mm256_load_ps(tail))).v);
        for (std::size_t k = 0; k < count - i; ++k)
            linear[i + k] = tail[k];
    }
}

} // namespace vodivo_cpu::avx2
