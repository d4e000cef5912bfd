// SPDX-License-Identifier: Apache-2.0
// A window system without a screen, for tests: windows record what was done to
// them, run their modal loop and timer on the real UI thread, and draw into an
// off-screen image on request. Tests inject input by posting to the UI thread.
#pragma once

#include "platform/platform.h"

#include <mutex>
#include <string>
#include <vector>

namespace q9 {

class OffscreenCanvas;

class StubWindow final : public Window {
public:
    StubWindow(class StubPlatform& owner, double w, double h);
    ~StubWindow() override;

    void setClient(WindowClient* client) override;
    void centre() override;
    void setOrigin(double x, double y) override;
    Rect frame() const override { return m_frame; }
    void makeKeyAndOrderFront() override;
    void orderOut() override;
    void close() override;
    void runModal() override;
    void setNeedsDisplay() override { ++redraws; }
    void startTimer(double seconds) override;
    void stopTimer() override;
    void performWindowDrag(const MouseEvent& press) override;
    void popUpMenu(const MouseEvent& at, const std::string& title, const std::vector<std::string>& items,
                   std::function<void(int)> chosen) override;
    bool primaryButtonDown() const override { return primaryDown; }

    // For tests, on the UI thread.
    WindowClient* client() const { return m_client; }
    /// Draws the client into a fresh image of the window's size.
    std::unique_ptr<OffscreenCanvas> render();

    bool primaryDown = false;
    int redraws = 0;
    int windowDrags = 0;
    double timerInterval = 0;
    std::string menuTitle;
    std::vector<std::string> menuItems;
    std::function<void(int)> menuChosen;

private:
    void note(const std::string& what);

    StubPlatform& m_owner;
    WindowClient* m_client = nullptr;
    Rect m_frame;
    bool m_closed = false;
    int m_timer = 0;
};

class StubPlatform final : public Platform {
public:
    bool openDisplay() override;
    void closeDisplay() override;
    std::optional<Rect> mainScreenVisibleFrame() override { return screen; }
    std::unique_ptr<Window> createWindow(double w, double h, const char* title) override;

    // Settings, made before use.
    bool hasDisplay = true;
    std::optional<Rect> screen = Rect{0, 0, 1920, 1200};

    /// Everything done, in order ("open", "create 1368.54x831", "centre", ...); any thread.
    std::vector<std::string> events();
    void note(const std::string& what);
    /// The window now open (UI thread), or null.
    StubWindow* window() const { return m_windows.empty() ? nullptr : m_windows.back(); }
    std::vector<StubWindow*> m_windows;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    int m_opens = 0;
};

} // namespace q9
