// SPDX-License-Identifier: Apache-2.0
// dovedadi_panelart PANEL_DIR ICON_DIR — draws the control unit's artwork with cairo:
//   PANEL_DIR/body_white.png  the front panel, 1600 x 2680 (two pixels per layout unit)
//   PANEL_DIR/chicken.png     the selector knob seen from above, 280 x 280, pointing along +x
//   PANEL_DIR/toggle.png      the lever bat seen from above, 96 x 96
//   ICON_DIR/com.dovedadi.lens.png  the plug-in icon, 128 x 128
//
// The unit paints the moving parts (LEDs, pointers, selector and lever images, the LCD)
// over the body at fixed places, so the body carries the static hardware around them:
// knob bodies, scales, sockets, captions and the power button. Places, sizes, captions,
// ranges and selector positions come from the unit's control table (800 x 1340 units,
// y down, angles clockwise from +x) and the ring names from the catalogue.
#include "model/controls.h"
#include "vodivo_catalogue.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Paints a hardware-style front panel, its two loose parts and an icon as vector shapes, and saves
// each as a PNG. main calls one draw function per picture; each returns a surface that writePng
// saves and destroys. Small helpers build knobs, levers, sockets and engraved text out of
// gradient-filled circles and rounded rectangles, painting from the bottom layer up. The body
// finds its controls through row(), which ends the program when a caption is not in the table. One
// Noise generator is handed through a whole picture, so the order and size of the textured parts
// decide the grain that later ones get.
constexpr double kPi = 3.14159265358979323846;
constexpr double kLayoutW = q9::kLayoutWidth;
constexpr double kLayoutH = q9::kLayoutHeight;
// Scales the body alone: drawChicken and drawToggle use a literal 2, so a change here must be made
// there as well to keep the parts in proportion.
constexpr double kPixelsPerUnit = 2.0;

// The LCD window the unit paints; the body leaves it plain dark.
constexpr double kLcdX = q9::kLcdWindow.x, kLcdY = q9::kLcdWindow.y, kLcdW = q9::kLcdWindow.w,
                 kLcdH = q9::kLcdWindow.h;

struct Rgb {
    double r, g, b;
};

constexpr Rgb kInk{0.17, 0.16, 0.15};       // engraved captions
constexpr Rgb kInkSoft{0.38, 0.36, 0.33};   // scale figures, small print
// The two face tones are shared by the panel and the icon; the icon takes a further 0.04 off the
// bottom one.
constexpr Rgb kFaceTop{0.955, 0.945, 0.915}; // cream anodised face
constexpr Rgb kFaceBottom{0.900, 0.888, 0.852};

double rad(double deg) { return deg * kPi / 180.0; }

// A knob's travel, t in [0, 1], runs clockwise from 135 degrees over the top to 45.
double travelAngle(double t) { return rad(135.0 + 270.0 * t); }

// The control table's row with this caption.
const q9::Ctl& row(std::string_view label)
{
    // The first row with an equal caption wins, so captions drawn through here need to be unique
    // in the table.
    for (const q9::Ctl& c : q9::CTLS)
        if (label == c.label) return c;
    // A string_view need not end in a null character, hence the explicit length in the format.
    std::fprintf(stderr, "dovedadi_panelart: no control \"%.*s\"\n", int(label.size()), label.data());
    // Ending the run here lets callers use the returned reference without a check. Lookups happen
    // while the body is being drawn, which is before the first PNG is written.
    std::exit(1);
}

