// SPDX-License-Identifier: Apache-2.0
// The unit's lifecycle pieces without a window: window geometry, frame reduction,
// the artwork folder, and the registry with q9PanelClose racing calls into the
// instance.
#include "fakes.h"
#include "model/surface.h"
#include "monitor.h"
#include "panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace q9;

namespace {

struct GeometryCase {
    const char* what;
    std::optional<Rect> screen;
    int w, h;
    double s, bw, bh, pw, ph;
};

TEST(Geometry, FromScreenAndFrame) {
    const double fallbackS = 0.9 * 900 / 1340;
    const std::vector<GeometryCase> cases = {
        {"900 high", Rect{0, 0, 1440, 900}, 1920, 1080, 0.6044776119402986, 484, 810, 835.40, 561.91},
        {"no screen", std::nullopt, 0, 0, fallbackS, 484, 810, 835.40, 561.91},
        {"924 high", Rect{0, 25, 1920, 924}, 1920, 1080, 0.62, 496, 831, 858.54, 574.93},
        {"923 high", Rect{0, 0, 1920, 923}, 1920, 1080, 0.9 * 923 / 1340, 496, 831, -1, -1},
        {"narrow screen wins below 420", Rect{0, 0, 900, 1000}, 1920, 1080, 0.62, 496, 831, 344, 344 / (16.0 / 9) + 92},
        {"portrait frame", Rect{0, 0, 1920, 1200}, 1080, 1920, 0.62, 496, 831, 420, 831},
        {"no room at all", Rect{0, 0, 300, 1000}, 1920, 1080, 0.62, 496, 831, 0, 92},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.what);
        UnitGeometry g = unitGeometry(c.screen, c.w, c.h);
        EXPECT_DOUBLE_EQ(g.s, c.s);
        EXPECT_EQ(g.bw, c.bw);
        EXPECT_EQ(g.bh, c.bh);
        if (c.pw >= 0) {
            EXPECT_NEAR(g.pw, c.pw, 0.01);
            EXPECT_NEAR(g.ph, c.ph, 0.01);
        }
        EXPECT_DOUBLE_EQ(g.width, g.pw + 14 + g.bw);
        EXPECT_DOUBLE_EQ(g.height, g.bh);
        EXPECT_DOUBLE_EQ(g.preview.y, (g.bh - g.ph) / 2);
        EXPECT_DOUBLE_EQ(g.surface.x, g.pw + 14);
    }
    EXPECT_LT(unitGeometry(Rect{0, 0, 1920, 923}, 0, 0).s, 0.62);
    EXPECT_NEAR(unitGeometry(Rect{0, 0, 1920, 1080}, 0, 0).width, 1368.54, 0.01);
}

struct ShrinkCase {
    int w, h, limit, ow, oh;
};

TEST(Shrink, Sizes) {
    const std::vector<ShrinkCase> cases = {
        {1920, 1080, 1024, 960, 540}, {1920, 1080, 480, 480, 270}, {4096, 2160, 1024, 1024, 540},
        {4096, 2160, 480, 455, 240},  {1000, 3000, 1024, 1000, 3000}, {1000, 3000, 480, 333, 1000},
        {1, 1, 1024, 1, 1},           {1, 1, 480, 1, 1},            {2000, 1, 1024, 1000, 0},
    };
    for (const ShrinkCase& c : cases) {
        std::vector<float> src(size_t(c.w) * size_t(c.h) * 3, 0.25f);
        std::vector<float> out{1, 2, 3};
        int ow = -1, oh = -1;
        shrink(src.data(), c.w, c.h, c.limit, out, ow, oh);
        EXPECT_EQ(ow, c.ow) << c.w << "x" << c.h << " limit " << c.limit;
        EXPECT_EQ(oh, c.oh) << c.w << "x" << c.h << " limit " << c.limit;
        EXPECT_EQ(out.size(), size_t(c.ow) * size_t(c.oh) * 3);
        for (float v : out) ASSERT_FLOAT_EQ(v, 0.25f);
    }
}

// The box filter averages f x f blocks per channel and drops the remainder.
TEST(Shrink, BoxFilter) {
    // 5 x 3 frame, f = ceil(5 / 2) = 3: one output pixel from the top-left 3 x 3.
    const int w = 5, h = 3;
    std::vector<float> src(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &src[(y * w + x) * 3];
            p[0] = float(x);
            p[1] = float(y);
            p[2] = x >= 3 ? 100.0f : 1.0f; // beyond ow * f: must not count
        }
    std::vector<float> out;
    int ow, oh;
    shrink(src.data(), w, h, 2, out, ow, oh);
    ASSERT_EQ(ow, 1);
    ASSERT_EQ(oh, 1);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);

    shrink(nullptr, 10, 10, 4, out, ow, oh);
    EXPECT_EQ(ow, 0);
    EXPECT_TRUE(out.empty());
}

