// SPDX-License-Identifier: Apache-2.0
// The X server goes away while the unit is open (this test's own Xvfb, killed).
// Xlib would end the process there, and with it the host and its user's work: the
// unit closes instead, the button's action returns into the host with the edits
// made so far kept and the unit's undo group closed, and the tool still saves the
// preset it was asked for. Once through the tool, once inside our host.
#include "fixture.h"
#include "model/controls.h"
#include "preset.h"
#include "xsession.h"

#include <gtest/gtest.h>

#include <future>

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

class DisplayLost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onPath("Xvfb") || !onPath("xdotool"))
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_TRUE(x.start()) << "Xvfb did not start";
    }

    /// Switches the MIST lever on and waits until the unit's log shows its write
    /// reached the host.
    void mistOn(UnitWindow& win, const std::function<bool()>& open)
    {
        const q9::Ctl& mist = row("MIST");
        log.mark();
        char line[64];
        std::snprintf(line, sizeof line, "set mist %.3f", mist.onValue);
        ASSERT_TRUE(win.click(mist.x, mist.y));
        ASSERT_TRUE(eventually([&] { return log.appended().find(line) != std::string::npos; }, 30000ms, open))
            << log.appended();
    }

    Xvfb x;
    ScratchDir scratch{"lost"};
    LogTail log{scratch / "unit.log"};
};

} // namespace

TEST_F(DisplayLost, TheToolReportsAndSavesTheUnitsEdits)
{
    const std::string dir = scratch.path();
    writeScene(dir + "/in.exr", 64, 36);
    Child tool;
    ASSERT_TRUE(tool.start({kTool, "panel", dir + "/in.exr", "--plugin", kBundle, "--save-preset", dir + "/look.json",
                            "--log", log.path()},
                           dir + "/out.txt", dir + "/err.txt"));
    auto open = [&] { return tool.running(); };
    UnitWindow win;
    ASSERT_TRUE(win.find(tool.pid(), 64, 36, open)) << "no unit window; the tool said: " << slurp(dir + "/err.txt");
    mistOn(win, open);
    x.stop();

    ASSERT_EQ(tool.wait(60s), 0) << slurp(dir + "/err.txt");
    std::string out = slurp(dir + "/out.txt"), err = slurp(dir + "/err.txt");
    EXPECT_NE(err.find("dovedadi: panel: the display went away; the control unit closed with its settings kept"),
              std::string::npos)
        << err;
    EXPECT_NE(out.find("changed mist: "), std::string::npos) << out;
    EXPECT_NE(out.find("undo group \"Dovedadi panel\""), std::string::npos) << out;
    EXPECT_EQ(out.find("still open"), std::string::npos) << out;
    dovedadi::cli::Preset preset;
    std::string reason;
    ASSERT_TRUE(dovedadi::cli::readPresetFile(dir + "/look.json", &preset, &reason)) << reason;
    bool saved = false;
    for (const auto& e : preset.params)
        saved = saved || (e.name == "mist" && e.value.number == row("MIST").onValue);
    EXPECT_TRUE(saved) << "the lever's value is not in the preset";
}

TEST_F(DisplayLost, TheHostGoesOnWithTheValuesAndTheGroupClosed)
{
    PluginRig rig;
    rig.logPath = log.path();
    ASSERT_EQ(rig.open(64, 36), "");
    auto press = std::async(std::launch::async, [&] { return rig.instance->press("openPanel"); });
    auto open = [&] { return press.wait_for(0ms) != std::future_status::ready; };
    UnitWindow win;
    ASSERT_TRUE(win.find(::getpid(), 64, 36, open)) << "no unit window";
    mistOn(win, open);
    x.stop();

    ASSERT_EQ(press.wait_for(60s), std::future_status::ready) << "the unit stayed open without its server";
    EXPECT_TRUE(press.get()) << rig.instance->geterror();
    auto groups = rig.instance->params().undoGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Dovedadi panel");
    EXPECT_FALSE(groups[0].open);
    EXPECT_EQ(rig.instance->param("mist")->valueAt(0.0).d, row("MIST").onValue);

    // The host goes on: the button now returns at once (no screen), renders work.
    EXPECT_TRUE(rig.instance->press("openPanel")) << rig.instance->geterror();
    EXPECT_TRUE(rig.instance->render({})) << rig.instance->geterror();
    EXPECT_TRUE(rig.instance->heldImages().empty());
}
