// SPDX-License-Identifier: Apache-2.0
// The unit on the real window system: without a display it does not open; on a
// virtual X screen (Xvfb) it opens a window that xdotool drives like a user: a
// knob drag, a lever, a selector position, A / B, a window drag, the context menu
// and Escape.
#include "child_process.h"
#include "xvfb.h"
#include "draw/cairo_canvas.h"
#include "fakes.h"
#include "panel.h"
#include "platform/uithread.h"
#include "discard_log.h"
#include "q9log.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace q9;

namespace {

using namespace std::chrono_literals;

using dovedadi::test::onPath;

// Generous: only a wedged program takes this long, and the test fails rather than hangs.
constexpr auto kToolLimit = 30s;

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

/// xdotool's standard output; empty when it fails.
std::string xdoOutput(const std::string& args) {
    std::vector<std::string> argv = words(args);
    argv.insert(argv.begin(), "xdotool");
    std::string out;
    return dovedadi::test::run(argv, kToolLimit, &out) == 0 ? out : "";
}

using dovedadi::test::Xvfb;

class WindowE2E : public ::testing::Test {
protected:
    void SetUp() override { q9logSetPath(logPath.c_str()); }
    void TearDown() override {
        q9logSetPath(dovedadi::test::kDiscardedLog);
        std::remove(logPath.c_str());
    }
    std::string logPath = tempPath("e2e.log");
};

// No display address, or one nobody answers: q9PanelRun returns at once.
TEST_F(WindowE2E, NoDisplayReturnsAtOnce) {
    FakeHost host;
    std::vector<float> frame(16 * 9 * 3, 0.5f);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    auto r = std::async(std::launch::async, [&] { q9PanelRun(&host, frame.data(), 16, 9); });
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready);

    struct stat st {};
    if (::stat("/tmp/.X11-unix/X4093", &st) != 0) {
        ::setenv("DISPLAY", ":4093", 1);
        auto r2 = std::async(std::launch::async, [&] { q9PanelRun(&host, frame.data(), 16, 9); });
        ASSERT_EQ(r2.wait_for(10s), std::future_status::ready);
    }
    EXPECT_TRUE(host.takeCalls().empty());
    EXPECT_EQ(host.snapshots, 0);
    std::lock_guard<std::mutex> lock(gLock);
    EXPECT_TRUE(gRefs.empty());
}

class XDisplay : public WindowE2E {
protected:
    void SetUp() override {
        WindowE2E::SetUp();
        if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_TRUE(xvfb.start()) << "Xvfb did not start"; // DISPLAY is its display from here
        g = unitGeometry(Rect{0, 0, 1600, 1000}, 64, 36);
    }
    void TearDown() override {
        // A failed step may leave the unit open; Escape, and failing that taking the
        // X server away (the unit's process then ends), rather than the test hanging.
        if (unitOpen()) {
            dovedadi::test::run({"xdotool", "key", "Escape"}, kToolLimit);
            if (!closed()) {
                ADD_FAILURE() << "the unit did not close";
                xvfb.stop();
                closed();
            }
        }
        WindowE2E::TearDown();
    }

    bool unitOpen() { return run.valid() && run.wait_for(0ms) != std::future_status::ready; }