// A scale's end figure: 1.3, 22, 0, 1.5.
std::string figure(double v)
{
    char buf[32];
    // %g drops trailing zeros and a bare decimal point, so 22.0 prints as 22 and 1.50 as 1.5. It
    // keeps six significant digits, which fits the buffer easily.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

void setRgb(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

void circle(cairo_t* cr, double x, double y, double r)
{
    // cairo_arc draws a straight line from the current point, if there is one, to the start of the
    // arc. Starting a new sub-path prevents that stray line. The circle is only added to the path;
    // the caller fills, strokes or clips it.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
}

// Adds four quarter arcs, clockwise from the top right. cairo joins one arc to the next with a
// straight line, which makes the sides, and closing the path draws the top one. Keep r at or below
// half the shorter side: a track 76 by 10 with r = 5 gets fully round ends, and a larger r would
// make the arcs cross.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// A fixed-seed generator: the artwork is the same on every build.
class Noise {
public:
    explicit Noise(uint32_t seed) : m_gen(seed) {}
    // Dropping 8 of the 32 random bits leaves 24, and 16777216 is 2^24, so the largest result is
    // 16777215 / 16777216, just below 1. The C++ standard fixes the mt19937 sequence but not the
    // output of its distributions, so scaling by hand keeps the values equal across standard
    // libraries.
    double uniform() { return (m_gen() >> 8) * (1.0 / 16777216.0); } // [0, 1)
    // Range [-1, 1): 0 maps to -1 and 0.5 to 0.
    double signedUnit() { return uniform() * 2.0 - 1.0; }

private:
    std::mt19937 m_gen;
};

// Says which part of the text lands on the given x: its left edge, its middle or its right edge.
enum class Align { Left, Centre, Right };

struct Font {
    const char* family;
    bool bold;
    double size;     // layout units
    double spacing;  // extra advance per character, layout units
};

constexpr Font kCaption{"DejaVu Sans", true, 13.0, 2.2};
constexpr Font kCaptionNarrow{"DejaVu Sans", true, 11.5, 1.6};
constexpr Font kSmall{"DejaVu Sans", true, 9.0, 1.2};
constexpr Font kFigure{"DejaVu Sans", false, 9.5, 0.4};

// One line of text with y at its visual middle (ink extents, so capitals centre well).
void drawText(cairo_t* cr, const std::string& s, double x, double y, const Font& f, Align align, Rgb c,
              double alpha = 1.0)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    // With hinting of shapes and metrics off, glyphs and their advances are not snapped to the
    // pixel grid, so text keeps its proportions at whatever scale the context has.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    // The layout may hold results worked out with the earlier font options; Pango has to be told
    // when its context was changed from outside.
    pango_layout_context_changed(layout);

    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, f.family);
    pango_font_description_set_weight(desc, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // An absolute size is taken in user units and not in points, so the font resolution plays no
    // part. Pango counts in 1/1024 steps: a size of 13 is passed as 13312.
    pango_font_description_set_absolute_size(desc, f.size * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes over the new attribute, so it is not freed here. The layout takes its own
    // reference to the list, which is why the list can be released just after it is set.
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(f.spacing * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_text(layout, s.c_str(), -1);

    PangoRectangle ink, logical;
    // Two boxes are needed: the logical one gives the advance width for placing along x, the ink
    // one the real height of the drawn letters for centring on y.
    pango_layout_get_extents(layout, &ink, &logical);
    // Letter spacing also trails the last character; leave it out of the width.
    const double w = double(logical.width) / PANGO_SCALE - f.spacing;
    const double left = align == Align::Left ? x : align == Align::Centre ? x - w / 2 : x - w;
    // Places the layout's top so that the middle of the ink falls on y. If the ink starts 3 units
    // down and is 10 high, its middle is at 8, and the layout starts at y - 8. The same caption
    // with a descender would therefore sit slightly higher.
    const double top = y - (ink.y + ink.height / 2.0) / PANGO_SCALE;
    setRgb(cr, c, alpha);
    cairo_move_to(cr, left, top);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Text cut into the face: a light lip below the dark letters.
void engrave(cairo_t* cr, const std::string& s, double x, double y, const Font& f, Align align, Rgb c = kInk)
{
    // The light copy goes first and 0.8 units lower, so the dark letters cover all of it but a
    // thin edge below each stroke. In the opposite order the highlight would wash over the
    // letters.
    drawText(cr, s, x, y + 0.8, f, align, {1, 1, 1}, 0.75);
    drawText(cr, s, x, y, f, align, c);
}

// Soft round shadow of a part standing on the face.
void castShadow(cairo_t* cr, double x, double y, double r, double spread, double alpha)
{
    // Full strength holds inside 0.85 r, where the part will cover it, and fades to nothing at r +
    // spread. For r = 26 and spread = 7 the fade runs from 22.1 to 33, and the middle stop falls
    // at about 27, just outside the part's edge. Call this before drawing the part, with x and y
    // shifted away from the light.
    cairo_pattern_t* p = cairo_pattern_create_radial(x, y, r * 0.85, x, y, r + spread);
    cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, alpha);
    cairo_pattern_add_color_stop_rgba(p, 0.45, 0, 0, 0, alpha * 0.45);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0);
    cairo_set_source(cr, p);
    circle(cr, x, y, r + spread);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// Anodised metal seen from above, rendered per pixel: a cone of light turning around
// the centre plus fine concentric turning marks.
void turnedMetal(cairo_t* cr, double x, double y, double r, double base, double swing, Noise& noise)
{
    // Pixels per unit of the current transform (uniform scale, no rotation).
    double ux = 1, uy = 0;
    // Measures how many pixels one unit covers: 2 on the body, 1 on the icon, which sets no scale.
    // A rotated or unevenly scaled context would break the assumption made here.
    cairo_user_to_device_distance(cr, &ux, &uy);
    const double ppu = std::hypot(ux, uy);
    const double radius = r * ppu;
    // Leaves at least two spare pixels on each side for the soft rim. A radius of 22 pixels gives
    // a 48 pixel square with its centre at 24.
    const int size = 2 * int(std::ceil(radius)) + 4;
    const double c = size / 2.0;

    // Turning marks: a random tone per ring a quarter pixel wide, smoothed a little.
    const int rings = int(radius * 4) + 8;
    // One random value is drawn per ring, so a different radius or scale also changes the texture
    // of whatever uses the generator afterwards.
    std::vector<double> raw(static_cast<size_t>(rings));
    std::vector<double> marks(static_cast<size_t>(rings));
    for (double& v : raw)
        v = noise.signedUnit();
    for (int i = 0; i < rings; ++i) {
        double sum = 0;
        // Averages five neighbouring rings, repeating the end value at the centre and the rim, so
        // that the marks blend and do not flicker from ring to ring.
        for (int k = -2; k <= 2; ++k)
            sum += raw[size_t(std::clamp(i + k, 0, rings - 1))];
        marks[size_t(i)] = sum / 5.0;
    }

    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    // Pixels are written directly from here on. cairo requires a flush before such access and
    // mark_dirty after it, or it may work from stale contents.
    cairo_surface_flush(img);
    unsigned char* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    for (int py = 0; py < size; ++py) {
        // Rows are found through the stride, since cairo may pad a row beyond size * 4 bytes.
        uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(py) * size_t(stride));
        for (int px = 0; px < size; ++px) {
            // Measured from the middle of the pixel, which keeps the disc symmetric about the
            // centre.
            const double dx = px + 0.5 - c, dy = py + 0.5 - c;
            const double d = std::hypot(dx, dy);
            // Share of the pixel inside the disc, which smooths the rim: it is 1 up to half a
            // pixel inside the radius, 0.5 on it and 0 from half a pixel outside.
            const double cover = std::clamp(radius + 0.5 - d, 0.0, 1.0);
            if (cover <= 0) {
                row[px] = 0;
                continue;
            }
            const double a = std::atan2(dy, dx);
            // The first cosine gives two opposite bright lobes, at upper right and lower left
            // since y points down; the second favours the upper right. The weights sum to 1, so
            // the tone stays within base plus or minus swing. With base 0.80 and swing 0.10 the
            // upper right reaches about 0.90 and the lower left about 0.83.
            double v = base + swing * (0.65 * std::cos(2 * (a + rad(45))) + 0.35 * std::cos(a + rad(60)));
            v += 0.035 * marks[size_t(std::min(int(d * 4), rings - 1))];
            v = std::clamp(v, 0.0, 1.0);
            // ARGB32 stores colour already multiplied by alpha, so the coverage is applied to
            // colour and alpha alike. Leaving it out of the colour would give a bright fringe
            // around the rim.
            auto byte = [&](double t) { return uint32_t(std::lround(std::clamp(t, 0.0, 1.0) * cover * 255)); };
            // Green and blue are taken down a touch, which makes the metal slightly warm.
            row[px] = byte(1.0) << 24 | byte(v) << 16 | byte(v * 0.995) << 8 | byte(v * 0.985);
        }
    }
    cairo_surface_mark_dirty(img);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // Cancels the context's scale so that one image pixel covers one device pixel and the turning
    // marks are not enlarged. Drawing at -c then puts the image's centre on x, y.
    cairo_scale(cr, 1 / ppu, 1 / ppu);
    cairo_set_source_surface(cr, img, -c, -c);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);
}

// Light from the top left: a rim that is bright above and dark below.
void bevelRing(cairo_t* cr, double x, double y, double r, double width, double lightA, double darkA)
{
    // The gradient runs corner to corner, and its middle stop is fully transparent, so the rim
    // fades out where it changes from light to dark.
    cairo_pattern_t* p = cairo_pattern_create_linear(x - r, y - r, x + r, y + r);
    cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, lightA);
    cairo_pattern_add_color_stop_rgba(p, 0.5, 0.5, 0.5, 0.5, 0);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, darkA);
    cairo_set_source(cr, p);
    cairo_set_line_width(cr, width);
    // A stroke is centred on its path. Pulling the radius in by half the width puts the outer edge
    // exactly on r: for r = 37 and width 1.6 the path lies at 36.2.
    circle(cr, x, y, r - width / 2);
    cairo_stroke(cr);
    cairo_pattern_destroy(p);
}

// Draws count radial lines between the two radii, light and dark in turn. An even count keeps the
// turn going across the seam at angle 0; with an odd one, two light lines meet there.
void knurl(cairo_t* cr, double x, double y, double rIn, double rOut, int count, double alpha)
{
    cairo_set_line_width(cr, 0.9);
    for (int i = 0; i < count; ++i) {
        const double a = 2 * kPi * i / count;
        const bool light = i % 2 == 0;
        cairo_set_source_rgba(cr, light ? 1 : 0, light ? 1 : 0, light ? 1 : 0, alpha);
        cairo_move_to(cr, x + rIn * std::cos(a), y + rIn * std::sin(a));
        cairo_line_to(cr, x + rOut * std::cos(a), y + rOut * std::sin(a));
        cairo_stroke(cr);
    }
}

