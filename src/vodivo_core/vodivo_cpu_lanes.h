// SPDX-License-Identifier: Apache-2.0
// The lane builds of the kernel core, reached only through vodivo_cpu.cpp once
// it has checked that the processor runs them. Private to vodivo_cpu.
#pragma once

#include <cstddef>

#include "vodivo_cpu.h"

namespace vodivo_cpu::avx2 {

/// vodivoLensRow over eight pixels at a time; lut is vodivoLutFloats().
/// 3 * width * height and the level floats must stay below 2^31 (32-bit lane
/// indices).
void lensRow(float px0, float py, int count, float W, float H, const VodivoTex& tex, const float* lut,
             const VodivoGPUParams* block, float* rgb);

/// vodivoBuildLevelRows, eight texels of a row at a time; tex carries the
/// levels being built (their floats) and levels is the same buffer.
void levelRows(const VodivoTex& tex, const float* lut, const VodivoGPUParams* block, float* levels, int pass, int row0,
               int row1);

/// vodivoLinearise eight floats at a time.
void linearise(const float* display, float* linear, std::size_t count);

} // namespace vodivo_cpu::avx2