    void open() {
        frame.assign(64 * 36 * 3, 0.5f);
        run = std::async(std::launch::async, [this] { q9PanelRun(&host, frame.data(), 64, 36); });
        window.clear();
        // Until the window shows, or the unit returns without one.
        bool shown = eventually([&] {
            std::istringstream ids(xdoOutput("search --onlyvisible --name ^Dovedadi$"));
            ids >> window;
            return !window.empty() || !unitOpen();
        }, 60000ms);
        ASSERT_TRUE(shown && !window.empty()) << "no window named Dovedadi";
    }
    /// The window's position on the screen.
    std::pair<int, int> position() {
        std::string out = xdoOutput("getwindowgeometry " + window);
        int x = -1, y = -1;
        auto at = out.find("Position: ");
        if (at != std::string::npos) std::sscanf(out.c_str() + at, "Position: %d,%d", &x, &y);
        return {x, y};
    }
    std::pair<int, int> size() {
        std::string out = xdoOutput("getwindowgeometry " + window);
        int w = -1, h = -1;
        auto at = out.find("Geometry: ");
        if (at != std::string::npos) std::sscanf(out.c_str() + at, "Geometry: %dx%d", &w, &h);
        return {w, h};
    }
    /// Screen pixel of a layout point on the control surface.
    std::pair<int, int> screenAt(double lx, double ly) {
        auto [wx, wy] = position();
        return {int(std::lround(wx + g.surface.x + lx * g.s)), int(std::lround(wy + g.surface.y + ly * g.s))};
    }
    // Input is handled in the order it is sent, so nothing waits between steps: a
    // test waits for the effect it checks. Presses of one button land far apart
    // (more than SDL's double-click radius), so none counts as a double click.
    void xdo(const std::string& args) {
        std::vector<std::string> argv = words(args);
        argv.insert(argv.begin(), "xdotool");
        ASSERT_EQ(dovedadi::test::run(argv, kToolLimit), 0) << args;
    }
    void click(double lx, double ly, int button = 1) {
        auto [x, y] = screenAt(lx, ly);
        xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button));
    }
    bool closed(std::chrono::milliseconds limit = 30000ms) {
        return run.wait_for(limit) == std::future_status::ready;
    }
    /// Until cond holds, the limit passes or the unit has closed.
    template <class F>
    bool eventually(F&& cond, std::chrono::milliseconds limit = 30000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end || !unitOpen()) return cond();
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    /// Whether the list holds the calls as a contiguous run.
    static bool hasRun(const std::vector<std::string>& calls, const std::vector<std::string>& run) {
        return std::search(calls.begin(), calls.end(), run.begin(), run.end()) != calls.end();
    }

    Xvfb xvfb;
    FakeHost host;
    std::vector<float> frame;
    std::future<void> run;
    std::string window;
    UnitGeometry g{};
};

TEST_F(XDisplay, UserSession) {
    open();
    auto [w, h] = size();
    EXPECT_EQ(w, int(std::ceil(g.width)));
    EXPECT_EQ(h, int(g.height));
    host.takeCalls();

    // FOCUS dragged 120 layout units up: half its travel.
    auto [fx, fy] = screenAt(220, 972);
    int up = int(std::lround(120 * g.s));
    xdo("mousemove --sync " + std::to_string(fx) + " " + std::to_string(fy) + " mousedown 1");
    xdo("mousemove --sync " + std::to_string(fx) + " " + std::to_string(fy - up / 2));
    xdo("mousemove --sync " + std::to_string(fx) + " " + std::to_string(fy - up));
    xdo("mouseup 1");
    EXPECT_TRUE(eventually([&] { return std::fabs(host.value("defocus") - 1.0) < 0.02; }))
        << "defocus " << host.value("defocus");

    click(455, 1105); // MIST lever on
    EXPECT_TRUE(eventually([&] { return host.value("mist") == 0.5; })) << "mist " << host.value("mist");
    const double deg = M_PI / 180;
    click(200 + 100 * std::cos(297 * deg), 752 + 100 * std::sin(297 * deg)); // LENS position 3
    EXPECT_TRUE(eventually([&] { return host.choice("lensSel") == 3; }));
    click(360, 1272); // A / B to split

    EXPECT_TRUE(eventually([&] { return host.choice("viewMode") == 2; }));
    auto calls = host.takeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "begin");
    auto firstEnd = std::find(calls.begin(), calls.end(), "end");
    ASSERT_NE(firstEnd, calls.end());
    for (auto it = calls.begin() + 1; it != firstEnd; ++it) EXPECT_EQ(it->rfind("setD defocus ", 0), 0u) << *it;
    EXPECT_TRUE(hasRun(calls, {"begin", "setD mist 0.500", "end"}));
    EXPECT_TRUE(hasRun(calls, {"begin", "setC lensSel 3", "end"}));
    EXPECT_TRUE(hasRun(calls, {"begin", "setC viewMode 2", "end"}));
    EXPECT_EQ(host.depth, 0);
    EXPECT_EQ(host.choice("lensSel"), 3);
    EXPECT_EQ(host.choice("viewMode"), 2);

    // What is on the screen: the LCD's amber and the monitor's render, once the
    // picture asked for by the last click has been drawn.
    if (onPath("import")) {
        std::string png = tempPath("shot.png");
        std::array<int, 3> lcd{}, mon{};
        auto shoot = [&] {
            if (dovedadi::test::run({"import", "-window", window, png}, kToolLimit) != 0) return false;
            cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
            bool read = cairo_surface_status(shot) == CAIRO_STATUS_SUCCESS;
            auto pixel = [&](double x, double y) {
                cairo_surface_flush(shot);
                const uint8_t* d = cairo_image_surface_get_data(shot);
                uint32_t v = *reinterpret_cast<const uint32_t*>(d + int(y) * cairo_image_surface_get_stride(shot) +
                                                                int(x) * 4);
                return std::array<int, 3>{int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
            };
            if (read) {
                lcd = pixel(g.surface.x + 100 * g.s, g.surface.y + 300 * g.s);
                mon = pixel(g.preview.x + g.preview.w / 2, g.preview.y + g.preview.h / 2);
            }
            cairo_surface_destroy(shot);
            return read && std::abs(mon[1] - 128) <= 2;
        };
        EXPECT_TRUE(eventually(shoot)) << "the fake render's green: " << mon[1];
        EXPECT_GT(lcd[0], 180);
        EXPECT_LT(lcd[2], 120);
        std::remove(png.c_str());
    }

    // Dragging the monitor moves the window.
    // Named values, not a structured binding: the lambda below captures them.
    const std::pair<int, int> start = position();
    const int x0 = start.first, y0 = start.second;
    int mx = x0 + int(g.preview.w / 2), my = y0 + int(g.preview.y + 20);
    xdo("mousemove --sync " + std::to_string(mx) + " " + std::to_string(my) + " mousedown 1");
    xdo("mousemove --sync " + std::to_string(mx + 30) + " " + std::to_string(my + 20));
    xdo("mouseup 1");
    EXPECT_TRUE(eventually([&] { return position() == std::make_pair(x0 + 30, y0 + 20); }))
        << "moved to " << position().first << "," << position().second << " from " << x0 << "," << y0;

    EXPECT_FALSE(closed(0ms));
    auto [ex, ey] = screenAt(400, 700);
    xdo("mousemove --sync " + std::to_string(ex) + " " + std::to_string(ey) + " key Escape");
    ASSERT_TRUE(closed()) << "Escape did not close the unit";
    std::lock_guard<std::mutex> lock(gLock);
    EXPECT_TRUE(gRefs.empty());
}