// slotAngle is in radians and turns the cross. Callers vary it so that the four screws do not look
// stamped from one picture.
void screw(cairo_t* cr, double x, double y, double slotAngle)
{
    // Countersink, head, cross slot.
    cairo_pattern_t* sink = cairo_pattern_create_radial(x, y, 6, x, y, 10);
    cairo_pattern_add_color_stop_rgba(sink, 0, 0, 0, 0, 0.35);
    cairo_pattern_add_color_stop_rgba(sink, 1, 0, 0, 0, 0);
    cairo_set_source(cr, sink);
    circle(cr, x, y, 10);
    cairo_fill(cr);
    cairo_pattern_destroy(sink);

    // The inner circle is moved up and to the left, which places the highlight on the side the
    // light comes from.
    cairo_pattern_t* head = cairo_pattern_create_radial(x - 2.5, y - 2.5, 0.5, x, y, 7.5);
    cairo_pattern_add_color_stop_rgb(head, 0, 0.97, 0.97, 0.96);
    cairo_pattern_add_color_stop_rgb(head, 0.6, 0.74, 0.74, 0.73);
    cairo_pattern_add_color_stop_rgb(head, 1, 0.52, 0.52, 0.51);
    cairo_set_source(cr, head);
    circle(cr, x, y, 7.5);
    cairo_fill(cr);
    cairo_pattern_destroy(head);

    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int k = 0; k < 2; ++k) {
        // The second pass turns by a quarter circle, making the other arm of the cross.
        const double a = slotAngle + k * kPi / 2;
        const double dx = 4.6 * std::cos(a), dy = 4.6 * std::sin(a);
        cairo_set_line_width(cr, 1.9);
        cairo_set_source_rgba(cr, 0.18, 0.18, 0.18, 0.9);
        cairo_move_to(cr, x - dx, y - dy);
        cairo_line_to(cr, x + dx, y + dy);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 0.6);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
        // The thin light line is shifted down and to the right, where the far wall of a cut slot
        // would catch light from the top left.
        cairo_move_to(cr, x - dx + 0.6, y - dy + 1.0);
        cairo_line_to(cr, x + dx + 0.6, y + dy + 1.0);
        cairo_stroke(cr);
    }
    // The line cap is context state that outlives this call. It is put back to cairo's default
    // because later strokes do not set it themselves and would otherwise get round ends.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

// Engraved rule across the face, broken in the middle for a section title.
void rule(cairo_t* cr, double x0, double x1, double y, const char* title)
{
    // The gap grows with the title's length in bytes, so it is an estimate of the width and suits
    // plain ASCII. OPTICS has six letters: 10 + 25.2 = 35.2 to each side. On a rule from 40 to 760
    // the lines then stop at 364.8 and start again at 435.2.
    const double mid = (x0 + x1) / 2, gap = 10 + 4.2 * std::string(title).size();
    for (int side = 0; side < 2; ++side) {
        const double a = side == 0 ? x0 : mid + gap, b = side == 0 ? mid - gap : x1;
        cairo_set_line_width(cr, 1.0);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.22);
        cairo_move_to(cr, a, y);
        cairo_line_to(cr, b, y);
        cairo_stroke(cr);
        // A light line one unit below the dark one makes the pair read as a groove, in the same
        // way as engrave does for letters.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
        cairo_move_to(cr, a, y + 1.0);
        cairo_line_to(cr, b, y + 1.0);
        cairo_stroke(cr);
    }
    engrave(cr, title, mid, y + 0.5, kSmall, Align::Centre, kInkSoft);
}

// A dark LED socket; the unit lights it by drawing its glow on top.
void ledSocket(cairo_t* cr, double x, double y, double r)
{
    // Dark at the top left and light at the bottom right, the reverse of bevelRing, so that the
    // socket looks sunk and not raised. The rim shows as a ring 1.4 wide around the lens.
    cairo_pattern_t* rim = cairo_pattern_create_linear(x - r, y - r, x + r, y + r);
    cairo_pattern_add_color_stop_rgba(rim, 0, 0, 0, 0, 0.45);
    cairo_pattern_add_color_stop_rgba(rim, 1, 1, 1, 1, 0.9);
    cairo_set_source(cr, rim);
    circle(cr, x, y, r + 1.4);
    cairo_fill(cr);
    cairo_pattern_destroy(rim);
    cairo_pattern_t* lens = cairo_pattern_create_radial(x - r * 0.3, y - r * 0.3, 0, x, y, r);
    cairo_pattern_add_color_stop_rgb(lens, 0, 0.36, 0.22, 0.15);
    cairo_pattern_add_color_stop_rgb(lens, 1, 0.12, 0.08, 0.07);
    cairo_set_source(cr, lens);
    circle(cr, x, y, r);
    cairo_fill(cr);
    cairo_pattern_destroy(lens);
}

