// SPDX-License-Identifier: Apache-2.0
#include "draw/cairo_canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace q9 {

namespace {

// Null for an empty size or a failed allocation. Cairo reports failure through an error surface
// instead of a null pointer, so the status is tested, and the error surface is still released.
cairo_surface_t* makeArgbSurface(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

// Null means there is nothing to draw into; OffscreenCanvas passes that on to CairoCanvas, whose
// cairo-calling methods test m_cr first.
cairo_t* makeOffscreenContext(int w, int h) {
    cairo_surface_t* s = makeArgbSurface(w, h);
    if (!s) return nullptr;
    cairo_t* cr = cairo_create(s);
    cairo_surface_destroy(s); // the context holds it
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        return nullptr;
    }
    return cr;
}

// Stops keep the order of the vector, so two stops at the same offset make a hard edge from the
// first colour to the second.
void addStops(cairo_pattern_t* p, const std::vector<GradientStop>& stops) {
    for (const GradientStop& s : stops)
        cairo_pattern_add_color_stop_rgba(p, s.offset, s.color.r, s.color.g, s.color.b, s.color.a);
}

// Three box passes approximate a Gaussian of sigma about blur / 2 on an A8 mask.
void blurAlpha(cairo_surface_t* mask, double blur) {
    // A blur of 10 gives radius 5 and a window of 11 pixels. Below 1 the radius rounds to 0 and
    // the mask stays sharp.
    int radius = int(std::lround(blur / 2.0));
    if (radius < 1) return;
    // Cairo must finish its pending drawing before the bytes are touched directly, and mark_dirty
    // at the end tells it that they changed.
    cairo_surface_flush(mask);
    unsigned char* data = cairo_image_surface_get_data(mask);
    int w = cairo_image_surface_get_width(mask);
    int h = cairo_image_surface_get_height(mask);
    int stride = cairo_image_surface_get_stride(mask);
    if (!data || w <= 0 || h <= 0) return;
    // One scratch line long enough for either a row or a column, reused by every pass.
    std::vector<int> line(size_t(std::max(w, h)));
    // Blurs n bytes that lie step apart, so the same code serves rows (step 1) and columns (step
    // stride). The input is copied to line first because the results overwrite it in place. With
    // radius 1, a lone 255 among zeros becomes 85, 85, 85.
    auto pass = [&](unsigned char* base, int n, ptrdiff_t step) {
        for (int i = 0; i < n; ++i) line[size_t(i)] = base[i * step];
        int window = 2 * radius + 1;
        int sum = 0;
        // Pixels beyond the ends count as 0 while the divisor stays the full window, so coverage
        // fades out at the borders of the mask.
        for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < n) ? line[size_t(i)] : 0;
        for (int i = 0; i < n; ++i) {
            base[i * step] = (unsigned char)(sum / window);
            // The sum slides along by one pixel, dropping the one that leaves and adding the one
            // that enters. The cost per pixel therefore doesn't grow with the radius.
            int out = i - radius, in = i + radius + 1;
            if (out >= 0) sum -= line[size_t(out)];
            if (in < n) sum += line[size_t(in)];
        }
    };
    // Rows and then columns make one square box blur; each round widens the reach by radius, so
    // the ink spreads at most 3 * radius pixels.
    for (int k = 0; k < 3; ++k) {
        for (int y = 0; y < h; ++y) pass(data + ptrdiff_t(y) * stride, w, 1);
        for (int x = 0; x < w; ++x) pass(data + x, h, stride);
    }
    cairo_surface_mark_dirty(mask);
}

} // namespace

// The caller keeps its own reference and must still release it, as loadPngImage and imageFromRGBX
// do.
CairoImage::CairoImage(cairo_surface_t* surface) : m_surface(cairo_surface_reference(surface)) {}

CairoImage::~CairoImage() {
    if (m_cache) cairo_surface_destroy(m_cache);
    cairo_surface_destroy(m_surface);
}

