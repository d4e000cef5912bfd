// SPDX-License-Identifier: Apache-2.0
// Every edit group the control surface opens is closed: when the window closes in
// the middle of a drag (Escape, the menu), and when a press arrives with no release
// before it (the window lost the pointer). Found by fuzz_surface.
#include "model/controls.h"
#include "model/effect_link.h"
#include "model/surface.h"
#include "discard_log.h"
#include "q9log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class RecordingHost final : public Q9Effect {
public:
    std::vector<std::string> calls;
    int depth = 0;
    double getD(VodivoParamId) override { return 0.5; }
    void setD(VodivoParamId p, double) override { calls.push_back("setD " + std::string(kVodivoParams[p.index].name)); }
    double defD(VodivoParamId) override { return 0.0; }
    int getC(VodivoParamId) override { return 0; }
    void setC(VodivoParamId p, int) override { calls.push_back("setC " + std::string(kVodivoParams[p.index].name)); }
    void beginEdit() override
    {
        ++depth;
        calls.push_back("begin");
    }
    void endEdit() override
    {
        --depth;
        calls.push_back("end");
    }
    std::shared_ptr<void> snapshot(bool) override { return nullptr; }
    bool renderSnapshot(const std::shared_ptr<void>&, const float*, int, int, float*, const std::atomic<int>*,
                        int) override
    {
        return false;
    }
};

class FixedClock final : public q9::UnitClock {
public:
    double media() override { return 1.0; }
    double wall() override { return 1.0; }
};

class Gestures : public ::testing::Test {
protected:
    void SetUp() override { q9logSetPath(dovedadi::test::kDiscardedLog); }
    void TearDown() override { q9logSetPath(dovedadi::test::kDiscardedLog); }
    RecordingHost host;
    FixedClock clock;
    std::shared_ptr<q9::EffectLink> ref = std::make_shared<q9::EffectLink>(&host);
};

// FOCUS is row 5, at (220, 972).
TEST_F(Gestures, ClosingMidDragEndsTheGesture)
{
    {
        q9::ControlSurface surface(ref, clock);
        surface.press(220, 972, 1);
        surface.drag(220, 900, false);
        EXPECT_EQ(surface.keyDown(q9::UnitKey::Escape), q9::SurfaceAction::Close);
        EXPECT_EQ(host.depth, 1) << "the drag is still open when the window closes";
    }
    EXPECT_EQ(host.depth, 0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"begin", "setD defocus", "end"}));
}

TEST_F(Gestures, APressWithoutAReleaseEndsTheOpenGestureFirst)
{
    q9::ControlSurface surface(ref, clock);
    surface.press(220, 972, 1);
    surface.drag(220, 900, false);
    surface.press(340, 972, 1); // SWIRL, the FOCUS release never came
    surface.drag(340, 900, false);
    surface.release();
    EXPECT_EQ(host.depth, 0);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"begin", "setD defocus", "end", "begin", "setD swirl", "end"}));
    // A lever pressed in the middle of a drag: the drag ends, the lever is its own pair.
    host.calls.clear();
    surface.press(220, 972, 1);
    surface.press(455, 1105, 1); // MIST
    surface.release();
    EXPECT_EQ(host.depth, 0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"begin", "end", "begin", "setD mist", "end"}));
}

} // namespace
