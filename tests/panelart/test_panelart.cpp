// SPDX-License-Identifier: Apache-2.0
// The generated panel artwork: sizes, transparency where the unit expects it, the red
// power button, and an LCD window left plain for the unit to paint.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

struct Pixel {
    double r, g, b, a; // straight (not premultiplied), 0..1
};

class Png {
public:
    explicit Png(const std::string& path)
        : m_surface(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy)
    {
    }
    bool ok() const { return cairo_surface_status(m_surface.get()) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(m_surface.get()); }
    int height() const { return cairo_image_surface_get_height(m_surface.get()); }

    Pixel at(int x, int y) const
    {
        const unsigned char* data = cairo_image_surface_get_data(m_surface.get());
        const int stride = cairo_image_surface_get_stride(m_surface.get());
        const uint32_t p = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x];
        const double a = (p >> 24) / 255.0;
        if (cairo_image_surface_get_format(m_surface.get()) == CAIRO_FORMAT_RGB24)
            return {((p >> 16) & 255) / 255.0, ((p >> 8) & 255) / 255.0, (p & 255) / 255.0, 1.0};
        if (a == 0)
            return {0, 0, 0, 0};
        return {((p >> 16) & 255) / 255.0 / a, ((p >> 8) & 255) / 255.0 / a, (p & 255) / 255.0 / a, a};
    }

private:
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> m_surface;
};

const std::string kPanel = DOVEDADI_PANEL_ART_DIR;

TEST(PanelArt, ImagesHaveTheirSizesAndTransparentCorners)
{
    struct Case {
        std::string path;
        int size[2];
    } cases[] = {
        {kPanel + "/body_white.png", {1600, 2680}},
        {kPanel + "/chicken.png", {280, 280}},
        {kPanel + "/toggle.png", {96, 96}},
        {DOVEDADI_ICON_FILE, {128, 128}},
    };
    for (const Case& c : cases) {
        const Png png(c.path);
        ASSERT_TRUE(png.ok()) << c.path;
        EXPECT_EQ(png.width(), c.size[0]) << c.path;
        EXPECT_EQ(png.height(), c.size[1]) << c.path;
        EXPECT_EQ(png.at(0, 0).a, 0.0) << c.path;
        EXPECT_EQ(png.at(png.width() - 1, png.height() - 1).a, 0.0) << c.path;
        EXPECT_EQ(png.at(png.width() / 2, png.height() / 2).a, 1.0) << c.path;
    }
}

// Two pixels per layout unit.
Pixel bodyAt(const Png& body, double x, double y) { return body.at(int(x * 2), int(y * 2)); }

TEST(PanelArt, PowerButtonIsRed)
{
    const Png body(kPanel + "/body_white.png");
    ASSERT_TRUE(body.ok());
    // Over the whole button face, not only its middle.
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (double dy = -18; dy <= 18; dy += 1)
        for (double dx = -18; dx <= 18; dx += 1) {
            if (dx * dx + dy * dy > 18 * 18)
                continue;
            const Pixel p = bodyAt(body, 716 + dx, 60 + dy);
            EXPECT_EQ(p.a, 1.0);
            r += p.r, g += p.g, b += p.b, ++n;
        }
    r /= n, g /= n, b /= n;
    EXPECT_GT(r, 0.55);
    EXPECT_LT(g, r / 3);
    EXPECT_LT(b, r / 3);
    const Pixel centre = bodyAt(body, 716, 60);
    EXPECT_GT(centre.r, 2.5 * centre.g);
}

// The unit paints the LCD over the window (72, 120, 656, 208); the body keeps it one
// plain dark colour, with no texture, caption or highlight showing through at its edges.
TEST(PanelArt, LcdWindowIsLeftPlain)
{
    const Png body(kPanel + "/body_white.png");
    ASSERT_TRUE(body.ok());
    const Pixel first = body.at(72 * 2, 120 * 2);
    EXPECT_LT(first.r + first.g + first.b, 0.3);
    int differing = 0;
    for (int y = 120 * 2; y < (120 + 208) * 2; ++y)
        for (int x = 72 * 2; x < (72 + 656) * 2; ++x) {
            const Pixel p = body.at(x, y);
            differing += p.r != first.r || p.g != first.g || p.b != first.b || p.a != first.a;
        }
    EXPECT_EQ(differing, 0);
}

// The selector image is rotated by the knob angle, so its pointer must run along +x.
TEST(PanelArt, ChickenHeadPointsRight)
{
    const Png chicken(kPanel + "/chicken.png");
    ASSERT_TRUE(chicken.ok());
    const int c = chicken.height() / 2;
    auto reach = [&](int step) {
        int far = 0;
        for (int d = 0; d < c; ++d)
            if (chicken.at(c + step * d, c).a > 0.5)
                far = d;
        return far;
    };
    EXPECT_GT(reach(+1), reach(-1) + 40);
    EXPECT_GT(reach(+1), 110); // the tip reaches out near the image's edge
}

} // namespace
