// SPDX-License-Identifier: Apache-2.0
#include "panel.h"

#include "draw/cairo_canvas.h"
#include "draw/panel.h"
#include "model/surface.h"
#include "monitor.h"
#include "platform/uithread.h"
#include "q9log.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>

namespace q9 {

// Opens a unit window for an effect on the UI thread, runs it until it closes and takes it down
// again. q9PanelRun hops to that thread and blocks while runOnMain builds the link, the preview,
// the control surface and the controller, which routes window events to them. The link is shared
// through gRefs, so q9PanelClose can detach the effect while the window is still up. For that
// reason the registry is touched only under gLock, and teardown copes with an entry already
// removed or replaced.
std::map<Q9Effect*, std::shared_ptr<EffectLink>> gRefs;
std::mutex gLock;
Rect gLastFrame;

namespace {

// What shows where the window has no views: X11 windows without a compositor
// cannot be see-through, so the bare background is a dark neutral.
constexpr Color kRootBackground{0.085, 0.08, 0.075, 1.0};

constexpr double kTickSeconds = 1.0 / 30.0;

/// The window's delegate and event router: the monitor and the background move
/// the window, the control surface gets its input in layout units.
class KDLensController final : public WindowClient {
public:
    // Keeps references to the window, surface and preview, so it must be detached with
    // setClient(nullptr) before any of them goes.
    KDLensController(Window& window, ControlSurface& surface, KDLensPreview& preview, const UnitGeometry& g,
                     const PanelArt& art)
        : m_window(window), m_surface(surface), m_preview(preview), m_g(g), m_art(art) {}

    void draw(Canvas& c, double, double) override {
        c.clear(kRootBackground);
        c.save();
        c.translate(m_g.preview.x, m_g.preview.y);
        c.clipRect(0, 0, m_g.preview.w, m_g.preview.h);
        m_preview.draw(c, m_g.preview.w, m_g.preview.h);
        c.restore();
        c.save();
        c.translate(m_g.surface.x, m_g.surface.y);
        c.clipRect(0, 0, m_g.surface.w, m_g.surface.h);
        drawPanel(c, m_surface, m_g.s, m_art);
        c.restore();
    }

    void mouseDown(const MouseEvent& e) override {
        // m_pressed stays false for a press out here, so the drags and the release that follow
        // never reach the surface.
        if (!onSurface(e)) {
            if (e.button == MouseButton::Primary) m_window.performWindowDrag(e);
            return;
        }
        if (e.button == MouseButton::Secondary) {
            m_window.popUpMenu(e, kMenuTitle, {kMenuClose}, [this](int) { m_window.close(); });
            return;
        }
        if (e.button != MouseButton::Primary) return;
        // Set before act, because act clears it again when the press turns into a window drag.
        m_pressed = true;
        act(m_surface.press(layoutX(e.x), layoutY(e.y), e.clickCount), e);
    }

    void mouseDragged(const MouseEvent& e) override {
        // Only m_pressed is tested, not the position, so a gesture goes on when the mouse leaves
        // the surface.
        if (m_pressed) act(m_surface.drag(layoutX(e.x), layoutY(e.y), e.shift), e);
    }

    void mouseUp(const MouseEvent&) override {
        if (!m_pressed) return;
        m_pressed = false;
        m_surface.release();
    }

    void scrollWheel(const WheelEvent& e) override {
        MouseEvent at;
        at.x = e.x, at.y = e.y;
        if (onSurface(at)) act(m_surface.wheel(layoutX(e.x), layoutY(e.y), e.deltaY, e.precise), at);
    }

    void keyDown(KeyCode key) override {
        // The blank event only fills the parameter; act reads it for DragWindow alone.
        act(m_surface.keyDown(key == KeyCode::Escape ? UnitKey::Escape : UnitKey::Other), MouseEvent{});
    }

    void timerFired() override {
        if (m_surface.tick(m_window.primaryButtonDown())) m_window.setNeedsDisplay();
    }

