// SPDX-License-Identifier: Apache-2.0
// The window-system services the unit relies on, behind one interface: a display
// connection, the main screen's usable area, and borderless windows with input,
// a repeating timer, a window drag, a context menu and a redraw callback. Every
// call here runs on the unit's UI thread (uithread.h).
//
// Backends: sdl (SDL2 window and input, cairo frame buffer), stub (tests).
#pragma once

#include "draw/canvas.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace q9 {

/// Screen rectangles: origin top-left, y down, in points (pixels here).
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return !(w > 0) || !(h > 0); }
};

enum class MouseButton { Primary, Secondary, Other };

/// Positions are window coordinates in points, y down.
struct MouseEvent {
    double x = 0, y = 0;
    MouseButton button = MouseButton::Primary;
    int clickCount = 1;
    bool shift = false;
};

struct WheelEvent {
    double x = 0, y = 0;
    /// Positive away from the user; in lines unless precise (then in points).
    double deltaY = 0;
    bool precise = false;
};

enum class KeyCode { Escape, Other };

/// The unit's side of a window: drawing and input.
class WindowClient {
public:
    virtual ~WindowClient() = default;
    /// Paint the whole content (w x h points); the canvas starts cleared to transparent.
    virtual void draw(Canvas& canvas, double w, double h) = 0;
    virtual void mouseDown(const MouseEvent& e) = 0;
    virtual void mouseDragged(const MouseEvent& e) = 0;
    virtual void mouseUp(const MouseEvent& e) = 0;
    virtual void scrollWheel(const WheelEvent& e) = 0;
    virtual void keyDown(KeyCode key) = 0;
    virtual void timerFired() = 0;
    /// Sent once by close(), before the modal loop ends.
    virtual void windowWillClose() = 0;
};

class Window {
public:
    virtual ~Window() = default;
    /// Where events and draws go; null detaches (events are then dropped).
    virtual void setClient(WindowClient* client) = 0;
    virtual void centre() = 0;
    virtual void setOrigin(double x, double y) = 0;
    virtual Rect frame() const = 0;
    /// Show, raise and take the keyboard.
    virtual void makeKeyAndOrderFront() = 0;
    virtual void orderOut() = 0;
    /// Tells the client (windowWillClose) and ends runModal. Idempotent.
    virtual void close() = 0;
    /// Runs the UI thread's loop (posted work, timers, this window's events) until close.
    virtual void runModal() = 0;
    virtual void setNeedsDisplay() = 0;
    /// A repeating timer calling timerFired on the UI thread, also inside runModal.
    virtual void startTimer(double seconds) = 0;
    virtual void stopTimer() = 0;
    /// From a press: the window follows the mouse until the button is released.
    virtual void performWindowDrag(const MouseEvent& press) = 0;
    /// A small menu at the press point; chosen(index) runs when an item is picked.
    virtual void popUpMenu(const MouseEvent& at, const std::string& title, const std::vector<std::string>& items,
                           std::function<void(int)> chosen) = 0;
    /// Whether the primary mouse button is held now.
    virtual bool primaryButtonDown() const = 0;
};

class Platform {
public:
    virtual ~Platform() = default;
    /// Connects to the window system; false when there is no display. Balanced
    /// by closeDisplay; nests.
    virtual bool openDisplay() = 0;
    virtual void closeDisplay() = 0;
    /// The main screen's area free of panels and docks, if known.
    virtual std::optional<Rect> mainScreenVisibleFrame() = 0;
    /// A hidden borderless window of w x h points titled title, or null.
    virtual std::unique_ptr<Window> createWindow(double w, double h, const char* title) = 0;
};

/// The backend in use: SDL2, unless a test installed another.
Platform& platform();
/// Tests only: null restores SDL2.
void setPlatformForTesting(Platform* p);

} // namespace q9
