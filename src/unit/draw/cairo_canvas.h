// SPDX-License-Identifier: Apache-2.0
// The canvas on cairo: images are cairo image surfaces, text is cairo's own glyph
// drawing with "DejaVu Sans Mono" (regular and bold), and shadows are blurred
// alpha copies of each shadowed shape drawn under it.
#pragma once

#include "draw/canvas.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace q9 {

constexpr const char* kUnitFontFamily = "DejaVu Sans Mono";

class CairoImage final : public Image {
public:
    /// Takes a reference of its own on the surface.
    explicit CairoImage(cairo_surface_t* surface);
    ~CairoImage() override;
    CairoImage(const CairoImage&) = delete;
    CairoImage& operator=(const CairoImage&) = delete;
    int width() const override;
    int height() const override;
    cairo_surface_t* surface() const { return m_surface; }
    /// The image resampled to w x h (a new reference), made once per size: large
    /// artwork drawn at the same size on every frame is filtered only once.
    cairo_surface_t* scaled(int w, int h) const;

private:
    cairo_surface_t* m_surface;
    mutable std::mutex m_cacheLock;
    mutable cairo_surface_t* m_cache = nullptr;
};

/// A PNG file, or null when it is missing or unreadable.
std::shared_ptr<Image> loadPngImage(const std::string& path);
/// A copy of a w x h buffer of 8-bit R, G, B, X pixels, rows top-down; null on failure.
std::shared_ptr<Image> imageFromRGBX(const uint8_t* rgbx, int w, int h);

class CairoCanvas : public Canvas {
public:
    /// Draws into cr; the context's state is left as found, and the context is
    /// destroyed with the canvas when owned.
    explicit CairoCanvas(cairo_t* cr, bool ownsContext = false);
    ~CairoCanvas() override;

    void save() override;
    void restore() override;
    void translate(double x, double y) override;
    void scale(double sx, double sy) override;
    void rotate(double radians) override;
    void clipRect(double x, double y, double w, double h) override;
    void setFillColor(const Color& c) override;
    void setStrokeColor(const Color& c) override;
    void setLineWidth(double width) override;
    void setRoundCaps() override;
    void fillRect(double x, double y, double w, double h) override;
    void fillEllipse(double x, double y, double w, double h) override;
    void fillRoundedRect(double x, double y, double w, double h, double radius) override;
    void strokeSegment(double x0, double y0, double x1, double y1) override;
    void linearGradient(double x0, double y0, double x1, double y1, const std::vector<GradientStop>& stops,
                        bool extendStart, bool extendEnd) override;
    void radialGradient(double cx0, double cy0, double r0, double cx1, double cy1, double r1,
                        const std::vector<GradientStop>& stops, bool extendStart, bool extendEnd) override;
    void setShadow(double dx, double dy, double blur, const Color& c) override;
    void drawImage(const Image& image, double x, double y, double w, double h, bool smooth) override;
    TextSize measureText(const std::string& text, const Font& font, double kerning) override;
    void drawText(const std::string& text, double x, double y, const Font& font, const Color& c,
                  double kerning) override;
    void clear(const Color& c) override;

protected:
    cairo_t* m_cr;
    bool m_ownsContext;

private:
    struct State {
        Color fill{0, 0, 0, 1};
        Color stroke{0, 0, 0, 1};
        bool shadow = false;
        double shadowDx = 0, shadowDy = 0, shadowBlur = 0;
        Color shadowColor{0, 0, 0, 0};
    };
    // Draws the shape once into an alpha mask for the shadow, then for real. The
    // box is the shape's extent in user units.
    template <class Draw>
    void shadowed(double x0, double y0, double x1, double y1, Draw&& draw);
    void selectFont(const Font& font);

    std::vector<State> m_states{State{}};
    int m_depth = 0;
};

/// A canvas over its own ARGB image, for the window's frame buffer and for tests.
class OffscreenCanvas final : public CairoCanvas {
public:
    OffscreenCanvas(int w, int h);
    ~OffscreenCanvas() override;
    bool ok() const { return m_cr != nullptr; }
    int width() const { return m_w; }
    int height() const { return m_h; }
    /// Premultiplied 0xAARRGGBB words, stride() bytes per row.
    const uint8_t* data();
    int stride() const;

    struct Pixel {
        int r, g, b, a; // unpremultiplied, 0..255
    };
    Pixel pixel(int x, int y);
    bool writePng(const std::string& path);

private:
    cairo_surface_t* m_surface = nullptr;
    int m_w, m_h;
};

} // namespace q9
