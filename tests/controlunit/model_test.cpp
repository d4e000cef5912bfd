// SPDX-License-Identifier: Apache-2.0
// The control surface without a window: hit zones, gesture scripts against a fake
// instance, lever memory, read-outs and the tick.
#include "fakes.h"
#include "model/controls.h"
#include "model/surface.h"
#include "discard_log.h"
#include "q9log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

using namespace q9;

namespace {

// The mapping: APERTURE is logarithmic, everything clamps, NaN reads as the start.
TEST(ControlMapping, NormDenorm) {
    // The range runs from 1.3 to 22, so T 2.0 sits at ln(2 / 1.3) / ln(22 / 1.3) = 0.431 / 2.829,
    // about 0.152 of the travel.
    const Ctl& aperture = CTLS[4];
    EXPECT_NEAR(norm(aperture, 2.0), 0.152, 0.001);
    // Halfway along a logarithmic scale is the geometric mean of its ends, about 5.35, not the
    // arithmetic mean of 11.65.
    EXPECT_NEAR(denorm(aperture, 0.5), std::sqrt(1.3 * 22.0), 1e-9);
    // Zero and negative values have no finite logarithm, yet they must still come out as the start
    // of the travel.
    EXPECT_DOUBLE_EQ(norm(aperture, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(norm(aperture, -3.0), 0.0);
    EXPECT_DOUBLE_EQ(norm(aperture, 100.0), 1.0);
    const Ctl& focus = CTLS[5];
    // FOCUS is linear from 0 to 2, so a value of 1.0 is the middle and a position of 1.7 clamps to
    // the top value, 2.0.
    EXPECT_DOUBLE_EQ(norm(focus, 1.0), 0.5);
    EXPECT_DOUBLE_EQ(norm(focus, NAN), 0.0);
    EXPECT_DOUBLE_EQ(denorm(focus, 1.7), 2.0);
    EXPECT_DOUBLE_EQ(denorm(focus, -1.0), 0.0);
    // The two functions must be inverses over the whole travel, both ends included; otherwise a
    // value would shift each time it went through a position and back.
    for (double t : {0.0, 0.1, 0.37, 0.5, 0.99, 1.0}) EXPECT_NEAR(norm(aperture, denorm(aperture, t)), t, 1e-12);
}

// One point and the answer hitTest must give for it. A row of -1 means no control is there; a
// position of -1 means the point is not on one of a selector's six ring positions.
struct HitCase {
    const char* what;
    double x, y;
    int row, position;
};

// Points on either side of every zone's edge, in layout units.
TEST(HitTest, Zones) {
    const double deg = M_PI / 180.0;
    // Layout y grows downwards, so angles run clockwise on screen: 0 is right of the centre, 90
    // straight below it and 270 straight above.
    auto ring = [&](double cx, double cy, double d, double angle) {
        return std::pair<double, double>{cx + d * std::cos(angle * deg), cy + d * std::sin(angle * deg)};
    };
    // Most points sit just inside or just outside an edge. (215, 645) is 15 right of and 107 above
    // the LENS centre, an angle of about 278 degrees, which is nearer to position 3 at 297 than to
    // position 2 at 243. The inner A / B point is 32.9 off in both directions, about 46.5 from the
    // centre, so that zone is a square and not a circle. The LENS knob point lies straight below
    // the centre, where the ring has its gap, and still counts as the knob.
    std::vector<HitCase> cases = {
        {"INTENSITY at 130", 215, 635, 0, -1},
        {"past INTENSITY falls to the LENS ring", 215, 645, 2, 3},
        {"GLOBAL edge inside", 588 + 113.9, 505, 1, -1},
        {"GLOBAL edge outside", 588 + 114.1, 505, -1, -1},
        {"LENS knob", 200, 752 + 61, 2, -1},
        {"power 35 right", 751, 60, 17, -1},
        {"power 37 right", 753, 60, -1, -1},
        {"MIST box right edge", 506, 1105, 12, -1},
        {"below MIST box", 455, 1129, -1, -1},
        {"A / B inside", 360 + 32.9, 1272 - 32.9, 16, -1},
        {"A / B outside", 360 + 33.1, 1272, -1, -1},
        {"GRAIN edge", 115 + 51.9, 1130, 10, -1},
        {"APERTURE edge", 100, 972 + 41.1, -1, -1},
    };
    // The six positions of both selectors, 100 units out, and the gap below them.
    const double positions[6] = {135, 189, 243, 297, 351, 45};
    // Neighbouring positions are 54 degrees apart, which leaves a 90 degree gap centred straight
    // below the knob, between position 5 at 45 degrees and position 0 at 135.
    for (int sel : {2, 3}) {
        for (int p = 0; p < 6; ++p) {
            auto [x, y] = ring(CTLS[sel].x, CTLS[sel].y, 100, positions[p]);
            cases.push_back({"selector position", x, y, sel, p});
        }
        auto [gx, gy] = ring(CTLS[sel].x, CTLS[sel].y, 100, 90);
        cases.push_back({"gap below selector", gx, gy, -1, -1});
        // Position 5 sits at 45 degrees. A point 21 degrees past it still selects it and one 22.5
        // degrees past does not, so on the gap side its reach ends before half the 54 degree
        // spacing.
        auto [ex, ey] = ring(CTLS[sel].x, CTLS[sel].y, 100, 66.0);
        cases.push_back({"just inside the last position", ex, ey, sel, 5});
        auto [fx, fy] = ring(CTLS[sel].x, CTLS[sel].y, 100, 67.5);
        cases.push_back({"just inside the gap", fx, fy, -1, -1});
    }
    for (const HitCase& c : cases) {
        // 99 is no valid result, so the check on pos also proves that hitTest writes it on every
        // path, misses included.
        int pos = 99;
        int row = hitTest(c.x, c.y, pos);
        EXPECT_EQ(row, c.row) << c.what << " at (" << c.x << ", " << c.y << ")";
        EXPECT_EQ(pos, c.position) << c.what << " at (" << c.x << ", " << c.y << ")";
    }
}

// A gesture script: input steps and what the instance must have seen.
struct Step {
    enum Kind { Press, Drag, Release, Wheel } kind;
    // Layout units, used by every kind but Release, which ends the gesture wherever the pointer
    // is.
    double x = 0, y = 0;
    int clicks = 1;    // Press
    bool shift = false; // Drag
    double delta = 0;  // Wheel
    // Selects the scale of delta. On GRAIN, 4 precise units add 0.020, while a single line step
    // adds 0.050.
    bool precise = false;
};
Step press(double x, double y, int clicks = 1) { return {Step::Press, x, y, clicks}; }
// Shift is set by name because clicks comes before it in Step; a fourth initializer would land in
// clicks.
Step dragTo(double x, double y, bool shift = false) {
    Step s{Step::Drag, x, y};
    s.shift = shift;
    return s;
}
Step release() { return {Step::Release}; }
Step wheel(double x, double y, double delta, bool precise) {
    Step s{Step::Wheel, x, y};
    s.delta = delta;
    s.precise = precise;
    return s;
}

// One table row: the values the instance starts with, the input steps, the exact calls expected in
// order, and the read-out after the last step. Controls not listed in startD or startC keep the
// fake's own values.
struct Script {
    const char* name;
    std::map<std::string, double> startD;
    std::map<std::string, int> startC;
    std::vector<Step> steps;
    std::vector<std::string> writes;
    std::string readout;
};

// Members are built in declaration order and depend on it: the link needs the host, and the
// surface needs the link and the clock. TearDown points the log elsewhere before it removes the
// file, so that a later line cannot create it again.
class GestureTest : public ::testing::Test {
protected:
    void SetUp() override { q9logSetPath(logPath.c_str()); }
    void TearDown() override {
        q9logSetPath(dovedadi::test::kDiscardedLog);
        std::remove(logPath.c_str());
    }
    std::string logPath = tempPath("model.log");
    FakeHost host;
    FakeClock clock;
    std::shared_ptr<EffectLink> ref = std::make_shared<EffectLink>(&host);
    ControlSurface surface{ref, clock};
};

TEST_F(GestureTest, Scripts) {
    // Full travel is 240 units up or 480 to the right. 60 up is 60 / 240 of the 0 to 2 range,
    // hence 0.500. With Shift, 120 up gives 120 / 240 / 5 * 2 = 0.200. Past the end the value
    // stays at 2.000 but is still written again.
    const double focusX = 220, focusY = 972;
    // A drag on a selector knob rounds to the nearest step of 60 units and writes only when the
    // step changes: 29 stays at 0, 31 gives 1, 89 is still 1, 110 gives 2, and 2000 clamps to 5. A
    // press on a ring position sets it at once and starts no drag, so the movement after it writes
    // nothing.
    const double lensX = 200, lensY = 752;
    // LENS ring at 297 degrees, 100 units out: position 3.
    const double p3x = lensX + 100 * std::cos(297 * M_PI / 180), p3y = lensY + 100 * std::sin(297 * M_PI / 180);
    // Each press on a control opens an edit even if nothing is written, so begin and end must come
    // in pairs. The BYPASS script with a NaN mix has no release at all, yet must leave nothing
    // open: a lever closes its edit within the press. Levers and A / B leave the read-out empty,
    // and a release without a press must not produce an end.
    const std::vector<Script> scripts = {
        {"FOCUS 120 up is half the travel", {{"defocus", 0.0}}, {},
         {press(focusX, focusY), dragTo(focusX, focusY - 60), dragTo(focusX, focusY - 120), release()},
         {"begin", "setD defocus 0.500", "setD defocus 1.000", "end"}, "FOCUS 1.00"},
        {"Shift makes FOCUS five times finer", {{"defocus", 0.0}}, {},
         {press(focusX, focusY), dragTo(focusX, focusY - 120, true), release()},
         {"begin", "setD defocus 0.200", "end"}, "FOCUS 0.20"},
        {"480 right is a full sweep", {{"defocus", 0.0}}, {},
         {press(focusX, focusY), dragTo(focusX + 480, focusY), dragTo(focusX + 600, focusY), release()},
         {"begin", "setD defocus 2.000", "setD defocus 2.000", "end"}, "FOCUS 2.00"},
        {"a press without a drag is still one pair", {}, {},
         {press(focusX, focusY), release()}, {"begin", "end"}, "FOCUS 0.00"},
        {"APERTURE read-out has a space after the T", {{"tstop", 2.0}}, {},
         {press(100, 972), release()}, {"begin", "end"}, "T 2.0"},
        {"GLOBAL read-out in percent", {{"globalMix", 0.8}}, {},
         {press(588, 505), release()}, {"begin", "end"}, "GLOBAL 80%"},
        {"selector knob writes every 60 units", {}, {{"lensSel", 0}},
         {press(lensX, lensY), dragTo(lensX, lensY - 29), dragTo(lensX, lensY - 31), dragTo(lensX, lensY - 89),
          dragTo(lensX, lensY - 110), dragTo(lensX, lensY - 2000), release()},
         {"begin", "setC lensSel 1", "setC lensSel 2", "setC lensSel 5", "end"}, "LENS"},
        {"selector position sets at once", {}, {{"lensSel", 0}},
         {press(p3x, p3y), dragTo(p3x, p3y - 200), release()},
         {"begin", "setC lensSel 3", "end"}, "LENS"},
        {"double-click resets a knob", {{"swirl", 1.7}}, {},
         {press(340, 972, 1), release(), press(340, 972, 2), release()},
         {"begin", "end", "begin", "setD swirl 1.000", "end"}, "SWIRL 1.00"},
        {"double-click on a selector knob does not reset", {}, {{"lensSel", 4}},
         {press(lensX, lensY, 2), release()}, {"begin", "end"}, "LENS"},
        {"triple-click drags like a single press", {{"defocus", 0.0}}, {},
         {press(focusX, focusY, 3), dragTo(focusX, focusY - 120), release()},
         {"begin", "setD defocus 1.000", "end"}, "FOCUS 1.00"},
        {"A / B flips Result and Split", {}, {{"viewMode", 0}},
         {press(360, 1272), release(), press(360, 1272), release()},
         {"begin", "setC viewMode 2", "end", "begin", "setC viewMode 0", "end"}, ""},
        {"A / B from Show Zone goes to Split", {}, {{"viewMode", 1}},
         {press(360, 1272), release()}, {"begin", "setC viewMode 2", "end"}, ""},
        {"MIST off and on again restores its strength", {{"mist", 1.3}}, {},
         {press(455, 1105), release(), press(455, 1105), release()},
         {"begin", "setD mist 0.000", "end", "begin", "setD mist 1.300", "end"}, ""},
        {"MIST with nothing remembered switches to its on-value", {{"mist", 0.0}}, {},
         {press(455, 1105), release()}, {"begin", "setD mist 0.500", "end"}, ""},
        {"BYPASS remembers the mix", {{"globalMix", 0.8}}, {},
         {press(640, 1190), release(), press(640, 1190), release()},
         {"begin", "setD globalMix 0.000", "end", "begin", "setD globalMix 0.800", "end"}, ""},
        {"BYPASS released with nothing remembered goes to full mix", {{"globalMix", 0.0}}, {},
         {press(640, 1190), release()}, {"begin", "setD globalMix 1.000", "end"}, ""},
        {"BYPASS of a NaN mix remembers full mix", {{"globalMix", NAN}}, {},
         {press(640, 1190), press(640, 1190)},
         {"begin", "setD globalMix 0.000", "end", "begin", "setD globalMix 1.000", "end"}, ""},
        {"precise wheel on GRAIN", {{"grain", 1.0}}, {},
         {wheel(115, 1130, 4, true)}, {"begin", "setD grain 1.020", "end"}, "GRAIN 1.02"},
        {"line wheel on GRAIN", {{"grain", 1.0}}, {},
         {wheel(115, 1130, 1, false)}, {"begin", "setD grain 1.050", "end"}, "GRAIN 1.05"},
        {"wheel clamps at the end", {{"grain", 2.0}}, {},
         {wheel(115, 1130, 3, false)}, {"begin", "setD grain 2.000", "end"}, "GRAIN 2.00"},
        {"wheel over a selector, lever, A / B or nothing does nothing", {}, {},
         {wheel(lensX, lensY, 1, false), wheel(455, 1105, 1, false), wheel(360, 1272, 1, false),
          wheel(716, 60, 1, false), wheel(20, 20, 1, false)},
         {}, ""},
        {"drags without a press write nothing", {}, {},
         {dragTo(focusX, focusY - 100), release()}, {}, ""},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        // Each script gets its own instance and surface, because lever memory and the read-out
        // live on between gestures and would leak into the next script.
        FakeHost h;
        // Start values go straight into the fake and are not recorded as calls, so they do not
        // appear in the expected writes.
        for (auto& [k, v] : s.startD) h.set(k, v);
        for (auto& [k, v] : s.startC) h.setChoice(k, v);
        ControlSurface surf(std::make_shared<EffectLink>(&h), clock);
        for (const Step& st : s.steps) {
            switch (st.kind) {
            case Step::Press: surf.press(st.x, st.y, st.clicks); break;
            case Step::Drag: surf.drag(st.x, st.y, st.shift); break;
            case Step::Release: surf.release(); break;
            case Step::Wheel: surf.wheel(st.x, st.y, st.delta, st.precise); break;
            }
        }
        // The whole list is compared, so an extra, missing or reordered call fails as much as a
        // wrong value does.
        EXPECT_EQ(h.takeCalls(), s.writes);
        EXPECT_EQ(surf.readout(), s.readout);
        // A depth above 0 means a begin without its end, which the list alone would not flag if
        // the script expected it.
        EXPECT_EQ(h.depth, 0) << "edits left open";
        EXPECT_EQ(surf.active(), -1);
    }
}

// The press's outcome for the window: close, drag the window, or stay.
TEST_F(GestureTest, PressOutcomes) {
    EXPECT_EQ(surface.press(751, 60, 1), SurfaceAction::Close);
    EXPECT_EQ(surface.press(753, 60, 1), SurfaceAction::DragWindow);
    // 852 is 100 below the LENS centre, on the ring's radius but inside its gap, so the press
    // counts as empty background.
    EXPECT_EQ(surface.press(200, 852, 1), SurfaceAction::DragWindow) << "gap below LENS";
    EXPECT_EQ(surface.keyDown(UnitKey::Escape), SurfaceAction::Close);
    EXPECT_EQ(surface.keyDown(UnitKey::Other), SurfaceAction::None);
    // None of the presses and keys so far hit a control, so the instance must not have seen even
    // an empty begin and end pair.
    EXPECT_TRUE(host.takeCalls().empty());
    EXPECT_EQ(surface.press(220, 972, 1), SurfaceAction::None);
    EXPECT_EQ(surface.active(), 5);
    // The surface counts as edited from the press itself, before any value has changed, until the
    // release.
    EXPECT_TRUE(surface.edited());
    surface.release();
    EXPECT_EQ(surface.active(), -1);
    EXPECT_FALSE(surface.edited());
}

// Pressing Shift mid-drag rescales the whole displacement from the press point.
TEST_F(GestureTest, ShiftMidDragRescales) {
    host.set("defocus", 0.0);
    surface.press(220, 972, 1);
    surface.drag(220, 852, false);
    EXPECT_DOUBLE_EQ(host.value("defocus"), 1.0);
    // The pointer has not moved since the last drag. The value is worked out again from the one at
    // the press: 0 + 120 / 240 / 5 * 2 = 0.2, not 1.0 plus something finer.
    surface.drag(220, 852, true);
    EXPECT_DOUBLE_EQ(host.value("defocus"), 0.2);
    surface.release();
}

// Every write is logged with its name, value and time.
TEST_F(GestureTest, WritesAreLogged) {
    // Every clock read moves the fake time on by one step, so a write timed by one read before and
    // one after takes exactly 0.5 ms.
    clock.step = 0.0005; // half a millisecond per clock read
    surface.press(220, 972, 1);
    surface.drag(220, 852, false);
    surface.release();
    std::ifstream in(logPath);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_NE(all.str().find("set defocus 1.000 in 0.5 ms\n"), std::string::npos) << all.str();
}

// Read-outs last four seconds of wall-clock time after their last update.
TEST_F(GestureTest, ReadoutExpiry) {
    FakePreview preview;
    surface.setPreview(&preview);
    clock.wallNow = 100.0;
    surface.press(220, 972, 1);
    surface.release();
    EXPECT_EQ(surface.readout(), "FOCUS 0.00");
    EXPECT_DOUBLE_EQ(surface.readoutTime(), 100.0);
    // With the signature taken in here and no control moved afterwards, the results of the later
    // ticks depend on the read-out alone.
    surface.tick(false); // first tick: the signature is new
    clock.wallNow = 103.9;
    EXPECT_FALSE(surface.tick(false));
    EXPECT_EQ(surface.readout(), "FOCUS 0.00");
    clock.wallNow = 104.1;
    EXPECT_TRUE(surface.tick(false)) << "expiry redraws";
    EXPECT_EQ(surface.readout(), "");
    EXPECT_DOUBLE_EQ(surface.readoutTime(), 0.0);
    // Levers and A / B leave the read-out alone.
    surface.press(455, 1105, 1);
    EXPECT_EQ(surface.readout(), "");
}

// With the instance gone, reads give 0 and writes go nowhere.
TEST(Surface, DetachedReadsZero) {
    FakeClock clock;
    auto ref = std::make_shared<EffectLink>(nullptr);
    ControlSurface surface(ref, clock);
    std::string expected;
    // Seventeen control positions with four decimals each, then the view mode as a plain integer
    // without a comma after it.
    for (int i = 0; i < 17; ++i) expected += "0.0000,";
    expected += "0";
    EXPECT_EQ(surface.signature(), expected);
    // A double-click would reset FOCUS, but the write has nowhere to go, and the read-out shows
    // the 0 that is read back.
    surface.press(220, 972, 2);
    EXPECT_EQ(surface.readout(), "FOCUS 0.00");
}

TEST(Surface, SignatureFollowsPositions) {
    FakeHost host;
    FakeClock clock;
    ControlSurface surface(std::make_shared<EffectLink>(&host), clock);
    host.setChoice("lensSel", 3);
    host.setChoice("viewMode", 2);
    host.set("tstop", 22.0);
    host.set("defocus", 1.0);
    std::string sig = surface.signature();
    // Each entry is seven characters long, comma included, so this cuts out the first six controls
    // in row order. The third is lensSel at 3 of 5 steps = 0.6000, the fifth tstop at the top of
    // its range, and the sixth defocus at 1.0 of 2.0. The first two come from values the fake
    // starts with.
    EXPECT_EQ(sig.substr(0, 7 * 6), "0.6667,1.0000,0.6000,0.0000,1.0000,0.5000,");
    EXPECT_EQ(sig.back(), '2');
    EXPECT_EQ(std::count(sig.begin(), sig.end(), ','), 17);
}

// The tick asks for a picture on every change (a draft while the button is held)
// and for one final picture after a drag, which it then lets finish.
TEST(Surface, TickRequests) {
    FakeHost host;
    FakeClock clock;
    FakePreview preview;
    ControlSurface surface(std::make_shared<EffectLink>(&host), clock);
    surface.setPreview(&preview);

    EXPECT_TRUE(surface.tick(false));
    // The fake records one flag per request: true for a draft, false for a final picture.
    EXPECT_EQ(preview.requests, std::vector<bool>{false}) << "the first tick always finds a change";
    EXPECT_FALSE(surface.tick(false));
    EXPECT_EQ(preview.requests.size(), 1u);

    // A drag: drafts while held.
    surface.press(220, 972, 1);
    surface.drag(220, 900, false);
    EXPECT_TRUE(surface.tick(true));
    surface.drag(220, 880, false);
    EXPECT_TRUE(surface.tick(true));
    EXPECT_EQ(preview.requests, (std::vector<bool>{false, true, true}));
    // Holding the button is not enough for a request; the signature must have changed since the
    // last tick.
    EXPECT_FALSE(surface.tick(true)) << "nothing moved";
    surface.release();

    // Released, the draft on show: one final request, not one per tick, so a slow
    // final render is not cancelled by the next tick.
    preview.draft = true;
    // The signature is the same as at the last draft, so only the draft still on show after the
    // release makes this tick ask. The two ticks after it must add nothing, although the draft
    // flag stays set.
    surface.tick(false);
    surface.tick(false);
    surface.tick(false);
    EXPECT_EQ(preview.requests, (std::vector<bool>{false, true, true, false}));
    preview.draft = false; // the final picture arrived
    surface.tick(false);
    EXPECT_EQ(preview.requests.size(), 4u);

    // An outside change while idle renders final at once, and a later draft on show
    // for that state does not ask again.
    host.set("grain", 1.0);
    EXPECT_TRUE(surface.tick(false));
    EXPECT_EQ(preview.requests.back(), false);
    preview.draft = true;
    surface.tick(false);
    EXPECT_EQ(preview.requests.size(), 5u);

    // A new drag after a final was asked for asks again after its release.
    surface.press(220, 972, 1);
    // The drag starts from the value the first one left behind, so 22 units up still changes the
    // signature and brings a new draft.
    surface.drag(220, 950, false);
    surface.tick(true);
    surface.release();
    // The draft flag is still set from the idle case above. The new drag must have cleared the
    // note that a final was already requested, or this tick would stay silent.
    surface.tick(false);
    EXPECT_EQ(preview.requests, (std::vector<bool>{false, true, true, false, false, true, false}));
}

TEST(Surface, SlowTickIsLogged) {
    // There is no fixture here, so the test redirects the log, restores it and removes the file
    // itself.
    std::string path = tempPath("slowtick.log");
    q9logSetPath(path.c_str());
    FakeHost host;
    FakeClock clock;
    // No preview is set, so the first tick finds a change with nobody to ask for a picture and
    // must still run through.
    ControlSurface surface(std::make_shared<EffectLink>(&host), clock);
    // One clock step passes between the start and the end of a tick, so this one appears to take
    // 40 ms and the next 10 ms. The logging threshold lies somewhere between the two.
    clock.step = 0.040;
    surface.tick(false);
    clock.step = 0.010;
    surface.tick(false);
    q9logSetPath(dovedadi::test::kDiscardedLog);
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::remove(path.c_str());
    EXPECT_NE(all.str().find("slow tick 40 ms\n"), std::string::npos) << all.str();
    EXPECT_EQ(all.str().find("slow tick 10 ms"), std::string::npos);
}

} // namespace