// Spreads count marks evenly over a knob's travel, both ends included. The count has to be at
// least 2, since the step divides by count - 1.
void scaleTicks(cairo_t* cr, double x, double y, double rIn, double rOut, int count, double width, double alpha)
{
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < count; ++i) {
        const double a = travelAngle(double(i) / (count - 1));
        // Marks the two ends and, for an odd count, the middle: i = 10 of 21 or i = 5 of 11. An
        // even count has no mark in the middle, so just the ends are heavier.
        const bool major = i == 0 || i == count - 1 || i * 2 == count - 1;
        // Heavy marks grow inwards, so the outer ends still lie on one circle. Callers must leave
        // 2.5 units free inside rIn.
        const double r0 = major ? rIn - 2.5 : rIn;
        cairo_set_line_width(cr, major ? width * 1.4 : width);
        cairo_set_source_rgba(cr, kInk.r, kInk.g, kInk.b, alpha);
        cairo_move_to(cr, x + r0 * std::cos(a), y + r0 * std::sin(a));
        cairo_line_to(cr, x + rOut * std::cos(a), y + rOut * std::sin(a));
        cairo_stroke(cr);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

// Large aluminium knob on a dark knurled skirt; the unit draws its dark pointer on the
// light face.
void bigKnob(cairo_t* cr, double x, double y, double r, Noise& noise)
{
    // The layers depend on their order: shadow, skirt, knurling and its bevel, then the dark gap
    // and the face over them.
    castShadow(cr, x + 4, y + 9, r, 22, 0.42);
    // Skirt.
    cairo_pattern_t* skirt = cairo_pattern_create_linear(x, y - r, x, y + r);
    cairo_pattern_add_color_stop_rgb(skirt, 0, 0.30, 0.30, 0.31);
    cairo_pattern_add_color_stop_rgb(skirt, 1, 0.08, 0.08, 0.09);
    cairo_set_source(cr, skirt);
    circle(cr, x, y, r);
    cairo_fill(cr);
    cairo_pattern_destroy(skirt);
    knurl(cr, x, y, r - 9, r - 0.5, int(r * 2.4), 0.10);
    bevelRing(cr, x, y, r, 2.0, 0.35, 0.5);
    // Face.
    const double face = r - 11;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    // The gap is 1.2 larger than the face and sits 1.2 lower. Its top edge therefore meets the
    // face's, while 2.4 units show at the bottom, as if the face threw a shadow on the skirt.
    circle(cr, x, y + 1.2, face + 1.2);
    cairo_fill(cr);
    turnedMetal(cr, x, y, face, 0.80, 0.10, noise);
    bevelRing(cr, x, y, face, 2.6, 0.85, 0.35);
}

// Small dark knob; the unit's LED sits on its cap at 0.6 r.
void smallKnob(cairo_t* cr, double x, double y, double r, Noise& noise)
{
    // The scale stands 8 to 13 units outside the knob, with its heavy marks starting at 5.5, so a
    // caption or figure has to be placed further out than r + 13.
    scaleTicks(cr, x, y, r + 8, r + 13, 11, 1.3, 0.7);
    castShadow(cr, x + 2.5, y + 6, r, 11, 0.45);
    cairo_pattern_t* skirt = cairo_pattern_create_linear(x, y - r, x, y + r);
    cairo_pattern_add_color_stop_rgb(skirt, 0, 0.28, 0.28, 0.29);
    cairo_pattern_add_color_stop_rgb(skirt, 1, 0.06, 0.06, 0.07);
    cairo_set_source(cr, skirt);
    circle(cr, x, y, r);
    cairo_fill(cr);
    knurl(cr, x, y, r - 5, r - 0.4, int(r * 3), 0.12);
    bevelRing(cr, x, y, r, 1.4, 0.4, 0.5);
    // Has to stay well above 0.6 r, or the unit's LED would land on the skirt.
    const double cap = r * 0.8;
    cairo_pattern_t* top = cairo_pattern_create_radial(x - cap * 0.35, y - cap * 0.45, cap * 0.1, x, y, cap * 1.05);
    cairo_pattern_add_color_stop_rgb(top, 0, 0.27, 0.27, 0.28);
    cairo_pattern_add_color_stop_rgb(top, 0.7, 0.14, 0.14, 0.15);
    cairo_pattern_add_color_stop_rgb(top, 1, 0.09, 0.09, 0.10);
    cairo_set_source(cr, top);
    circle(cr, x, y, cap);
    cairo_fill(cr);
    cairo_set_line_width(cr, 0.3);
    // Faint circles imitate turning marks. The absolute value makes them lighten the cap by at
    // most 3.5 per cent, and the number of random draws follows from the cap's radius.
    for (double rr = 1.0; rr < cap; rr += 0.7) {
        const double n = noise.signedUnit();
        cairo_set_source_rgba(cr, 1, 1, 1, std::abs(n) * 0.035);
        circle(cr, x, y, rr);
        cairo_stroke(cr);
    }
    bevelRing(cr, x, y, cap, 1.2, 0.3, 0.4);
}

// Ring of a selector's positions around its chicken-head knob (the unit draws the knob).
void selectorRing(cairo_t* cr, const q9::Ctl& sel, const char* const names[])
{
    // names must hold at least as many entries as the selector has positions, in position order;
    // the length is not checked here.
    const double x = sel.x, y = sel.y;
    const int n = q9::positions(sel);
    // Recessed seat under the knob's skirt.
    cairo_pattern_t* seat = cairo_pattern_create_radial(x, y, 30, x, y, 52);
    cairo_pattern_add_color_stop_rgba(seat, 0, 0, 0, 0, 0.28);
    cairo_pattern_add_color_stop_rgba(seat, 0.8, 0, 0, 0, 0.10);
    cairo_pattern_add_color_stop_rgba(seat, 1, 0, 0, 0, 0);
    cairo_set_source(cr, seat);
    circle(cr, x, y, 52);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_set_line_width(cr, 1.0);
    circle(cr, x, y, 47);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.7);
    // With y pointing down, 20 to 160 degrees is the lower part of the circle. The light arc, one
    // unit below the dark ring, gives the seat a lit lower edge.
    cairo_arc(cr, x, y + 1, 47, rad(20), rad(160));
    cairo_stroke(cr);

    // Travel arc and the stops.
    cairo_set_line_width(cr, 1.2);
    cairo_set_source_rgba(cr, kInk.r, kInk.g, kInk.b, 0.35);
    // Runs from 135 to 405 degrees, the same ends as travelAngle(0) and travelAngle(1). cairo_arc
    // goes clockwise on screen here, so the arc passes over the top.
    cairo_arc(cr, x, y, 80, rad(135), rad(405));
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < n; ++i) {
        // Needs at least two positions because of the division. Five positions would stand at 135,
        // 202.5, 270, 337.5 and 405 degrees.
        const double a = travelAngle(i / double(n - 1));
        const double c = std::cos(a), s = std::sin(a);
        cairo_set_line_width(cr, 3.0);
        setRgb(cr, kInk, 0.85);
        cairo_move_to(cr, x + 76 * c, y + 76 * s);
        cairo_line_to(cr, x + 90 * c, y + 90 * s);
        cairo_stroke(cr);
        // Keeps names from running into the ring: on the left they end at the anchor, on the right
        // they start there, and near the top they are centred. At 135 degrees the cosine is -0.71,
        // so the name is right-aligned.
        const Align align = c < -0.3 ? Align::Right : c > 0.3 ? Align::Left : Align::Centre;
        // Names in the upper part are lifted by another 3 units, since centred text there would
        // otherwise come close to its stop.
        engrave(cr, names[i], x + 100 * c, y + 100 * s - (s < -0.5 ? 3 : 0), kSmall, align);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    engrave(cr, sel.label, x, y + 96, kCaption, Align::Centre);
}

// Plate for a lever switch: a dark track the bat sits in at either end, with an LED
// socket under each end.
void leverPlate(cairo_t* cr, double x, double y, const char* caption)
{
    cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
    // This light shape is one unit lower than the dark well drawn over it, so a one-unit lip stays
    // visible along the bottom edge.
    roundedRect(cr, x - 52, y - 21, 104, 44, 12);
    cairo_fill(cr);
    cairo_pattern_t* well = cairo_pattern_create_linear(x, y - 22, x, y + 22);
    cairo_pattern_add_color_stop_rgb(well, 0, 0.10, 0.10, 0.10);
    cairo_pattern_add_color_stop_rgb(well, 0.25, 0.20, 0.20, 0.20);
    cairo_pattern_add_color_stop_rgb(well, 1, 0.25, 0.25, 0.25);
    cairo_set_source(cr, well);
    roundedRect(cr, x - 52, y - 22, 104, 44, 12);
    cairo_fill(cr);
    cairo_pattern_destroy(well);
    // Track.
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    roundedRect(cr, x - 38, y - 5, 76, 10, 5);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
    cairo_set_line_width(cr, 0.8);
    cairo_move_to(cr, x - 34, y + 5.6);
    cairo_line_to(cr, x + 34, y + 5.6);
    cairo_stroke(cr);
    for (double dx : {-20.0, 20.0}) {
        cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
        // The dark disc drawn next is 1.4 smaller in radius, which leaves a grey ring around the
        // socket.
        circle(cr, x + dx, y, 6.4);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.10, 0.08, 0.07);
        circle(cr, x + dx, y, 5.0);
        cairo_fill(cr);
    }
    engrave(cr, caption, x, y - 36, kCaption, Align::Centre);
}

