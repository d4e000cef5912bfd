// SPDX-License-Identifier: Apache-2.0
// The panel and monitor pictures: where LEDs, levers, lights, bars and texts land
// for given parameter states, checked on a recording canvas (exact geometry) and
// in pixels of an off-screen cairo render at one view point per layout unit.
#include "draw/cairo_canvas.h"
#include "draw/monitor.h"
#include "draw/panel.h"
#include "fakes.h"
#include "recording_canvas.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace q9;

namespace {

class PanelDraw : public ::testing::Test {
protected:
    FakeHost host;
    FakeClock clock;
    std::shared_ptr<EffectLink> ref = std::make_shared<EffectLink>(&host);
    ControlSurface surface{ref, clock};

    RecordingCanvas record(const PanelArt& art = {}) {
        RecordingCanvas rc;
        drawPanel(rc, surface, 1.0, art);
        return rc;
    }
    std::unique_ptr<OffscreenCanvas> render(const PanelArt& art = {}) {
        auto c = std::make_unique<OffscreenCanvas>(800, 1340);
        drawPanel(*c, surface, 1.0, art);
        return c;
    }
    static bool lit(OffscreenCanvas& c, double x, double y) {
        // An LED's core is a pale orange; its glow alone stays much redder.
        auto p = c.pixel(int(std::lround(x)), int(std::lround(y)));
        return p.a > 240 && p.r > 240 && p.g > 180 && p.b > 90;
    }
    static int countNear(const std::vector<RecordingCanvas::Dot>& dots, double cx, double cy, double dist) {
        int n = 0;
        for (auto& d : dots)
            if (std::fabs(std::hypot(d.x - cx, d.y - cy) - dist) < 0.01) ++n;
        return n;
    }
};

// The INTENSITY ring lights one LED per 0.05 of travel from the first position on.
TEST_F(PanelDraw, IntensityRing) {
    struct Case {
        double value;
        int leds;
    };
    for (Case c : {Case{0.75, 11}, Case{0.0499 * 1.5, 1}, Case{0.0, 0}, Case{1.5, 21}}) {
        host.set("intensity", c.value);
        RecordingCanvas rc = record();
        EXPECT_EQ(countNear(rc.dots, 215, 505, 124), c.leds) << "intensity " << c.value;
    }
    host.set("intensity", 0.75);
    RecordingCanvas rc = record();
    // The last lit LED sits at the pointer's angle, straight up.
    const auto& last = rc.dots[10];
    EXPECT_NEAR(last.x, 215, 1e-9);
    EXPECT_NEAR(last.y, 505 - 124, 1e-9);

    auto px = render();
    for (int k = 0; k <= 20; ++k) {
        double a = knobAngle(0.05 * k);
        EXPECT_EQ(lit(*px, 215 + 124 * std::cos(a), 505 + 124 * std::sin(a)), k <= 10) << "LED " << k;
    }
}

// APERTURE's LED at T2.0 sits at about 176 degrees, 18.6 units out; GRAIN's and
// HALATION's bigger LEDs at 25.2.
TEST_F(PanelDraw, SmallKnobLeds) {
    host.set("tstop", 2.0);
    RecordingCanvas rc = record();
    bool found = false;
    for (auto& d : rc.dots) {
        if (std::hypot(d.x - 100, d.y - 972) < 20) {
            double deg = std::atan2(d.y - 972, d.x - 100) * 180 / M_PI;
            EXPECT_NEAR(deg, 176.1, 0.2);
            EXPECT_NEAR(std::hypot(d.x - 100, d.y - 972), 18.6, 1e-9);
            EXPECT_DOUBLE_EQ(d.r, 3.8);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(countNear(rc.dots, 115, 1130, 25.2), 1);
    EXPECT_EQ(countNear(rc.dots, 265, 1130, 25.2), 1);
    EXPECT_TRUE(rc.hasText("T2.0"));

    auto px = render();
    double a = knobAngle(norm(CTLS[4], 2.0));
    EXPECT_TRUE(lit(*px, 100 + 18.6 * std::cos(a), 972 + 18.6 * std::sin(a)));
    EXPECT_FALSE(lit(*px, 100 - 18.6 * std::cos(a), 972 - 18.6 * std::sin(a)));
}

// Levers: the lever image left of centre and the LED right when lit, mirrored when
// off; BYPASS is lit at mix 0.
TEST_F(PanelDraw, Levers) {
    // A plain blue lever so its position shows in pixels.
    std::vector<uint8_t> blue(48 * 48 * 4);
    for (size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = 255, blue[i + 3] = 255;
    auto lever = imageFromRGBX(blue.data(), 48, 48);
    PanelArt art;
    art.toggle = lever.get();

    host.set("mist", 1.3);      // lit
    host.set("bloom", 0.0);     // off
    host.set("globalMix", 0.0); // BYPASS lit
    auto px = render(art);
    auto isBlue = [&](double x, double y) {
        auto p = px->pixel(int(x), int(y));
        return p.b > 200 && p.r < 60 && p.a > 240;
    };
    auto isDark = [&](double x, double y) {
        auto p = px->pixel(int(x), int(y));
        return p.a > 240 && p.r < 40 && p.g < 40 && p.b < 40;
    };
    EXPECT_TRUE(isBlue(455 - 24, 1105));
    EXPECT_FALSE(isBlue(455 + 24, 1105));
    EXPECT_TRUE(lit(*px, 455 + 20, 1105));
    EXPECT_TRUE(isBlue(640 + 24, 1105));
    EXPECT_FALSE(isBlue(640 - 24, 1105));
    EXPECT_TRUE(isDark(640 - 20, 1105));
    EXPECT_FALSE(lit(*px, 640 + 20, 1105));
    EXPECT_TRUE(isBlue(640 - 24, 1190)) << "BYPASS lit at mix 0";
    EXPECT_TRUE(lit(*px, 640 + 20, 1190));

    host.set("globalMix", 0.8);
    px = render(art);
    EXPECT_TRUE(isBlue(640 + 24, 1190));
    EXPECT_TRUE(isDark(640 - 20, 1190));
}

// The A / B light shows only for the split view (2), not for Show Zone (1).
TEST_F(PanelDraw, SplitLight) {
    for (int mode : {0, 1, 2}) {
        host.setChoice("viewMode", mode);
        auto px = render();
        auto corner = px->pixel(360 - 25 + 3, 1272 - 25 + 3);
        EXPECT_EQ(corner.a > 0, mode == 2) << "viewMode " << mode;
        if (mode == 2) {
            EXPECT_NEAR(corner.a, 0.35 * 255, 2);
            EXPECT_TRUE(lit(*px, 360, 1272));
        }
    }
}

// Bar j stands on the LCD line y = 214 with height norm * 26 + 3 (LCD units).
TEST_F(PanelDraw, LcdBars) {
    host.set("intensity", 0.0);  // bar 0: 3
    host.set("defocus", 2.0);    // bar 1: 29
    host.set("swirl", 1.0);      // bar 2: 16
    host.set("globalMix", 0.5);  // bar 11 follows the GLOBAL knob: 16
    RecordingCanvas rc = record();
    const double sx = 656.0 / 680.0, sy = 208.0 / 232.0;
    auto barHeight = [&](int j) {
        double x = 72 + (384 + 23 * j) * sx;
        for (auto& r : rc.rects)
            if (std::fabs(r.x - x) < 1e-6 && std::fabs(r.w - 14 * sx) < 1e-6) return r.h / sy;
        return -1.0;
    };
    EXPECT_NEAR(barHeight(0), 3, 1e-9);
    EXPECT_NEAR(barHeight(1), 29, 1e-9);
    EXPECT_NEAR(barHeight(2), 16, 1e-9);
    EXPECT_NEAR(barHeight(11), 16, 1e-9);

    // In pixels: a column inside bar 1 is ink up to its top, lit LCD above it.
    auto px = render();
    auto at = [&](int j, double lcdY) {
        return px->pixel(int(72 + (384 + 23 * j + 7) * sx), int(120 + lcdY * sy));
    };
    auto ink = at(1, 214 - 20);
    auto bg = at(1, 214 - 33);
    auto low = at(0, 214 - 20);
    EXPECT_LT(ink.r, 140) << "inside the tall bar";
    EXPECT_GT(bg.r, 200) << "above the tall bar";
    EXPECT_GT(low.r, 200) << "above the short bar";
}

// The LCD's texts for a live and a bypassed mix, and the read-out box.
TEST_F(PanelDraw, LcdTexts) {
    host.set("globalMix", 1.0);
    host.setChoice("lensSel", 2);
    host.setChoice("stock", 4);
    RecordingCanvas live = record();
    for (const char* t : {"DOVEDADI  OPTICAL PROCESSOR", "CH-1  READY", "READY", "CLEAN 32", "32mm  CLEAN MODERN",
                          "XX MONO", "B&W  ISO 250", "100%"})
        EXPECT_TRUE(live.hasText(t)) << t;
    EXPECT_FALSE(live.hasText("BYPASS"));

    host.set("globalMix", 0.0);
    RecordingCanvas bypass = record();
    int count = 0;
    for (auto& t : bypass.texts) count += t.text == "BYPASS";
    EXPECT_EQ(count, 2) << "top right and the read-out box";
    EXPECT_TRUE(bypass.hasText("0%"));

    // A pending read-out replaces the fallback in the box only.
    surface.press(220, 972, 1);
    surface.release();
    RecordingCanvas withReadout = record();
    EXPECT_TRUE(withReadout.hasText("FOCUS 0.00"));
    count = 0;
    for (auto& t : withReadout.texts) count += t.text == "BYPASS";
    EXPECT_EQ(count, 1);

    // Out-of-range choices clamp to the table.
    host.setChoice("lensSel", 9);
    host.setChoice("stock", -3);
    RecordingCanvas clamped = record();
    EXPECT_TRUE(clamped.hasText("ANA 50"));
    EXPECT_TRUE(clamped.hasText("50mm  2x ANAMORPHIC"));
    EXPECT_TRUE(clamped.hasText("NONE"));
}

// "BYPASS" really reaches the pixels: the right-aligned status is shorter than
// "CH-1  READY", so the status line's left part is bare LCD at mix 0.
TEST_F(PanelDraw, BypassTextInPixels) {
    const double sx = 656.0 / 680.0, sy = 208.0 / 232.0;
    auto inkIn = [&](OffscreenCanvas& c, double lx0, double lx1) {
        int n = 0;
        for (double lx = lx0; lx < lx1; lx += 0.5)
            for (double ly = 13; ly < 27; ly += 0.5) {
                auto p = c.pixel(int(72 + lx * sx), int(120 + ly * sy));
                n += p.r < 170;
            }
        return n;
    };
    host.set("globalMix", 1.0);
    auto live = render();
    host.set("globalMix", 0.0);
    auto bypass = render();
    // "CH-1  READY" is eleven characters at about 7.2 units, "BYPASS" six.
    EXPECT_GT(inkIn(*live, 662 - 76, 662 - 50), 20);
    EXPECT_EQ(inkIn(*bypass, 662 - 76, 662 - 50), 0);
    EXPECT_GT(inkIn(*bypass, 662 - 42, 662), 20);
}

// With the effect gone everything reads 0.
TEST_F(PanelDraw, Detached) {
    ref->clearEffect();
    RecordingCanvas rc = record();
    for (const char* t : {"SWIRL 58", "NONE", "T0.0", "0%"}) EXPECT_TRUE(rc.hasText(t)) << t;
    auto px = render();
    EXPECT_TRUE(lit(*px, 640 + 20, 1190)) << "BYPASS lit";
    EXPECT_FALSE(lit(*px, 455 + 20, 1105)) << "MIST off";
    EXPECT_EQ(px->pixel(360 - 22, 1272 - 22).a, 0) << "A / B off";
}

// Artwork images are centred on their controls, the selector turned to its position.
TEST_F(PanelDraw, ArtworkPlacement) {
    std::vector<uint8_t> white(8 * 8 * 4, 255);
    auto img = imageFromRGBX(white.data(), 8, 8);
    PanelArt art{img.get(), img.get(), img.get()};
    host.set("mist", 1.0);
    RecordingCanvas rc = record(art);
    ASSERT_GE(rc.pictures.size(), 7u); // body, 2 selectors, 4 levers
    EXPECT_NEAR(rc.pictures[0].cx, 400, 1e-9);
    EXPECT_NEAR(rc.pictures[0].cy, 670, 1e-9);
    EXPECT_NEAR(rc.pictures[1].cx, 200, 1e-9);
    EXPECT_NEAR(rc.pictures[1].cy, 752, 1e-9);
    EXPECT_NEAR(rc.pictures[3].cx, 455 - 24, 1e-9) << "MIST lever lit";
    EXPECT_NEAR(rc.pictures[4].cx, 640 + 24, 1e-9) << "BLOOM lever off";
}

// A shadowed image darkens below and right of itself, not above and left.
TEST(CairoCanvasTest, ShadowFallsRightAndDown) {
    std::vector<uint8_t> white(20 * 20 * 4, 255);
    auto img = imageFromRGBX(white.data(), 20, 20);
    OffscreenCanvas c(100, 100);
    drawArt(c, img.get(), 50, 50, 20, 0, 1.0);
    EXPECT_EQ(c.pixel(50, 50).r, 255);
    EXPECT_GT(c.pixel(62, 63).a, 10) << "shadow below right";
    EXPECT_EQ(c.pixel(37, 37).a, 0) << "nothing above left";
}

// Text measuring includes kerning after every character.
TEST(CairoCanvasTest, TextKerning) {
    OffscreenCanvas c(200, 50);
    TextSize plain = c.measureText("ABCD", Font{12, false}, 0);
    TextSize kerned = c.measureText("ABCD", Font{12, false}, 1.5);
    EXPECT_GT(plain.width, 20);
    EXPECT_NEAR(kerned.width - plain.width, 6.0, 1e-9);
    EXPECT_GT(plain.height, 10);
    c.drawText("ABCD", 10, 10, Font{12, true}, Color{1, 1, 1, 1}, 0);
    int ink = 0;
    for (int y = 10; y < 10 + int(plain.height); ++y)
        for (int x = 10; x < 10 + int(plain.width); ++x) ink += c.pixel(x, y).a > 128;
    EXPECT_GT(ink, 30);
}

// The monitor fits the picture into its box, centred, and tags it.
TEST(MonitorDraw, Layout) {
    PictureRect r = monitorPictureRect(858.54, 574.93, 960, 540);
    EXPECT_NEAR(r.k, 0.8485, 1e-4);
    EXPECT_NEAR(r.w, 814.54, 0.01);
    EXPECT_NEAR(r.h, 458.18, 0.01);
    EXPECT_NEAR(r.x, 22, 1e-9);
    EXPECT_NEAR(r.y, 58.375, 0.01);

    RecordingCanvas empty;
    drawMonitor(empty, 858.54, 574.93, nullptr, false);
    EXPECT_TRUE(empty.hasText("DOVEDADI MONITOR"));
    EXPECT_TRUE(empty.hasText("FINAL"));
    EXPECT_TRUE(empty.hasText("No frame from Resolve"));
    EXPECT_TRUE(empty.hasText(
        "Close the unit (red button or Esc) to apply in Resolve.  Drag knobs; Shift = fine; double-click = reset."));
    EXPECT_NEAR(empty.findText("FINAL")->x + 5 * (0.6 * 11 + 0.5), 858.54 - 22, 1e-9) << "ends 22 from the right";

    std::vector<uint8_t> grey(16 * 9 * 4, 128);
    auto img = imageFromRGBX(grey.data(), 16, 9);
    RecordingCanvas shown;
    drawMonitor(shown, 858.54, 574.93, img.get(), true);
    EXPECT_TRUE(shown.hasText("DRAFT"));
    EXPECT_FALSE(shown.hasText("No frame from Resolve"));
    ASSERT_EQ(shown.pictures.size(), 1u);

    OffscreenCanvas px(400, 300);
    drawMonitor(px, 400, 300, img.get(), false);
    auto mid = px.pixel(200, 150);
    EXPECT_EQ(mid.r, 128);
    auto screen = px.pixel(10, 150);
    EXPECT_NEAR(screen.r, 0.07 * 255, 1.5);
    EXPECT_EQ(px.pixel(0, 0).a, 0) << "rounded corner";
}

} // namespace
