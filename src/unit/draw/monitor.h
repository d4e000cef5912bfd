// SPDX-License-Identifier: Apache-2.0
// The monitor's picture: a dark rounded screen with its title, the draft or final
// tag, the help line and the rendered frame fitted inside.
#pragma once

#include "draw/canvas.h"

namespace q9 {

/// Paints a monitor of W x H view points; picture may be null (no frame yet).
void drawMonitor(Canvas& c, double W, double H, const Image* picture, bool isDraft);

/// Where a picture of iw x ih lands inside a W x H monitor: scaled to fit the box
/// (22, 46, W - 44, H - 92) and centred in it.
struct PictureRect {
    double x, y, w, h, k;
};
PictureRect monitorPictureRect(double W, double H, int iw, int ih);

} // namespace q9
