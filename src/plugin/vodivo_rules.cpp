// SPDX-License-Identifier: Apache-2.0
#include "vodivo_rules.h"

#include "vodivo_param_table.h"

#include <cmath>

// Both functions depend only on their arguments: one turns a time into a grain phase, the other
// compares block values with their off settings.
float vodivoFrameSeed(double t)
{
    if (!std::isfinite(t)) return 0.0f;
    double s = t * 0.6180339887;
    // Floor rounds towards minus infinity, so t = -1 gives -0.618 + 1 = 0.382.
    float seed = static_cast<float>(s - std::floor(s));
    // A fraction just below 1 rounds up to 1.0f; it is the same phase as 0.
    return seed < 1.0f ? seed : 0.0f;
}

bool vodivoIsIdentity(const VodivoGPUParams& v)
{
    // Tested before the mix, so other views never count as identity, even at globalMix 0.
    if (v.viewMode != vodivo_code::VIEW_RESULT) return false;
    if (v.globalMix <= 0.0f) return true;
    bool lookOff = v.lookSel == vodivo_code::LOOK_OFF || v.intensity <= 0.0f;
    bool scatterOff = !(v.mist > 0.0f) && !(v.grain > 0.0f) && !(v.halation > 0.0f);
    // Warmth and tint can be negative; without fabs, warmth 0.3 and tint -0.3 would cancel and
    // read as off.
    double film = double(v.filmGrade) + v.print + v.bloom + v.desharpen + v.colourDensity + std::fabs(v.filmWarmth) +
                  std::fabs(v.filmTint);
    return lookOff && scatterOff && !(film > 0.0);
}
