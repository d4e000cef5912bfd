// SPDX-License-Identifier: Apache-2.0
// The control surface without pixels: gestures, read-outs and the tick. It takes
// layout points, the Shift state, click counts and wheel deltas from a thin window
// adapter and reaches the effect only through its EffectLink, by parameter id.
#pragma once

#include "model/controls.h"
#include "model/effect_link.h"

#include <map>
#include <memory>
#include <string>

namespace q9 {

/// Two clocks: the media clock (monotonic seconds) times writes and the tick; the
/// wall clock (seconds since a fixed date) ages the read-out.
class UnitClock {
public:
    virtual ~UnitClock() = default;
    virtual double media() = 0;
    virtual double wall() = 0;
};

/// The system clocks of q9log.h.
UnitClock& systemClock();

/// What the surface needs from the monitor.
class PreviewPort {
public:
    virtual ~PreviewPort() = default;
    virtual void renderDraft(bool draft) = 0;
    virtual bool isDraft() const = 0;
};

enum class SurfaceAction {
    None,
    Redraw,
    Close,      // the power button or Escape
    DragWindow, // the press hit no control: the window follows the mouse
};

enum class UnitKey { Escape, Other };

/// The context menu: title and its one item, which closes the unit.
constexpr const char* kMenuTitle = "Dovedadi";
constexpr const char* kMenuClose = "Close and Apply";

class ControlSurface {
public:
    /// A null link stands for an effect already gone.
    ControlSurface(std::shared_ptr<EffectLink> link, UnitClock& clock);
    /// Ends a gesture still open: the window may close mid-drag (Escape, the menu).
    ~ControlSurface();
    ControlSurface(const ControlSurface&) = delete;
    ControlSurface& operator=(const ControlSurface&) = delete;

    /// The monitor; null (gone) makes requests do nothing.
    void setPreview(PreviewPort* preview) { m_preview = preview; }

    /// The effect, for reading what to draw.
    EffectLink& link() const { return *m_link; }

    /// Normalised position of a row (selectors: index over the last position, unclamped).
    double tOf(int row);
    void setReadout(int row);

    // Input, in layout units.
    SurfaceAction press(double px, double py, int clickCount);
    SurfaceAction drag(double px, double py, bool shift);
    void release();
    SurfaceAction wheel(double px, double py, double deltaY, bool precise);
    SurfaceAction keyDown(UnitKey key);

    /// The 30 Hz tick; held is the primary mouse button. True when a redraw is due.
    bool tick(bool held);
    /// Positions of rows 0..16 at four decimals, then the view mode.
    std::string signature();

    int active() const { return m_active; }
    bool edited() const { return m_edited; }
    const std::string& readout() const { return m_readout; }
    double readoutTime() const { return m_readoutTime; }
    const std::string& sig() const { return m_sig; }
    const std::map<std::string, double>& lastOn() const { return m_lastOn; }

private:
    void leverRule(const Ctl& row);
    /// Sets a double and logs the write with its time.
    void write(VodivoParamId param, double value);

    std::shared_ptr<EffectLink> m_link;
    UnitClock& m_clock;
    PreviewPort* m_preview = nullptr;

    std::map<std::string, double> m_lastOn;
    int m_active = -1;
    double m_dragStartX = 0, m_dragStartY = 0;
    double m_dragStartT = 0;
    bool m_edited = false;
    std::string m_readout;
    double m_readoutTime = 0;
    std::string m_sig;
    // The signature for which a final picture has been asked since the last change.
    // A slow final render is left to finish instead of being asked again (and so
    // cancelled) on every tick while the draft stays on show.
    std::string m_finalAsked;
};

} // namespace q9