void powerButton(cairo_t* cr, double x, double y, double r)
{
    castShadow(cr, x + 2, y + 5, r + 8, 10, 0.35);
    // Chrome bezel.
    cairo_pattern_t* bezel = cairo_pattern_create_linear(x - r, y - r - 8, x + r, y + r + 8);
    cairo_pattern_add_color_stop_rgb(bezel, 0, 0.98, 0.98, 0.97);
    cairo_pattern_add_color_stop_rgb(bezel, 0.5, 0.70, 0.70, 0.70);
    cairo_pattern_add_color_stop_rgb(bezel, 1, 0.42, 0.42, 0.42);
    cairo_set_source(cr, bezel);
    // The button is a pile of discs painted from large to small. What shows of each is a ring:
    // chrome from r + 2 to r + 8, a dark gap from r to r + 2, and the dome inside.
    circle(cr, x, y, r + 8);
    cairo_fill(cr);
    cairo_pattern_destroy(bezel);
    cairo_set_source_rgb(cr, 0.08, 0.02, 0.02);
    circle(cr, x, y, r + 2);
    cairo_fill(cr);
    // Red dome lit from the top left.
    cairo_pattern_t* dome = cairo_pattern_create_radial(x - r * 0.3, y - r * 0.35, r * 0.1, x, y, r);
    cairo_pattern_add_color_stop_rgb(dome, 0, 0.98, 0.30, 0.24);
    cairo_pattern_add_color_stop_rgb(dome, 0.55, 0.80, 0.08, 0.06);
    cairo_pattern_add_color_stop_rgb(dome, 1, 0.50, 0.03, 0.03);
    cairo_set_source(cr, dome);
    circle(cr, x, y, r);
    cairo_fill(cr);
    cairo_pattern_destroy(dome);
    // The gradient reaches zero exactly at the edge of the circle that is filled, so the highlight
    // has no visible border on the dome.
    cairo_pattern_t* glint = cairo_pattern_create_radial(x - r * 0.35, y - r * 0.45, 0, x - r * 0.35, y - r * 0.45, r * 0.45);
    cairo_pattern_add_color_stop_rgba(glint, 0, 1, 1, 1, 0.45);
    cairo_pattern_add_color_stop_rgba(glint, 1, 1, 1, 1, 0);
    cairo_set_source(cr, glint);
    circle(cr, x - r * 0.35, y - r * 0.45, r * 0.45);
    cairo_fill(cr);
    cairo_pattern_destroy(glint);
}

void lcdBezel(cairo_t* cr)
{
    // The frame stands 16 units out from the window on each side. Everything here is measured from
    // the table's window, so moving that moves the whole bezel.
    const double x = kLcdX - 16, y = kLcdY - 16, w = kLcdW + 32, h = kLcdH + 32;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    roundedRect(cr, x - 1, y + 1.5, w + 2, h, 16);
    cairo_fill(cr);
    cairo_pattern_t* frame = cairo_pattern_create_linear(x, y, x, y + h);
    cairo_pattern_add_color_stop_rgb(frame, 0, 0.30, 0.30, 0.31);
    cairo_pattern_add_color_stop_rgb(frame, 0.5, 0.19, 0.19, 0.20);
    cairo_pattern_add_color_stop_rgb(frame, 1, 0.13, 0.13, 0.14);
    cairo_set_source(cr, frame);
    roundedRect(cr, x, y, w, h, 16);
    cairo_fill(cr);
    cairo_pattern_destroy(frame);
    // Top lip catching the light.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
    cairo_set_line_width(cr, 1.2);
    // Inset by half the line width, with the corner radius reduced by the same 0.6, so the stroke
    // stays inside the frame and follows its corners.
    roundedRect(cr, x + 0.6, y + 0.6, w - 1.2, h - 1.2, 15.4);
    cairo_stroke(cr);
    // Inner step down to the glass.
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    // Leaves a dark step 6 units wide between the frame and the glass.
    roundedRect(cr, kLcdX - 6, kLcdY - 6, kLcdW + 12, kLcdH + 12, 6);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, kLcdX - 5, kLcdY + kLcdH + 6.5);
    cairo_line_to(cr, kLcdX + kLcdW + 5, kLcdY + kLcdH + 6.5);
    cairo_stroke(cr);
    // The window itself: plain dark, painted over by the unit.
    cairo_set_source_rgb(cr, 0.02, 0.02, 0.02);
    // Square corners and the exact window rectangle: what the unit paints has to cover this area
    // fully.
    cairo_rectangle(cr, kLcdX, kLcdY, kLcdW, kLcdH);
    cairo_fill(cr);
}

// The key is square, and r is half its side. The captions end 20 units left of the key, one above
// its centre line and one below.
void abButton(cairo_t* cr, double x, double y, double r, const char* caption)
{
    castShadow(cr, x + 2, y + 5, r + 4, 9, 0.3);
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
    roundedRect(cr, x - r - 4, y - r - 4, 2 * r + 8, 2 * r + 8, 8);
    cairo_fill(cr);
    cairo_pattern_t* key = cairo_pattern_create_linear(x, y - r, x, y + r);
    cairo_pattern_add_color_stop_rgb(key, 0, 0.93, 0.92, 0.89);
    cairo_pattern_add_color_stop_rgb(key, 1, 0.76, 0.75, 0.72);
    cairo_set_source(cr, key);
    roundedRect(cr, x - r, y - r, 2 * r, 2 * r, 5);
    cairo_fill(cr);
    cairo_pattern_destroy(key);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, x - r + 5, y - r + 0.8);
    cairo_line_to(cr, x + r - 5, y - r + 0.8);
    cairo_stroke(cr);
    // Comes after the key, because the socket sits on its middle.
    ledSocket(cr, x, y, 5.0);
    engrave(cr, caption, x - r - 20, y - 7, kCaption, Align::Right);
    engrave(cr, "SPLIT VIEW", x - r - 20, y + 11, kSmall, Align::Right, kInkSoft);
}

// Brushed texture: horizontal streaks over the face's pixels, left where later parts
// cover them.
void brush(cairo_surface_t* surface, Noise& noise)
{
    // Works on raw pixels and ignores the context's scale, so the grain is measured in pixels and
    // not in layout units.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // The running mean needs w + 96 samples: its last step reads index w - 1 + 96. The whole row
    // is refilled for each line, so its length also affects which random values follow.
    std::vector<double> row(static_cast<size_t>(w) + 256);
    std::vector<double> streak(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (double& v : row)
            v = noise.signedUnit();
        // Long horizontal running mean: grain along the brushing direction.
        const int span = 96;
        double sum = 0;
        for (int i = 0; i < span; ++i)
            sum += row[size_t(i)];
        for (int x = 0; x < w; ++x) {
            streak[size_t(x)] = sum / span;
            // Slides the window one step, adding the sample that enters and removing the one that
            // leaves. streak[0] is the mean of samples 0 to 95, streak[1] of 1 to 96. This spares
            // summing 96 values for each pixel.
            sum += row[size_t(x + span)] - row[size_t(x)];
        }
        // One offset for the whole line, up to 1.6 steps either way, so neighbouring lines differ
        // slightly across the full width.
        const double rowTone = noise.signedUnit() * 1.6;
        uint32_t* px = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < w; ++x) {
            const uint32_t p = px[x];
            // Leaves out the empty corners and their smoothed edges. In a fully opaque pixel the
            // stored colour equals the real one; in a partly transparent one, adding to it could
            // push the colour above its alpha, which the format does not allow.
            if ((p >> 24) != 255)
                continue;
            // In steps of 1/255. A mean of 96 samples typically strays only about 0.06 from zero,
            // so the factor 28 turns it into one or two steps. The same offset goes to all three
            // channels, which keeps the cream tint.
            const double d = streak[size_t(x)] * 28.0 + rowTone + noise.signedUnit() * 1.2;
            auto ch = [&](int shift) {
                const int v = int((p >> shift) & 255) + int(std::lround(d));
                return uint32_t(std::clamp(v, 0, 255)) << shift;
            };
            px[x] = (p & 0xff000000u) | ch(16) | ch(8) | ch(0);
        }
    }
    cairo_surface_mark_dirty(surface);
}

