// SPDX-License-Identifier: Apache-2.0
// The read-count floor's plan (which reads a setting makes) and the choice of
// its form; the loops are in bench_floor_avx2.cpp, bench_floor_avx512.cpp and
// bench_floor_x16emu.cpp.
#include "bench_cases.h"
#include "vodivo_cpu_core.h"

#include <algorithm>
#include <cmath>

namespace vodivo_bench {

namespace k = vodivo_cpu::kern;

namespace {

constexpr float kGolden = 2.39996323f;

// Any per-pixel turn serves: the floor only needs the model's spread of reads.
struct Turns {
    alignas(64) float c[1024 + 16];
    alignas(64) float s[1024 + 16];
    Turns()
    {
        for (int i = 0; i < 1024 + 16; ++i) {
            const float h = std::sin(static_cast<float>(i % 1024) * 12.9898f) * 43758.547f;
            const float th = (h - std::floor(h)) * 6.2831853f;
            c[i] = std::cos(th);
            s[i] = std::sin(th);
        }
    }
};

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

    // The model's own frame constants: which levels it builds, and where its
    // footprint rule sends each tap.
    VodivoGPUParams frameBlock = b;
    frameBlock.sw = frameBlock.dw = w;
    frameBlock.sh = frameBlock.dh = h;
    const VodivoTex none{nullptr, w, h};
    const k::LensFrames K = k::vodivoFrameBase(W, H, &none, &frameBlock);
    // The reads of a tap at level of detail lod, in stage s (reading pyramid p).
    auto tapAt = [&](FloorStage& s, const k::Pyramid& p, float lod) {
        FloorTap t;
        if (p.chans == 0)
            return t;
        const k::LevelMix m = k::levelMix(lod, p.top);
        auto index = [&](int level) {
            const k::Level l = k::levelAt(p, level, W, H);
            const FloorLevel f{static_cast<int>(l.off), l.w, l.pitch, l.h, l.scale, l.scaleY};
            for (std::size_t i = 0; i < s.levels.size(); ++i)
                if (s.levels[i].off == f.off)
                    return static_cast<int>(i);
            s.levels.push_back(f);
            return static_cast<int>(s.levels.size()) - 1;
        };
        s.chans = p.chans;
        t.src = m.wSrc > 0.0f;
        if (m.wLo > 0.0f)
            t.lo = index(m.lo);
        if (m.wHi > 0.0f)
            t.hi = index(m.lo + 1);
        return t;
    };

    // Blur gather: the golden spiral over the kernel's extents. Where a tap
    // stands for more than a pixel it reads the bokeh levels.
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
        const float width = std::sqrt(3.14159265f * Ar * At / static_cast<float>(N));
        const float foot = k::footprintLevel(width);
        // The source's share goes over to level 1 as a box where the taps are far enough apart either way.
        const float across = std::sqrt(3.14159265f / static_cast<float>(N)) * std::min(Ar, At);
        float wBox = 0.0f;
        if (K.blur.lv.chans > 0) {
            const k::Level box = k::levelAt(K.blur.lv, 1, W, H);
            wBox = std::clamp((across - BOKEH_BOX_FROM) * 4.0f, 0.0f, 1.0f);
            s.boxGrid = FloorLevel{static_cast<int>(box.off), box.w, box.pitch, box.h, 0.5f, 0.5f};
        }
        for (int i = 0; i < N; ++i) {
            const float rr = std::sqrt((static_cast<float>(i) + 0.5f) / static_cast<float>(N));
            s.dx.push_back(std::cos(static_cast<float>(i) * kGolden) * rr * Ar);
            s.dy.push_back(std::sin(static_cast<float>(i) * kGolden) * rr * At);
            FloorTap t = tapAt(s, K.blur.lv, foot);
            t.box = t.src && wBox > 0.0f;
            t.src = t.src && wBox < 1.0f;
            s.taps.push_back(t);
        }
        plan.push_back(s);
    }

