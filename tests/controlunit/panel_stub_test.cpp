// SPDX-License-Identifier: Apache-2.0
// q9PanelRun from opening to close on the stub window system: the order of the
// opening and closing steps, input reaching the instance as bracketed edits, the
// tick and the monitor running on the UI thread, detaching while open, and the
// ways to close.
#include "draw/cairo_canvas.h"
#include "fakes.h"
#include "panel.h"
#include "platform/stub.h"
#include "platform/uithread.h"
#include "discard_log.h"
#include "q9log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

using namespace q9;

namespace {

using namespace std::chrono_literals;

class PanelStub : public ::testing::Test {
protected:
    void SetUp() override {
        q9logSetPath(logPath.c_str());
        setPlatformForTesting(&stub);
        onUi([] { gLastFrame = Rect{}; }); // every test starts as the first opening
    }
    void TearDown() override {
        if (run.valid()) {
            onUi([&] {
                if (stub.window()) stub.window()->close();
            });
            run.wait_for(30s);
        }
        setPlatformForTesting(nullptr);
        q9logSetPath(dovedadi::test::kDiscardedLog);
        std::remove(logPath.c_str());
    }

    static void onUi(const std::function<void()>& fn) { UiThread::get().runAndWait(fn); }

    void open(int w = 64, int h = 36) {
        frame.assign(size_t(w) * size_t(h) * 3, 0.5f);
        opens = countOf("run modal");
        run = std::async(std::launch::async, [this, w, h] { q9PanelRun(&host, frame.data(), w, h); });
        ASSERT_TRUE(waitFor([&] { return countOf("run modal") > opens; })) << "the unit did not open";
        onUi([&] { g = unitGeometry(stub.screen, w, h); });
    }
    bool closed(std::chrono::milliseconds limit = 30000ms) {
        return run.wait_for(limit) == std::future_status::ready;
    }
    int countOf(const std::string& e) {
        auto ev = stub.events();
        return int(std::count(ev.begin(), ev.end(), e));
    }
    template <class F>
    bool waitFor(F&& cond, std::chrono::milliseconds limit = 30000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (cond()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return cond();
    }
    /// A window-coordinate event at a layout point of the control surface.
    MouseEvent at(double lx, double ly, MouseButton b = MouseButton::Primary, int clicks = 1) {
        MouseEvent e;
        e.x = g.surface.x + lx * g.s;
        e.y = g.surface.y + ly * g.s;
        e.button = b;
        e.clickCount = clicks;
        return e;
    }
    WindowClient* client() { return stub.window()->client(); }
    bool registered() {
        std::lock_guard<std::mutex> lock(gLock);
        return gRefs.count(&host) > 0;
    }

    std::string logPath = tempPath("panel.log");
    StubPlatform stub;
    FakeHost host;
    std::vector<float> frame;
    std::future<void> run;
    UnitGeometry g{};
    int opens = 0;
};

// Opening and closing run in their fixed order; input in between reaches the
// instance as one begin/end pair per gesture; Escape closes and q9PanelRun returns.
TEST_F(PanelStub, OpenEditClose) {
    open();
    EXPECT_TRUE(registered());
    const std::vector<std::string> opening = {"open",  "create 1368.54x831 Dovedadi", "client", "centre", "start timer",
                                              "show", "run modal"};
    EXPECT_EQ(stub.events(), opening);
    EXPECT_FALSE(closed(0ms)) << "q9PanelRun returned while open";

    host.takeCalls();
    onUi([&] {
        EXPECT_DOUBLE_EQ(stub.window()->timerInterval, 1.0 / 30.0);
        client()->mouseDown(at(220, 972));
        client()->mouseDragged(at(220, 972 - 120));
        client()->mouseUp(at(220, 972 - 120));
        client()->mouseDown(at(455, 1105)); // MIST lever
        client()->mouseUp(at(455, 1105));
    });
    EXPECT_EQ(host.takeCalls(),
              (std::vector<std::string>{"begin", "setD defocus 1.000", "end", "begin", "setD mist 0.500", "end"}));

    // The tick runs on its own and keeps reading the instance.
    long reads = host.reads;
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(host.m);
        return host.reads > reads + 100;
    }));

    onUi([&] { client()->keyDown(KeyCode::Escape); });
    ASSERT_TRUE(closed());
    auto ev = stub.events();
    const std::vector<std::string> closing = {"close", "stop timer", "modal ended", "client none", "order out",
                                              "destroy", "close display"};
    ASSERT_GE(ev.size(), opening.size() + closing.size());
    EXPECT_EQ(std::vector<std::string>(ev.end() - long(closing.size()), ev.end()), closing);
    EXPECT_FALSE(registered());
    EXPECT_EQ(host.depth, 0);
}

// The first opening is centred; the next opens where the last one closed.
TEST_F(PanelStub, ReopensWhereClosed) {
    open();
    onUi([&] { stub.window()->setOrigin(123, 45); });
    onUi([&] { client()->keyDown(KeyCode::Escape); });
    ASSERT_TRUE(closed());
    open();
    EXPECT_EQ(countOf("origin 123,45"), 2) << "moved by the test, then placed there";
    onUi([&] { EXPECT_DOUBLE_EQ(stub.window()->frame().x, 123); });
    onUi([&] { client()->keyDown(KeyCode::Escape); });
    ASSERT_TRUE(closed());
}

