// SPDX-License-Identifier: Apache-2.0
// The read-count floor, compiled for AVX2: eight neighbouring pixels per step,
// each read sixteen bytes of one pixel, nothing but the address, the reads and
// a sum.
#include "bench_cases.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace vodivo_bench {

namespace {

constexpr float kGolden = 2.39996323f;

// Any per-pixel turn serves: the floor only needs the model's spread of reads.
struct Turns {
    alignas(32) float c[1024 + 8];
    alignas(32) float s[1024 + 8];
    Turns()
    {
        for (int i = 0; i < 1024 + 8; ++i) {
            const float h = std::sin(static_cast<float>(i % 1024) * 12.9898f) * 43758.547f;
            const float th = (h - std::floor(h)) * 6.2831853f;
            c[i] = std::cos(th);
            s[i] = std::sin(th);
        }
    }
};

// R, G, B of eight pixels whose R sits at base + q[l]: sixteen bytes each, then
// transposed (on AMD Zen 3 this is several times faster than three gathers).
// The buffer must hold one float beyond its last pixel.
inline void readRGB(const float* base, __m256i idx, __m256& r, __m256& g, __m256& b)
{
    alignas(32) int q[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), idx);
    const __m256 r0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[0])), _mm_loadu_ps(base + q[4]), 1);
    const __m256 r1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[1])), _mm_loadu_ps(base + q[5]), 1);
    const __m256 r2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[2])), _mm_loadu_ps(base + q[6]), 1);
    const __m256 r3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + q[3])), _mm_loadu_ps(base + q[7]), 1);
    const __m256 rg01 = _mm256_unpacklo_ps(r0, r1);
    const __m256 b01 = _mm256_unpackhi_ps(r0, r1);
    const __m256 rg23 = _mm256_unpacklo_ps(r2, r3);
    const __m256 b23 = _mm256_unpackhi_ps(r2, r3);
    r = _mm256_shuffle_ps(rg01, rg23, 0x44);
    g = _mm256_shuffle_ps(rg01, rg23, 0xEE);
    b = _mm256_shuffle_ps(b01, b23, 0x44);
}

// One channel of eight pixels at base + q[l]: eight scalar loads (faster than
// vgatherdps on AMD Zen 3).
inline __m256 readChannel(const float* base, __m256i idx)
{
    alignas(32) int q[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), idx);
    auto four = [&](const int* k) {
        const __m128 a = _mm_insert_ps(_mm_load_ss(base + k[0]), _mm_load_ss(base + k[1]), 0x10);
        const __m128 b = _mm_insert_ps(a, _mm_load_ss(base + k[2]), 0x20);
        return _mm_insert_ps(b, _mm_load_ss(base + k[3]), 0x30);
    };
    return _mm256_insertf128_ps(_mm256_castps128_ps256(four(q)), four(q + 4), 1);
}

// Offsets that are the same for every lane are whole pixels, rounded once.
void roundOffsets(std::vector<FloorStage>& plan)
{
    for (FloorStage& s : plan) {
        if (s.turned)
            continue;
        for (std::size_t i = 0; i < s.dx.size(); ++i) {
            s.ix.push_back(static_cast<int>(std::lround(s.dx[i])));
            s.iy.push_back(static_cast<int>(std::lround(s.dy[i])));
        }
    }
}

} // namespace

