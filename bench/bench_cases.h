// SPDX-License-Identifier: Apache-2.0
// The benchmarked settings and, for each, the read-count floor: a loop that does
// only the lens model's source reads for that setting, from a linear copy, eight
// neighbouring pixels at a time, and sums them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "looks.h"
#include "vodivo_cpu.h"

namespace vodivo_bench {

enum class Setting { Default, Heavy, Film };

inline const char* settingName(Setting s)
{
    return s == Setting::Default ? "default" : s == Setting::Heavy ? "heavy" : "film";
}

/// The block of a setting: the defaults; the heavy look (mist, bloom, halation,
/// grain, print, colour density and desharpen up, look "Extreme", flare and
/// ghosts at 2); or film only (look "Off", stock 1 graded fully).
inline VodivoGPUParams settingBlock(Setting s, bool final)
{
    VodivoGPUParams b = vodivoDefaultBlock();
    if (s == Setting::Heavy) {
        dovedadi::test::raiseLookStages(b);
        b.flare = 2.0f;
        b.ghosts = 2.0f;
        b.frameSeed = 0.3f;
    } else if (s == Setting::Film) {
        b.lookSel = 0;
        b.stock = 1;
        b.filmGrade = 1.0f;
    }
    b.quality = final ? 1 : 0;
    return b;
}

/// A level a stage reads, as the model's level buffer lays it out
/// (core/levels.h): its first float, texels a row and the row's pitch, rows,
/// and pixels to texels along x and y.
struct FloorLevel {
    int off = 0;
    int w = 0;
    int pitch = 0;
    int h = 0;
    float scale = 1.0f;
    float scaleY = 1.0f;
};

/// What one tap of a stage reads: the source (as the stage reads it: the whole
/// pixel, or three channels where the colour splits), and levels lo and hi
/// (indices into the stage's levels; -1: none), as the model's footprint rule
/// picks them for that tap.
struct FloorTap {
    bool src = true;
    int lo = -1;
    int hi = -1;
    bool box = false; // the bokeh box (the stage's boxGrid): one texel, or one a channel where the colour splits
};

/// One group of reads of the floor: taps at offsets from the pixel (pixels),
/// turned per pixel like the model's spirals, or fixed in the frame.
struct FloorStage {
    explicit FloorStage(const char* name, bool turnedPerPixel = false) : what(name), turned(turnedPerPixel) {}
    const char* what;
    std::vector<float> dx, dy;
    bool turned; // turned per pixel by its jitter
    bool fixed = false;  // offsets are frame positions, the same for every pixel
    bool mirrored = false; // ghosts: taps around the pixel mirrored through the centre by scale
    bool levelDy = false;  // level reads of a stage that is not turned move by dy too (else the pixel's row)
    float scale = 1.0f;
    float ca = 0.0f; // lateral colour split (pixels): R, G and B each from a pixel of its own
    std::vector<int> ix, iy; // whole-pixel offsets of a stage that is not turned
    // Level reads: each of chans floats a texel; a bilinear read takes two
    // neighbouring texels in each of two rows, the streak's (alongX) four.
    int chans = 0;
    bool alongX = false;
    FloorLevel boxGrid; // the bokeh's level 1 read as a box (four floats a texel: colour x boost, boost)
    std::vector<FloorLevel> levels;
    std::vector<FloorTap> taps; // one per offset; empty: the source only
};

/// The floor's reads for a block over a w x h frame: the same reads per pixel
/// as the lens model's sampling stages (blur gather, scatter, flare streaks,
/// ghosts, fringe), from the source and, where the model's footprint rule
/// sends a tap there, from the same levels, with the model's extents at a
/// pixel 70 % of the way to a corner.
std::vector<FloorStage> floorPlan(const VodivoGPUParams& block, int w, int h);

/// Reads per pixel of a plan: sixteen-byte loads of a whole pixel or of four
/// level floats, and four-byte loads of one channel.
int floorReads(const std::vector<FloorStage>& plan);

/// Level texels per pixel of a plan (each of its stage's floats).
int floorTexels(const std::vector<FloorStage>& plan);

/// The plan's reads stage by stage, in words.
std::string floorSummary(const std::vector<FloorStage>& plan);

/// The floor's forms: eight lanes (AVX2), sixteen (AVX-512) with the model's
/// reads or with hardware gathers, and the sixteen-lane forms on pairs of AVX2
/// registers (their bits checked here, their time meaningless).
enum class FloorForm { Avx2, Avx512, Avx512Gather, X16Emu, X16EmuGather };

const char* floorFormName(FloorForm form);

/// Whether this processor runs a form.
bool floorFormRuns(FloorForm form);

/// The floor over rows [first, h) stepping by step: for each pixel every read of
/// the plan from the linear copy and the levels, summed; the sum's average is
/// written as RGB. linear holds w * h * 3 floats and one more (reads are
/// sixteen bytes); levels are the model's for the block (vodivoBuildLevels), or
/// null when the plan reads none. Every form writes the same bits.
void floorRows(FloorForm form, const float* linear, const float* levels, int w, int h,
               const std::vector<FloorStage>& plan, int first, int step, float* out);

// Each form's loop (bench_floor_kernel.h); turnC and turnS are the per-pixel
// turns, 1024 + 16 of each.
#define VODIVO_FLOOR_FORM(ns)                                                                                          \
    namespace ns {                                                                                                     \
    void rows(const float* linear, const float* levels, int w, int h, const std::vector<FloorStage>& plan, int first, \
              int step, const float* turnC, const float* turnS, float* out);                                           \
    }
VODIVO_FLOOR_FORM(floor_avx2)
VODIVO_FLOOR_FORM(floor_avx512)
VODIVO_FLOOR_FORM(floor_avx512_gather)
VODIVO_FLOOR_FORM(floor_x16emu)
VODIVO_FLOOR_FORM(floor_x16emu_gather)
#undef VODIVO_FLOOR_FORM

} // namespace vodivo_bench