// The power button, and the context menu's one item, close the unit; a press on
// nothing, on the monitor or in a selector's gap drags the window.
TEST_F(PanelStub, WaysToClose) {
    open();
    onUi([&] {
        client()->mouseDown(at(753, 60));
        client()->mouseDown(at(200, 852));
        MouseEvent onMonitor;
        onMonitor.x = 100, onMonitor.y = g.preview.y + 100;
        client()->mouseDown(onMonitor);
        EXPECT_EQ(stub.window()->windowDrags, 3);
    });
    EXPECT_FALSE(closed(0ms));
    onUi([&] { client()->mouseDown(at(751, 60)); });
    ASSERT_TRUE(closed());

    open();
    onUi([&] {
        client()->mouseDown(at(400, 700, MouseButton::Secondary));
        EXPECT_EQ(stub.window()->menuTitle, "Dovedadi");
        EXPECT_EQ(stub.window()->menuItems, std::vector<std::string>{"Close and Apply"});
    });
    EXPECT_FALSE(closed(50ms));
    onUi([&] { stub.window()->menuChosen(0); });
    ASSERT_TRUE(closed());
    EXPECT_TRUE(host.takeCalls().empty()) << "closing writes nothing";
}

// Detached while open: the window stays, the surface reads 0 and writes nowhere,
// and closing still works and leaves no entry.
TEST_F(PanelStub, DetachWhileOpen) {
    open();
    q9PanelClose(&host);
    EXPECT_FALSE(registered());
    host.takeCalls();
    int snapshots = host.snapshots;
    onUi([&] {
        client()->mouseDown(at(455, 1105));
        client()->mouseUp(at(455, 1105));
        client()->mouseDown(at(220, 972));
        client()->mouseDragged(at(220, 800));
        client()->mouseUp(at(220, 800));
    });
    std::this_thread::sleep_for(100ms); // a few ticks
    EXPECT_FALSE(closed(0ms));
    EXPECT_TRUE(host.takeCalls().empty());
    EXPECT_EQ(host.snapshots, snapshots);
    onUi([&] { client()->keyDown(KeyCode::Escape); });
    ASSERT_TRUE(closed());
    EXPECT_FALSE(registered());
}

// Called on the UI thread itself, q9PanelRun runs the unit in place.
TEST_F(PanelStub, RunsInPlaceOnUiThread) {
    frame.assign(64 * 36 * 3, 0.5f);
    std::promise<bool> done;
    UiThread::get().post([&] {
        q9PanelRun(&host, frame.data(), 64, 36);
        done.set_value(UiThread::get().isCurrent());
    });
    ASSERT_TRUE(waitFor([&] { return countOf("run modal") == 1; }));
    auto result = done.get_future();
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    UiThread::get().post([&] { stub.window()->client()->keyDown(KeyCode::Escape); });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

// Without a display q9PanelRun returns at once and touches nothing.
TEST_F(PanelStub, NoDisplay) {
    stub.hasDisplay = false;
    frame.assign(64 * 36 * 3, 0.5f);
    auto r = std::async(std::launch::async, [&] { q9PanelRun(&host, frame.data(), 64, 36); });
    ASSERT_EQ(r.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(stub.events(), std::vector<std::string>{"open failed"});
    EXPECT_TRUE(host.takeCalls().empty());
    EXPECT_EQ(host.snapshots, 0);
    EXPECT_FALSE(registered());
    q9PanelRun(nullptr, nullptr, 0, 0); // no instance: nothing to open
    EXPECT_EQ(stub.events().size(), 1u);
}

// The monitor's picture reaches the window: the fake instance renders snapshot 1
// as (0.1, 0.5, 0) and the window shows it inside the monitor.
TEST_F(PanelStub, MonitorShowsTheRender) {
    open();
    bool shown = waitFor([&] {
        bool ok = false;
        onUi([&] {
            auto px = stub.window()->render();
            auto p = px->pixel(int(g.preview.x + g.preview.w / 2), int(g.preview.y + g.preview.h / 2));
            // Some snapshot's final picture (red is its id / 10): the first tick's
            // request may supersede the opening's before that one is shown.
            ok = p.r > 0 && p.g == 128 && p.b == 0;
        });
        return ok;
    });
    EXPECT_TRUE(shown);
    onUi([&] { client()->keyDown(KeyCode::Escape); });
    ASSERT_TRUE(closed());
}

// After a drag, a final picture arrives even when a final render takes several
// tick periods.
TEST_F(PanelStub, SlowFinalRenderFinishes) {
    host.rowDelayMs = 5; // 36 rows: about 180 ms a picture, over five ticks
    open();
    ASSERT_TRUE(waitFor([&] { return host.completed.load() >= 1; }));
    onUi([&] {
        stub.window()->primaryDown = true;
        client()->mouseDown(at(220, 972));
        client()->mouseDragged(at(220, 900));
    });
    ASSERT_TRUE(waitFor([&] { return host.completed.load() >= 2 && host.lastCompletedDraft.load(); }))
        << "no draft while held";
    int before = host.completed.load();
    onUi([&] {
        stub.window()->primaryDown = false;
        client()->mouseUp(at(220, 900));
    });
    EXPECT_TRUE(waitFor([&] { return host.completed.load() > before && !host.lastCompletedDraft.load(); }, 3000ms))
        << "the final render was cancelled by every tick";
    onUi([&] { client()->keyDown(KeyCode::Escape); });
    ASSERT_TRUE(closed());
}

} // namespace
