// SPDX-License-Identifier: Apache-2.0
// The host destroys the instance while its unit is open (through our host, made to
// send the destroy at once as some hosts do, and the real plug-in, on a virtual X
// screen). The window stays; its controls read zeros
// and their writes reach nothing; Escape closes it and the button's action returns
// into the host; nothing crashes and no image is left behind. Once while the unit
// is idle, once while the monitor is rendering.
#include "fixture.h"
#include "model/controls.h"
#include "xsession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

#include <unistd.h>

using namespace panel_e2e;

namespace {

const q9::Ctl& row(const char* label)
{
    for (const q9::Ctl& c : q9::CTLS)
        if (std::string(c.label) == label)
            return c;
    throw std::runtime_error(std::string("no control ") + label);
}

struct GroupShape {
    std::string name;
    size_t changes;
    bool open;
    bool operator==(const GroupShape&) const = default;
};

class PanelDestroy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onPath("Xvfb") || !onPath("xdotool"))
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_TRUE(x.start()) << "Xvfb did not start";
        rig.logPath = log.path();
    }
    void TearDown() override
    {
        // A failed step may leave the unit open: Escape, and failing that taking the
        // X server away, ends it rather than the test hanging.
        if (press.valid() && press.wait_for(0ms) != std::future_status::ready) {
            if (!win.id().empty())
                win.escape();
            if (press.wait_for(10s) != std::future_status::ready) {
                ADD_FAILURE() << "the unit did not close";
                x.stop();
                press.wait_for(30s);
            }
        }
    }

    void open(int w, int h, int* threadsBefore = nullptr)
    {
        ASSERT_EQ(rig.open(w, h), "");
        if (threadsBefore)
            *threadsBefore = threadCount();
        press = std::async(std::launch::async, [this] { return rig.instance->press("openPanel"); });
        ASSERT_TRUE(win.find(::getpid(), w, h, [this] { return unitOpen(); })) << "no unit window";
    }

    bool unitOpen() const { return press.valid() && press.wait_for(0ms) != std::future_status::ready; }

    std::vector<GroupShape> groups()
    {
        std::vector<GroupShape> out;
        for (auto& g : rig.instance->params().undoGroups())
            out.push_back({g.name, g.changes.size(), g.open});
        return out;
    }

    double value(const char* name) { return rig.instance->param(name)->valueAt(0.0).d; }

    /// Destroys the instance from this thread while the button's action is running on
    /// another; then shows that the unit is detached: still on screen, a drag on
    /// GLOBAL starts from zero and its writes change nothing in the host.
    void destroyAndCheckDetached()
    {
        auto shapes = groups();
        std::string values = rig.values();
        // Our host holds a destroy back until the button's action returns; hosts that
        // send it at once are what the plug-in must survive.
        rig.host->faults().destroyWhileActionsRun = true;
        auto destroyed = std::async(std::launch::async, [this] { return rig.instance->destroy(); });
        ASSERT_EQ(destroyed.wait_for(60s), std::future_status::ready) << "destroying the instance hung";
        EXPECT_TRUE(destroyed.get());
        EXPECT_EQ(press.wait_for(0ms), std::future_status::timeout) << "the unit closed on the destroy";
        EXPECT_TRUE(win.visible());

        // GLOBAL sits at 1 in the host; detached it reads 0, so 60 units up gives a
        // quarter of its travel, not the end.
        const q9::Ctl& global = row("GLOBAL");
        const int up = int(std::lround(60 * win.geometry().s));
        char expect[64];
        std::snprintf(expect, sizeof expect, "set globalMix %.3f", q9::denorm(global, (up / win.geometry().s) / 240.0));
        log.mark();
        ASSERT_TRUE(win.dragUp(global.x, global.y, up));
        // PRINT reads off, so it switches on to its first value.
        const q9::Ctl& print = row("PRINT");
        ASSERT_TRUE(win.click(print.x, print.y));
        char printLine[64];
        std::snprintf(printLine, sizeof printLine, "set print %.3f", print.onValue);
        EXPECT_TRUE(eventually([&] { return log.appended().find(printLine) != std::string::npos; }, 30000ms,
                               [this] { return unitOpen(); }))
            << log.appended();
        EXPECT_NE(log.appended().find(expect), std::string::npos) << expect << "\n" << log.appended();

        ASSERT_TRUE(win.escape());
        ASSERT_EQ(press.wait_for(60s), std::future_status::ready) << "Escape did not close the unit";
        // The action returned into the host, which then refuses to send anything more.
        if (!press.get()) {
            EXPECT_NE(rig.instance->geterror().find("the instance was destroyed"), std::string::npos);
        }
        EXPECT_EQ(groups(), shapes) << "an edit reached the host after the destroy";
        EXPECT_EQ(rig.values(), values);
        EXPECT_TRUE(rig.instance->heldImages().empty());
        auto counts = rig.instance->imageCounts();
        EXPECT_EQ(counts.released, counts.fetched);
        EXPECT_EQ(counts.badReleases, 0u);
        rig.instance.reset();
    }

    Xvfb x;
    ScratchDir scratch{"destroy"};
    PluginRig rig;
    UnitWindow win;
    LogTail log{scratch / "unit.log"};
    std::future<bool> press;
};

} // namespace

TEST_F(PanelDestroy, WhileOpen)
{
    open(64, 36);
    // Before the destroy, edits reach the host inside the unit's group.
    const q9::Ctl& mist = row("MIST");
    ASSERT_TRUE(win.click(mist.x, mist.y));
    ASSERT_TRUE(eventually([&] { return value("mist") == mist.onValue; }, 30000ms, [this] { return unitOpen(); }))
        << "the lever did not reach the host";
    auto before = groups();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0], (GroupShape{"Dovedadi panel", 1, true}));
    destroyAndCheckDetached();
}

// A frame big enough that the monitor's final picture takes a while: the destroy
// comes while its rows are being rendered inside the instance, and waits for them
// to stop.
TEST_F(PanelDestroy, WhileTheMonitorRenders)
{
    const int renderThreads = int(std::min(std::max(std::thread::hardware_concurrency(), 1u), 16u));
    int baseline = 0;
    open(1024, 576, &baseline);
    // The render's own threads are the only burst of this size: the unit adds its UI
    // thread and the monitor's queue.
    bool rendering = renderThreads >= 4 && eventually([&] { return threadCount() >= baseline + renderThreads; },
                                                      60000ms, [this] { return unitOpen(); });
    if (!rendering)
        std::cout << "no render was seen in flight; the destroy comes at an idle moment\n";
    destroyAndCheckDetached();
    EXPECT_TRUE(eventually([&] { return threadCount() < baseline + renderThreads; })) << "the render did not stop";
}
