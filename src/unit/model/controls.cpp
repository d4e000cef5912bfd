// SPDX-License-Identifier: Apache-2.0
#include "model/controls.h"

#include <cmath>
#include <cstring>

namespace q9 {

namespace {

// A row whose travel is its parameter's whole range (a selector's: every option).
consteval Ctl ctlFor(int32_t kind, std::string_view param, const char* label, double x, double y, double r,
                     bool logScale = false, double onValue = 0) {
    const VodivoParamId id = vodivoParam(param);
    const VodivoParamSpec& p = kVodivoParams[id.index];
    // Selectors and the view switch step through options; the rest turn doubles.
    const bool stepped = kind == Selector || kind == ViewSwitch;
    // Because the function is consteval, reaching the throw stops the build, so a row that pairs a
    // stepped control with a continuous parameter, or the reverse, cannot get into the table.
    if (stepped != (p.kind == VodivoParamKind::Choice) || (!stepped && p.kind != VodivoParamKind::Double))
        throw "a control of the wrong kind for its parameter";
    // A choice is addressed by option index, so its travel starts at 0.
    const double lo = p.kind == VodivoParamKind::Choice ? 0.0 : p.min;
    return {kind, id, label, x, y, r, lo, vodivoMaxOf(p), logScale, onValue};
}

} // namespace

// clang-format off
const Ctl CTLS[kCtlCount] = {
    ctlFor(IntensityKnob, "intensity",   "INTENSITY",  215,  505,  86),
    ctlFor(MixKnob,       "globalMix",   "GLOBAL",     588,  505, 104),
    ctlFor(Selector,      "lensSel",     "LENS",       200,  752,  36),
    ctlFor(Selector,      "stock",       "FILM STOCK", 600,  752,  36),
    ctlFor(SmallKnob,     "tstop",       "APERTURE",   100,  972,  31, true),
    ctlFor(SmallKnob,     "defocus",     "FOCUS",      220,  972,  31),
    ctlFor(SmallKnob,     "swirl",       "SWIRL",      340,  972,  31),
    ctlFor(SmallKnob,     "softness",    "SOFTNESS",   460,  972,  31),
    ctlFor(SmallKnob,     "flare",       "FLARE",      580,  972,  31),
    ctlFor(SmallKnob,     "bokehBright", "BOKEH",      700,  972,  31),
    ctlFor(SmallKnob,     "grain",       "GRAIN",      115, 1130,  42),
    ctlFor(SmallKnob,     "halation",    "HALATION",   265, 1130,  42),
    ctlFor(Toggle,        "mist",        "MIST",       455, 1105,   0, false, 0.5),
    ctlFor(Toggle,        "bloom",       "BLOOM",      640, 1105,   0, false, 0.5),
    ctlFor(Toggle,        "print",       "PRINT",      455, 1190,   0, false, 0.6),
    ctlFor(Toggle,        "globalMix",   "BYPASS",     640, 1190,   0, false, 1.0),
    ctlFor(ViewSwitch,    "viewMode",    "A / B",      360, 1272,  25),
    {PowerButton,         {},            "POWER",      716,   60,  26, 0, 0, false, 0},
};
// clang-format on

namespace {

double clamp01(double t) {
    if (!(t > 0.0)) return 0.0; // NaN lands here too
    return t < 1.0 ? t : 1.0;
}

} // namespace

double norm(const Ctl& row, double value) {
    // On a log scale equal ratios take equal travel: over 1 to 16, a value of 4 gives log 4 / log
    // 16 = 0.5. This needs lo and hi above 0; a zero or negative value ends up at 0 through the
    // clamp.
    double t = row.logScale ? std::log(value / row.lo) / std::log(row.hi / row.lo)
                            : (value - row.lo) / (row.hi - row.lo);
    return clamp01(t);
}

double denorm(const Ctl& row, double t) {
    t = clamp01(t);
    // The inverse of norm within the range: over 1 to 16, t = 0.5 gives 1 * 16^0.5 = 4.
    return row.logScale ? row.lo * std::pow(row.hi / row.lo, t) : row.lo + (row.hi - row.lo) * t;
}

int positions(const Ctl& row) {
    const VodivoParamSpec* p = vodivoSpec(row.param);
    return row.kind == Selector && p ? int(p->options.size()) : 1;
}

// The label decides, since the GLOBAL knob and this lever share the parameter globalMix. Changing
// that caption in CTLS would change the lever's behaviour.
bool isBypass(const Ctl& row) { return std::strcmp(row.label, "BYPASS") == 0; }

// The comparisons are opposite for the bypass lever; a NaN value leaves either sort unlit.
bool leverLit(const Ctl& row, double v) { return isBypass(row) ? v <= 0.0 : v > 0.0; }

int hitTest(double px, double py, int& position) {
    position = -1;
    for (int i = 0; i < kCtlCount; ++i) {
        const Ctl& c = CTLS[i];
        double dx = px - c.x, dy = py - c.y;
        double d = std::sqrt(dx * dx + dy * dy);
        switch (c.kind) {
        case IntensityKnob:
            // The wide margin takes in the LED ring, which drawPanel places at r + 38.
            if (d < c.r + 50) return i;
            break;
        case SmallKnob:
        case MixKnob:
        case PowerButton:
            if (d < c.r + 10) return i;
            break;
        case Selector: {
            // The knob itself is tested before its ring and leaves position at -1, which lets
            // press start a drag instead of jumping to an option.
            if (d < 1.7 * c.r) return i;
            if (d < 150 && std::fabs(dy) < 110) {
                // The positions spread evenly over 270 degrees from 135 (lower left)
                // over the top to 45 (lower right); u runs 0..1 along them, the gap
                // below is u > 1.08.
                double phi = std::atan2(dy, dx) * 180.0 / M_PI;
                // Adding 585 subtracts 135 degrees and adds two full turns, keeping fmod's input
                // positive. Straight up is phi = -90: 495 mod 360 = 135, and 135 / 270 = 0.5.
                double u = std::fmod(phi + 585.0, 360.0) / 270.0;
                if (u > 1.08) break;
                // The slack from 1 to 1.08 counts as the last position. With six positions, u =
                // 0.3 gives 1.5, which rounds to 2.
                position = int(std::round(std::fmin(u, 1.0) * (positions(c) - 1)));
                return i;
            }
            break;
        }
        case Toggle:
            // Levers have radius 0 in the table, so their zone is a fixed box of 104 x 48 units.
            if (std::fabs(dx) < 52 && std::fabs(dy) < 24) return i;
            break;
        case ViewSwitch:
            if (std::fabs(dx) < c.r + 8 && std::fabs(dy) < c.r + 8) return i;
            break;
        default:
            break;
        }
    }
    return -1;
}

} // namespace q9
