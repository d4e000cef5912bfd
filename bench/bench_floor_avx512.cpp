// SPDX-License-Identifier: Apache-2.0
// The read-count floor in AVX-512: sixteen neighbouring pixels per step, in
// two forms: the reads as the model's AVX-512 build does them (scalar loads,
// sixteen bytes per pixel and a transpose), and with the hardware gather
// (vgatherdps), which decides on each machine whether the model would gain
// from it. Built in every build; run only where the processor has AVX-512F.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "bench_cases.h"

#include <algorithm>

namespace vodivo_bench {

namespace floor_avx512 {
namespace {
#include "vodivo_x16_avx512.h"
constexpr bool kFloorHardwareGather = false;
#include "bench_floor_x16.h"
} // namespace

void rows(const float* linear, const float* levels, int w, int h, const std::vector<FloorStage>& plan, int first,
          int step, const float* turnC, const float* turnS, float* out)
{
    floorKernel(linear, levels, w, h, plan, first, step, turnC, turnS, out);
}
} // namespace floor_avx512

namespace floor_avx512_gather {
namespace {
#include "vodivo_x16_avx512.h"
constexpr bool kFloorHardwareGather = true;
#include "bench_floor_x16.h"
} // namespace

void rows(const float* linear, const float* levels, int w, int h, const std::vector<FloorStage>& plan, int first,
          int step, const float* turnC, const float* turnS, float* out)
{
    floorKernel(linear, levels, w, h, plan, first, step, turnC, turnS, out);
}
} // namespace floor_avx512_gather

} // namespace vodivo_bench
