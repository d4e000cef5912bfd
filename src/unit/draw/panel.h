// SPDX-License-Identifier: Apache-2.0
// The control surface's picture: body artwork, the LCD and the moving parts of
// the 18 controls, drawn from scratch on every redraw in layout units.
#pragma once

#include "draw/canvas.h"
#include "model/surface.h"
#include "vodivo_catalogue.h"

#include <string>

namespace q9 {

/// The LCD's names and subtitles of the lenses and stocks, by option (the catalogue's).
inline constexpr int kLensCount = 0 VODIVO_LENSES(VODIVO_CAT_COUNT);
inline constexpr int kStockCount = 0 VODIVO_STOCKS(VODIVO_CAT_COUNT);
extern const char* const LENS_NAMES[kLensCount];
extern const char* const LENS_SUB[kLensCount];
extern const char* const STOCK_NAMES[kStockCount];
extern const char* const STOCK_SUB[kStockCount];
/// The LCD's twelve bars, left to right.
extern const VodivoParamId BAR_PARAMS[12];

/// The three artwork images; any may be missing, and that part is left unpainted.
struct PanelArt {
    const Image* body = nullptr;
    const Image* chicken = nullptr;
    const Image* toggle = nullptr;
};

/// Paints the surface in view points, `scale` view points per layout unit.
void drawPanel(Canvas& c, ControlSurface& surface, double scale, const PanelArt& art);
/// The LCD window, in layout units.
void drawLCD(Canvas& c, ControlSurface& surface);
/// One lit LED of size r at (x, y).
void glowDot(Canvas& c, double x, double y, double r);
/// An image, square, centred and turned by angle (radians), with its shadow.
void drawArt(Canvas& c, const Image* image, double cx, double cy, double size, double angle, double scale);
/// One line of text: align 0 puts x at the left edge, 1 at the centre, else the
/// right edge; y is the vertical middle.
void drawLabel(Canvas& c, const std::string& text, double x, double y, const Font& font, const Color& colour,
               int align, double kerning);
/// The angle of a travel position: 135 degrees at 0, straight up at 0.5, 45 at 1.
double knobAngle(double t);

} // namespace q9
