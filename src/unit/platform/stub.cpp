// SPDX-License-Identifier: Apache-2.0
#include "platform/stub.h"

#include "draw/cairo_canvas.h"
#include "platform/uithread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace q9 {

namespace {

// Windows and a display that exist only in memory. Most calls leave a short text line in the
// platform's event list, while drags and menus go into plain fields. A window adds itself to its
// platform's list and takes itself out on destruction, so the platform must outlive it. Modal runs
// and timers still go through UiThread, and render() paints the client offscreen on request.
std::string fmt(const char* f, double a, double b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

} // namespace

StubWindow::StubWindow(StubPlatform& owner, double w, double h) : m_owner(owner), m_frame{0, 0, w, h} {
    m_owner.m_windows.push_back(this);
}

StubWindow::~StubWindow() {
    // The timer's callback captures this, so it is removed first; a running timer logs "stop
    // timer" before "destroy".
    stopTimer();
    auto& ws = m_owner.m_windows;
    ws.erase(std::remove(ws.begin(), ws.end(), this), ws.end());
    note("destroy");
}

void StubWindow::note(const std::string& what) { m_owner.note(what); }

void StubWindow::setClient(WindowClient* client) {
    m_client = client;
    note(client ? "client" : "client none");
}

void StubWindow::centre() {
    // With no screen set, a 400 by 300 window lands at x = (1440 - 400) / 2 = 520 and y = (900 -
    // 300) / 2 = 300.
    Rect s = m_owner.screen.value_or(Rect{0, 0, 1440, 900});
    m_frame.x = s.x + (s.w - m_frame.w) / 2;
    m_frame.y = s.y + (s.h - m_frame.h) / 2;
    note("centre");
}

void StubWindow::setOrigin(double x, double y) {
    m_frame.x = x, m_frame.y = y;
    note(fmt("origin %g,%g", x, y));
}

void StubWindow::makeKeyAndOrderFront() { note("show"); }

void StubWindow::orderOut() { note("order out"); }

void StubWindow::close() {
    if (m_closed) return;
    // Set before the client is told, so a close() made from windowWillClose() returns at once. It
    // is also the condition that ends runModal().
    m_closed = true;
    note("close");
    if (m_client) m_client->windowWillClose();
}

void StubWindow::runModal() {
    note("run modal");
    UiThread::get().runUntil([this] { return m_closed; });
    note("modal ended");
}

void StubWindow::startTimer(double seconds) {
    stopTimer();
    timerInterval = seconds;
    m_timer = UiThread::get().addTimer(seconds, [this] {
        if (m_client) m_client->timerFired();
    });
    note("start timer");
}

void StubWindow::stopTimer() {
    if (!m_timer) return;
    UiThread::get().removeTimer(m_timer);
    m_timer = 0;
    note("stop timer");
}

void StubWindow::performWindowDrag(const MouseEvent&) { ++windowDrags; }

void StubWindow::popUpMenu(const MouseEvent&, const std::string& title, const std::vector<std::string>& items,
                           std::function<void(int)> chosen) {
    menuTitle = title;
    menuItems = items;
    menuChosen = std::move(chosen);
}

std::unique_ptr<OffscreenCanvas> StubWindow::render() {
    // Rounded up to whole pixels: a width of 100.5 gives a canvas 101 wide, while the client is
    // still told 100.5.
    auto c = std::make_unique<OffscreenCanvas>(int(std::ceil(m_frame.w)), int(std::ceil(m_frame.h)));
    if (m_client) m_client->draw(*c, m_frame.w, m_frame.h);
    return c;
}

bool StubPlatform::openDisplay() {
    note(hasDisplay ? "open" : "open failed");
    if (!hasDisplay) return false;
    ++m_opens;
    return true;
}

void StubPlatform::closeDisplay() {
    --m_opens;
    note("close display");
}

std::unique_ptr<Window> StubPlatform::createWindow(double w, double h, const char* title) {
    note(fmt("create %gx%g", w, h) + " " + title);
    return std::make_unique<StubWindow>(*this, w, h);
}

std::vector<std::string> StubPlatform::events() {
    // Returns a copy made under the lock, so the caller can read it while another thread adds
    // notes.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

void StubPlatform::note(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(what);
}

} // namespace q9