// The caller owns the returned reference and must destroy it, whichever branch it came from. Only
// the latest size is cached, so alternating between two sizes resamples on every call. The lock is
// held through the resampling, so a second thread asking for the same size waits and then finds it
// in the cache.
cairo_surface_t* CairoImage::scaled(int w, int h) const {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (w == width() && h == height()) return cairo_surface_reference(m_surface);
    if (m_cache && cairo_image_surface_get_width(m_cache) == w && cairo_image_surface_get_height(m_cache) == h)
        return cairo_surface_reference(m_cache);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, double(w) / width(), double(h) / height());
    cairo_set_source_surface(cr, m_surface, 0, 0);
    // Padding repeats the edge pixels, so the filter doesn't mix transparency into the borders of
    // the copy.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Dropping the old copy here doesn't disturb a caller still drawing with it, since that caller
    // holds a reference. The new surface ends with two references, one for the cache and one for
    // the caller.
    if (m_cache) cairo_surface_destroy(m_cache);
    m_cache = cairo_surface_reference(s);
    return s;
}

int CairoImage::width() const { return cairo_image_surface_get_width(m_surface); }

int CairoImage::height() const { return cairo_image_surface_get_height(m_surface); }

// A failed read also yields a surface, one in an error state, so a single destroy at the end
// covers both outcomes. On success the CairoImage has taken its own reference by then.
std::shared_ptr<Image> loadPngImage(const std::string& path) {
    if (path.empty()) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    std::shared_ptr<Image> img;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(s) > 0 &&
        cairo_image_surface_get_height(s) > 0)
        img = std::make_shared<CairoImage>(s);
    cairo_surface_destroy(s);
    return img;
}

std::shared_ptr<Image> imageFromRGBX(const uint8_t* rgbx, int w, int h) {
    if (!rgbx || w <= 0 || h <= 0) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // Direct writes to the pixels have to sit between this flush and the mark_dirty below.
    cairo_surface_flush(s);
    unsigned char* dst = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        // Rows are located by cairo's stride, which is its own choice, while the source rows are
        // tightly packed at w * 4 bytes.
        uint32_t* row = reinterpret_cast<uint32_t*>(dst + ptrdiff_t(y) * stride);
        const uint8_t* src = rgbx + size_t(y) * size_t(w) * 4;
        // Cairo wants one native-endian word per pixel: bytes 12, 34, 56 (hex) become 0xff123456.
        // The fourth source byte is ignored.
        for (int x = 0; x < w; ++x, src += 4)
            row[x] = 0xff000000u | (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | uint32_t(src[2]);
    }
    cairo_surface_mark_dirty(s);
    auto img = std::make_shared<CairoImage>(s);
    cairo_surface_destroy(s);
    return img;
}

// This save pairs with the last restore in the destructor and isn't counted in m_depth, so
// restore() can never undo it.
CairoCanvas::CairoCanvas(cairo_t* cr, bool ownsContext) : m_cr(cr), m_ownsContext(ownsContext) {
    if (m_cr) cairo_save(m_cr);
}

// Saves the caller left open are unwound first; otherwise the final restore would undo one of
// those and not the constructor's.
CairoCanvas::~CairoCanvas() {
    if (!m_cr) return;
    for (; m_depth > 0; --m_depth) cairo_restore(m_cr);
    cairo_restore(m_cr);
    if (m_ownsContext) cairo_destroy(m_cr);
}

// Cairo's state and m_states move in step: the stack holds m_depth + 1 entries. The bottom entry
// is never popped, so back() is valid at all times, even with no context.
void CairoCanvas::save() {
    if (!m_cr) return;
    cairo_save(m_cr);
    m_states.push_back(m_states.back());
    ++m_depth;
}

// A restore without a matching save is ignored.
void CairoCanvas::restore() {
    if (!m_cr || m_depth == 0) return;
    cairo_restore(m_cr);
    m_states.pop_back();
    --m_depth;
}

void CairoCanvas::translate(double x, double y) {
    if (m_cr) cairo_translate(m_cr, x, y);
}

void CairoCanvas::scale(double sx, double sy) {
    if (m_cr) cairo_scale(m_cr, sx, sy);
}

void CairoCanvas::rotate(double radians) {
    if (m_cr) cairo_rotate(m_cr, radians);
}

