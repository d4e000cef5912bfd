// SPDX-License-Identifier: Apache-2.0
// The window-system services on SDL2 (X11 or Wayland). SDL is initialised while a
// unit is open and only on the UI thread. Posted work wakes the UI thread's wait for
// window events, so it runs promptly inside a modal window: on X11 through a pipe
// the wait polls beside the X connection, elsewhere through SDL's event queue.
#include "platform/platform.h"
#include "platform/sdl_cairo.h"
#include "platform/sdl_x11.h"
#include "platform/uithread.h"
#include "platform/x11_loss.h"
#include "platform/x11_probe.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace q9 {

namespace {

// Ample for any server that runs, even a remote one on a loaded machine.
constexpr int kXServerAnswerMs = 5000;

class SdlWindow;

class SdlPlatform final : public Platform, public EventSource {
public:
    ~SdlPlatform() override {
        for (int fd : m_wake)
            if (fd >= 0) ::close(fd);
    }
    bool openDisplay() override;
    void closeDisplay() override;
    std::optional<Rect> mainScreenVisibleFrame() override;
    std::unique_ptr<Window> createWindow(double w, double h, const char* title) override;

    void pump(double timeout) override;
    void wake() override;

    /// The X server went away: every request on the connection is a no-op from then
    /// on, and anything that waits for the server's answer must not be asked.
    bool lost() const { return m_lost.load(); }

    void add(Uint32 id, SdlWindow* w) { m_windows[id] = w; m_order.push_back(w); }
    void remove(Uint32 id, SdlWindow* w) {
        m_windows.erase(id);
        m_order.erase(std::remove(m_order.begin(), m_order.end(), w), m_order.end());
    }

private:
    void dispatch(const SDL_Event& e);
    SdlWindow* find(Uint32 id);
    void watch(SDL_Window* window);
    bool makeWakePipe();
    void waitOnX11(int ms);

    int m_opens = 0;
    bool m_watched = false;
    std::atomic<bool> m_lost{false};
    // After a lost server SDL cannot be shut down (closing its second connection to
    // the dead server would end the process): it is left as it is, and the unit
    // does not open again in this process.
    bool m_dead = false;
    std::map<Uint32, SdlWindow*> m_windows;
    std::vector<SdlWindow*> m_order; // newest last: takes keys that name no window
    // SDL's own wait is woken from another thread by an X event sent to one of our
    // windows over a second connection. When the window has just been destroyed the
    // server answers BadWindow, and Xlib's default answer to that ends the process
    // (the host's). So on X11 we wait ourselves, on the connection and a pipe, and
    // only the UI thread speaks X.
    bool m_x11 = false; // set before the source is installed, read by wake()
    int m_xfd = -1;     // the connection SDL reads events from, once a window exists
    int m_wake[2] = {-1, -1};
};

SdlPlatform& sdlPlatform() {
    // Never destroyed: the UI thread may still be pumping it while the process ends.
    // Idle it holds nothing (empty containers, no descriptor).
    alignas(SdlPlatform) static unsigned char storage[sizeof(SdlPlatform)];
    static SdlPlatform* p = new (storage) SdlPlatform;
    return *p;
}

struct Menu {
    bool open = false;
    double x = 0, y = 0, w = 0, rowH = 22;
    std::string title;
    std::vector<std::string> items;
    std::function<void(int)> chosen;
    int hover = -1;
};

constexpr Font kMenuFont{13, false};

class SdlWindow final : public Window {
public:
    SdlWindow(SDL_Window* w) : m_window(w), m_id(SDL_GetWindowID(w)) { sdlPlatform().add(m_id, this); }
    ~SdlWindow() override {
        stopTimer();
        sdlPlatform().remove(m_id, this);
        // Destroying hides first, and hiding waits for the server's answer: with the
        // server gone the window stays with the rest of SDL's state.
        if (!gone()) SDL_DestroyWindow(m_window);
    }

