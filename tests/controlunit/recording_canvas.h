// SPDX-License-Identifier: Apache-2.0
// A canvas that records what was drawn, in device coordinates, so drawing tests
// can check positions and texts exactly.
#pragma once

#include "draw/canvas.h"

#include <cmath>
#include <string>
#include <vector>

namespace q9 {

// Turns drawing calls into plain lists that a test reads once the drawing code has run. Transform
// calls and the fill colour change one current state, save and restore push and pop copies of it,
// and each recorded shape, text or picture goes through the transform in force at that moment.
// Strokes, linear gradients, clips and shadows leave no trace. The lists only grow, and clear does
// not empty them, so a test that draws twice on one canvas sees both passes.
class RecordingCanvas : public Canvas {
public:
    struct Affine {
        double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0; // x' = a x + c y + e, y' = b x + d y + f
        // Both results are worked out before x and y are overwritten, because the second formula
        // still needs the old x.
        void apply(double& x, double& y) const {
            double nx = a * x + c * y + e, ny = b * x + d * y + f;
            x = nx, y = ny;
        }
        // With a translation by (10, 0) as this and a scale by 2 as m, the point (3, 0) becomes 6
        // and then 16.
        Affine then(const Affine& m) const { // m applied first, then this
            Affine r;
            r.a = a * m.a + c * m.b;
            r.b = b * m.a + d * m.b;
            r.c = a * m.c + c * m.d;
            r.d = b * m.c + d * m.d;
            r.e = a * m.e + c * m.f + e;
            r.f = b * m.e + d * m.f + f;
            return r;
        }
    };
    struct Dot {
        double x, y, r; // device centre, size in user units
    };
    struct Text {
        std::string text;
        double x, y; // device top-left
        double size;
        bool bold;
    };
    struct Rect {
        double x, y, w, h; // device, axis-aligned transforms only
        Color colour;
    };
    struct Picture {
        // Only the address is kept, so the image must outlive any use of this entry.
        const Image* image;
        double cx, cy; // device centre
    };

    std::vector<Dot> dots;
    std::vector<Text> texts;
    std::vector<Rect> rects, ellipses;
    std::vector<Picture> pictures;

    bool hasText(const std::string& t) const {
        for (const Text& x : texts)
            if (x.text == t) return true;
        return false;
    }
    // Gives the first exact match, or null when there is none. The pointer leads into texts, so a
    // later drawText may leave it dangling.
    const Text* findText(const std::string& t) const {
        for (const Text& x : texts)
            if (x.text == t) return &x;
        return nullptr;
    }

    void save() override { m_stack.push_back(m_state); }
    // A restore without a matching save leaves the state as it is.
    void restore() override {
        if (!m_stack.empty()) m_state = m_stack.back(), m_stack.pop_back();
    }
    // The new step goes on the inner side of the current transform, so it acts in the coordinates
    // that earlier calls set up.
    void translate(double x, double y) override { m_state.m = m_state.m.then(Affine{1, 0, 0, 1, x, y}); }
    void scale(double sx, double sy) override { m_state.m = m_state.m.then(Affine{sx, 0, 0, sy, 0, 0}); }
    void rotate(double r) override {
        m_state.m = m_state.m.then(Affine{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0});
    }
    // Clipping is ignored, so shapes outside the clip are recorded as well.
    void clipRect(double, double, double, double) override {}
    void setFillColor(const Color& c) override { m_state.fill = c; }
    void setStrokeColor(const Color&) override {}
    void setLineWidth(double) override {}
    void setRoundCaps() override {}
    void fillRect(double x, double y, double w, double h) override { rects.push_back(deviceRect(x, y, w, h)); }
    void fillEllipse(double x, double y, double w, double h) override { ellipses.push_back(deviceRect(x, y, w, h)); }
    void fillRoundedRect(double x, double y, double w, double h, double) override {
        rects.push_back(deviceRect(x, y, w, h));
    }
    void strokeSegment(double, double, double, double) override {}
    void linearGradient(double, double, double, double, const std::vector<GradientStop>&, bool, bool) override {}
    void radialGradient(double cx0, double cy0, double r0, double, double, double r1,
                        const std::vector<GradientStop>&, bool, bool extendEnd) override {
        // Other radial gradients are not recorded. The centre moves to device coordinates but the
        // size does not, so r1 = 16 gives r = 5 under any scale.
        if (r0 == 0 && !extendEnd) { // an LED's glow
            double x = cx0, y = cy0;
            m_state.m.apply(x, y);
            dots.push_back({x, y, r1 / 3.2});
        }
    }
    void setShadow(double, double, double, const Color&) override {}
    void drawImage(const Image& image, double x, double y, double w, double h, bool) override {
        double cx = x + w / 2, cy = y + h / 2;
        m_state.m.apply(cx, cy);
        pictures.push_back({&image, cx, cy});
    }
    // Fixed arithmetic in place of real font metrics: "AB" at size 10 with k = 1 is 2 * (6 + 1) =
    // 14 wide. The length counts bytes, not characters.
    TextSize measureText(const std::string& t, const Font& f, double k) override {
        return {double(t.size()) * (0.6 * f.size + k), f.size * 1.2, f.size * 0.95};
    }
    void drawText(const std::string& t, double x, double y, const Font& f, const Color&, double) override {
        m_state.m.apply(x, y);
        texts.push_back({t, x, y, f.size, f.bold});
    }
    void clear(const Color&) override {}

private:
    // Maps two opposite corners and sorts them, so a mirroring scale still gives a positive size.
    // Two corners do not bound a shape turned by an odd angle.
    Rect deviceRect(double x, double y, double w, double h) {
        double x0 = x, y0 = y, x1 = x + w, y1 = y + h;
        m_state.m.apply(x0, y0);
        m_state.m.apply(x1, y1);
        return {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0), m_state.fill};
    }
    struct State {
        Affine m;
        Color fill{0, 0, 0, 1};
    };
    State m_state;
    std::vector<State> m_stack;
};

} // namespace q9