void CairoCanvas::clipRect(double x, double y, double w, double h) {
    if (!m_cr) return;
    cairo_rectangle(m_cr, x, y, w, h);
    cairo_clip(m_cr);
}

// Colours and the shadow live in m_states and not in cairo, because a shape is painted once with
// its own colour and once as a black mask. Line width, caps, transform and clip are left to
// cairo's state.
void CairoCanvas::setFillColor(const Color& c) { m_states.back().fill = c; }

void CairoCanvas::setStrokeColor(const Color& c) { m_states.back().stroke = c; }

void CairoCanvas::setLineWidth(double width) {
    if (m_cr) cairo_set_line_width(m_cr, width);
}

void CairoCanvas::setRoundCaps() {
    if (m_cr) cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_ROUND);
}

template <class Draw>
void CairoCanvas::shadowed(double x0, double y0, double x1, double y1, Draw&& draw) {
    // A shadow with zero alpha would not show, so the mask is skipped altogether.
    const State& st = m_states.back();
    if (st.shadow && st.shadowColor.a > 0) {
        // The shape's box in device pixels, grown by the blur's reach.
        double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        for (int i = 0; i < 4; ++i) {
            double dx = xs[i], dy = ys[i];
            cairo_user_to_device(m_cr, &dx, &dy);
            minX = std::min(minX, dx), maxX = std::max(maxX, dx);
            minY = std::min(minY, dy), maxY = std::max(maxY, dy);
        }
        // The blur spreads by at most 3 * round(blur / 2) pixels, which this margin covers: a blur
        // of 10 spreads 15 and gets 22.
        double reach = 2.0 * st.shadowBlur + 2.0;
        double bx = std::floor(minX - reach), by = std::floor(minY - reach);
        double bw = std::ceil(maxX + reach) - bx, bh = std::ceil(maxY + reach) - by;
        // Bounded so that a wild transform cannot ask for a huge mask.
        if (bw > 0 && bh > 0 && bw < 8192 && bh < 8192) {
            cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, int(bw), int(bh));
            if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
                cairo_t* m = cairo_create(mask);
                cairo_matrix_t ctm;
                cairo_get_matrix(m_cr, &ctm);
                // The shape must land in the mask just as it would on the target, shifted so that
                // the box's corner is at 0, 0. The order matters: the shift is in device pixels,
                // so it goes in before the user transform.
                cairo_translate(m, -bx, -by);
                cairo_transform(m, &ctm);
                // A new context starts with default line settings, so a stroke's width and caps
                // are copied over for its shadow to match.
                cairo_set_line_width(m, cairo_get_line_width(m_cr));
                cairo_set_line_cap(m, cairo_get_line_cap(m_cr));
                draw(m, Color{0, 0, 0, 1}, true);
                cairo_destroy(m);
                blurAlpha(mask, st.shadowBlur);
                cairo_save(m_cr);
                // The mask is already in device pixels. With the identity matrix it is placed one
                // to one, and the offset ignores the user transform; the clip still applies.
                cairo_identity_matrix(m_cr);
                cairo_set_source_rgba(m_cr, st.shadowColor.r, st.shadowColor.g, st.shadowColor.b, st.shadowColor.a);
                cairo_mask_surface(m_cr, mask, bx + st.shadowDx, by + st.shadowDy);
                cairo_restore(m_cr);
            }
            cairo_surface_destroy(mask);
        }
    }
    // The real shape comes last so that it covers its shadow. It is drawn even when the mask was
    // too large or could not be made.
    draw(m_cr, Color{0, 0, 0, 0}, false);
}

void CairoCanvas::fillRect(double x, double y, double w, double h) {
    if (!m_cr) return;
    Color fill = m_states.back().fill;
    shadowed(x, y, x + w, y + h, [&](cairo_t* cr, Color, bool forShadow) {
        // In the mask only alpha counts. Keeping the fill's alpha makes a translucent shape cast a
        // weaker shadow: 0.5 under a shadow colour of alpha 0.4 gives 0.2.
        if (!forShadow) cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, fill.a);
        else cairo_set_source_rgba(cr, 0, 0, 0, fill.a);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
    });
}

