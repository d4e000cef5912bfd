// SPDX-License-Identifier: Apache-2.0
#include "model/surface.h"

#include "q9log.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace q9 {

namespace {

// Turns pointer, wheel and key input into parameter edits, and on a timer tick notices changed
// values and asks the preview for renders. A gesture runs press, drag, release: press records the
// row and its starting travel and opens an edit group, drag writes values measured from that
// start, and release closes the group. Levers, ring clicks, double-clicks and wheel steps open and
// close their own group within a single call. Time comes through a UnitClock, by default-free
// injection in the constructor, with this class as the system's implementation.
class SystemClock final : public UnitClock {
public:
    double media() override { return q9MediaClock(); }
    double wall() override { return q9WallClock(); }
};

double clamp01(double t) {
    if (!(t > 0.0)) return 0.0;
    return t < 1.0 ? t : 1.0;
}

// A knob's full travel in layout units of upward drag; Shift makes it five times finer.
constexpr double kKnobTravel = 240.0;
constexpr double kKnobTravelFine = 1200.0;
// One selector position per 60 units.
constexpr double kSelectorTravel = 300.0;
// Measured on the wall clock from the latest setReadout; tick does the clearing.
constexpr double kReadoutSeconds = 4.0;

// Halves away from zero; NaN reads 0 and huge values saturate instead of overflowing.
int roundToInt(double v) {
    if (!(v == v)) return 0;
    double r = std::round(v);
    if (r > 2147483647.0) return 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int literal.
    if (r < -2147483648.0) return -2147483647 - 1;
    return int(r);
}

} // namespace

UnitClock& systemClock() {
    static SystemClock clock;
    return clock;
}

// A null link is replaced by one without an effect, so m_link can be used below without a check:
// reads give 0 and writes are dropped.
ControlSurface::ControlSurface(std::shared_ptr<EffectLink> link, UnitClock& clock)
    : m_link(link ? std::move(link) : std::make_shared<EffectLink>(nullptr)), m_clock(clock) {}

// Every begin has its end: an edit group left open on the host would swallow the
// user's later edits into the unit's undo step.
ControlSurface::~ControlSurface() { release(); }

void ControlSurface::write(VodivoParamId param, double value) {
    // The two clock reads enclose just the setD call, so the logged time is what the effect took.
    double t0 = m_clock.media();
    m_link->setD(param, value);
    double t1 = m_clock.media();
    const VodivoParamSpec* spec = vodivoSpec(param);
    const std::string_view name = spec ? spec->name : std::string_view("?");
    // A string_view need not end in a zero byte, hence the explicit length.
    q9log("set %.*s %.3f in %.1f ms", int(name.size()), name.data(), value, (t1 - t0) * 1000.0);
}

double ControlSurface::tOf(int row) {
    if (row < 0 || row >= kCtlCount || !vodivoSpec(CTLS[row].param)) return 0.0;
    const Ctl& c = CTLS[row];
    // The positions share the travel evenly (multiplied, so six give 0.2 steps exactly).
    if (c.kind == Selector) return m_link->getC(c.param) * (1.0 / (positions(c) - 1));
    // Knobs and levers go through norm, so a log-scaled aperture moves evenly in ratios.
    return norm(c, m_link->getD(c.param));
}

void ControlSurface::setReadout(int row) {
    if (row < 0 || row >= kCtlCount) return;
    const Ctl& c = CTLS[row];
    char text[64];
    if (c.kind == Selector) {
        std::snprintf(text, sizeof text, "%s", c.label);
    } else if (c.param == vodivoParam("tstop")) {
        std::snprintf(text, sizeof text, "T %.1f", m_link->getD(c.param));
    } else if (c.kind == Toggle || c.kind == ViewSwitch || !vodivoSpec(c.param)) {
        // Levers, the view switch and the power button have no read-out; the earlier text and its
        // timer stay as they are.
        return;
    } else if (c.kind == MixKnob) {
        // A mix of 0.375 is 37.5 and shows as 38%.
        std::snprintf(text, sizeof text, "GLOBAL %d%%", roundToInt(m_link->getD(c.param) * 100.0));
    } else {
        std::snprintf(text, sizeof text, "%s %.2f", c.label, m_link->getD(c.param));
    }
    m_readout = text;
    m_readoutTime = m_clock.wall();
}