// The caller owns the returned surface and has to destroy it; writePng does so.
cairo_surface_t* drawBody()
{
    const int w = int(kLayoutW * kPixelsPerUnit), h = int(kLayoutH * kPixelsPerUnit);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kPixelsPerUnit, kPixelsPerUnit);
    Noise noise(20240611u);

    // Face: cream anodised plate with rounded corners.
    cairo_pattern_t* face = cairo_pattern_create_linear(0, 0, 0, kLayoutH);
    cairo_pattern_add_color_stop_rgb(face, 0, kFaceTop.r, kFaceTop.g, kFaceTop.b);
    cairo_pattern_add_color_stop_rgb(face, 1, kFaceBottom.r, kFaceBottom.g, kFaceBottom.b);
    cairo_set_source(cr, face);
    roundedRect(cr, 0, 0, kLayoutW, kLayoutH, 26);
    cairo_fill(cr);
    cairo_pattern_destroy(face);
    // Has to come after the face is filled and before anything else is drawn, or the streaks would
    // run across the screws, knobs and captions too.
    brush(surface, noise);

    // Edge: a chamfer lit from the top left.
    cairo_pattern_t* edge = cairo_pattern_create_linear(0, 0, kLayoutW, kLayoutH);
    cairo_pattern_add_color_stop_rgba(edge, 0, 1, 1, 1, 0.9);
    cairo_pattern_add_color_stop_rgba(edge, 0.5, 0.6, 0.6, 0.6, 0.25);
    cairo_pattern_add_color_stop_rgba(edge, 1, 0, 0, 0, 0.45);
    cairo_set_source(cr, edge);
    cairo_set_line_width(cr, 4.0);
    roundedRect(cr, 2, 2, kLayoutW - 4, kLayoutH - 4, 24);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_set_line_width(cr, 1.0);
    roundedRect(cr, 0.5, 0.5, kLayoutW - 1, kLayoutH - 1, 25.5);
    cairo_stroke(cr);

    screw(cr, 26, 26, 0.4);
    screw(cr, kLayoutW - 26, 26, 1.1);
    screw(cr, 26, kLayoutH - 26, 0.8);
    screw(cr, kLayoutW - 26, kLayoutH - 26, 0.2);

    // Header: brand, model line, power.
    engrave(cr, "DOVEDADI", 56, 56, {"DejaVu Sans", true, 34, 9}, Align::Left);
    cairo_set_source_rgb(cr, 0.86, 0.33, 0.10);
    cairo_rectangle(cr, 57, 80, 26, 3);
    cairo_fill(cr);
    engrave(cr, "LENS  \u00b7  OPTICAL PROCESSOR  DL-1", 92, 82, kSmall, Align::Left, kInkSoft);
    const q9::Ctl& power = row("POWER");
    powerButton(cr, power.x, power.y, power.r);
    engrave(cr, power.label, power.x - 42, power.y, kSmall, Align::Right, kInkSoft);

    lcdBezel(cr);

    // INTENSITY: big knob inside a ring of 21 LED sockets at radius 124.
    {
        const q9::Ctl& k = row("INTENSITY");
        const double x = k.x, y = k.y;
        for (int i = 0; i <= 20; ++i) {
            // Steps of 0.05 over a travel of 270 degrees put the sockets 13.5 degrees apart.
            // Socket 10 is at t = 0.5, which is 270 degrees, straight up.
            const double a = travelAngle(0.05 * i);
            ledSocket(cr, x + 124 * std::cos(a), y + 124 * std::sin(a), 3.6);
        }
        bigKnob(cr, x, y, k.r, noise);
        engrave(cr, figure(k.lo), x + 146 * std::cos(travelAngle(0)), y + 146 * std::sin(travelAngle(0)), kFigure,
                Align::Centre, kInkSoft);
        engrave(cr, figure(k.hi), x + 148 * std::cos(travelAngle(1)), y + 148 * std::sin(travelAngle(1)), kFigure,
                Align::Centre, kInkSoft);
        engrave(cr, k.label, x, y + 112, kCaption, Align::Centre);
    }
    // GLOBAL: big knob with a printed scale, in per cent.
    {
        const q9::Ctl& k = row("GLOBAL");
        const double x = k.x, y = k.y;
        // 21 marks make one for each 5 per cent, so the five printed figures fall on marks 0, 5,
        // 10, 15 and 20. Changing the count would separate figures and marks.
        scaleTicks(cr, x, y, 114, 124, 21, 1.3, 0.75);
        const char* figures[] = {"0", "25", "50", "75", "100"};
        for (int i = 0; i < 5; ++i) {
            const double a = travelAngle(i / 4.0);
            engrave(cr, figures[i], x + 140 * std::cos(a), y + 140 * std::sin(a), kFigure, Align::Centre, kInkSoft);
        }
        bigKnob(cr, x, y, k.r, noise);
        engrave(cr, k.label, x, y + 126, kCaption, Align::Centre);
    }

    // Lens and stock selectors.
#define PANELART_RING(code, option, name, sub, ring) ring,
    // The catalogue macro expands the helper once per entry, and the helper keeps just the ring
    // name and a comma, which builds the array in catalogue order. That order has to match the
    // selector's positions, since selectorRing pairs them by index.
    const char* const lenses[] = {VODIVO_LENSES(PANELART_RING)};
    const char* const stocks[] = {VODIVO_STOCKS(PANELART_RING)};
#undef PANELART_RING
    selectorRing(cr, row("LENS"), lenses);
    selectorRing(cr, row("FILM STOCK"), stocks);

    rule(cr, 40, 760, 878, "OPTICS");

    // The small lens knobs, the aperture's with its ends.
    for (const char* label : {"APERTURE", "FOCUS", "SWIRL", "SOFTNESS", "FLARE", "BOKEH"}) {
        const q9::Ctl& k = row(label);
        smallKnob(cr, k.x, k.y, k.r, noise);
        // Sits 54 units below the centre, where the travel leaves a gap in the scale.
        engrave(cr, k.label, k.x, k.y + 54, kCaptionNarrow, Align::Centre);
    }
    {
        const q9::Ctl& k = row("APERTURE");
        engrave(cr, figure(k.lo), k.x + 56 * std::cos(travelAngle(0)), k.y + 56 * std::sin(travelAngle(0)), kFigure,
                Align::Centre, kInkSoft);
        engrave(cr, figure(k.hi), k.x + 56 * std::cos(travelAngle(1)), k.y + 56 * std::sin(travelAngle(1)), kFigure,
                Align::Centre, kInkSoft);
    }

    rule(cr, 40, 760, 1046, "FILM");

    // Film: grain and halation knobs, four levers.
    for (const char* label : {"GRAIN", "HALATION"}) {
        const q9::Ctl& k = row(label);
        smallKnob(cr, k.x, k.y, k.r, noise);
        engrave(cr, k.label, k.x, k.y + 66, kCaption, Align::Centre);
    }
    for (const char* label : {"MIST", "BLOOM", "PRINT", "BYPASS"}) {
        const q9::Ctl& k = row(label);
        leverPlate(cr, k.x, k.y, k.label);
    }

    const q9::Ctl& ab = row("A / B");
    abButton(cr, ab.x, ab.y, ab.r, ab.label);
    engrave(cr, "DOVEDADI LENS", 736, 1272, kSmall, Align::Right, kInkSoft);
    engrave(cr, "STUDIO OPTICAL PROCESSOR", 736, 1290, {"DejaVu Sans", false, 8, 1.0}, Align::Right, kInkSoft);

    // Releases the context but not the picture: the surface has its own reference and stays valid
    // for the caller.
    cairo_destroy(cr);
    return surface;
}

