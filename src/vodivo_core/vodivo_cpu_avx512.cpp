// SPDX-License-Identifier: Apache-2.0
// The kernel core compiled over AVX-512 lanes: sixteen neighbouring pixels of
// a row per call of the model. Built with -mavx512f -mavx2 -mfma
// -ffp-contract=off in every build, and reached only through vodivo_cpu.cpp,
// which checks that the processor has AVX-512F and that the system saves its
// registers.
//
// Everything here is either inside namespace vodivo_cpu::avx512 or static:
// no inline function or template of a shared header may be emitted from this
// file, or the linker could hand its AVX-512 code to callers on other
// machines.
// GCC 12's AVX-512 intrinsics start their results from _mm512_undefined_ps
// and are reported as reading it uninitialised (fixed in GCC 13).
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstddef>

#include "vodivo_cpu.h"
#include "vodivo_cpu_lanes.h"

namespace vodivo_cpu::avx512 {
#include "vodivo_x16_avx512.h"
#include "vodivo_lanes_x16.h"
namespace kern {
#include "prelude/cpu_lanes.h"
#include "vodivo_core.h"
} // namespace kern
#include "vodivo_cpu_rows.h"
} // namespace vodivo_cpu::avx512
