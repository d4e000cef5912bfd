// SPDX-License-Identifier: Apache-2.0
// `dovedadi panel` on a virtual X screen, used like a user would: a knob dragged, a
// lever, a selector position and A / B clicked, Escape. The tool then reports each
// changed parameter and exactly one undo step "Dovedadi panel" and saves the result
// as a preset, and the unit's log (at the path --log gives) holds a "set" line for
// every knob and lever write.
#include "fixture.h"
#include "model/controls.h"
#include "preset.h"
#include "xsession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

using namespace panel_e2e;

namespace {

const q9::Ctl& row(const char* label)
{
    for (const q9::Ctl& c : q9::CTLS)
        if (std::string(c.label) == label)
            return c;
    throw std::runtime_error(std::string("no control ") + label);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

} // namespace

TEST(PanelTool, UserSession)
{
    if (!onPath("Xvfb") || !onPath("xdotool"))
        GTEST_SKIP() << "needs Xvfb and xdotool";
    Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";

    // What the plug-in describes (defaults, option names, formatting) is not retyped
    // here: the expected report lines come from its parameters.
    PluginRig rig;
    ASSERT_EQ(rig.open(64, 36), "");
    auto change = [&](const char* name, const dovedadi::host::ParamValue& to) {
        const dovedadi::host::Param* p = rig.instance->param(name);
        return "changed " + std::string(name) + ": " + p->format(p->defaultValue()) + " -> " + p->format(to);
    };
    ASSERT_TRUE(rig.instance->param("defocus") && rig.instance->param("mist") && rig.instance->param("lensSel") &&
                rig.instance->param("viewMode"));
    const double defocusDefault = rig.instance->param("defocus")->defaultValue().d;
    ASSERT_EQ(rig.instance->param("mist")->defaultValue().d, 0.0) << "the MIST lever starts off";
    ASSERT_EQ(rig.instance->param("viewMode")->defaultValue().i, 0) << "A / B starts on the result";

    ScratchDir scratch("session");
    const std::string dir = scratch.path();
    writeScene(dir + "/in.exr", 64, 36);
    LogTail log(dir + "/unit.log");
    Child tool;
    ASSERT_TRUE(tool.start({kTool, "panel", dir + "/in.exr", "--plugin", kBundle, "--save-preset", dir + "/look.json",
                            "--log", log.path()},
                           dir + "/out.txt", dir + "/err.txt"));
    auto open = [&] { return tool.running(); };
    UnitWindow win;
    ASSERT_TRUE(win.find(tool.pid(), 64, 36, open)) << "no unit window; the tool said: " << slurp(dir + "/err.txt");
    const q9::UnitGeometry& g = win.geometry();
    auto [w, h] = win.size();
    EXPECT_EQ(w, int(std::ceil(g.width)));
    EXPECT_EQ(h, int(g.height));

    // FOCUS dragged 120 layout units up: half its travel past where it was.
    const q9::Ctl& focus = row("FOCUS");
    const int up = int(std::lround(120 * g.s));
    const double expectDefocus = q9::denorm(focus, q9::norm(focus, defocusDefault) + (up / g.s) / 240.0);
    ASSERT_TRUE(win.dragUp(focus.x, focus.y, up));
    const q9::Ctl& mist = row("MIST");
    ASSERT_TRUE(win.click(mist.x, mist.y)); // lever on: its first value
    char mistLine[64];
    std::snprintf(mistLine, sizeof mistLine, "set mist %.3f", mist.onValue);

    // LENS, position 3 of its ring (upper right, 297 degrees), then A / B.
    const q9::Ctl& lens = row("LENS");
    const double a = 297.0 * M_PI / 180.0;
    ASSERT_TRUE(win.click(lens.x + 100 * std::cos(a), lens.y + 100 * std::sin(a)));
    const q9::Ctl& ab = row("A / B");
    ASSERT_TRUE(win.click(ab.x, ab.y));

    // The lever's write is logged after the drag's; input is handled in order, so
    // once it is there the clicks before Escape have all arrived.
    EXPECT_TRUE(eventually([&] { return log.appended().find(mistLine) != std::string::npos; }, 30000ms, open))
        << log.appended();
    ASSERT_TRUE(win.escape());
    ASSERT_EQ(tool.wait(60s), 0) << slurp(dir + "/err.txt");

    std::string out = slurp(dir + "/out.txt");
    auto report = lines(out);
    std::smatch m;
    double gotDefocus = -1;
    int groups = 0;
    std::string group;
    std::vector<std::string> changed;
    for (const std::string& l : report) {
        if (std::regex_match(l, m, std::regex(R"(changed defocus: (\S+) -> (\S+))")))
            gotDefocus = std::stod(m[2]);
        if (l.rfind("changed ", 0) == 0)
            changed.push_back(l.substr(8, l.find(':') - 8));
        if (l.rfind("undo group ", 0) == 0) {
            ++groups;
            group = l;
        }
    }
    EXPECT_NEAR(gotDefocus, expectDefocus, 0.01) << out;
    for (const std::string& expect : {change("mist", dovedadi::host::ParamValue::ofDouble(mist.onValue)),
                                      change("lensSel", dovedadi::host::ParamValue::ofInt(3)),
                                      change("viewMode", dovedadi::host::ParamValue::ofInt(2))})
        EXPECT_NE(std::find(report.begin(), report.end(), expect), report.end()) << expect << "\n" << out;
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"defocus", "lensSel", "mist", "viewMode"})) << out;
    ASSERT_EQ(groups, 1) << out;
    ASSERT_TRUE(std::regex_match(group, m, std::regex(R"(undo group "Dovedadi panel": (\d+) changes)"))) << group;
    // At least one write per drag step, the lever, the selector and A / B.
    EXPECT_GE(std::stoi(m[1]), 4);
    EXPECT_EQ(slurp(dir + "/err.txt").find("warning"), std::string::npos);

    // The preset holds the unit's result.
    dovedadi::cli::Preset preset;
    std::string reason;
    ASSERT_TRUE(dovedadi::cli::readPresetFile(dir + "/look.json", &preset, &reason)) << reason;
    auto number = [&](const char* name) {
        for (const auto& e : preset.params)
            if (e.name == name)
                return e.value.number;
        return -1.0;
    };
    EXPECT_NEAR(number("defocus"), gotDefocus, 1e-6);
    EXPECT_EQ(number("mist"), mist.onValue);
    EXPECT_EQ(number("lensSel"), 3);
    EXPECT_EQ(number("viewMode"), 2);

    std::string appended = log.appended();
    bool dragLogged = false;
    for (const std::string& l : lines(appended))
        if (std::regex_search(l, m, std::regex(R"(set defocus (\S+) in )")))
            dragLogged = dragLogged || std::fabs(std::stod(m[1]) - expectDefocus) < 0.002;
    EXPECT_TRUE(dragLogged) << "the drag's last write\n" << appended;
    EXPECT_NE(appended.find(mistLine), std::string::npos) << appended;
    EXPECT_NE(appended.find("monitor final 64x36"), std::string::npos) << appended;
}
