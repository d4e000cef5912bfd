// SPDX-License-Identifier: Apache-2.0
// The lane builds of the kernel core, reached only through vodivo_cpu.cpp once
// it has checked that the processor runs them (the tests also call the
// emulated 16-lane build, x16emu, on processors with AVX2). Private to
// vodivo_cpu, its tests and benchmarks.
#pragma once

#include <cstddef>

#include "vodivo_cpu.h"

// What every lane build provides, in its own namespace:
//  - lensRow: vodivoLensRow over kLanes pixels at a time; lut is
//    vodivoLutFloats(). 3 * width * height and the level floats must stay
//    below 2^31 (32-bit lane indices).
//  - levelRows: vodivoBuildLevelRows, kLanes texels of a row at a time; tex
//    carries the levels being built (their floats) and levels is the same
//    buffer.
//  - linearise: vodivoLinearise kLanes floats at a time.
#define VODIVO_LANE_BUILD_API                                                                                          \
    void lensRow(float px0, float py, int count, float W, float H, const VodivoTex& tex, const float* lut,             \
                 const VodivoGPUParams* block, float* rgb);                                                            \
    void levelRows(const VodivoTex& tex, const float* lut, const VodivoGPUParams* block, float* levels, int pass,      \
                   int row0, int row1);                                                                                \
    void linearise(const float* display, float* linear, std::size_t count);

/// Eight lanes, AVX2 and FMA.
namespace vodivo_cpu::avx2 {
VODIVO_LANE_BUILD_API
} // namespace vodivo_cpu::avx2

/// Sixteen lanes, AVX-512F (with AVX2 and FMA).
namespace vodivo_cpu::avx512 {
VODIVO_LANE_BUILD_API
} // namespace vodivo_cpu::avx512

/// The sixteen-lane build on pairs of AVX2 registers (library vodivo_cpu_x16emu,
/// tests and benchmarks only): the same bits as avx512, where AVX2 and FMA run.
namespace vodivo_cpu::x16emu {
VODIVO_LANE_BUILD_API
} // namespace vodivo_cpu::x16emu
