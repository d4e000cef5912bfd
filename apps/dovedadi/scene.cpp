// SPDX-License-Identifier: Apache-2.0
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dovedadi::cli {

namespace {

struct Rgb {
    float r, g, b;
};

Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Rgb mix(Rgb a, Rgb b, float t) { return a * (1.0f - t) + b * t; }

float hash(int x, int y)
{
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xffffff) / float(0x1000000);
}

float smooth(float e0, float e1, float x)
{
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

struct Light {
    float u, v;   // centre, fractions of width and height (v down)
    float radius; // core radius, fraction of height
    Rgb colour;   // core value, above 1.0
};

// The street's geometry, in fractions of width (u) and height (v, from the top).
constexpr float kHorizon = 0.56f;
constexpr float kGround = 0.64f;

struct Building {
    float u1, u2, top;
};

const Building kBuildings[] = {
    {0.00f, 0.07f, 0.18f}, {0.07f, 0.15f, 0.28f}, {0.15f, 0.21f, 0.36f}, {0.21f, 0.26f, 0.44f},
    {0.26f, 0.30f, 0.50f}, {0.70f, 0.74f, 0.47f}, {0.74f, 0.80f, 0.38f}, {0.80f, 0.88f, 0.22f},
    {0.88f, 1.00f, 0.12f},
};

const Light kLights[] = {
    {0.12f, 0.30f, 0.012f, {7.0f, 5.0f, 2.6f}},  {0.30f, 0.44f, 0.008f, {6.0f, 4.4f, 2.2f}},
    {0.41f, 0.51f, 0.005f, {5.0f, 3.8f, 2.0f}},  {0.59f, 0.51f, 0.005f, {5.0f, 3.8f, 2.0f}},
    {0.70f, 0.44f, 0.008f, {6.0f, 4.4f, 2.2f}},  {0.88f, 0.30f, 0.012f, {7.5f, 5.2f, 2.8f}},
    {0.445f, 0.60f, 0.004f, {4.0f, 0.35f, 0.2f}}, {0.475f, 0.60f, 0.004f, {4.0f, 0.35f, 0.2f}},
    {0.53f, 0.585f, 0.003f, {3.0f, 3.0f, 3.2f}}, {0.55f, 0.585f, 0.003f, {3.0f, 3.0f, 3.2f}},
};

Rgb sky(float u, float v, float aspect, int px, int py, float cell)
{
    Rgb top{0.015f, 0.02f, 0.07f}, low{0.15f, 0.11f, 0.22f};
    Rgb c = mix(top, low, smooth(0.0f, kHorizon, v));
    // City glow over the horizon.
    c = c + Rgb{0.30f, 0.17f, 0.10f} * std::exp(-(kHorizon - v) * 14.0f);
    // Moon, a little above 1.0, with a soft halo.
    float du = (u - 0.62f) * aspect, dv = v - 0.11f;
    float d = std::sqrt(du * du + dv * dv);
    if (d < 0.035f)
        c = Rgb{1.25f, 1.2f, 1.05f};
    else
        c = c + Rgb{0.25f, 0.25f, 0.3f} * std::exp(-(d - 0.035f) * 30.0f);
    // Stars: one per lucky cell, a single bright pixel.
    int cx = int(float(px) / cell), cy = int(float(py) / cell);
    if (v < 0.4f && hash(cx, cy) < 0.06f) {
        int sx = int((float(cx) + 0.5f) * cell), sy = int((float(cy) + 0.5f) * cell);
        if (px == sx && py == sy)
            c = c + Rgb{0.9f, 0.9f, 1.0f} * (0.5f + hash(cy, cx));
    }
    return c;
}

Rgb street(float u, float v, float aspect)
{
    float depth = std::max(v - kHorizon, 1e-4f); // grows towards the viewer
    Rgb c = mix(Rgb{0.05f, 0.05f, 0.06f}, Rgb{0.13f, 0.12f, 0.12f}, smooth(kGround, 1.0f, v));
    // Kerbs converge on the vanishing point at the horizon's centre.
    float spread = (u - 0.5f) / depth;
    if (std::fabs(std::fabs(spread) - 1.9f) < 0.06f)
        c = Rgb{0.35f, 0.34f, 0.32f};
    else if (std::fabs(spread) > 1.9f)
        c = mix(Rgb{0.09f, 0.085f, 0.08f}, Rgb{0.2f, 0.19f, 0.18f}, smooth(kGround, 1.0f, v));
    // Centre dashes, hard-edged, spaced evenly in depth.
    if (std::fabs(spread) < 0.025f && std::fmod(1.0f / depth, 4.0f) < 2.0f)
        c = Rgb{0.85f, 0.8f, 0.55f};
    // Wet road: the lamps smear into vertical streaks.
    for (const Light& l : kLights) {
        if (l.colour.g < 1.0f)
            continue;
        float dx = (u - l.u) * aspect / (l.radius * 3.0f);
        float fall = std::exp(-dx * dx) * std::exp(-(v - kGround) * 4.0f);
        c = c + l.colour * (0.05f * fall);
    }
    return c;
}

} // namespace

std::shared_ptr<host::ImageBuffer> makeNightStreet(int width, int height)
{
    auto img = std::make_shared<host::ImageBuffer>(OfxRectI{0, 0, width, height}, 4);
    const float aspect = float(width) / float(height);
    const float cell = std::max(2.0f, float(height) / 60.0f);
    for (int py = 0; py < height; ++py) {
        float v = (float(py) + 0.5f) / float(height); // from the top
        float* row = img->row(height - 1 - py);       // OpenFX rows count from the bottom
        for (int px = 0; px < width; ++px) {
            float u = (float(px) + 0.5f) / float(width);
            Rgb c = v < kGround ? sky(u, v, aspect, px, py, cell) : street(u, v, aspect);

            // Buildings: hard silhouettes with a grid of windows, some lit.
            for (const Building& b : kBuildings) {
                if (u < b.u1 || u >= b.u2 || v < b.top || v >= kGround)
                    continue;
                c = Rgb{0.025f, 0.025f, 0.035f};
                float wu = (u - b.u1) * aspect / 0.028f, wv = (v - b.top) / 0.05f;
                int col = int(wu), rowIdx = int(wv);
                float fu = wu - float(col), fv = wv - float(rowIdx);
                if (fu > 0.25f && fu < 0.75f && fv > 0.3f && fv < 0.8f && v < kGround - 0.03f) {
                    float luck = hash(col + int(b.u1 * 1000.0f), rowIdx);
                    if (luck > 0.45f)
                        c = luck > 0.9f ? Rgb{1.4f, 1.1f, 0.6f}
                                        : (luck > 0.7f ? Rgb{0.55f, 0.7f, 0.85f} : Rgb{0.9f, 0.68f, 0.36f});
                }
            }
            // Neon sign on the right: a hard magenta frame around cyan bars.
            if (u > 0.745f && u < 0.855f && v > 0.29f && v < 0.35f) {
                float t = 0.006f;
                bool frame = u < 0.745f + t / aspect * 1.5f || u > 0.855f - t / aspect * 1.5f || v < 0.29f + t ||
                             v > 0.35f - t;
                if (frame)
                    c = Rgb{1.7f, 0.3f, 1.3f};
                else if (std::fmod((u - 0.745f) * 120.0f, 2.0f) < 1.0f && v > 0.305f && v < 0.335f)
                    c = Rgb{0.3f, 1.4f, 1.6f};
            }
            // Lamp posts.
            for (const Light& l : kLights)
                if (l.colour.g >= 1.0f && l.v < 0.5f && std::fabs(u - l.u) * aspect < l.radius * 0.35f && v > l.v &&
                    v < kGround + (l.u < 0.5f ? 0.5f - l.u : l.u - 0.5f) * 0.5f)
                    c = Rgb{0.04f, 0.04f, 0.045f};
            // A white sign: a hard edge against the dark.
            if (u > 0.215f && u < 0.245f && v > 0.58f && v < 0.63f)
                c = Rgb{0.92f, 0.92f, 0.86f};

            // A figure in the foreground: dark coat, a lit face (skin tone), hair.
            float fx = (u - 0.64f) * aspect, fy = v - 0.70f;
            float coat = std::fabs(fx) < 0.09f + fy * 0.25f && v > 0.76f;
            if (coat)
                c = Rgb{0.07f, 0.06f, 0.08f} + Rgb{0.05f, 0.04f, 0.03f} * smooth(0.1f, -0.1f, fx);
            float ex = fx / 0.045f, ey = fy / 0.065f;
            float e = ex * ex + ey * ey;
            if (e < 1.0f) {
                // Key light from the left lamps, falling off across the face.
                float shade = 0.55f + 0.5f * smooth(0.8f, -0.8f, ex) - 0.15f * ey;
                c = Rgb{0.80f, 0.57f, 0.45f} * shade;
                if (ey < -0.35f - 0.25f * ex * ex)
                    c = Rgb{0.10f, 0.07f, 0.05f};
            }

            // Point lights over everything: a core above 1.0 and a small glow.
            for (const Light& l : kLights) {
                float du = (u - l.u) * aspect, dv = v - l.v;
                float d = std::sqrt(du * du + dv * dv);
                if (d < l.radius)
                    c = l.colour;
                else
                    c = c + l.colour * (0.08f * std::exp(-(d - l.radius) / (l.radius * 1.5f)));
            }
            row[4 * px + 0] = c.r;
            row[4 * px + 1] = c.g;
            row[4 * px + 2] = c.b;
            row[4 * px + 3] = 1.0f;
        }
    }
    return img;
}

} // namespace dovedadi::cli