void CairoCanvas::fillEllipse(double x, double y, double w, double h) {
    // A zero width or height would make the scale below singular, which puts a cairo context into
    // a lasting error state.
    if (!m_cr || w <= 0 || h <= 0) return;
    Color fill = m_states.back().fill;
    shadowed(x, y, x + w, y + h, [&](cairo_t* cr, Color, bool forShadow) {
        if (!forShadow) cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, fill.a);
        else cairo_set_source_rgba(cr, 0, 0, 0, fill.a);
        // The unit circle is stretched to the box while the path is built. Path points are
        // transformed as they are added, so the matrix can be restored before the fill.
        cairo_save(cr);
        cairo_translate(cr, x + w / 2, y + h / 2);
        cairo_scale(cr, w / 2, h / 2);
        cairo_new_path(cr);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr);
        cairo_fill(cr);
    });
}

void CairoCanvas::fillRoundedRect(double x, double y, double w, double h, double radius) {
    if (!m_cr || w <= 0 || h <= 0) return;
    // Limited to half the shorter side so that the corners cannot overlap: a 40 x 10 box asked for
    // radius 8 gets 5 and becomes a pill. A negative radius becomes 0.
    double r = std::max(0.0, std::min(radius, std::min(w, h) / 2));
    Color fill = m_states.back().fill;
    shadowed(x, y, x + w, y + h, [&](cairo_t* cr, Color, bool forShadow) {
        if (!forShadow) cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, fill.a);
        else cairo_set_source_rgba(cr, 0, 0, 0, fill.a);
        cairo_new_path(cr);
        // Cairo joins each arc to the end of the previous one with a straight line, which supplies
        // the sides; close_path adds the last.
        cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
}

void CairoCanvas::strokeSegment(double x0, double y0, double x1, double y1) {
    if (!m_cr) return;
    Color stroke = m_states.back().stroke;
    // The box needs to hold the stroke's thickness and its caps, not just its end points: a width
    // of 4 adds 3 on each side.
    double half = cairo_get_line_width(m_cr) / 2 + 1;
    shadowed(std::min(x0, x1) - half, std::min(y0, y1) - half, std::max(x0, x1) + half, std::max(y0, y1) + half,
             [&](cairo_t* cr, Color, bool forShadow) {
                 if (!forShadow) cairo_set_source_rgba(cr, stroke.r, stroke.g, stroke.b, stroke.a);
                 else cairo_set_source_rgba(cr, 0, 0, 0, stroke.a);
                 cairo_new_path(cr);
                 cairo_move_to(cr, x0, y0);
                 cairo_line_to(cr, x1, y1);
                 cairo_stroke(cr);
             });
}

void CairoCanvas::linearGradient(double x0, double y0, double x1, double y1, const std::vector<GradientStop>& stops,
                                 bool extendStart, bool extendEnd) {
    if (!m_cr) return;
    cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
    addStops(p, stops);
    // Cairo has one extend mode for the whole pattern, so either flag extends both ends. With
    // neither, the area beyond the ends is left untouched.
    cairo_pattern_set_extend(p, (extendStart || extendEnd) ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_save(m_cr);
    cairo_set_source(m_cr, p);
    cairo_paint(m_cr);
    cairo_restore(m_cr);
    cairo_pattern_destroy(p);
}

void CairoCanvas::radialGradient(double cx0, double cy0, double r0, double cx1, double cy1, double r1,
                                 const std::vector<GradientStop>& stops, bool extendStart, bool extendEnd) {
    if (!m_cr) return;
    cairo_pattern_t* p = cairo_pattern_create_radial(cx0, cy0, r0, cx1, cy1, r1);
    addStops(p, stops);
    bool extend = extendStart || extendEnd;
    cairo_pattern_set_extend(p, extend ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_save(m_cr);
    cairo_set_source(m_cr, p);
    if (extend) {
        cairo_paint(m_cr);
    } else {
        // Nothing shows outside the larger circle: fill only its box.
        double minX = std::min(cx0 - r0, cx1 - r1), maxX = std::max(cx0 + r0, cx1 + r1);
        double minY = std::min(cy0 - r0, cy1 - r1), maxY = std::max(cy0 + r0, cy1 + r1);
        cairo_rectangle(m_cr, minX, minY, maxX - minX, maxY - minY);
        cairo_fill(m_cr);
    }
    cairo_restore(m_cr);
    cairo_pattern_destroy(p);
}

// The setting sits in the current state entry, so restore() brings back the shadow in force before
// the matching save(). Gradients and text don't go through shadowed() and cast none.
void CairoCanvas::setShadow(double dx, double dy, double blur, const Color& c) {
    State& st = m_states.back();
    st.shadow = true;
    st.shadowDx = dx;
    st.shadowDy = dy;
    st.shadowBlur = std::max(0.0, blur);
    st.shadowColor = c;
}

void CairoCanvas::drawImage(const Image& image, double x, double y, double w, double h, bool smooth) {
    if (!m_cr || w <= 0 || h <= 0) return;
    // Only images made by this backend can be drawn; others are silently skipped.
    const CairoImage* ci = dynamic_cast<const CairoImage*>(&image);
    if (!ci || ci->width() <= 0 || ci->height() <= 0) return;
    double sx = w / ci->width(), sy = h / ci->height();
    shadowed(x, y, x + w, y + h, [&](cairo_t* cr, Color, bool) {
        // Upright and unrotated (the body, the monitor's picture): a copy resampled
        // once to the device size, placed without further filtering.
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        // The scale must be positive on both axes with no shear or rotation, since the cached copy
        // can only be placed as it is. The same path serves the shadow mask, whose matrix differs
        // only by a shift.
        if (smooth && m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0) {
            double dx = x, dy = y;
            cairo_user_to_device(cr, &dx, &dy);
            // The copy has a whole number of device pixels: a width of 100 at scale 1.5 gives 150.
            // Sizes that round to 0 or exceed the limit take the general path below, as does a
            // failed resample.
            long iw = std::lround(w * m.xx), ih = std::lround(h * m.yy);
            if (iw > 0 && ih > 0 && iw <= 16384 && ih <= 16384) {
                if (cairo_surface_t* s = ci->scaled(int(iw), int(ih))) {
                    cairo_save(cr);
                    cairo_identity_matrix(cr);
                    cairo_set_source_surface(cr, s, dx, dy);
                    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
                    cairo_rectangle(cr, dx, dy, double(iw), double(ih));
                    cairo_fill(cr);
                    cairo_restore(cr);
                    cairo_surface_destroy(s);
                    return;
                }
            }
        }
        cairo_save(cr);
        cairo_translate(cr, x, y);
        // From here one unit is one image pixel, so the surface and the rectangle use the image's
        // own size.
        cairo_scale(cr, sx, sy);
        cairo_set_source_surface(cr, ci->surface(), 0, 0);
        cairo_pattern_t* p = cairo_get_source(cr);
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(p, smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_BILINEAR);
        cairo_rectangle(cr, 0, 0, ci->width(), ci->height());
        cairo_fill(cr);
        cairo_restore(cr);
    });
}

// Changes the context's font, so callers check m_cr and wrap the call in a save and restore. A
// size of 0 or less falls back to 1, which keeps the font matrix invertible.
void CairoCanvas::selectFont(const Font& font) {
    cairo_select_font_face(m_cr, kUnitFontFamily, CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(m_cr, font.size > 0 ? font.size : 1.0);
}

TextSize CairoCanvas::measureText(const std::string& text, const Font& font, double kerning) {
    TextSize size{0, 0, 0};
    if (!m_cr) return size;
    cairo_save(m_cr);
    selectFont(font);
    cairo_font_extents_t fe;
    cairo_font_extents(m_cr, &fe);
    cairo_glyph_t* glyphs = nullptr;
    int n = 0;
    // Fetched after selectFont so that it reflects the chosen face, size and transform. The
    // context owns it, so it isn't released here.
    cairo_scaled_font_t* sf = cairo_get_scaled_font(m_cr);
    if (cairo_scaled_font_text_to_glyphs(sf, 0, 0, text.c_str(), int(text.size()), &glyphs, &n, nullptr, nullptr,
                                         nullptr) == CAIRO_STATUS_SUCCESS) {
        cairo_text_extents_t te;
        cairo_glyph_extents(m_cr, glyphs, n, &te);
        // The advance, not the inked width, so spaces count. Kerning is added after the last glyph
        // too: three glyphs of advance 6 with kerning 0.5 measure 19.5. If the conversion fails
        // the width stays 0 but the heights are still filled in.
        size.width = te.x_advance + kerning * n;
        cairo_glyph_free(glyphs);
    }
    size.ascent = fe.ascent;
    size.height = fe.ascent + fe.descent;
    cairo_restore(m_cr);
    return size;
}

void CairoCanvas::drawText(const std::string& text, double x, double y, const Font& font, const Color& c,
                           double kerning) {
    if (!m_cr || text.empty()) return;
    cairo_save(m_cr);
    selectFont(font);
    cairo_font_extents_t fe;
    cairo_font_extents(m_cr, &fe);
    cairo_glyph_t* glyphs = nullptr;
    int n = 0;
    cairo_scaled_font_t* sf = cairo_get_scaled_font(m_cr);
    // Glyphs are placed on the baseline, so the ascent turns the caller's top edge into one.
    if (cairo_scaled_font_text_to_glyphs(sf, x, y + fe.ascent, text.c_str(), int(text.size()), &glyphs, &n, nullptr,
                                         nullptr, nullptr) == CAIRO_STATUS_SUCCESS) {
        // The first glyph stays put and glyph i moves by i times the kerning, matching the spacing
        // measureText reports.
        for (int i = 0; i < n; ++i) glyphs[i].x += kerning * i;
        cairo_set_source_rgba(m_cr, c.r, c.g, c.b, c.a);
        cairo_show_glyphs(m_cr, glyphs, n);
        cairo_glyph_free(glyphs);
    }
    cairo_restore(m_cr);
}

void CairoCanvas::clear(const Color& c) {
    if (!m_cr) return;
    cairo_save(m_cr);
    cairo_reset_clip(m_cr);
    // The source operator replaces the pixels, alpha included; the default would blend a
    // translucent colour over the old picture. The restore brings back the clip and the operator.
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(m_cr, c.r, c.g, c.b, c.a);
    cairo_paint(m_cr);
    cairo_restore(m_cr);
}

// The extra reference lets the pixels be reached without going through the context. It stays null
// when the context could not be made, and the accessors below test for that.
OffscreenCanvas::OffscreenCanvas(int w, int h) : CairoCanvas(makeOffscreenContext(w, h), true), m_w(w), m_h(h) {
    if (m_cr) m_surface = cairo_surface_reference(cairo_get_target(m_cr));
}

OffscreenCanvas::~OffscreenCanvas() { cairo_surface_destroy(m_surface); }

// Flushes on each call, so fetch the pointer again after further drawing.
const uint8_t* OffscreenCanvas::data() {
    if (!m_surface) return nullptr;
    cairo_surface_flush(m_surface);
    return cairo_image_surface_get_data(m_surface);
}

int OffscreenCanvas::stride() const { return m_surface ? cairo_image_surface_get_stride(m_surface) : 0; }

OffscreenCanvas::Pixel OffscreenCanvas::pixel(int x, int y) {
    const uint8_t* d = data();
    if (!d || x < 0 || y < 0 || x >= m_w || y >= m_h) return {0, 0, 0, 0};
    uint32_t v = *reinterpret_cast<const uint32_t*>(d + ptrdiff_t(y) * stride() + ptrdiff_t(x) * 4);
    int a = int(v >> 24);
    // Undoes the premultiplication, rounding to nearest: a stored 64 at alpha 128 gives (16320 +
    // 64) / 128 = 128. Alpha 0 yields 0 and avoids the division.
    auto un = [a](uint32_t c) { return a == 0 ? 0 : std::min(255, int((c * 255 + uint32_t(a) / 2) / uint32_t(a))); };
    return {un((v >> 16) & 0xff), un((v >> 8) & 0xff), un(v & 0xff), a};
}

bool OffscreenCanvas::writePng(const std::string& path) {
    return m_surface && cairo_surface_write_to_png(m_surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

} // namespace q9
