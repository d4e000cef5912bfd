// SPDX-License-Identifier: Apache-2.0
// The pictures tests, fuzz targets and benchmarks render: each made in one place, so
// a figure or a reference means the same picture wherever it is used.
#pragma once

#include <cstddef>
#include <vector>

namespace dovedadi::test {

// ---- the benchmarks' night street ----
// A night street in Rec.709 display values (gamma 2.4), with street lamps, head and
// tail lights and neon well above 1.0, lit windows with hard edges, a sky gradient,
// wet tarmac and a face in skin tone.

/// Packed R, G, B floats, rows top-down (the CPU source copy's layout).
std::vector<float> nightStreet(int w, int h);

/// The same picture as a host hands it over: R, G, B, A floats, rows bottom-up.
std::vector<float> nightStreetHostRGBA(int w, int h);

// ---- the core tests' smooth scene ----
// A smooth test picture in display values: gradients and soft blobs, with a
// few bright lights, so every stage has something to act on.
void paintScene(float* rgb, int w, int h, int channels, bool lights);

// ---- the GPU tests' picture ----
/// A host-side RGBA float picture, rows bottom-up as GPU images are.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<float> pixels; ///< width * height * 4
};

/// Gradients, a few bright lights (so flare, bloom and bokeh have something to work
/// on) and an alpha that varies across the frame.
RgbaImage makeTestPicture(int width, int height);

} // namespace dovedadi::test