void ControlSurface::leverRule(const Ctl& row) {
    double v = m_link->getD(row.param);
    if (isBypass(row)) {
        if (!leverLit(row, v)) {
            // Remembers the mix before zeroing it: pressing at 0.7 stores 0.7 and writes 0, and
            // the next press writes 0.7 back. A NaN is stored as 1.0.
            m_lastOn["global"] = v > 0.0 ? v : 1.0;
            write(row.param, 0.0);
        } else {
            // Nothing remembered (opened at mix 0, or the knob was turned to 0): the
            // row's own on-value, as the other levers do.
            auto it = m_lastOn.find("global");
            write(row.param, it != m_lastOn.end() ? it->second : row.onValue);
        }
        return;
    }
    if (leverLit(row, v)) {
        // Stored under the row's label, so MIST, BLOOM and PRINT remember their values separately.
        m_lastOn[row.label] = v;
        write(row.param, 0.0);
    } else {
        auto it = m_lastOn.find(row.label);
        write(row.param, it != m_lastOn.end() && it->second > 0.0 ? it->second : row.onValue);
    }
}

SurfaceAction ControlSurface::press(double px, double py, int clickCount) {
    // A press while a drag is open means its release never came (the window lost
    // the pointer): that gesture ends here.
    release();
    int position = -1;
    int i = hitTest(px, py, position);
    if (i < 0) return SurfaceAction::DragWindow;
    const Ctl& c = CTLS[i];
    // Returns before a gesture is recorded, so closing opens no edit group.
    if (c.kind == PowerButton) return SurfaceAction::Close;

    m_active = i;
    m_dragStartX = px;
    m_dragStartY = py;
    m_edited = false;
    // Drags are computed from this fixed start rather than from the last value, so rounding does
    // not build up and moving back to the start restores the travel.
    m_dragStartT = tOf(i);

    // These act at once. Clearing m_active afterwards makes the drag and release that follow the
    // press do nothing.
    if (c.kind == Toggle || c.kind == ViewSwitch || position >= 0) {
        m_link->beginEdit();
        if (position >= 0) {
            m_link->setC(c.param, position);
        } else if (c.kind == ViewSwitch) {
            // Result <-> Split; Show Zone goes to Split.
            m_link->setC(c.param,
                         m_link->getC(c.param) == vodivo_code::VIEW_SPLIT ? vodivo_code::VIEW_RESULT
                                                                          : vodivo_code::VIEW_SPLIT);
        } else {
            leverRule(c);
        }
        m_link->endEdit();
        if (position >= 0) setReadout(i);
        m_active = -1;
        return SurfaceAction::Redraw;
    }

    // Resets a knob to its default in an edit group of its own. Selectors are left out, so a quick
    // second press on one starts an ordinary drag.
    if (c.kind != Selector && clickCount == 2) {
        m_link->beginEdit();
        write(c.param, m_link->defD(c.param));
        m_link->endEdit();
        setReadout(i);
        m_active = -1;
        return SurfaceAction::Redraw;
    }

    // Stays open across the whole drag, which makes it one edit; m_edited tells release that there
    // is a group to end.
    m_link->beginEdit();
    m_edited = true;
    setReadout(i);
    return SurfaceAction::None;
}

