// SPDX-License-Identifier: Apache-2.0
#include "draw/monitor.h"

#include <algorithm>

namespace q9 {

namespace {

// Paints the monitor back to front: screen, title and tag, help line, then either the frame or a
// notice that there is none. The fitting is plain arithmetic in monitorPictureRect, and
// drawMonitor hands the rectangle it gets to the canvas unchanged.
constexpr Color kScreen{0.07, 0.065, 0.06, 1.0};
constexpr Color kTitle{0.95, 0.6, 0.33, 1.0};
constexpr Color kSmall{0.55, 0.55, 0.55, 1.0};
constexpr Font kTitleFont{11, true};
constexpr Font kSmallFont{11, false};

} // namespace

PictureRect monitorPictureRect(double W, double H, int iw, int ih) {
    // An empty picture would divide by zero below; the zero size makes drawMonitor skip it.
    if (iw <= 0 || ih <= 0) return {22, 46, 0, 0, 0};
    // The smaller ratio wins, so the picture fits both ways: at 844 x 492 a 1600 x 400 picture
    // gets min(0.5, 1) = 0.5, becoming 800 x 200 at y = 146.
    double k = std::min((W - 44) / iw, (H - 92) / ih);
    double w = iw * k, h = ih * k;
    return {22 + ((W - 44) - w) / 2, 46 + ((H - 92) - h) / 2, w, h, k};
}

void drawMonitor(Canvas& c, double W, double H, const Image* picture, bool isDraft) {
    c.setFillColor(kScreen);
    c.fillRoundedRect(1, 1, W - 2, H - 2, 14);

    c.drawText("DOVEDADI MONITOR", 22, 18, kTitleFont, kTitle, 1.5);
    const char* tag = isDraft ? "DRAFT" : "FINAL";
    TextSize ts = c.measureText(tag, kSmallFont, 0.5);
    c.drawText(tag, W - 22 - ts.width, 18, kSmallFont, kSmall, 0.5);
    c.drawText("Close the unit (red button or Esc) to apply in Resolve.  Drag knobs; Shift = fine; double-click = reset.",
               22, H - 30, kSmallFont, kSmall, 0.5);

    if (picture) {
        PictureRect r = monitorPictureRect(W, H, picture->width(), picture->height());
        // A view smaller than its margins gives a negative scale, which this test also drops.
        if (r.w > 0 && r.h > 0) {
            c.save();
            c.drawImage(*picture, r.x, r.y, r.w, r.h, true);
            c.restore();
        }
    } else {
        c.drawText("No frame from Resolve", 22, H / 2, kSmallFont, kSmall, 0.5);
    }
}

} // namespace q9
