// SPDX-License-Identifier: Apache-2.0
#include "draw/panel.h"

#include <cmath>
#include <cstdio>

namespace q9 {

// Paints the control surface in layout units, reading the current parameter values through the
// surface's link as it goes. drawPanel sets the scale, lays down the body artwork and the LCD,
// then walks CTLS in table order, turning a control's travel into an angle with knobAngle and
// painting its moving parts on top. The helpers for LEDs, artwork and labels work in whatever
// coordinates are current, so their callers must have set the transform first.
#define Q9_LCD_NAME(code, option, name, sub, ring) name,
#define Q9_LCD_SUB(code, option, name, sub, ring) sub,
// One catalogue list fills both the names and the subtitles, with a macro picking the field, so
// entry i of the two arrays describes the same option.
const char* const LENS_NAMES[kLensCount] = {VODIVO_LENSES(Q9_LCD_NAME)};
const char* const LENS_SUB[kLensCount] = {VODIVO_LENSES(Q9_LCD_SUB)};
const char* const STOCK_NAMES[kStockCount] = {VODIVO_STOCKS(Q9_LCD_NAME)};
const char* const STOCK_SUB[kStockCount] = {VODIVO_STOCKS(Q9_LCD_SUB)};
#undef Q9_LCD_NAME
#undef Q9_LCD_SUB
// clang-format off
const VodivoParamId BAR_PARAMS[12] = {
    vodivoParam("intensity"), vodivoParam("defocus"), vodivoParam("swirl"), vodivoParam("softness"),
    vodivoParam("flare"),     vodivoParam("bokehBright"), vodivoParam("grain"), vodivoParam("halation"),
    vodivoParam("mist"),      vodivoParam("bloom"),   vodivoParam("print"), vodivoParam("globalMix")};
// clang-format on

namespace {

// Palette. The LCD is a warm amber backlight behind dark ink.
constexpr Color kInk{0.23, 0.086, 0.024, 1.0};
constexpr Color kDimInk{0.23, 0.086, 0.024, 0.8};
constexpr Color kRule{0.23, 0.086, 0.024, 0.8};
constexpr Color kBox{0.23, 0.086, 0.024, 1.0};
constexpr Color kBar{0.23, 0.086, 0.024, 0.75};
constexpr Color kReadout{1.0, 0.6, 0.27, 1.0};
constexpr Color kScanLine{0, 0, 0, 0.05};
constexpr Color kLcdLight0{1.0, 0.63, 0.29, 1.0};
constexpr Color kLcdLight1{0.886, 0.427, 0.11, 1.0};
constexpr Color kSheen0{1, 1, 1, 0.16};
constexpr Color kSheen1{1, 1, 1, 0};
constexpr Color kLedCore{1.0, 0.78, 0.45, 1.0};
constexpr Color kDarkLed{0.1, 0.08, 0.07, 1.0};
constexpr Color kIntensityPointer{0.04, 0.04, 0.04, 1.0};
constexpr Color kGlobalPointer{0.06, 0.05, 0.04, 1.0};
constexpr Color kGlobalHub{0.03, 0.03, 0.03, 1.0};
constexpr Color kAbLight{1.0, 0.75, 0.35, 0.35};

// Shared by all the LEDs and built on first use; the last stop has zero alpha, so the glow fades
// out without an edge.
const std::vector<GradientStop>& ledGlow() {
    static const std::vector<GradientStop> stops = {
        {0.0, {1.0, 0.55, 0.15, 0.95}}, {0.35, {1.0, 0.35, 0.05, 0.35}}, {1.0, {1.0, 0.3, 0.0, 0.0}}};
    return stops;
}

// Keeps an option code inside a name table: below 0 gives the first entry, past the end the last.
int clampIndex(int v, int count) { return v < 0 ? 0 : (v > count - 1 ? count - 1 : v); }

double clamp01(double t) {
    // The negated test also catches NaN, for which t > 0.0 is false.
    if (!(t > 0.0)) return 0.0;
    return t < 1.0 ? t : 1.0;
}

// Halves away from zero; NaN reads 0.
long long roundSafe(double v) {
    if (!(v == v)) return 0;
    // llround is undefined for results outside long long, so huge values and infinities stop at
    // 9e15.
    if (v > 9e15) return 9000000000000000LL;
    if (v < -9e15) return -9000000000000000LL;
    return std::llround(v);
}

} // namespace

// Travel covers 270 degrees: 0.5 gives 0.75 pi + 0.75 pi = 1.5 pi, which points up because y grows
// downward. Out-of-range travel stops at the ends.
double knobAngle(double t) { return clamp01(t) * 1.5 * M_PI + 0.75 * M_PI; }

void glowDot(Canvas& c, double x, double y, double r) {
    // The glow reaches well past the core: r = 5 gives a glow of radius 16 around a core 5.5 wide.
    c.radialGradient(x, y, 0, x, y, 3.2 * r, ledGlow(), false, false);
    c.setFillColor(kLedCore);
    c.fillEllipse(x - 0.55 * r, y - 0.55 * r, 1.1 * r, 1.1 * r);
}

void drawArt(Canvas& c, const Image* image, double cx, double cy, double size, double angle, double scale) {
    if (!image) return;
    c.save();
    // The shadow is given in view points, hence the explicit scale, while the position and size
    // below stay in layout units.
    c.setShadow(2 * scale, 5 * scale, 7 * scale, Color{0, 0, 0, 0.45});
    // Moving the origin to the centre before rotating makes the image turn about its own middle;
    // the restore then drops both transforms and the shadow.
    c.translate(cx, cy);
    c.rotate(angle);
    c.drawImage(*image, -size / 2, -size / 2, size, size, true);
    c.restore();
}

void drawLabel(Canvas& c, const std::string& text, double x, double y, const Font& font, const Color& colour,
               int align, double kerning) {
    TextSize ts = c.measureText(text, font, kerning);
    // Measured with the same font and kerning as the drawing, or centred and right-aligned text
    // would be off.
    double left = align == 0 ? x : (align == 1 ? x - ts.width / 2 : x - ts.width);
    c.drawText(text, left, y - ts.height / 2, font, colour, kerning);
}

void drawLCD(Canvas& c, ControlSurface& s) {
    c.save();
    const LayoutRect& lcd = kLcdWindow;
    c.clipRect(lcd.x, lcd.y, lcd.w, lcd.h);
    // Still in layout units, before the squeeze: the backlight's centre is 45% across and 40% down
    // the window (72 + 0.45 * 656 = 367.2, 120 + 0.4 * 208 = 203.2) and its radius is 0.7 * 656 =
    // 459.2.
    c.radialGradient(367.2, 203.2, 0, 367.2, 203.2, 459.2, {{0, kLcdLight0}, {1, kLcdLight1}}, false, true);
    // The LCD content is laid out in 680 x 232 and squeezed into the 656 x 208 window.
    c.translate(lcd.x, lcd.y);
    // From here to the restore, coordinates are the LCD's own; x shrinks to about 0.965 and y to
    // about 0.897.
    c.scale(lcd.w / 680.0, lcd.h / 232.0);

    c.setStrokeColor(kRule);
    c.setLineWidth(1.4);
    c.strokeSegment(14, 36, 666, 36);
    c.strokeSegment(14, 170, 666, 170);
    c.strokeSegment(340, 36, 340, 170);

    // The codes index the name arrays below, so they are clamped first. With no effect attached
    // they read 0 and the first lens and stock are shown.
    int lens = clampIndex(s.link().getC(vodivoParam("lensSel")), kLensCount);
    int stock = clampIndex(s.link().getC(vodivoParam("stock")), kStockCount);
    double mix = s.link().getD(vodivoParam("globalMix"));
    bool live = mix > 0; // NaN shows BYPASS too

    const Font bold12{12, true}, reg12{12, false}, reg11{11, false}, bold36{36, true}, bold22{22, true},
        bold16{16, true};
    drawLabel(c, "DOVEDADI  OPTICAL PROCESSOR", 18, 20, bold12, kInk, 0, 1);
    drawLabel(c, live ? "CH-1  READY" : "BYPASS", 662, 20, reg12, kInk, 2, 0);
    drawLabel(c, "LENS", 26, 58, reg11, kDimInk, 0, 1);
    drawLabel(c, LENS_NAMES[lens], 26, 104, bold36, kInk, 0, 0);
    drawLabel(c, LENS_SUB[lens], 26, 146, reg12, kDimInk, 0, 1);
    drawLabel(c, "FILM STOCK", 358, 58, reg11, kDimInk, 0, 1);
    drawLabel(c, STOCK_NAMES[stock], 358, 104, bold36, kInk, 0, 0);
    drawLabel(c, STOCK_SUB[stock], 358, 146, reg12, kDimInk, 0, 1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "T%.1f", s.link().getD(vodivoParam("tstop")));
    drawLabel(c, buf, 26, 200, bold22, kInk, 0, 0);
    // A mix of 0.456 becomes 45.6 and prints 46%.
    std::snprintf(buf, sizeof buf, "%lld%%", roundSafe(100.0 * mix));
    drawLabel(c, buf, 128, 200, bold22, kInk, 0, 0);

    c.setFillColor(kBox);
    c.fillRect(214, 186, 150, 28);
    const std::string& readout = s.readout();
    // A recent read-out takes the box; once the surface's tick has cleared it, the status word
    // returns.
    drawLabel(c, !readout.empty() ? readout : (live ? "READY" : "BYPASS"), 289, 200, bold16, kReadout, 1, 0);

    c.setFillColor(kBar);
    for (int j = 0; j < 12; ++j) {
        // A bar whose parameter has no control keeps this minimum height.
        double h = 3;
        for (int i = 0; i < kCtlCount; ++i) {
            // The first matching row is used, so globalMix is measured on the GLOBAL knob, which
            // comes before the BYPASS lever in CTLS.
            if (CTLS[i].param == BAR_PARAMS[j]) {
                // Bars run from 3 to 29 units high; half travel gives 0.5 * 26 + 3 = 16. They grow
                // upward from the baseline at y = 214.
                h = norm(CTLS[i], s.link().getD(BAR_PARAMS[j])) * 26 + 3;
                break;
            }
        }
        c.fillRect(384 + 23 * j, 214 - h, 14, h);
    }

    c.setFillColor(kScanLine);
    for (int x = 0; x <= 678; x += 3) c.fillRect(x, 0, 1, 232);
    c.restore();

    // The sheen goes on last, over text and scan lines, and in layout units again, so the window
    // has to be clipped a second time.
    c.save();
    c.clipRect(lcd.x, lcd.y, lcd.w, lcd.h);
    c.linearGradient(72, 120, 301.6, 328, {{0, kSheen0}, {1, kSheen1}}, false, false);
    c.restore();
}

void drawPanel(Canvas& c, ControlSurface& s, double scale, const PanelArt& art) {
    c.save();
    c.scale(scale, scale);
    if (art.body) c.drawImage(*art.body, 0, 0, kLayoutWidth, kLayoutHeight, true);
    drawLCD(c, s);

    for (int i = 0; i < kCtlCount; ++i) {
        const Ctl& k = CTLS[i];
        // The power button has no parameter; it gets travel 0 and nothing is painted for it below.
        double t = vodivoSpec(k.param) ? s.tOf(i) : 0.0;
        double a = knobAngle(t);
        double co = std::cos(a), si = std::sin(a);
        switch (k.kind) {
        case SmallKnob:
            // The LED rides at 0.6 of the knob's radius; the 31-unit knobs get the smaller dot,
            // the 42-unit ones the larger.
            glowDot(c, k.x + 0.6 * k.r * co, k.y + 0.6 * k.r * si, k.r <= 35 ? 3.8 : 4.5);
            break;
        case IntensityKnob:
            // At zero the ring is dark; without this test the LED at e = 0 would stay lit.
            if (t > 0) {
                for (int n = 0; n <= 20; ++n) {
                    double e = 0.05 * n;
                    // The tolerance keeps rounding in 0.05 * n from dropping the last LED. At t =
                    // 0.5 the lit ones are n = 0 to 10, eleven in all.
                    if (e > t + 1e-6) break;
                    double ea = knobAngle(e);
                    glowDot(c, k.x + (k.r + 38) * std::cos(ea), k.y + (k.r + 38) * std::sin(ea), 5.5);
                }
            }
            c.setStrokeColor(kIntensityPointer);
            c.setLineWidth(7);
            c.setRoundCaps();
            c.strokeSegment(k.x + 0.42 * k.r * co, k.y + 0.42 * k.r * si, k.x + 0.8 * k.r * co, k.y + 0.8 * k.r * si);
            break;
        case MixKnob:
            // The save keeps this knob's shadow from falling on the controls drawn after it.
            c.save();
            c.setShadow(2 * scale, 4 * scale, 4 * scale, Color{0, 0, 0, 0.4});
            c.setStrokeColor(kGlobalPointer);
            c.setLineWidth(3.2);
            c.setRoundCaps();
            // The pointer starts 14 units behind the centre as a short tail; the hub is drawn
            // afterwards to cover the crossing.
            c.strokeSegment(k.x - 14 * co, k.y - 14 * si, k.x + 0.78 * k.r * co, k.y + 0.78 * k.r * si);
            c.setFillColor(kGlobalHub);
            c.fillEllipse(k.x - 10, k.y - 10, 20, 20);
            c.restore();
            break;
        case Selector:
            drawArt(c, art.chicken, k.x, k.y, 140, a, scale);
            break;
        case Toggle: {
            // Uses the same rule as the press handling, so BYPASS lights when the mix is 0 or
            // below while the other levers light above 0.
            bool lit = leverLit(k, s.link().getD(k.param));
            // The LED sits on the side away from the lever.
            drawArt(c, art.toggle, lit ? k.x - 24 : k.x + 24, k.y, 48, 0, scale);
            if (lit) {
                glowDot(c, k.x + 20, k.y, 4.5);
            } else {
                c.setFillColor(kDarkLed);
                c.fillEllipse(k.x - 20 - 4, k.y - 4, 8, 8);
            }
            break;
        }
        case ViewSwitch:
            // Any view other than Split leaves the button as the body artwork shows it.
            if (s.link().getC(k.param) == vodivo_code::VIEW_SPLIT) {
                c.setFillColor(kAbLight);
                c.fillRect(k.x - k.r, k.y - k.r, 2 * k.r, 2 * k.r);
                glowDot(c, k.x, k.y, 6);
            }
            break;
        default:
            break;
        }
    }
    c.restore();
}

} // namespace q9
