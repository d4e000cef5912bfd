// SPDX-License-Identifier: Apache-2.0
// The kernel core compiled over AVX2 lanes: eight neighbouring pixels of a row
// per call of the model. Built with -mavx2 -mfma -ffp-contract=off and reached
// only through vodivo_cpu.cpp, which checks the processor first.
//
// Everything here is either inside namespace vodivo_cpu::avx2 or static: no
// inline function or template of a shared header may be emitted from this
// file, or the linker could hand its AVX2 code to callers on other machines.
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "vodivo_cpu.h"
#include "vodivo_cpu_lanes.h"

namespace vodivo_cpu::avx2 {
#include "vodivo_lanes_avx2.h"
namespace kern {
#include "prelude/cpu_lanes.h"
#include "vodivo_core.h"
} // namespace kern
#include "vodivo_cpu_rows.h"
} // namespace vodivo_cpu::avx2
