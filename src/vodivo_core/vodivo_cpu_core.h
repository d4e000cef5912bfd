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
