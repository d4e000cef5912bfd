// SPDX-License-Identifier: Apache-2.0
// The kernel core compiled for the CPU, every helper visible inside
// vodivo_cpu::kern. Private to vodivo_cpu.cpp and the core's tests. It
// defines the dialect's macros (PI, DEV, TEXR...), so include it last.
#pragma once

#include <cmath>
#include <cstddef>

#include "vodivo_cpu.h"
#include "vodivo_lut.h"

namespace vodivo_cpu::kern {
#include "prelude/cpu.h"
#include "vodivo_core.h"
} // namespace vodivo_cpu::kern

// The kernel reads the cubes with its own constants; they are the stored table's.
static_assert(LUT_N == VODIVO_LUT_POINTS && LUT_STOCKS == VODIVO_LUT_STOCKS, "kernel and cube table disagree");
