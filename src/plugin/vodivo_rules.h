// SPDX-License-Identifier: Apache-2.0
// Small decisions of the render action, kept free of OpenFX so they can be checked alone.
#pragma once

#include "vodivo_cpu.h"

/// Grain seed of the frame at host time t: the fractional part of t x 0.6180339887
/// (the golden ratio spreads successive frames evenly over [0, 1)), in double
/// precision, so negative times also land in [0, 1). Never 1.0 after rounding to
/// float, and 0 for a time that is not finite.
float vodivoFrameSeed(double t);

/// True when the output equals the source, judged on the render's parameter block as
/// loaded (clamped, section bypass applied): the "Result" view with nothing mixed in,
/// or with the lens look off and every film and scatter amount at 0. The lens, zone,
/// light, geometry and bokeh values are deliberately not consulted.
bool vodivoIsIdentity(const VodivoGPUParams& block);
