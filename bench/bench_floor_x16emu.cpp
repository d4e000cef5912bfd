// SPDX-License-Identifier: Apache-2.0
// The sixteen-lane floor on pairs of AVX2 registers: both read forms of the
// AVX-512 floor, runnable here, so their reads are checked against the
// eight-lane floor bit for bit (bench_core does at its start).
#include <immintrin.h>

#include "bench_cases.h"

#include <algorithm>

namespace vodivo_bench {

namespace floor_x16emu {
namespace {
#include "vodivo_x16_avx2pair.h"
constexpr bool kFloorHardwareGather = false;
#include "bench_floor_x16.h"
} // namespace

void rows(const float* linear, const float* levels, int w, int h, const std::vector<FloorStage>& plan, int first,
          int step, const float* turnC, const float* turnS, float* out)
{
    floorKernel(linear, levels, w, h, plan, first, step, turnC, turnS, out);
}
} // namespace floor_x16emu

namespace floor_x16emu_gather {
namespace {
#include "vodivo_x16_avx2pair.h"
constexpr bool kFloorHardwareGather = true;
#include "bench_floor_x16.h"
} // namespace

void rows(const float* linear, const float* levels, int w, int h, const std::vector<FloorStage>& plan, int first,
          int step, const float* turnC, const float* turnS, float* out)
{
    floorKernel(linear, levels, w, h, plan, first, step, turnC, turnS, out);
}
} // namespace floor_x16emu_gather

} // namespace vodivo_bench