std::vector<FloorStage> floorPlan(const VodivoGPUParams& b, int w, int h)
{
    const bool fine = b.quality == 1;
    const float W = static_cast<float>(w);
    const float H = static_cast<float>(h);
    const float Hs = std::min(W, H);
    const float hs = Hs / 1080.0f;
    // The model's lens "Swirl 58" numbers and look strengths (the benchmarked settings use it).
    const float look = b.lookSel == 0 ? 0.0f : b.lookSel == 1 ? 0.55f : b.lookSel == 3 ? 1.6f : 1.0f;
    const float amt = look * b.intensity;
    const float ap = std::clamp(2.0f / b.tstop, 0.06f, 1.6f);
    const float rn = 0.7f;
    std::vector<FloorStage> plan;

    // Blur gather: the golden spiral over the kernel's extents.
    const float defA = b.defocus * 1.0f * amt * ap;
    const float softA = b.softness * 0.35f * amt * ap * (0.25f + 0.75f * rn * rn);
    const float swirlA = b.swirl * 1.0f * amt * ap * rn;
    const float R = Hs * (0.018f * defA + 0.0055f * softA);
    const float Ar = R * (1.0f - std::clamp(0.75f * amt * ap * rn * rn, 0.0f, 0.8f));
    const float At = R * (1.0f + 1.5f * swirlA) + Hs * 0.010f * swirlA;
    if (std::max(Ar, At) >= 0.5f) {
        FloorStage s("blur", true);
        s.ca = 0.0035f * Hs * b.edgeColor * 0.35f * amt * rn * rn;
        const int N = fine ? 112 : 36;
        for (int i = 0; i < N; ++i) {
            const float rr = std::sqrt((static_cast<float>(i) + 0.5f) / static_cast<float>(N));
            s.dx.push_back(std::cos(static_cast<float>(i) * kGolden) * rr * Ar);
            s.dy.push_back(std::sin(static_cast<float>(i) * kGolden) * rr * At);
        }
        plan.push_back(s);
    }

    // Scatter: log-spaced radii on the same spiral.
    const float glowA = b.bloom * (0.5f + 0.20f);
    if (b.mist + glowA + b.halation > 0.001f) {
        FloorStage s("scatter", true);
        const int taps = fine ? 96 : 40;
        const float rMin = 1.2f * H / 1080.0f;
        const float rMax = Hs * std::max(0.09f * b.mistSize, 0.06f);
        for (int j = 0; j < taps; ++j) {
            const float r = rMin * std::pow(rMax / rMin, (static_cast<float>(j) + 0.5f) / static_cast<float>(taps));
            s.dx.push_back(std::cos(static_cast<float>(j) * kGolden) * r);
            s.dy.push_back(std::sin(static_cast<float>(j) * kGolden) * r);
        }
        plan.push_back(s);
    }

    const float fA = b.flare * 0.55f * amt;
    if (fA > 0.001f) {
        // Streaks: two samples per slot, each read on both sides of the pixel.
        FloorStage s("flare");
        const int K = fine ? 64 : 24;
        const float Ls = Hs * (0.12f + 1.25f * 0.18f);
        for (int j = 0; j < K; ++j) {
            for (int k = 0; k < 2; ++k) {
                const float t = (static_cast<float>(j) + 0.25f + 0.5f * static_cast<float>(k)) / static_cast<float>(K);
                const float d = Ls * t * t;
                const float yo = (0.5f * static_cast<float>(k) - 0.25f) * 2.6f * hs;
                s.dx.push_back(d);
                s.dy.push_back(yo);
                s.dx.push_back(-d);
                s.dy.push_back(-yo);
            }
        }
        plan.push_back(s);
        if (b.ghosts * 0.70f * amt > 0.001f) {
            const float scales[3] = {-0.55f, -1.35f, 0.4f};
            for (int g = 0; g < 3; ++g) {
                FloorStage gs("ghost", true);
                gs.mirrored = true;
                gs.scale = scales[g];
                const float rg = Hs * 0.035f * (1.0f + 0.6f * static_cast<float>(g)) / std::fabs(scales[g]);
                for (int q = 0; q < 8; ++q) {
                    const float th = static_cast<float>(q) * 0.7854f + static_cast<float>(g);
                    const float rq = rg * (0.35f + 0.65f * static_cast<float>(q) / 8.0f);
                    gs.dx.push_back(std::cos(th) * rq);
                    gs.dy.push_back(std::sin(th) * rq);
                }
                plan.push_back(gs);
            }
        }
    }
    if (b.veil * 0.40f * amt > 0.001f) {
        FloorStage s("veil");
        s.fixed = true;
        for (int gy = 0; gy < 4; ++gy) {
            for (int gx = 0; gx < 4; ++gx) {
                s.dx.push_back(W * (static_cast<float>(gx) + 0.5f) / 4.0f);
                s.dy.push_back(H * (static_cast<float>(gy) + 0.5f) / 4.0f);
            }
        }
        plan.push_back(s);
    }
    const float frA = b.fringe * 0.45f * amt;
    if (frA > 0.001f) {
        // Eight around the pixel and the pixel itself.
        FloorStage s("fringe");
        const float rf = (1.0f + 2.0f * frA) * hs * (0.6f + rn);
        for (int q = 0; q < 8; ++q) {
            s.dx.push_back(std::cos(static_cast<float>(q) * 0.7854f) * rf);
            s.dy.push_back(std::sin(static_cast<float>(q) * 0.7854f) * rf);
        }
        s.dx.push_back(0.0f);
        s.dy.push_back(0.0f);
        plan.push_back(s);
    }
    if (plan.empty()) {
        // No sampling stage at all (film only): the nearest pixel and the two
        // bilinear reads (geometry match and the sharp lens), four pixels each.
        FloorStage s("direct");
        for (int k = 0; k < 9; ++k) {
            s.dx.push_back(static_cast<float>(k % 2));
            s.dy.push_back(static_cast<float>((k / 2) % 2));
        }
        plan.push_back(s);
    }
    roundOffsets(plan);
    return plan;
}

int floorReads(const std::vector<FloorStage>& plan)
{
    std::size_t n = 0;
    for (const FloorStage& s : plan)
        n += s.dx.size();
    return static_cast<int>(n);
}

