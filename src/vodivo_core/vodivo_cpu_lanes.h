// SPDX-License-Identifier: Apache-2.0
// The lane builds of the kernel core, reached only through vodivo_cpu.cpp once
// it has checked that the processor runs them. Private to vodivo_cpu.
#pragma once

#include <cstddef>

#include "vodivo_cpu.h"

namespace vodivo_cpu::avx2 {

/// vodivoLensRow over eight pixels at a time; lut is vodivoLutFloats().
/// 3 * width * height must stay below 2^31 (32-bit lane indices).
void lensRow(float px0, float py, int count, float W, float H, const float* pixels, const float* linear,
             const float* lut, int width, int height, const VodivoGPUParams* block, float* rgb);

/// vodivoLinearise eight floats at a time.
void linearise(const float* display, float* linear, std::size_t count);

} // namespace vodivo_cpu::avx2