// Work posted from other threads wakes the UI thread while it waits for window
// events. A window destroyed at that moment must not turn a wake-up into an X
// error: Xlib's default answer to one ends the process, the host's.
TEST_F(XDisplay, WindowsGoWhileOtherThreadsWakeTheLoop) {
    bool opened = false;
    UiThread::get().runAndWait([&] { opened = platform().openDisplay(); });
    ASSERT_TRUE(opened);
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            UiThread::get().post([] {});
            std::this_thread::sleep_for(100us);
        }
    });
    int cycles = 0;
    UiThread::get().runAndWait([&] {
        auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            std::unique_ptr<Window> w = platform().createWindow(64, 36, "churn");
            if (!w) break;
            // The loop waits for events (and is woken) until a timer ends it; the
            // window goes at once after.
            bool fired = false;
            int timer = UiThread::get().addTimer(0.001, [&] { fired = true; });
            UiThread::get().runUntil([&] { return fired; });
            UiThread::get().removeTimer(timer);
            w.reset();
            ++cycles;
        }
        platform().closeDisplay();
    });
    stop = true;
    poster.join();
    EXPECT_GT(cycles, 20);
}

// The context menu's "Close and Apply" closes; the reopened unit sits where the
// last one closed.
TEST_F(XDisplay, ContextMenuCloses) {
    open();
    auto first = position();
    xdo("windowmove " + window + " 200 100");
    ASSERT_TRUE(eventually([&] { return position() == std::make_pair(200, 100); }));
    click(400, 700, 3);
    EXPECT_FALSE(closed(200ms)) << "the menu alone closed the unit";
    auto [mx, my] = screenAt(400, 700);
    // The item is the menu's second row, 22 points high below a 4-point margin.
    xdo("mousemove --sync " + std::to_string(mx + 20) + " " + std::to_string(my + 4 + 22 + 11) + " click 1");
    ASSERT_TRUE(closed()) << "Close and Apply did not close the unit";

    open();
    auto [x, y] = position();
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);
    EXPECT_NE(first, std::make_pair(200, 100));
    auto [ex, ey] = screenAt(400, 700);
    xdo("mousemove --sync " + std::to_string(ex) + " " + std::to_string(ey) + " key Escape");
    ASSERT_TRUE(closed());
}

} // namespace