void floorRows(const float* linear, int w, int h, const std::vector<FloorStage>& plan, int first, int step,
               float* out)
{
    const __m256 lane = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i maxX = _mm256_set1_epi32(w - 1);
    const __m256i maxY = _mm256_set1_epi32(h - 1);
    const __m256i rowPitch = _mm256_set1_epi32(w * 3);
    const __m256 cx = _mm256_set1_ps(static_cast<float>(w) * 0.5f);
    const __m256 cy = _mm256_set1_ps(static_cast<float>(h) * 0.5f);
    const float inv = 1.0f / static_cast<float>(floorReads(plan));
    static const Turns turns;
    alignas(32) float rgb[24];
    for (int y = first; y < h; y += step) {
        float* row = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3;
        const __m256 py = _mm256_set1_ps(static_cast<float>(y));
        for (int x0 = 0; x0 < w; x0 += 8) {
            const __m256 px = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x0)), lane);
            const int t = (x0 + y * 37) & 1023;
            const __m256 cj = _mm256_loadu_ps(turns.c + t);
            const __m256 sj = _mm256_loadu_ps(turns.s + t);
            __m256 accR = _mm256_setzero_ps(), accG = accR, accB = accR;
            for (const FloorStage& s : plan) {
                __m256 ox = px, oy = py;
                if (s.fixed) {
                    ox = _mm256_setzero_ps();
                    oy = ox;
                } else if (s.mirrored) {
                    const __m256 k = _mm256_set1_ps(1.0f / s.scale);
                    ox = _mm256_fmadd_ps(_mm256_sub_ps(px, cx), k, cx);
                    oy = _mm256_fmadd_ps(_mm256_sub_ps(py, cy), k, cy);
                }
                const std::size_t n = s.dx.size();
                if (!s.turned) {
                    // Offsets the same for every lane: the row is one clamp, the
                    // column an integer add.
                    const __m256i pxi = s.fixed ? zero : _mm256_cvtps_epi32(px);
                    for (std::size_t i = 0; i < n; ++i) {
                        const int iy = std::clamp((s.fixed ? 0 : y) + s.iy[i], 0, h - 1);
                        const __m256i ix =
                            _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(pxi, _mm256_set1_epi32(s.ix[i])), zero), maxX);
                        const float* base = linear + static_cast<std::size_t>(iy) * static_cast<std::size_t>(w) * 3;
                        const __m256i idx = _mm256_add_epi32(ix, _mm256_add_epi32(ix, ix));
                        __m256 r, g, b;
                        readRGB(base, idx, r, g, b);
                        accR = _mm256_add_ps(accR, r);
                        accG = _mm256_add_ps(accG, g);
                        accB = _mm256_add_ps(accB, b);
                    }
                    continue;
                }
                const __m256 cax = _mm256_mul_ps(_mm256_set1_ps(s.ca), cj);
                const __m256 cay = _mm256_mul_ps(_mm256_set1_ps(s.ca), sj);
                auto index = [&](__m256 fx, __m256 fy) {
                    const __m256i ix = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(fx), zero), maxX);
                    const __m256i iy = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(fy), zero), maxY);
                    return _mm256_add_epi32(_mm256_mullo_epi32(iy, rowPitch), _mm256_add_epi32(ix, _mm256_add_epi32(ix, ix)));
                };
                for (std::size_t i = 0; i < n; ++i) {
                    const __m256 dx = _mm256_set1_ps(s.dx[i]);
                    const __m256 dy = _mm256_set1_ps(s.dy[i]);
                    const __m256 fx = _mm256_add_ps(ox, _mm256_fmsub_ps(dx, cj, _mm256_mul_ps(dy, sj)));
                    const __m256 fy = _mm256_add_ps(oy, _mm256_fmadd_ps(dx, sj, _mm256_mul_ps(dy, cj)));
                    if (s.ca != 0.0f) {
                        // Red further out, blue further in, green in place: three pixels.
                        accR = _mm256_add_ps(accR, readChannel(linear, index(_mm256_add_ps(fx, cax), _mm256_add_ps(fy, cay))));
                        accG = _mm256_add_ps(accG, readChannel(linear + 1, index(fx, fy)));
                        accB = _mm256_add_ps(accB, readChannel(linear + 2, index(_mm256_sub_ps(fx, cax), _mm256_sub_ps(fy, cay))));
                        continue;
                    }
                    const __m256i ix = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(fx), zero), maxX);
                    const __m256i iy = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(fy), zero), maxY);
                    const __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(iy, rowPitch),
                                                         _mm256_add_epi32(ix, _mm256_add_epi32(ix, ix)));
                    __m256 r, g, b;
                    readRGB(linear, idx, r, g, b);
                    accR = _mm256_add_ps(accR, r);
                    accG = _mm256_add_ps(accG, g);
                    accB = _mm256_add_ps(accB, b);
                }
            }
            const __m256 k = _mm256_set1_ps(inv);
            alignas(32) float r[8], g[8], bl[8];
            _mm256_store_ps(r, _mm256_mul_ps(accR, k));
            _mm256_store_ps(g, _mm256_mul_ps(accG, k));
            _mm256_store_ps(bl, _mm256_mul_ps(accB, k));
            const int n = std::min(8, w - x0);
            for (int l = 0; l < n; ++l) {
                rgb[l * 3 + 0] = r[l];
                rgb[l * 3 + 1] = g[l];
                rgb[l * 3 + 2] = bl[l];
            }
            std::copy(rgb, rgb + n * 3, row + static_cast<std::size_t>(x0) * 3);
        }
    }
}

} // namespace vodivo_bench
