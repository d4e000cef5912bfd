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

    /// Switches the MIST lever on and, where the unit's log can be read, waits until
    /// its write has reached the host; false when it cannot be confirmed.
    bool mistOn(UnitWindow& win)
    {
        const q9::Ctl& mist = row("MIST");
        LogTail log;
        char line[64];
        std::snprintf(line, sizeof line, "set mist %.3f", mist.onValue);
        EXPECT_TRUE(win.click(mist.x, mist.y));
        return log.usable() && eventually([&] { return log.appended().find(line) != std::string::npos; });
    }

    Xvfb x;
};

} // namespace

TEST_F(DisplayLost, TheToolReportsAndSavesTheUnitsEdits)
{
    std::string dir = scratchDir("lost");
    writeScene(dir + "/in.exr", 64, 36);
    Child tool;
    ASSERT_TRUE(tool.start({kTool, "panel", dir + "/in.exr", "--plugin", kBundle, "--save-preset", dir + "/look.json"},
                           dir + "/out.txt", dir + "/err.txt"));
    UnitWindow win;
    ASSERT_TRUE(win.find(tool.pid(), 64, 36)) << "no unit window; the tool said: " << slurp(dir + "/err.txt");
    bool confirmed = mistOn(win);
    x.stop();

    ASSERT_EQ(tool.wait(60s), 0) << slurp(dir + "/err.txt");
    std::string out = slurp(dir + "/out.txt"), err = slurp(dir + "/err.txt");
    EXPECT_NE(err.find("dovedadi: panel: the display went away; the control unit closed with its settings kept"),
              std::string::npos)
        << err;
    EXPECT_NE(out.find("undo group \"Dovedadi panel\""), std::string::npos) << out;
    EXPECT_EQ(out.find("still open"), std::string::npos) << out;
    dovedadi::cli::Preset preset;
    std::string reason;
    ASSERT_TRUE(dovedadi::cli::readPresetFile(dir + "/look.json", &preset, &reason)) << reason;
    if (!confirmed) {
        std::cout << "the lever's write could not be confirmed from the log: its value is not checked\n";
        return;
    }
    EXPECT_NE(out.find("changed mist: "), std::string::npos) << out;
    for (const auto& e : preset.params) {
        if (e.name == "mist") {
            EXPECT_EQ(e.value.number, row("MIST").onValue);
        }
    }
}

TEST_F(DisplayLost, TheHostGoesOnWithTheValuesAndTheGroupClosed)
{
    PluginRig rig;
    ASSERT_EQ(rig.open(64, 36), "");
    auto press = std::async(std::launch::async, [&] { return rig.instance->press("openPanel"); });
    UnitWindow win;
    ASSERT_TRUE(win.find(::getpid(), 64, 36)) << "no unit window";
    bool confirmed = mistOn(win);
    x.stop();

    ASSERT_EQ(press.wait_for(60s), std::future_status::ready) << "the unit stayed open without its server";
    EXPECT_TRUE(press.get()) << rig.instance->geterror();
    auto groups = rig.instance->params().undoGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Dovedadi panel");
    EXPECT_FALSE(groups[0].open);
    if (confirmed) {
        EXPECT_EQ(rig.instance->param("mist")->valueAt(0.0).d, row("MIST").onValue);
    }

    // The host goes on: the button now returns at once (no screen), renders work.
    EXPECT_TRUE(rig.instance->press("openPanel")) << rig.instance->geterror();
    EXPECT_TRUE(rig.instance->render({})) << rig.instance->geterror();
    EXPECT_TRUE(rig.instance->heldImages().empty());
}