SurfaceAction ControlSurface::drag(double px, double py, bool shift) {
    if (m_active < 0) return SurfaceAction::None;
    const Ctl& c = CTLS[m_active];
    double dx = px - m_dragStartX;
    double dy = py - m_dragStartY; // y grows downward: moving up is negative
    if (c.kind == Selector) {
        // Moving right and moving up both advance. With six options, 60 units up from option 1 is
        // 0.2 + 0.2 = 0.4, and 0.4 * 5 selects option 2.
        double t = clamp01(m_dragStartT + (dx - dy) / kSelectorTravel);
        int position = int(std::round(t * (positions(c) - 1)));
        // Small movements within one position send no write.
        if (m_link->getC(c.param) != position) m_link->setC(c.param, position);
    } else {
        double k = shift ? kKnobTravelFine : kKnobTravel;
        // Sideways movement counts half. From 0.5, 60 units straight up gives 0.75, or 0.55 with
        // Shift.
        double t = clamp01(m_dragStartT + (0.5 * dx - dy) / k);
        write(c.param, denorm(c, t));
    }
    setReadout(m_active);
    return SurfaceAction::Redraw;
}

void ControlSurface::release() {
    // Ends the group only if press left one open. Both fields are then reset, so calling this
    // again from press or the destructor has no effect.
    if (m_active >= 0 && m_edited) m_link->endEdit();
    m_active = -1;
    m_edited = false;
}

SurfaceAction ControlSurface::wheel(double px, double py, double deltaY, bool precise) {
    int position = -1;
    int i = hitTest(px, py, position);
    if (i < 0) return SurfaceAction::None;
    const Ctl& c = CTLS[i];
    if (c.kind != SmallKnob && c.kind != IntensityKnob && c.kind != MixKnob) return SurfaceAction::None;
    // Precise deltas count a tenth as much: a delta of 4 moves the travel by 0.01 instead of 0.1.
    double step = deltaY * (precise ? 0.0025 : 0.025);
    m_link->beginEdit();
    // Works in travel, not value, so a step feels alike on linear and log knobs; denorm stops it
    // at the ends.
    write(c.param, denorm(c, tOf(i) + step));
    m_link->endEdit();
    setReadout(i);
    return SurfaceAction::Redraw;
}

SurfaceAction ControlSurface::keyDown(UnitKey key) {
    return key == UnitKey::Escape ? SurfaceAction::Close : SurfaceAction::None;
}

std::string ControlSurface::signature() {
    std::string s;
    char buf[32];
    for (int row = 0; row <= 16; ++row) {
        // Four decimals hide changes too small to matter, so they cause no redraw or render.
        std::snprintf(buf, sizeof buf, "%.4f,", tOf(row));
        s += buf;
    }
    s += std::to_string(m_link->getC(vodivoParam("viewMode")));
    return s;
}

bool ControlSurface::tick(bool held) {
    double t0 = m_clock.media();
    bool redraw = false;

    std::string now = signature();

    bool expired = false;
    // A time of 0 means that no read-out is waiting to expire.
    if (m_readoutTime > 0 && m_clock.wall() - m_readoutTime > kReadoutSeconds) {
        m_readout.clear();
        m_readoutTime = 0;
        expired = true;
    }

    if (now != m_sig) {
        m_sig = now;
        redraw = true;
        if (m_preview) {
            m_preview->renderDraft(held);
            // Empty while held, which no signature equals, so the branch below still asks for the
            // final render after the hold ends.
            m_finalAsked = held ? std::string() : m_sig;
        }
    } else if (!held && m_preview && m_preview->isDraft() && m_finalAsked != m_sig) {
        m_preview->renderDraft(false);
        // Remembering the signature keeps later ticks from asking again while the preview is still
        // a draft.
        m_finalAsked = m_sig;
    }

    // The signature does not include the read-out, so its expiry has to request the redraw itself.
    if (expired) redraw = true;

    double ms = (m_clock.media() - t0) * 1000.0;
    if (ms > 30.0) q9log("slow tick %.0f ms", ms);
    return redraw;
}

} // namespace q9