    // Scatter: log-spaced radii on the same spiral, tap j at level lod0 + j dlod.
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
            s.taps.push_back(tapAt(s, K.scatter.lv, K.scatter.lod0 + static_cast<float>(j) * K.scatter.dlod));
        }
        plan.push_back(s);
    }

    const float fA = b.flare * 0.55f * amt;
    if (fA > 0.001f) {
        // Streaks: without levels two samples per slot, each read on both
        // sides of the pixel; with them the slots' source shares are one
        // bilinear read of the source image and their level shares one of
        // each streak image they reach (the images are made once a frame by
        // the levels' passes, whose reads are not counted here).
        FloorStage s("flare");
        const int K2 = fine ? 64 : 24;
        const float Ls = Hs * (0.12f + 1.25f * 0.18f);
        const k::Pyramid im = K.light.streakIm;
        const bool srcImage = K.light.srcIm.w > 0;
        for (int j = 0; j < K2 && !srcImage; ++j) {
            const float lod = k::streakSlotLod(K.light.streakLod, j);
            if (K.light.streakLv.chans > 0 && k::levelMix(lod, K.light.streakLv.top).wSrc <= 0.0f)
                break;
            for (int kk = 0; kk < 2; ++kk) {
                const float tt = (static_cast<float>(j) + 0.25f + 0.5f * static_cast<float>(kk)) / static_cast<float>(K2);
                const float d = Ls * tt * tt;
                const float yo = (0.5f * static_cast<float>(kk) - 0.25f) * 2.6f * hs;
                s.dx.push_back(d);
                s.dy.push_back(yo);
                s.dx.push_back(-d);
                s.dy.push_back(-yo);
            }
        }
        if (!s.dx.empty())
            plan.push_back(s);
        if (im.chans > 0 || srcImage) {
            FloorStage is("streak image");
            is.levelDy = true;
            is.chans = K.light.streakLv.chans;
            if (srcImage) {
                const k::Level l = K.light.srcIm;
                is.levels.push_back(FloorLevel{static_cast<int>(l.off), l.w, l.pitch, l.h, l.scale, l.scaleY});
                FloorTap t;
                t.src = false;
                t.lo = 0;
                is.dx.push_back(0.0f);
                is.dy.push_back(0.0f);
                is.taps.push_back(t);
            }
            for (int lv = K.light.streakFirst; lv <= K.light.streakLast && im.chans > 0; ++lv) {
                const k::Level l = k::levelAt(im, lv, W, H);
                is.levels.push_back(FloorLevel{static_cast<int>(l.off), l.w, l.pitch, l.h, l.scale, l.scaleY});
                FloorTap t;
                t.src = false;
                t.lo = static_cast<int>(is.levels.size()) - 1;
                is.dx.push_back(0.0f);
                is.dy.push_back(0.0f);
                is.taps.push_back(t);
            }
            plan.push_back(is);
        }
        if (b.ghosts * 0.70f * amt > 0.001f) {
            const float scales[3] = {-0.55f, -1.35f, 0.4f};
            for (int g = 0; g < 3; ++g) {
                FloorStage gs("ghost", K.light.ghostIm.chans == 0);
                gs.mirrored = true;
                gs.scale = scales[g];
                if (K.light.ghostIm.chans > 0) {
                    gs.levelDy = true;
                    // One bilinear read of the ghost's image (made once a frame
                    // by the levels' last pass, whose reads are not counted here).
                    const k::GhostImage gi = k::ghostImageAt(K.light.ghostIm, K.light.ghostLv, g, W, H);
                    gs.chans = K.light.ghostIm.chans;
                    gs.levels.push_back(
                        FloorLevel{static_cast<int>(gi.l.off), gi.l.w, gi.l.pitch, gi.l.h, gi.l.scale, gi.l.scaleY});
                    FloorTap t;
                    t.src = false;
                    t.lo = 0;
                    gs.dx.push_back(gi.pad);
                    gs.dy.push_back(gi.pad);
                    gs.taps.push_back(t);
                } else {
                    const float rg = Hs * 0.035f * (1.0f + 0.6f * static_cast<float>(g)) / std::fabs(scales[g]);
                    for (int q = 0; q < 8; ++q) {
                        const float th = static_cast<float>(q) * 0.7854f + static_cast<float>(g);
                        const float rq = rg * (0.35f + 0.65f * static_cast<float>(q) / 8.0f);
                        gs.dx.push_back(std::cos(th) * rq);
                        gs.dy.push_back(std::sin(th) * rq);
                    }
                }
                plan.push_back(gs);
            }
        }
    }
    // The veil is the frame's light, worked out once per frame: no reads per pixel.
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
        for (int kk = 0; kk < 9; ++kk) {
            s.dx.push_back(static_cast<float>(kk % 2));
            s.dy.push_back(static_cast<float>((kk / 2) % 2));
        }
        plan.push_back(s);
    }
    roundOffsets(plan);
    return plan;
}

