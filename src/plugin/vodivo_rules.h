// SPDX-License-Identifier: Apache-2.0
// Small decisions of the render action, kept free of OpenFX so they can be checked alone.
#pragma once

/// Grain seed of the frame at host time t: the fractional part of t x 0.6180339887
/// (the golden ratio spreads successive frames evenly over [0, 1)), in double
/// precision, so negative times also land in [0, 1). Never 1.0 after rounding to
/// float, and 0 for a time that is not finite.
float vodivoFrameSeed(double t);

/// The parameter values that decide whether the effect passes its source through.
struct VodivoIdentityInputs {
    int lookSel = 2;
    int viewMode = 0;
    double intensity = 1.0;
    double mist = 0.0;
    double grain = 0.0;
    double halation = 0.0;
    double filmGrade = 0.0;
    double print = 0.0;
    double bloom = 0.0;
    double desharpen = 0.0;
    double colourDensity = 0.0;
    double filmWarmth = 0.0;
    double filmTint = 0.0;
    double globalMix = 1.0;
};

/// True when the output equals the source: the "Result" view with nothing mixed in,
/// or with the lens look off and every film and scatter amount at 0. The toggles,
/// lens, zone, light, geometry and bokeh values are deliberately not consulted.
bool vodivoIsIdentity(const VodivoIdentityInputs& v);