    void windowWillClose() override { m_window.stopTimer(); }

private:
    bool onSurface(const MouseEvent& e) const {
        // The right and bottom edges count as outside, so a point exactly on them belongs to the
        // background.
        return e.x >= m_g.surface.x && e.x < m_g.surface.x + m_g.surface.w && e.y >= m_g.surface.y &&
               e.y < m_g.surface.y + m_g.surface.h;
    }
    // Undoes the surface's offset and scale: with s at 0.62, a point 31 to the right of the
    // surface's left edge is layout x 50.
    double layoutX(double x) const { return (x - m_g.surface.x) / m_g.s; }
    double layoutY(double y) const { return (y - m_g.surface.y) / m_g.s; }

    void act(SurfaceAction a, const MouseEvent& e) {
        switch (a) {
        case SurfaceAction::Redraw: m_window.setNeedsDisplay(); break;
        case SurfaceAction::Close: m_window.close(); break;
        case SurfaceAction::DragWindow:
            // The window takes over the mouse from here, so the surface must not be sent drags or
            // a release for this press.
            m_pressed = false;
            m_window.performWindowDrag(e);
            break;
        case SurfaceAction::None: break;
        }
    }

    Window& m_window;
    ControlSurface& m_surface;
    KDLensPreview& m_preview;
    UnitGeometry m_g;
    PanelArt m_art;
    bool m_pressed = false;
};

void unregister(Q9Effect* effect, const std::shared_ptr<EffectLink>& ref) {
    {
        // Only our own entry: a second opening for the instance may have replaced it.
        std::lock_guard<std::mutex> lock(gLock);
        auto it = gRefs.find(effect);
        if (it != gRefs.end() && it->second == ref) gRefs.erase(it);
    }
    // Runs even when the entry was already gone, and outside gLock. After q9PanelClose this is the
    // second call on the same link, so clearEffect has to tolerate that.
    ref->clearEffect();
}

} // namespace

UnitGeometry unitGeometry(const std::optional<Rect>& screen, int frameW, int frameH) {
    Rect vis = screen && !screen->empty() ? *screen : Rect{0, 0, 1440, 900};
    UnitGeometry g{};
    // The body takes at most nine tenths of the screen height. At 900 high, 0.9 * 900 / 1340 gives
    // about 0.604 and a body of 484 x 810; from about 924 high the 0.62 cap holds.
    g.s = std::min(0.62, 0.9 * vis.h / 1340.0);
    g.bw = std::round(800.0 * g.s);
    g.bh = std::round(1340.0 * g.s);
    double a = frameW > 0 && frameH > 0 ? double(frameW) / double(frameH) : 16.0 / 9.0;
    // The 420 minimum yields to the room left beside the body, because min is applied last. For
    // 1440 x 900 and 16:9 the width comes to about 835, below the 896 available, and the height
    // below to about 562.
    g.pw = std::min(std::max((g.bh * 0.62 - 57.04) * a + 44.0, 420.0), vis.w - g.bw - 60.0);
    // A screen narrower than the body itself leaves no room for a monitor at all.
    g.pw = std::max(g.pw, 0.0);
    g.ph = std::min(g.pw / a + 92.0, g.bh);
    g.width = g.pw + 14.0 + g.bw;
    g.height = g.bh;
    g.preview = Rect{0, (g.bh - g.ph) / 2, g.pw, g.ph};
    g.surface = Rect{g.pw + 14.0, 0, g.bw, g.bh};
    return g;
}

std::string resourceDirFromPath(const std::string& binaryPath) {
    // The last match counts, so a folder of the same name higher up the path does no harm.
    // "/a/Linux-x86-64/b" gives "/a/Resources/panel/", whose closing slash lets loadImage append a
    // bare file name.
    const std::string arch = "/Linux-x86-64/";
    size_t at = binaryPath.rfind(arch);
    if (at == std::string::npos) return "";
    return binaryPath.substr(0, at) + "/Resources/panel/";
}

std::string resourceDir() {
    Dl_info info{};
    // Looking up this function's own address yields the path of the binary it was loaded from, not
    // that of the host program.
    if (!dladdr(reinterpret_cast<void*>(&resourceDir), &info) || !info.dli_fname || !*info.dli_fname) return "";
    return resourceDirFromPath(info.dli_fname);
}

std::shared_ptr<Image> loadImage(const char* name) {
    std::string dir = resourceDir();
    if (dir.empty() || !name) return nullptr;
    return loadPngImage(dir + name);
}

void runOnMain(Q9Effect* effect, const float* frame, int w, int h) {
    Platform& pf = platform();
    if (!pf.openDisplay()) return; // no screen: the unit does not open

    auto ref = std::make_shared<EffectLink>(effect);
    {
        std::lock_guard<std::mutex> lock(gLock);
        // Replaces the entry of an earlier opening for the same effect, which is why unregister
        // compares links before erasing.
        gRefs[effect] = ref;
    }
    // Both are declared outside the try block so that the handler and the final steps can still
    // reach them.
    std::shared_ptr<KDLensPreview> preview;
    std::unique_ptr<Window> window;
    try {
        bool hasFrame = frame && w > 0 && h > 0;
        UnitGeometry g = unitGeometry(pf.mainScreenVisibleFrame(), hasFrame ? w : 0, hasFrame ? h : 0);
        window = pf.createWindow(g.width, g.height, "Dovedadi");
        if (window) {
            // Pictures finished on the queue's thread are posted to the UI thread, where the loop
            // inside runModal picks them up.
            preview = std::make_shared<KDLensPreview>(
                ref, [](std::function<void()> fn) { UiThread::get().post(std::move(fn)); }, systemClock());
            preview->setSources(hasFrame ? frame : nullptr, w, h);

            ControlSurface surface(ref, systemClock());
            surface.setPreview(preview.get());
            std::shared_ptr<Image> body = loadImage("body_white.png");
            std::shared_ptr<Image> chicken = loadImage("chicken.png");
            std::shared_ptr<Image> toggle = loadImage("toggle.png");
            // PanelArt holds bare pointers; the three shared pointers above keep the images alive
            // for the whole modal run.
            PanelArt art{body.get(), chicken.get(), toggle.get()};

            KDLensController controller(*window, surface, *preview, g, art);
            window->setClient(&controller);
            // Captures the local window by reference, so the callback is cleared on both ways out
            // before the window is destroyed.
            preview->setOnPicture([&window] { window->setNeedsDisplay(); });

            if (gLastFrame.empty()) window->centre();
            else window->setOrigin(gLastFrame.x, gLastFrame.y);

            preview->renderDraft(false);
            window->startTimer(kTickSeconds);
            window->makeKeyAndOrderFront();
            window->runModal();

            // Read while the window still exists, for placing the next opening.
            gLastFrame = window->frame();
            window->stopTimer();
            window->setClient(nullptr);
            preview->setOnPicture(nullptr);
            window->orderOut();
            // Waits for the last render while the link is still attached. The surface is destroyed
            // at the end of this block, before unregister, so a gesture left open can still be
            // ended through the link.
            preview->stopAndWait();
        }
    } catch (...) {
        // Out of memory or a failing platform: close down as after a normal close.
        if (window) {
            window->stopTimer();
            window->setClient(nullptr);
            window->orderOut();
        }
        if (preview) {
            preview->setOnPicture(nullptr);
            preview->stopAndWait();
        }
    }
    unregister(effect, ref);
    preview.reset();
    // The window goes before the display connection it was made on.
    window.reset();
    pf.closeDisplay();
}

} // namespace q9

using namespace q9;

void q9PanelRun(Q9Effect* effect, const float* frame, int w, int h) {
    if (!effect) return;
    try {
        // Capturing by reference works because runAndWait holds the caller, and with it the frame
        // buffer, until the unit has closed.
        UiThread::get().runAndWait([&] { runOnMain(effect, frame, w, h); });
    } catch (...) {
        // No UI thread could be started: the unit does not open.
    }
}

void q9PanelClose(Q9Effect* effect) {
    std::shared_ptr<EffectLink> ref;
    {
        std::lock_guard<std::mutex> lock(gLock);
        auto it = gRefs.find(effect);
        if (it == gRefs.end()) return;
        // This copy keeps the link alive after the erase, for the wait below.
        ref = it->second;
        ref->clearEffect();
        gRefs.erase(it);
    }
    // The instance is about to go: a monitor render still inside it finishes (it
    // was told to stop at its next row) before we return.
    ref->waitIdle();
}

void q9PanelRefresh(Q9Effect*) {}

void q9PanelLogTo(const char* path) { q9logSetPath(path); }

std::string q9PanelUnavailable() {
    return {}; // linked in: here whenever the caller is
}