// Chicken-head selector from above, 140 units square, pointer along +x.
cairo_surface_t* drawChicken()
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 280, 280);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 2, 2);
    // Puts the origin at the middle of the image and on the knob's axis, so turning the picture
    // about its centre turns the knob in place.
    cairo_translate(cr, 70, 70);

    // Fluted round skirt.
    cairo_pattern_t* skirt = cairo_pattern_create_radial(-8, -10, 4, 0, 0, 38);
    cairo_pattern_add_color_stop_rgb(skirt, 0, 0.22, 0.22, 0.23);
    cairo_pattern_add_color_stop_rgb(skirt, 1, 0.04, 0.04, 0.05);
    cairo_set_source(cr, skirt);
    circle(cr, 0, 0, 37);
    cairo_fill(cr);
    cairo_pattern_destroy(skirt);
    knurl(cr, 0, 0, 31, 36.6, 72, 0.10);
    bevelRing(cr, 0, 0, 37, 1.6, 0.35, 0.6);

    // Head: a tapered blade, rounded at the back, pointed to +x.
    auto head = [&] {
        // Goes from the tip along the upper side to the back and returns along the lower side.
        // Both arcs run in the negative direction, the back one through the left and the tip
        // through the right; cairo_arc would bulge the wrong way. The back reaches -12 - 25 = -37,
        // the skirt's edge, and the tip 66 + 3.2 = 69.2, just inside the half width of 70.
        cairo_new_path(cr);
        cairo_move_to(cr, 66, -3.2);
        cairo_curve_to(cr, 44, -9, 14, -25, -12, -25);
        cairo_arc_negative(cr, -12, 0, 25, -kPi / 2, kPi / 2);
        cairo_curve_to(cr, 14, 25, 44, 9, 66, 3.2);
        cairo_arc_negative(cr, 66, 0, 3.2, kPi / 2, -kPi / 2);
        cairo_close_path(cr);
    };
    // Its shadow on the skirt (the unit casts the one on the panel).
    cairo_save(cr);
    circle(cr, 0, 0, 37);
    // Limits the shadow to the skirt, since the part that falls on the panel is drawn elsewhere.
    // The restore below removes both the clip and the shift, and without it the head itself would
    // be cut off at the skirt.
    cairo_clip(cr);
    cairo_translate(cr, 1.5, 3);
    head();
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_fill(cr);
    cairo_restore(cr);
    // Filling the shadow used up the path, so the outline is built again, now without the shift.
    head();
    cairo_pattern_t* body = cairo_pattern_create_linear(0, -25, 0, 25);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.03, 0.03, 0.035);
    cairo_pattern_add_color_stop_rgb(body, 0.30, 0.16, 0.16, 0.17);
    cairo_pattern_add_color_stop_rgb(body, 0.46, 0.34, 0.34, 0.35);
    cairo_pattern_add_color_stop_rgb(body, 0.56, 0.20, 0.20, 0.21);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.02, 0.02, 0.025);
    cairo_set_source(cr, body);
    // Keeps the path so that the stroke below can outline the same shape.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(body);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
    // Gloss along the ridge.
    cairo_pattern_t* gloss = cairo_pattern_create_linear(-36, 0, 60, 0);
    // Transparent at both ends, with the peak at -36 + 0.35 * 96 = -2.4, near the knob's axis, so
    // the gloss has no hard start or finish.
    cairo_pattern_add_color_stop_rgba(gloss, 0, 1, 1, 1, 0);
    cairo_pattern_add_color_stop_rgba(gloss, 0.35, 1, 1, 1, 0.22);
    cairo_pattern_add_color_stop_rgba(gloss, 1, 1, 1, 1, 0);
    cairo_set_source(cr, gloss);
    cairo_new_path(cr);
    cairo_move_to(cr, -34, -4);
    cairo_curve_to(cr, 0, -7, 30, -4, 58, -1.8);
    cairo_line_to(cr, 58, -0.4);
    cairo_curve_to(cr, 30, -1, 0, -2, -34, -1.5);
    cairo_close_path(cr);
    cairo_fill(cr);
    // Cream index line.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgb(cr, 0.96, 0.94, 0.86);
    cairo_set_line_width(cr, 3.0);
    cairo_move_to(cr, 12, 0);
    // The round cap adds half the line width, so the mark really ends at 61.5, still short of the
    // tip.
    cairo_line_to(cr, 60, 0);
    cairo_stroke(cr);

    cairo_destroy(cr);
    return surface;
}

// Lever bat from above: a chrome ball tip on its collar, 48 units square.
cairo_surface_t* drawToggle()
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 96, 96);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 2, 2);
    const double x = 24, y = 24;
    // Collar: a dark knurled nut the bat rises from.
    cairo_pattern_t* collar = cairo_pattern_create_linear(x, y - 17, x, y + 17);
    cairo_pattern_add_color_stop_rgb(collar, 0, 0.55, 0.55, 0.56);
    cairo_pattern_add_color_stop_rgb(collar, 1, 0.16, 0.16, 0.17);
    cairo_set_source(cr, collar);
    circle(cr, x, y, 17);
    cairo_fill(cr);
    cairo_pattern_destroy(collar);
    knurl(cr, x, y, 13.5, 16.8, 40, 0.18);
    bevelRing(cr, x, y, 17, 1.2, 0.5, 0.5);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    // Slightly larger than the ball and shifted down and right, so a dark crescent shows on the
    // collar there.
    circle(cr, x + 0.8, y + 1.8, 12.5);
    cairo_fill(cr);
    // Ball tip with a window reflection.
    cairo_pattern_t* ball = cairo_pattern_create_radial(x - 4, y - 5, 0.5, x, y, 12);
    cairo_pattern_add_color_stop_rgb(ball, 0, 1.0, 1.0, 1.0);
    cairo_pattern_add_color_stop_rgb(ball, 0.25, 0.86, 0.86, 0.87);
    cairo_pattern_add_color_stop_rgb(ball, 0.7, 0.50, 0.50, 0.52);
    // Lighter than the stop before it: a bright band just inside a dark rim is what makes the ball
    // look like chrome and not like a matt sphere.
    cairo_pattern_add_color_stop_rgb(ball, 0.9, 0.72, 0.72, 0.74);
    cairo_pattern_add_color_stop_rgb(ball, 1, 0.35, 0.35, 0.36);
    cairo_set_source(cr, ball);
    circle(cr, x, y, 11.5);
    cairo_fill(cr);
    cairo_pattern_destroy(ball);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
    cairo_set_line_width(cr, 1.2);
    // With y pointing down, 110 to 160 degrees lies at the lower left of the ball.
    cairo_arc(cr, x, y, 8.5, rad(110), rad(160));
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_set_line_width(cr, 0.7);
    circle(cr, x, y, 11.5);
    cairo_stroke(cr);
    cairo_destroy(cr);
    return surface;
}