    void setClient(WindowClient* client) override { m_client = client; }
    void centre() override {
        if (!gone()) SDL_SetWindowPosition(m_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    void setOrigin(double x, double y) override {
        if (!gone()) SDL_SetWindowPosition(m_window, int(std::lround(x)), int(std::lround(y)));
    }
    Rect frame() const override {
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(m_window, &x, &y);
        SDL_GetWindowSize(m_window, &w, &h);
        return Rect{double(x), double(y), double(w), double(h)};
    }
    void makeKeyAndOrderFront() override {
        if (gone()) return;
        SDL_ShowWindow(m_window);
        SDL_RaiseWindow(m_window);
        SDL_SetWindowInputFocus(m_window);
        m_dirty = true;
    }
    // Hiding waits for the server to confirm: not with the server gone.
    void orderOut() override {
        if (!gone()) SDL_HideWindow(m_window);
    }
    void close() override {
        if (m_closed) return;
        m_closed = true;
        m_menu = Menu{};
        if (m_client) m_client->windowWillClose();
        orderOut();
    }
    void runModal() override {
        UiThread::get().runUntil([this] { return m_closed; });
    }
    void setNeedsDisplay() override { m_dirty = true; }
    void startTimer(double seconds) override {
        stopTimer();
        m_timer = UiThread::get().addTimer(seconds, [this] {
            if (m_client) m_client->timerFired();
        });
    }
    void stopTimer() override {
        if (m_timer) UiThread::get().removeTimer(m_timer);
        m_timer = 0;
    }
    void performWindowDrag(const MouseEvent& press) override {
        m_moving = true;
        m_grabX = int(std::lround(press.x));
        m_grabY = int(std::lround(press.y));
    }
    void popUpMenu(const MouseEvent& at, const std::string& title, const std::vector<std::string>& items,
                   std::function<void(int)> chosen) override;
    bool primaryButtonDown() const override {
        return !gone() && (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
    }

    // From the platform's event pump.
    void onButton(const SDL_MouseButtonEvent& b, bool down);
    void onMotion(const SDL_MouseMotionEvent& m);
    void onWheel(const SDL_MouseWheelEvent& w);
    void onKey(const SDL_KeyboardEvent& k);
    void onWindowEvent(const SDL_WindowEvent& w);
    void redrawIfNeeded();

private:
    static bool gone() { return sdlPlatform().lost(); }
    int menuRowAt(double x, double y) const;
    void drawMenu(Canvas& c);

    SDL_Window* m_window;
    Uint32 m_id;
    WindowClient* m_client = nullptr;
    bool m_closed = false;
    bool m_dirty = true;
    int m_timer = 0;
    bool m_moving = false;
    int m_grabX = 0, m_grabY = 0; // the press point, window coordinates
    bool m_primaryHeld = false;
    Menu m_menu;
    SdlCairoFrame m_frame;
};

bool shiftHeld() { return (SDL_GetModState() & KMOD_SHIFT) != 0; }

void SdlWindow::popUpMenu(const MouseEvent& at, const std::string& title, const std::vector<std::string>& items,
                          std::function<void(int)> chosen) {
    m_menu = Menu{};
    m_menu.open = true;
    m_menu.title = title;
    m_menu.items = items;
    m_menu.chosen = std::move(chosen);
    // Width from the longest line, 7.8 points per character of the 13-point face.
    size_t longest = title.size();
    for (const std::string& s : items) longest = std::max(longest, s.size());
    m_menu.w = double(longest) * 7.9 + 28;
    double h = m_menu.rowH * double(items.size() + 1) + 8;
    Rect f = frame();
    m_menu.x = std::max(0.0, std::min(at.x, f.w - m_menu.w));
    m_menu.y = std::max(0.0, std::min(at.y, f.h - h));
    m_dirty = true;
}

// Row 0 is the title; items are rows 1..n; -1 outside.
int SdlWindow::menuRowAt(double x, double y) const {
    if (x < m_menu.x || x >= m_menu.x + m_menu.w) return -1;
    double rel = y - (m_menu.y + 4);
    if (rel < 0) return -1;
    int row = int(rel / m_menu.rowH);
    return row <= int(m_menu.items.size()) ? row : -1;
}

void SdlWindow::drawMenu(Canvas& c) {
    double h = m_menu.rowH * double(m_menu.items.size() + 1) + 8;
    c.save();
    c.setShadow(0, 3, 6, Color{0, 0, 0, 0.5});
    c.setFillColor(Color{0.93, 0.93, 0.92, 0.98});
    c.fillRoundedRect(m_menu.x, m_menu.y, m_menu.w, h, 6);
    c.restore();
    double y = m_menu.y + 4;
    c.drawText(m_menu.title, m_menu.x + 14, y + 3, Font{13, true}, Color{0.45, 0.45, 0.45, 1}, 0);
    for (size_t i = 0; i < m_menu.items.size(); ++i) {
        y += m_menu.rowH;
        bool hot = m_menu.hover == int(i) + 1;
        if (hot) {
            c.setFillColor(Color{0.2, 0.42, 0.85, 1});
            c.fillRoundedRect(m_menu.x + 4, y, m_menu.w - 8, m_menu.rowH, 4);
        }
        c.drawText(m_menu.items[i], m_menu.x + 14, y + 3, kMenuFont,
                   hot ? Color{1, 1, 1, 1} : Color{0.1, 0.1, 0.1, 1}, 0);
    }
}

void SdlWindow::onButton(const SDL_MouseButtonEvent& b, bool down) {
    MouseEvent e;
    e.x = b.x, e.y = b.y;
    e.button = b.button == SDL_BUTTON_LEFT ? MouseButton::Primary
               : b.button == SDL_BUTTON_RIGHT ? MouseButton::Secondary
                                              : MouseButton::Other;
    e.clickCount = b.clicks;
    e.shift = shiftHeld();

    if (m_menu.open) {
        // Picked on release over an item, so both press-drag-release and two
        // clicks work; a press outside dismisses it.
        int row = menuRowAt(e.x, e.y);
        if (down && row < 0) {
            m_menu = Menu{};
            m_dirty = true;
        } else if (!down && row >= 1) {
            auto chosen = std::move(m_menu.chosen);
            m_menu = Menu{};
            m_dirty = true;
            if (chosen) chosen(row - 1);
        }
        if (e.button == MouseButton::Primary) m_primaryHeld = down;
        return;
    }

    if (e.button == MouseButton::Primary) {
        if (down) {
            m_primaryHeld = true;
            if (m_client) m_client->mouseDown(e);
        } else {
            m_primaryHeld = false;
            bool moved = m_moving;
            m_moving = false;
            if (!moved && m_client) m_client->mouseUp(e);
        }
    } else if (down && m_client) {
        m_client->mouseDown(e);
    }
}

void SdlWindow::onMotion(const SDL_MouseMotionEvent& m) {
    if (m_menu.open) {
        int row = menuRowAt(m.x, m.y);
        int hover = row >= 1 ? row : -1;
        if (hover != m_menu.hover) m_menu.hover = hover, m_dirty = true;
        return;
    }
    if (m_moving) {
        // Keep the grabbed point under the pointer. SDL's global pointer position
        // can be stale on X11, so the window-relative one is used: an event from
        // before the last move overshoots once and the next one corrects it.
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(m_window, &wx, &wy);
        int nx = wx + m.x - m_grabX, ny = wy + m.y - m_grabY;
        if (nx != wx || ny != wy) SDL_SetWindowPosition(m_window, nx, ny);
        return;
    }
    if (m_primaryHeld && m_client) {
        MouseEvent e;
        e.x = m.x, e.y = m.y;
        e.shift = shiftHeld();
        m_client->mouseDragged(e);
    }
}

void SdlWindow::onWheel(const SDL_MouseWheelEvent& w) {
    if (m_menu.open || !m_client) return;
    WheelEvent e;
    e.x = w.mouseX, e.y = w.mouseY;
    // Lines, with the fraction a smooth-scrolling device reports.
    double dy = w.preciseY;
    if (w.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
    e.deltaY = dy;
    e.precise = false;
    m_client->scrollWheel(e);
}

void SdlWindow::onKey(const SDL_KeyboardEvent& k) {
    KeyCode key = k.keysym.sym == SDLK_ESCAPE ? KeyCode::Escape : KeyCode::Other;
    if (m_menu.open) {
        if (key == KeyCode::Escape) m_menu = Menu{}, m_dirty = true;
        return;
    }
    if (m_client) m_client->keyDown(key);
}

void SdlWindow::onWindowEvent(const SDL_WindowEvent& w) {
    switch (w.event) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        m_dirty = true;
        break;
    case SDL_WINDOWEVENT_CLOSE: // the window manager's close: same as our own
        close();
        break;
    default:
        break;
    }
}

void SdlWindow::redrawIfNeeded() {
    if (!m_dirty || m_closed || gone()) return;
    if (SDL_GetWindowFlags(m_window) & SDL_WINDOW_HIDDEN) return;
    m_dirty = false;
    m_frame.present(m_window, [this](Canvas& c, double w, double h) {
        if (m_client) m_client->draw(c, w, h);
        if (m_menu.open) drawMenu(c);
    });
}

bool SdlPlatform::openDisplay() {
    if (m_opens > 0) {
        ++m_opens;
        return true;
    }
    if (m_dead) return false;
    // Without an address there is nothing to connect to; say so before SDL tries.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x11 && *x11) && !(wayland && *wayland)) return false;
    // SDL lives inside the host's process: leave its signals, screensaver and
    // compositor alone.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_APP_NAME, "Dovedadi");
    // The window's own frame buffer (XShm on X11), no GPU renderer behind it: no
    // GL context in the host's process, and no window re-created under our feet.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only a screen someone sees will do: SDL would otherwise fall back to its
    // off-screen driver and the unit would wait for a user who cannot reach it.
    // A stopped server takes the connection and never answers; Xlib would wait for
    // it for ever inside the host's button press. The probe stays connected until
    // SDL is.
    XServerProbe probe;
    if (!(wayland && *wayland)) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (!probe.answers(x11, kXServerAnswerMs)) return false;
    }
    SDL_SetMainReady();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    m_x11 = std::strcmp(driver, "x11") == 0;
    if (m_x11 && !makeWakePipe()) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_StopTextInput();
    m_lost = false;
    m_watched = false;
    ++m_opens;
    UiThread::get().setEventSource(this);
    return true;
}

void SdlPlatform::closeDisplay() {
    if (m_opens <= 0 || --m_opens > 0) return;
    UiThread::get().setEventSource(nullptr);
    m_xfd = -1;
    if (m_lost) m_dead = true;
    else SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (m_watched) unwatchXConnection();
    m_watched = false;
}

bool SdlPlatform::makeWakePipe() {
    if (m_wake[0] >= 0) return true; // kept for the life of the module
    return ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) == 0;
}

void SdlPlatform::waitOnX11(int ms) {
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_xfd, POLLIN, 0}};
    // An interrupted wait just returns: the loop comes back at once.
    if (::poll(fds, m_xfd >= 0 ? 2 : 1, ms) > 0 && (fds[0].revents & POLLIN)) {
        // Wake-ups that came after this point stay in the pipe for the next wait.
        char drain[64];
        while (::read(m_wake[0], drain, sizeof drain) > 0) {
        }
    }
}

