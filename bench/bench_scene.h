// SPDX-License-Identifier: Apache-2.0
// The benchmarks' built-in picture: a night street in Rec.709 display values
// (gamma 2.4), with street lamps, head and tail lights and neon well above 1.0,
// lit windows with hard edges, a sky gradient, wet tarmac and a face in skin tone.
#pragma once

#include <cstddef>
#include <vector>

namespace vodivo_bench {

/// Packed R, G, B floats, rows top-down (the CPU source copy's layout).
std::vector<float> nightStreet(int w, int h);

/// The same picture as a host hands it over: R, G, B, A floats, rows bottom-up.
std::vector<float> nightStreetHostRGBA(int w, int h);

} // namespace vodivo_bench