// Here r is a size to scale from and not the glow's edge: the halo reaches 3.2 r and the bright
// core 0.55 r. For r = 2 that is 6.4 and 1.1 pixels.
void iconGlow(cairo_t* cr, double x, double y, double r)
{
    cairo_pattern_t* g = cairo_pattern_create_radial(x, y, 0, x, y, 3.2 * r);
    cairo_pattern_add_color_stop_rgba(g, 0, 1.0, 0.55, 0.15, 0.95);
    cairo_pattern_add_color_stop_rgba(g, 0.35, 1.0, 0.35, 0.05, 0.35);
    cairo_pattern_add_color_stop_rgba(g, 1, 1.0, 0.3, 0.0, 0.0);
    cairo_set_source(cr, g);
    circle(cr, x, y, 3.2 * r);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_set_source_rgb(cr, 1.0, 0.78, 0.45);
    circle(cr, x, y, 0.55 * r);
    cairo_fill(cr);
}

// The plug-in icon: the panel in miniature, a lit knob under an amber display.
cairo_surface_t* drawIcon()
{
    // No scale is set on this context, so one unit is one pixel and the numbers below are pixel
    // positions.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 128, 128);
    cairo_t* cr = cairo_create(surface);
    Noise noise(77u);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    roundedRect(cr, 5, 7, 118, 118, 24);
    cairo_fill(cr);
    cairo_pattern_t* face = cairo_pattern_create_linear(0, 4, 0, 122);
    cairo_pattern_add_color_stop_rgb(face, 0, kFaceTop.r, kFaceTop.g, kFaceTop.b);
    cairo_pattern_add_color_stop_rgb(face, 1, kFaceBottom.r - 0.04, kFaceBottom.g - 0.04, kFaceBottom.b - 0.04);
    cairo_set_source(cr, face);
    roundedRect(cr, 4, 4, 120, 118, 24);
    cairo_fill(cr);
    cairo_pattern_destroy(face);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
    cairo_set_line_width(cr, 1.0);
    roundedRect(cr, 4.5, 4.5, 119, 117, 23.5);
    cairo_stroke(cr);

    // Amber display.
    cairo_set_source_rgb(cr, 0.14, 0.14, 0.15);
    roundedRect(cr, 16, 13, 96, 28, 6);
    cairo_fill(cr);
    cairo_pattern_t* lcd = cairo_pattern_create_radial(60, 27, 0, 60, 27, 60);
    cairo_pattern_add_color_stop_rgb(lcd, 0, 1.0, 0.63, 0.29);
    cairo_pattern_add_color_stop_rgb(lcd, 1, 0.886, 0.427, 0.11);
    cairo_set_source(cr, lcd);
    cairo_rectangle(cr, 20, 17, 88, 20);
    cairo_fill(cr);
    cairo_pattern_destroy(lcd);
    drawText(cr, "DOVEDADI", 64, 27, {"DejaVu Sans Mono", true, 11, 1.4}, Align::Centre, {0.23, 0.086, 0.024});

    // Knob with a partly lit ring.
    const double x = 64, y = 82, r = 26;
    // Draws 13 dark sockets over the full travel; the loop further down lights the first nine of
    // them at the same angles.
    for (int k = 0; k <= 12; ++k) {
        const double a = travelAngle(k / 12.0);
        const double lx = x + 35 * std::cos(a), ly = y + 35 * std::sin(a);
        cairo_set_source_rgb(cr, 0.16, 0.11, 0.09);
        circle(cr, lx, ly, 2.2);
        cairo_fill(cr);
    }
    castShadow(cr, x + 1.5, y + 3.5, r, 7, 0.45);
    cairo_set_source_rgb(cr, 0.10, 0.10, 0.11);
    circle(cr, x, y, r);
    cairo_fill(cr);
    turnedMetal(cr, x, y, r - 4, 0.80, 0.12, noise);
    bevelRing(cr, x, y, r - 4, 1.4, 0.8, 0.35);
    // Comes after the knob's shadow, which reaches into the ring and would otherwise dim the
    // halos.
    for (int k = 0; k <= 8; ++k) {
        const double a = travelAngle(k / 12.0);
        iconGlow(cr, x + 35 * std::cos(a), y + 35 * std::sin(a), 2.0);
    }
    // The pointer takes the angle of the last lit lamp: 135 + 270 * 8 / 12 = 315 degrees, the
    // upper right. Change this together with the loop's end above.
    const double a = travelAngle(8 / 12.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgb(cr, 0.04, 0.04, 0.04);
    cairo_set_line_width(cr, 3.2);
    cairo_move_to(cr, x + 9 * std::cos(a), y + 9 * std::sin(a));
    cairo_line_to(cr, x + 19 * std::cos(a), y + 19 * std::sin(a));
    cairo_stroke(cr);
    cairo_destroy(cr);
    return surface;
}

// Takes over the surface and destroys it whether or not the write succeeds, so the caller must not
// use it afterwards.
bool writePng(cairo_surface_t* surface, const std::filesystem::path& path)
{
    // Written under a temporary name in the same directory and then renamed, so a failed write
    // does not leave a half-finished picture under the final name.
    const std::filesystem::path tmp = path.string() + ".tmp";
    // cairo keeps drawing errors in its objects and does not report them call by call. Checking
    // the status first also catches a surface that could not be created.
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
                    cairo_surface_write_to_png(surface, tmp.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    std::error_code ec;
    if (ok)
        std::filesystem::rename(tmp, path, ec);
    if (!ok || ec) {
        // Reuses ec, so a failure to remove the temporary file is ignored; the error has already
        // been decided by this point.
        std::filesystem::remove(tmp, ec);
        std::fprintf(stderr, "dovedadi_panelart: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dovedadi_panelart PANEL_DIR ICON_DIR\n");
        return 2;
    }
    const std::filesystem::path panel = argv[1], icon = argv[2];
    std::error_code ec;
    // The result is not looked at here: if a directory could not be made, the write into it fails
    // and is reported with its path.
    std::filesystem::create_directories(panel, ec);
    std::filesystem::create_directories(icon, ec);
    bool ok = writePng(drawBody(), panel / "body_white.png");
    // ok stands on the right of && so that this picture is still drawn and written after an
    // earlier one failed. One run then reports each failing file, and the exit status is 1 if
    // there was one.
    ok = writePng(drawChicken(), panel / "chicken.png") && ok;
    ok = writePng(drawToggle(), panel / "toggle.png") && ok;
    ok = writePng(drawIcon(), icon / "com.dovedadi.lens.png") && ok;
    return ok ? 0 : 1;
}