std::optional<Rect> SdlPlatform::mainScreenVisibleFrame() {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return std::nullopt;
    return Rect{double(r.x), double(r.y), double(r.w), double(r.h)};
}

std::unique_ptr<Window> SdlPlatform::createWindow(double w, double h, const char* title) {
    if (m_opens <= 0) return nullptr;
    int iw = int(std::ceil(w)), ih = int(std::ceil(h));
    if (iw <= 0 || ih <= 0 || iw > 16384 || ih > 16384) return nullptr;
    SDL_Window* win = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, iw, ih,
                                       SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (!win) return nullptr;
    if (m_x11 && m_xfd < 0) m_xfd = sdlX11ConnectionFd(win); // every window shares it
    watch(win);
    return std::make_unique<SdlWindow>(win);
}

void SdlPlatform::watch(SDL_Window* window) {
    // The connection is SDL's; its Display shows through the first window.
    if (m_watched || !m_x11) return;
    m_watched = watchXConnection(sdlX11Display(window), &m_lost);
}

SdlWindow* SdlPlatform::find(Uint32 id) {
    auto it = m_windows.find(id);
    return it == m_windows.end() ? nullptr : it->second;
}

void SdlPlatform::dispatch(const SDL_Event& e) {
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (SdlWindow* w = find(e.button.windowID)) w->onButton(e.button, e.type == SDL_MOUSEBUTTONDOWN);
        break;
    case SDL_MOUSEMOTION:
        if (SdlWindow* w = find(e.motion.windowID)) w->onMotion(e.motion);
        break;
    case SDL_MOUSEWHEEL:
        if (SdlWindow* w = find(e.wheel.windowID)) w->onWheel(e.wheel);
        break;
    case SDL_KEYDOWN: {
        // Without a window manager keyboard focus may name no window; the newest
        // unit is the one in front.
        SdlWindow* w = find(e.key.windowID);
        if (!w && !m_order.empty()) w = m_order.back();
        if (w) w->onKey(e.key);
        break;
    }
    case SDL_WINDOWEVENT:
        if (SdlWindow* w = find(e.window.windowID)) w->onWindowEvent(e.window);
        break;
    default:
        break; // our own wake-ups and everything else
    }
}

