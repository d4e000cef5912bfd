// SPDX-License-Identifier: Apache-2.0
// Settings of the kernel's block that tests and benchmarks share, so "the heavy look"
// is the same look in a test and in a figure.
#pragma once

#include "vodivo_cpu.h"

namespace dovedadi::test {

/// Look "Extreme" with mist, bloom, halation, grain, print, colour density and
/// desharpen fully up: every look stage has work to do.
inline void raiseLookStages(VodivoGPUParams& b)
{
    b.lookSel = 3;
    b.mist = 1.0f;
    b.bloom = 1.0f;
    b.halation = 1.0f;
    b.grain = 1.0f;
    b.print = 1.0f;
    b.colourDensity = 1.0f;
    b.desharpen = 1.0f;
}

} // namespace dovedadi::test
