// SPDX-License-Identifier: Apache-2.0
#include "contact_sheet.h"

#include "interrupt.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace dovedadi::cli {

namespace {

// Lays pictures out in a grid of equal cells and saves it as one PNG. writeContactSheet sizes the
// cells from the widest and the tallest picture, converts each image with toSurface, paints it and
// has drawText centre the caption below. The file is written under a temporary name and renamed at
// the end, so a half-written sheet does not appear at path. Each cell's image has to be set, as it
// is dereferenced without a check.
constexpr int kMargin = 16;
constexpr int kTitle = 44;
constexpr int kCaption = 30;

void drawText(cairo_t* cr, const std::string& text, const char* font, double x, double y, double width)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, text.c_str(), -1);
    // Pango counts in units of 1/PANGO_SCALE. Centring needs this width, and text wider than it
    // wraps onto another line.
    pango_layout_set_width(layout, int(width * PANGO_SCALE));
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(desc);
    g_object_unref(layout);
}

// Top row first for cairo; OpenFX images keep the bottom row first.
cairo_surface_t* toSurface(const host::ImageBuffer& img)
{
    int w = img.width(), h = img.height();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // cairo asks for a flush before direct access to the pixels and a mark_dirty after it.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    auto byte = [](float v) {
        // Written as !(v > 0) so that NaN gives 0 too and does not reach lround. 0.5 becomes 127.5
        // and rounds to 128.
        if (!(v > 0.0f))
            return 0u;
        return unsigned(std::lround(std::min(v, 1.0f) * 255.0f));
    };
    for (int r = 0; r < h; ++r) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(r) * size_t(stride));
        // y2 is one past the top row: with rows 0 to 1079, r = 0 reads y = 1079.
        int y = img.bounds().y2 - 1 - r;
        for (int x = 0; x < w; ++x) {
            int ox = img.bounds().x1 + x;
            float rr = img.sample(ox, y, 0), gg = img.sample(ox, y, 1), bb = img.sample(ox, y, 2);
            row[x] = 0xff000000u | byte(rr) << 16 | byte(gg) << 8 | byte(bb);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

} // namespace

bool writeContactSheet(const std::string& path, const std::string& title, const std::vector<SheetCell>& cells,
                       int columns, std::string* reason)
{
    if (cells.empty() || columns < 1) {
        *reason = "cannot write " + path + ": nothing to show";
        return false;
    }
    int cw = 0, ch = 0;
    for (auto& c : cells) {
        cw = std::max(cw, c.image->width());
        ch = std::max(ch, c.image->height());
    }
    // Rounds up: 7 cells in 3 columns give (7 + 2) / 3 = 3 rows.
    int rows = (int(cells.size()) + columns - 1) / columns;
    int width = kMargin + columns * (cw + kMargin);
    int height = kTitle + rows * (ch + kCaption + kMargin) + kMargin;

    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(sheet);
    cairo_set_source_rgb(cr, 0.11, 0.11, 0.12);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.92, 0.92, 0.9);
    drawText(cr, title, "DejaVu Sans Bold 16", kMargin, 12, width - 2 * kMargin);
    for (size_t i = 0; i < cells.size(); ++i) {
        int col = int(i) % columns, row = int(i) / columns;
        double x = kMargin + col * (cw + kMargin);
        double y = kTitle + row * (ch + kCaption + kMargin);
        cairo_surface_t* pic = toSurface(*cells[i].image);
        cairo_set_source_surface(cr, pic, x, y);
        cairo_paint(cr);
        // The context holds its own reference to the picture, so this gives up only the one from
        // toSurface.
        cairo_surface_destroy(pic);
        // Painting the picture replaced the source, so the text colour is set again for each
        // caption.
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.82);
        drawText(cr, cells[i].caption, "DejaVu Sans 12", x, y + ch + 6, cw);
    }
    cairo_destroy(cr);

    // The tool's own temporary name and guard: a signal or a later run removes it.
    std::string tmp = temporaryPathFor(path);
    TemporaryFile guard(tmp);
    cairo_status_t st = CAIRO_STATUS_SUCCESS;
    {
        TemporaryCreation creating;
        st = cairo_surface_write_to_png(sheet, tmp.c_str());
    }
    cairo_surface_destroy(sheet);
    // rename runs only after a good write, so a failed write leaves an older file at path
    // untouched.
    if (st != CAIRO_STATUS_SUCCESS || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        *reason = "cannot write " + path + ": " + cairo_status_to_string(st);
        return false;
    }
    return true;
}

} // namespace dovedadi::cli
