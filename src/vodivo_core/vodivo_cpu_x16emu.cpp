// SPDX-License-Identifier: Apache-2.0
// The 16-lane build of the kernel core with its primitives done on pairs of
// AVX2 registers: the same logic as vodivo_cpu_avx512.cpp, runnable on any
// processor with AVX2 and FMA, for the tests and the benchmark's check of
// the 16-lane build's bits. Never part of the plug-in.
//
// Built with -mavx2 -mfma -ffp-contract=off; as the other lane objects, it
// emits no inline function or template of a shared header.
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "vodivo_cpu.h"
#include "vodivo_cpu_lanes.h"

namespace vodivo_cpu::x16emu {
#include "vodivo_x16_avx2pair.h"
#include "vodivo_lanes_x16.h"
namespace kern {
#include "prelude/cpu_lanes.h"
#include "vodivo_core.h"
} // namespace kern
#include "vodivo_cpu_rows.h"
} // namespace vodivo_cpu::x16emu
