// SPDX-License-Identifier: Apache-2.0
// The unit's 18 controls, laid out in an 800 x 1340 space (origin top-left of the
// body, y down; angles 0 = right, 90 = down, growing clockwise on screen), and the
// mapping between a control's travel and its parameter's value.
#pragma once

#include "vodivo_param_table.h"

#include <cstdint>

namespace q9 {

enum CtlKind : int32_t {
    SmallKnob = 0,
    IntensityKnob = 1,
    MixKnob = 2,
    Selector = 3,
    Toggle = 4,
    ViewSwitch = 5,
    PowerButton = 6,
};

struct Ctl {
    int32_t kind;
    VodivoParamId param; // none for the power button
    const char* label;   // read-out caption; "BYPASS" marks the bypass lever
    double x, y;         // centre, layout units
    double r;            // radius, layout units (0 for levers)
    double lo, hi;       // value at the start and end of travel: the parameter's range
    bool logScale;
    double onValue;      // levers: value to switch on to when none is remembered
};

constexpr int kCtlCount = 18;
/// Table order matters: hit testing takes the first match, drawing follows it,
/// and the tick's signature covers rows 0..16.
extern const Ctl CTLS[kCtlCount];

constexpr double kLayoutWidth = 800.0;
constexpr double kLayoutHeight = 1340.0;

/// The LCD's window in the body, layout units.
struct LayoutRect {
    double x, y, w, h;
};
constexpr LayoutRect kLcdWindow{72, 120, 656, 208};

/// Value -> travel position in [0, 1] (NaN reads as 0).
double norm(const Ctl& row, double value);
/// Travel position (clamped to [0, 1]) -> value.
double denorm(const Ctl& row, double t);

/// Positions of a selector: its choice's options (a row of another kind has one).
int positions(const Ctl& row);

/// Row whose zone holds the layout point, or -1. For a selector's position ring,
/// position is set to 0..positions - 1; otherwise it is -1.
int hitTest(double px, double py, int& position);

/// True for the bypass lever (lit when the mix is 0 or below).
bool isBypass(const Ctl& row);
/// The lever rule's lit state for a lever row at value v.
bool leverLit(const Ctl& row, double v);

} // namespace q9
