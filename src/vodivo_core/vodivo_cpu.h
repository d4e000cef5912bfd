// SPDX-License-Identifier: Apache-2.0
// The render parameter block shared by the plug-in and every kernel target,
// the CPU source view, and the CPU build of the lens model.
#pragma once

#include <cstddef>

#include "vodivo_fields.h"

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
/// does not own its pixels.
struct VodivoTex {
    const float* pixels;
    int width;
    int height;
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

} // namespace vodivo_cpu