namespace {

// Sixteen-byte loads of one row of a level read: a bilinear pair of texels of
// n floats, or the streak's four.
int levelLoads(const FloorStage& s)
{
    if (s.alongX)
        return s.chans == 1 ? 1 : 3;
    return s.chans > 4 ? 5 : s.chans > 1 ? 2 : 1;
}

} // namespace

int floorReads(const std::vector<FloorStage>& plan)
{
    std::size_t n = 0;
    for (const FloorStage& s : plan) {
        for (std::size_t i = 0; i < s.dx.size(); ++i) {
            const FloorTap t = s.taps.empty() ? FloorTap{} : s.taps[i];
            if (t.src)
                n += s.ca != 0.0f ? 3 : 1;
            if (t.box)
                n += s.ca != 0.0f ? 3 : 1;
            n += static_cast<std::size_t>((t.lo >= 0 ? 2 : 0) + (t.hi >= 0 ? 2 : 0)) *
                 static_cast<std::size_t>(levelLoads(s));
        }
    }
    return static_cast<int>(n);
}

std::string floorSummary(const std::vector<FloorStage>& plan)
{
    std::string out;
    for (const FloorStage& s : plan) {
        int src = 0, lv = 0, lvTaps = 0, box = 0;
        for (std::size_t i = 0; i < s.dx.size(); ++i) {
            const FloorTap t = s.taps.empty() ? FloorTap{} : s.taps[i];
            src += t.src ? (s.ca != 0.0f ? 3 : 1) : 0;
            box += t.box ? (s.ca != 0.0f ? 3 : 1) : 0;
            const int reads = ((t.lo >= 0 ? 2 : 0) + (t.hi >= 0 ? 2 : 0)) * levelLoads(s);
            lv += reads;
            lvTaps += reads > 0 ? 1 : 0;
        }
        out += (out.empty() ? "" : ", ") + std::string(s.what) + " " + std::to_string(s.dx.size()) + " places: " +
               std::to_string(src) + " source";
        if (box > 0)
            out += " + " + std::to_string(box) + " box";
        if (lv > 0)
            out += " + " + std::to_string(lv) + " level (" + std::to_string(lvTaps) + " places, " +
                   std::to_string(s.chans) + " floats a texel)";
    }
    return out;
}

int floorTexels(const std::vector<FloorStage>& plan)
{
    std::size_t n = 0;
    for (const FloorStage& s : plan)
        for (const FloorTap& t : s.taps)
            n += static_cast<std::size_t>((t.lo >= 0 ? 1 : 0) + (t.hi >= 0 ? 1 : 0)) * (s.alongX ? 8u : 4u) +
                 (t.box ? (s.ca != 0.0f ? 3u : 1u) : 0u);
    return static_cast<int>(n);
}

const char* floorFormName(FloorForm form)
{
    switch (form) {
    case FloorForm::Avx2: return "avx2";
    case FloorForm::Avx512: return "avx512";
    case FloorForm::Avx512Gather: return "avx512 gather";
    case FloorForm::X16Emu: return "16 lanes on AVX2";
    case FloorForm::X16EmuGather: return "16 lanes on AVX2, gather";
    }
    return "?";
}

bool floorFormRuns(FloorForm form)
{
    const bool avx512 = form == FloorForm::Avx512 || form == FloorForm::Avx512Gather;
    return vodivo_cpu::vodivoLanesRunHere(avx512 ? vodivo_cpu::VodivoLanes::Avx512 : vodivo_cpu::VodivoLanes::Avx2);
}

void floorRows(FloorForm form, const float* linear, const float* levels, int w, int h,
               const std::vector<FloorStage>& plan, int first, int step, float* out)
{
    static const Turns turns;
    auto run = form == FloorForm::Avx512         ? floor_avx512::rows
               : form == FloorForm::Avx512Gather ? floor_avx512_gather::rows
               : form == FloorForm::X16Emu       ? floor_x16emu::rows
               : form == FloorForm::X16EmuGather ? floor_x16emu_gather::rows
                                                 : floor_avx2::rows;
    run(linear, levels, w, h, plan, first, step, turns.c, turns.s, out);
}

} // namespace vodivo_bench
