// SPDX-License-Identifier: Apache-2.0
// The narrow 2-D drawing interface the panel and the monitor paint through. Units
// are the current user space (transformable); colours are RGBA in 0..1.
#pragma once

#include <string>
#include <vector>

namespace q9 {

struct Color {
    double r, g, b, a;
};

struct GradientStop {
    double offset;
    Color color;
};

/// The unit's monospaced face, regular or bold, at an em size in user units.
struct Font {
    double size;
    bool bold;
};

struct TextSize {
    double width;  // advance, kerning included
    double height; // ascent + descent
    double ascent;
};

/// A picture the canvas can draw; made by the backend (see cairo_canvas.h).
class Image {
public:
    virtual ~Image() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void translate(double x, double y) = 0;
    virtual void scale(double sx, double sy) = 0;
    virtual void rotate(double radians) = 0;
    virtual void clipRect(double x, double y, double w, double h) = 0;

    virtual void setFillColor(const Color& c) = 0;
    virtual void setStrokeColor(const Color& c) = 0;
    virtual void setLineWidth(double width) = 0;
    virtual void setRoundCaps() = 0;

    virtual void fillRect(double x, double y, double w, double h) = 0;
    /// The ellipse inscribed in the rectangle.
    virtual void fillEllipse(double x, double y, double w, double h) = 0;
    virtual void fillRoundedRect(double x, double y, double w, double h, double radius) = 0;
    virtual void strokeSegment(double x0, double y0, double x1, double y1) = 0;

    /// Fill the clip with a gradient. Extending paints the end colours beyond the
    /// gradient's ends; a backend may only extend both ends or neither.
    virtual void linearGradient(double x0, double y0, double x1, double y1, const std::vector<GradientStop>& stops,
                                bool extendStart, bool extendEnd) = 0;
    virtual void radialGradient(double cx0, double cy0, double r0, double cx1, double cy1, double r1,
                                const std::vector<GradientStop>& stops, bool extendStart, bool extendEnd) = 0;

    /// A drop shadow under every later fill, stroke and image until the matching
    /// restore. Offset (right and down) and blur are in device pixels: they do not
    /// follow the transform.
    virtual void setShadow(double dx, double dy, double blur, const Color& c) = 0;

    /// The whole image into the rectangle; smooth asks for high-quality resampling.
    virtual void drawImage(const Image& image, double x, double y, double w, double h, bool smooth) = 0;

    /// Kerning is extra advance after every character, in user units.
    virtual TextSize measureText(const std::string& text, const Font& font, double kerning) = 0;
    /// Draws with the text's top-left corner at (x, y).
    virtual void drawText(const std::string& text, double x, double y, const Font& font, const Color& c,
                          double kerning) = 0;

    /// Fills the whole target with c, ignoring transform and clip.
    virtual void clear(const Color& c) = 0;
};

} // namespace q9
