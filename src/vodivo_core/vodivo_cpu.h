// SPDX-License-Identifier: Apache-2.0
// The render parameter block shared by the plug-in and every kernel target,
// the CPU source view, and the CPU build of the lens model.
#pragma once

#include <atomic>
#include <cstddef>

#include "vodivo_fields.h"
#include "vodivo_lane_choice.h"

/// The render parameter block: 53 four-byte fields in the order of
/// vodivo_fields.h, no padding. The same bytes go to the CPU build and, by
/// value, to every GPU kernel.
struct VodivoGPUParams {
    VODIVO_ALL_FIELDS(VODIVO_FIELD_MEMBER)
};

static_assert(sizeof(int) == 4 && sizeof(float) == 4, "block fields are four bytes");
static_assert(sizeof(VodivoGPUParams) == VODIVO_BLOCK_BYTES, "block is 212 bytes");

namespace vodivo_detail {
// Field numbers in list order, to check each offset against it.
#define VODIVO_FIELD_INDEX(type, name, def) kField_##name,
enum VodivoFieldIndex { VODIVO_ALL_FIELDS(VODIVO_FIELD_INDEX) kFieldCount };
#undef VODIVO_FIELD_INDEX
static_assert(kFieldCount == VODIVO_FIELD_COUNT, "53 fields");
#define VODIVO_FIELD_OFFSET(type, name, def) \
    static_assert(offsetof(VodivoGPUParams, name) == 4 * kField_##name, "field " #name " out of place");
VODIVO_ALL_FIELDS(VODIVO_FIELD_OFFSET)
#undef VODIVO_FIELD_OFFSET
} // namespace vodivo_detail

// Fixed points of the layout that the GPU back-ends and hosts rely on.
static_assert(offsetof(VodivoGPUParams, lensSel) == 0);
static_assert(offsetof(VodivoGPUParams, viewMode) == 180);
static_assert(offsetof(VodivoGPUParams, frameSeed) == 184);
static_assert(offsetof(VodivoGPUParams, sw) == 188);
static_assert(offsetof(VodivoGPUParams, oy) == 208);

/// The default block: every parameter field at its parameter's default, the
/// frame seed and the geometry at 0. Every block starts from it.
inline VodivoGPUParams vodivoDefaultBlock()
{
    VodivoGPUParams b{};
#define VODIVO_FIELD_DEFAULT(type, name, def) b.name = def;
    VODIVO_ALL_FIELDS(VODIVO_FIELD_DEFAULT)
#undef VODIVO_FIELD_DEFAULT
    return b;
}

/// Read-only view of a CPU source copy: packed R, G, B floats, rows top-down
/// (row 0 is the top of the picture), pitch exactly width * 3 floats. The view
/// does not own its pixels. linear, when not null, is the copy's linear twin in
/// the same layout (vodivoLinearise of pixels): the model's sampling loops then
/// read linear light from it instead of converting every read. levels, when
/// not null, are the pre-filtered levels of this copy for the block the model
/// runs with (vodivoBuildLevels, levelFloats of them): the wide gathers' taps
/// then read what they stand for averaged; without them every tap reads one
/// source pixel (the unfiltered model, noisy where small lights are).
struct VodivoTex {
    const float* pixels;
    int width;
    int height;
    const float* linear = nullptr;
    const float* levels = nullptr;
    std::size_t levelFloats = 0;
    /// Shifts every pixel's sampling jitter by this fraction of its range (0 in
    /// renders). The expectation tool averages renders over shifts.
    float jitterPhase = 0.0f;
};

namespace vodivo_cpu {

/// Three floats; for colours x = R, y = G, z = B.
struct float3 {
    float x, y, z;
};

/// The lens model for one output pixel. px counts columns from the left of the
/// source, py rows from its top; W and H are the source size (the view's).
/// Returns Rec.709 display values in [0, 1], except in the source half of the
/// split view, which returns the source pixel untouched. Reads only tex, the
/// block's parameter fields and frameSeed, and the film-stock table; pure and
/// thread safe. An empty or missing view gives black; a size larger than the
/// view is taken as the view's.
float3 vodivoLens(float px, float py, float W, float H, const VodivoTex* tex, const VodivoGPUParams* block);

/// Whether the block's sampling stages read linear light from the source (lens
/// blur, scatter, flare, ghosts, veil or fringing can be on): a linear twin of
/// the source copy then pays for itself.
bool vodivoReadsLinear(const VodivoGPUParams& block);

/// linear[i] = max(display[i], 0) ^ 2.4 for count floats: the linear twin of a
/// source copy, as the model converts a read (within a few units in the last
/// place where the lane build computes it; NaN gives 0).
void vodivoLinearise(const float* display, float* linear, std::size_t count);

/// Floats of the pre-filtered levels a width x height frame needs under this
/// block; 0 when no wide gather runs (then nothing is built and nothing read).
std::size_t vodivoLevelFloats(const VodivoGPUParams& block, int width, int height);

/// Passes that build the levels, numbered from 1; pass p reads what pass
/// p - 1 made.
int vodivoLevelPasses(const VodivoGPUParams& block, int width, int height);

/// Texel columns and rows pass p makes (0 x 0: none). A GPU back-end launches
/// one work item per texel.
void vodivoLevelPassSize(const VodivoGPUParams& block, int width, int height, int pass, int* cols, int* rows);

/// Whether pass p is worth handing out to threads: the pyramids' passes from
/// 65,536 texels, the ghost images' pass (many reads a texel) from 1,024.
bool vodivoLevelPassWide(const VodivoGPUParams& block, int width, int height, int pass);

/// Rows [row0, row1) of pass p, written to levels (vodivoLevelFloats of them
/// for tex's size), from tex's pixels (its linear twin when it has one). Rows
/// of one pass may be built on any threads at once; passes in order.
void vodivoBuildLevelRows(const VodivoGPUParams& block, const VodivoTex& tex, float* levels, int pass, int row0,
                          int row1);

/// Texel (x, y) of pass p, nothing outside the pass: one work item of the GPU
/// levels kernel on the CPU build (the stand-in devices run it).
void vodivoBuildLevelTexel(const VodivoGPUParams& block, const VodivoTex& tex, float* levels, int pass, int x, int y);

/// Every pass, on `threads` threads of our own (joined before it returns).
/// False when a thread could not be started (the levels are then incomplete).
bool vodivoBuildLevels(const VodivoGPUParams& block, const VodivoTex& tex, float* levels, unsigned int threads);

/// The lens model along part of a row: count pixels from px0 at row py (kernel
/// coordinates, as vodivoLens takes them), written as count R, G, B triplets to
/// rgb. Each pixel equals vodivoLens of it, up to floating-point rounding, and
/// is the same bit for bit whatever run of the row it is computed in. Uses the
/// lane build vodivoLanes() names (16 or 8 pixels a register) when the copy has
/// fewer than 2^31 floats, else the scalar build.
void vodivoLensRow(float px0, float py, int count, float W, float H, const VodivoTex* tex,
                   const VodivoGPUParams* block, float* rgb);

/// The CPU build that vodivoLensRow, vodivoLinearise and vodivoRenderRGB run:
/// chosen once, when the program or plug-in is loaded, from the processor and
/// DOVEDADI_LANES (vodivoLanesFromEnvironment); when the variable asks for a
/// build that cannot run, one line on standard error says so, once.
VodivoLanes vodivoLanes();

/// vodivoLensRow, vodivoLinearise and vodivoBuildLevelRows on a given build,
/// for tests and benchmarks; a build this processor does not run is taken as
/// the widest below it that does. Every build gives the same values, the lane
/// builds the same bits.
void vodivoLensRowOn(VodivoLanes lanes, float px0, float py, int count, float W, float H, const VodivoTex* tex,
                     const VodivoGPUParams* block, float* rgb);
void vodivoLineariseOn(VodivoLanes lanes, const float* display, float* linear, std::size_t count);
void vodivoBuildLevelRowsOn(VodivoLanes lanes, const VodivoGPUParams& block, const VodivoTex& tex, float* levels,
                            int pass, int row0, int row1);

/// The lens model over a whole RGB frame (w x h pixels, rows top-down, three
/// floats each) into dst, the block's geometry taken from the frame, with the
/// linear twin and the levels made for it (a render's). Runs on
/// `threads` threads of its own (joined before it returns), which take the rows
/// one at a time. Before each row a thread compares *generation with expected
/// and stops when they differ; returns true when every row was rendered. When a
/// thread cannot be started the call returns false (rows may stay unwritten).
bool vodivoRenderRGB(const VodivoGPUParams& block, const float* src, int w, int h, float* dst,
                     unsigned int threads, const std::atomic<int>* generation, int expected);

} // namespace vodivo_cpu