void SdlPlatform::pump(double timeout) {
    SDL_Event e;
    int ms = timeout > 0 ? int(std::ceil(timeout * 1000.0)) : 0;
    bool got;
    if (m_x11) {
        // What the server has sent is read first (drawing reads replies, and events
        // with them): the wait then only waits for what has not come yet.
        SDL_PumpEvents();
        if (ms > 0 && !m_lost && !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
            waitOnX11(ms);
            SDL_PumpEvents();
        }
        got = SDL_PollEvent(&e) != 0;
    } else {
        got = ms > 0 ? SDL_WaitEventTimeout(&e, ms) != 0 : SDL_PollEvent(&e) != 0;
    }
    // Bounded, so a flood of motion events cannot starve timers and posted work.
    for (int n = 0; got && n < 256; ++n) {
        dispatch(e);
        got = SDL_PollEvent(&e) != 0;
    }
    if (got) dispatch(e);
    if (m_lost) {
        // Closed as by the user: the unit's closing steps run and its caller returns
        // into the host, which goes on without a screen.
        std::vector<SdlWindow*> windows = m_order;
        for (SdlWindow* w : windows)
            if (std::find(m_order.begin(), m_order.end(), w) != m_order.end()) w->close();
        return;
    }
    // A copy: drawing may open or close nothing, but stay safe against it.
    std::vector<SdlWindow*> windows = m_order;
    for (SdlWindow* w : windows)
        if (std::find(m_order.begin(), m_order.end(), w) != m_order.end()) w->redrawIfNeeded();
}

void SdlPlatform::wake() {
    // Called under the UI thread's lock, which also guards installing and removing
    // this source, so SDL is initialised here.
    if (m_x11) {
        const char one = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &one, 1);
        return;
    }
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
}

Platform* gTestPlatform = nullptr;
std::mutex gPlatformLock;

} // namespace

Platform& platform() {
    std::lock_guard<std::mutex> lock(gPlatformLock);
    if (gTestPlatform) return *gTestPlatform;
    return sdlPlatform();
}

void setPlatformForTesting(Platform* p) {
    std::lock_guard<std::mutex> lock(gPlatformLock);
    gTestPlatform = p;
}

} // namespace q9