TEST(Resources, FolderFromBinaryPath) {
    EXPECT_EQ(resourceDirFromPath("/usr/OFX/Plugins/Dovedadi.ofx.bundle/Contents/Linux-x86-64/Dovedadi.ofx"),
              "/usr/OFX/Plugins/Dovedadi.ofx.bundle/Contents/Resources/panel/");
    EXPECT_EQ(resourceDirFromPath("/a/Linux-x86-64/b/Contents/Linux-x86-64/x.ofx"),
              "/a/Linux-x86-64/b/Contents/Resources/panel/");
    EXPECT_EQ(resourceDirFromPath("rel/Contents/Linux-x86-64/x.ofx"), "rel/Contents/Resources/panel/");
    EXPECT_EQ(resourceDirFromPath("/usr/lib/libdovedadi.so"), "");
    EXPECT_EQ(resourceDirFromPath("/x/Linux-x86-64"), "");
    EXPECT_EQ(resourceDirFromPath(""), "");
    // This test binary is not in a bundle: no folder, and no artwork.
    EXPECT_EQ(resourceDir(), "");
    EXPECT_EQ(loadImage("body_white.png"), nullptr);
}

/// An instance that counts calls made into it after it was destroyed, and makes
/// each call take a while so that detaching lands in the middle of one.
class DyingHost : public FakeHost {
public:
    std::atomic<bool> destroyed{false};
    std::atomic<int> afterDeath{0};
    std::atomic<int> calls{0};
    void enter() {
        calls.fetch_add(1);
        if (destroyed.load()) afterDeath.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (destroyed.load()) afterDeath.fetch_add(1);
    }
    double getD(VodivoParamId n) override {
        enter();
        return FakeHost::getD(n);
    }
    void setD(VodivoParamId n, double v) override {
        enter();
        FakeHost::setD(n, v);
    }
    int getC(VodivoParamId n) override {
        enter();
        return FakeHost::getC(n);
    }
};

// q9PanelClose racing the control surface: once it returns, the instance is never
// entered again, and the call it raced with has finished.
TEST(Registry, CloseRacesForwardingCalls) {
    for (int round = 0; round < 20; ++round) {
        DyingHost host;
        auto ref = std::make_shared<EffectLink>(&host);
        {
            std::lock_guard<std::mutex> lock(gLock);
            gRefs[&host] = ref;
        }
        FakeClock clock;
        std::atomic<bool> stop{false};
        std::thread surfaceThread([&] {
            ControlSurface surface(ref, clock);
            while (!stop.load()) {
                surface.press(220, 972, 1);
                surface.drag(220, 900, false);
                surface.release();
                surface.signature();
            }
        });
        while (host.calls.load() < 5 + round) std::this_thread::yield();
        q9PanelClose(&host);
        host.destroyed.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop.store(true);
        surfaceThread.join();
        EXPECT_EQ(host.afterDeath.load(), 0);
        std::lock_guard<std::mutex> lock(gLock);
        EXPECT_EQ(gRefs.count(&host), 0u);
        EXPECT_EQ(ref->effect, nullptr);
    }
    q9PanelClose(nullptr); // nothing open: nothing happens
}

// A monitor render inside the instance when it is detached: q9PanelClose tells it
// to stop, waits for it to leave, and no later or queued job enters again.
TEST(Registry, CloseWaitsForMonitorRender) {
    FakeHost host;
    host.rowDelayMs = 2;
    auto ref = std::make_shared<EffectLink>(&host);
    {
        std::lock_guard<std::mutex> lock(gLock);
        gRefs[&host] = ref;
    }
    FakeClock clock;
    std::vector<std::function<void()>> posted;
    std::mutex postedLock;
    auto preview = std::make_shared<KDLensPreview>(
        ref,
        [&](std::function<void()> fn) {
            std::lock_guard<std::mutex> l(postedLock);
            posted.push_back(std::move(fn));
        },
        clock);
    std::vector<float> frame(64 * 200 * 3, 0.5f);
    preview->setSources(frame.data(), 64, 200);

    preview->renderDraft(false); // runs 200 rows at 2 ms: far longer than the test waits
    preview->renderDraft(false); // queued behind it
    while (host.inside.load() == 0) std::this_thread::yield();
    int entered = host.renders.load();
    q9PanelClose(&host);
    EXPECT_EQ(host.inside.load(), 0) << "returned while a render was still inside";
    EXPECT_EQ(host.completed.load(), 0) << "the render was not told to stop";

    preview->renderDraft(false); // after detaching: nothing is snapshot or queued
    preview->stopAndWait();
    EXPECT_EQ(host.renders.load(), entered) << "a queued job entered the detached instance";
    EXPECT_EQ(host.snapshots, 2);
    std::lock_guard<std::mutex> l(postedLock);
    EXPECT_TRUE(posted.empty());
}

} // namespace
