// SPDX-License-Identifier: Apache-2.0
#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dovedadi::test {

namespace {

// Paints test pictures by formula from the pixel coordinates alone, with no files and no random
// state, so a given size and set of options gives the same scene each time. nightStreet evaluates
// Scene::at for each pixel in linear light and passes the result through toDisplay;
// nightStreetHostRGBA reuses that picture, turns its rows over and adds alpha. paintScene and
// makeTestPicture are separate, simpler patterns that write their values directly. Highlights
// above 1.0 are kept throughout, as nothing clamps at the top.
struct Rgb {
    float r, g, b;
};

// Integer hash to [0, 1): the same picture on every machine.
float hashUnit(std::uint32_t x, std::uint32_t y, std::uint32_t salt)
{
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ salt * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // 24 bits fit a float exactly, so the largest value, 16777215 / 16777216, stays below 1.
    return static_cast<float>(h & 0xffffffu) / 16777216.0f;
}

float smooth(float a, float b, float x)
{
    // Also works with a above b, which reverses the ramp: smooth(0.05, -0.05, x) is 0 at x = 0.05
    // and 1 at x = -0.05.
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Linear light; converted to display values at the end.
struct Scene {
    int w, h;
    float s; // pixels per 1080-line pixel

    // Painted from back to front, so the order of the blocks matters: sky, walls, tarmac and
    // figure overwrite what is behind them, the point lights add to it, and the neon bars replace
    // it last. u and v are taken at pixel centres, with v = 0 at the top.
    Rgb at(int x, int y) const
    {
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
        const float aspect = static_cast<float>(w) / static_cast<float>(h);
        Rgb c{0.0f, 0.0f, 0.0f};

        // Sky: deep blue at the top to a sodium-lit haze at the horizon.
        const float horizon = 0.46f;
        const float sky = std::clamp(v / horizon, 0.0f, 1.0f);
        c = {0.004f + 0.030f * sky * sky, 0.006f + 0.020f * sky * sky, 0.020f + 0.012f * sky};

        // Buildings on both sides: a stepped skyline with hard edges and windows.
        const float side = u < 0.5f ? u : 1.0f - u;
        // side is the distance to the nearer edge, 0 to 0.5. With walls only below 0.34, the
        // blocks run from 0 to 3, the last a narrow strip.
        const int block = static_cast<int>(side * 9.0f);
        // A larger v is lower in the picture, so roofs come down towards the middle: 0.08 to 0.13
        // at the edge, about 0.26 to 0.31 at side = 0.33. The 1 or 2 gives each side of the street
        // its own heights.
        const float roof = 0.08f + 0.05f * hashUnit(static_cast<std::uint32_t>(block), u < 0.5f ? 1u : 2u, 7u) +
                           side * 0.55f;
        const float street = horizon + (0.5f - side) * 0.05f;
        if (side < 0.34f && v > roof && v < street + 0.25f) {
            const float wall = 0.010f + 0.006f * hashUnit(static_cast<std::uint32_t>(block), 3u, 9u);
            c = {wall * 1.1f, wall, wall * 0.9f};
            // Windows: a grid, some lit warm, some cold, some dark.
            const float gx = side * 60.0f;
            const float gy = (v - roof) * 48.0f;
            const int wx = static_cast<int>(gx);
            const int wy = static_cast<int>(gy);
            const float fx = gx - static_cast<float>(wx);
            const float fy = gy - static_cast<float>(wy);
            // Glass fills the middle half of a cell's width and 0.2 to 0.7 of its height; the rest
            // stays wall.
            if (fx > 0.25f && fx < 0.75f && fy > 0.2f && fy < 0.7f && v < street) {
                // Hashed by cell, not by pixel, so a whole window shares one brightness. Values of
                // 0.45 or less leave the wall colour: a dark window.
                const float lit = hashUnit(static_cast<std::uint32_t>(wx), static_cast<std::uint32_t>(wy), u < 0.5f ? 11u : 12u);
                if (lit > 0.55f)
                    c = {0.55f * lit, 0.38f * lit, 0.16f * lit};
                else if (lit > 0.45f)
                    c = {0.10f, 0.16f, 0.24f};
            }
            // Brick texture: fine detail for the desharpen and fringe stages.
            const float brick = hashUnit(static_cast<std::uint32_t>(x / 3), static_cast<std::uint32_t>(y / 2), 5u);
            c.r *= 0.85f + 0.3f * brick;
            c.g *= 0.85f + 0.3f * brick;
            c.b *= 0.85f + 0.3f * brick;
        }

        // Wet tarmac below the horizon, with long reflections of the lights.
        if (v > street) {
            const float depth = (v - street) / (1.0f - street);
            const float grain = hashUnit(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 3u);
            const float tar = 0.006f + 0.012f * depth + 0.004f * grain;
            c = {tar, tar, tar * 1.05f};
            for (int l = 0; l < 6; ++l) {
                const float lx = 0.12f + 0.152f * static_cast<float>(l);
                // A narrow bell around each of six columns, from u = 0.12 to 0.88, rising from
                // 0.25 at the street line to 0.75 at the bottom edge.
                const float streak = std::exp(-std::pow((u - lx) * 90.0f, 2.0f)) * (0.25f + 0.5f * depth);
                c.r += 0.9f * streak;
                c.g += 0.55f * streak;
                c.b += 0.2f * streak;
            }
            // Lane markings: thin bright bars in perspective.
            const float lane = std::fabs(u - 0.5f) * (1.0f / std::max(depth, 0.05f));
            if (lane < 0.02f && std::fmod(depth * 12.0f, 1.0f) < 0.5f)
                c = {0.18f, 0.17f, 0.14f};
        }

        // A face in skin tone, lit from the left, with a dark coat below.
        const float fx = (u - 0.62f) * aspect;
        // Both offsets are in picture heights, fx through the aspect, so the face keeps its shape
        // in wide and narrow pictures.
        const float fy = v - 0.62f;
        const float face = (fx * fx) / (0.045f * 0.045f) + (fy * fy) / (0.075f * 0.075f);
        if (face < 1.0f) {
            const float shade = 0.35f + 0.65f * smooth(0.05f, -0.05f, fx);
            c = {0.56f * shade, 0.30f * shade, 0.20f * shade};
        } else if (std::fabs(fx) < 0.09f && fy > 0.07f) {
            c = {0.012f, 0.011f, 0.014f};
        }

        // Point lights above 1.0: street lamps, a neon sign, head and tail lights.
        struct Light {
            float x, y, radius, r, g, b;
        };
        static const Light lights[] = {
            {0.10f, 0.30f, 3.0f, 9.0f, 6.0f, 2.5f},  {0.24f, 0.35f, 2.5f, 7.0f, 4.8f, 2.0f},
            {0.36f, 0.39f, 2.0f, 5.0f, 3.6f, 1.6f},  {0.90f, 0.30f, 3.0f, 9.0f, 6.0f, 2.5f},
            {0.76f, 0.35f, 2.5f, 7.0f, 4.8f, 2.0f},  {0.64f, 0.39f, 2.0f, 5.0f, 3.6f, 1.6f},
            {0.455f, 0.52f, 2.2f, 6.0f, 6.2f, 6.5f}, {0.485f, 0.52f, 2.2f, 6.0f, 6.2f, 6.5f},
            {0.53f, 0.50f, 1.6f, 4.0f, 0.3f, 0.2f},  {0.555f, 0.50f, 1.6f, 4.0f, 0.3f, 0.2f},
        };
        for (const Light& l : lights) {
            const float dx = (u - l.x) * static_cast<float>(w);
            const float dy = (v - l.y) * static_cast<float>(h);
            // Squared distance in lamp radii, with the radius scaled by s. At 1 the hard core
            // ends; at five radii d2 is 25 and the halo of a 9.0 lamp still adds about 0.07. In
            // very small pictures a core can fall between pixel centres.
            const float d2 = (dx * dx + dy * dy) / (l.radius * l.radius * s * s);
            const float core = d2 < 1.0f ? 1.0f : 0.0f;
            const float halo = 0.06f * std::exp(-d2 * 0.08f);
            c.r += l.r * (core + halo);
            c.g += l.g * (core + halo);
            c.b += l.b * (core + halo);
        }
        // Neon: a magenta bar and a cyan bar, bright and saturated.
        if (u > 0.70f && u < 0.80f && v > 0.20f && v < 0.215f)
            c = {3.2f, 0.15f, 2.4f};
        if (u > 0.72f && u < 0.78f && v > 0.235f && v < 0.245f)
            c = {0.1f, 2.0f, 2.6f};
        return c;
    }
};

float toDisplay(float lin) { return std::pow(std::max(lin, 0.0f), 1.0f / 2.4f); }

} // namespace

std::vector<float> nightStreet(int w, int h)
{
    // The scale follows the shorter side: 1920x1080 gives 1 and 960x540 gives 0.5, so lamps cover
    // the same share of the picture.
    const Scene scene{w, h, static_cast<float>(std::min(w, h)) / 1080.0f};
    std::vector<float> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = scene.at(x, y);
            float* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3];
            p[0] = toDisplay(c.r);
            p[1] = toDisplay(c.g);
            p[2] = toDisplay(c.b);
        }
    }
    return rgb;
}

std::vector<float> nightStreetHostRGBA(int w, int h)
{
    const std::vector<float> rgb = nightStreet(w, h);
    std::vector<float> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (int y = 0; y < h; ++y) {
        const float* in = &rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3];
        // Rows go out bottom first: with h = 4, row 0 of the scene lands in row 3.
        float* out = &rgba[static_cast<std::size_t>(h - 1 - y) * static_cast<std::size_t>(w) * 4];
        for (int x = 0; x < w; ++x) {
            out[x * 4 + 0] = in[x * 3 + 0];
            out[x * 4 + 1] = in[x * 3 + 1];
            out[x * 4 + 2] = in[x * 3 + 2];
            out[x * 4 + 3] = 1.0f;
        }
    }
    return rgba;
}

// The caller provides w * h * channels floats, with at least three channels. Rows are written top
// first, and alpha only when there are exactly four.
void paintScene(float* rgb, int w, int h, int channels, bool lights)
{
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
            float r = 0.15f + 0.6f * u;
            float g = 0.2f + 0.5f * v;
            float b = 0.35f + 0.25f * std::sin(6.2831853f * (u + v));
            if (lights) {
                const float dx = u - 0.3f;
                const float dy = v - 0.35f;
                // Falls to about 0.67 at a distance of 0.1. At the centre red reaches 0.33 + 0.9 =
                // 1.23, so the spot goes above 1.
                const float spot = std::exp(-(dx * dx + dy * dy) * 40.0f);
                r += 0.9f * spot;
                g += 0.85f * spot;
                b += 0.8f * spot;
            }
            float* p = rgb + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) *
                                 static_cast<std::size_t>(channels);
            p[0] = r;
            p[1] = g;
            p[2] = b;
            if (channels == 4)
                p[3] = 0.25f + 0.5f * u;
        }
    }
}

// Both sides must be at least 1: the lights are clamped to width - 1 and height - 1, which may not
// be negative.
RgbaImage makeTestPicture(int width, int height)
{
    RgbaImage img;
    img.width = width;
    img.height = height;
    // Widened before multiplying, so a large picture does not overflow int.
    img.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float u = (x + 0.5f) / width;
            const float v = (y + 0.5f) / height;
            float* p = &img.pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = 0.15f + 0.7f * u;
            p[1] = 0.1f + 0.6f * v;
            p[2] = 0.5f + 0.4f * std::sin(9.0f * u + 5.0f * v);
            p[3] = 0.25f + 0.75f * u * v;
            // A checker of fine detail so blur and desharpen change something.
            if (((x / 3) + (y / 3)) % 2 == 0) {
                // Blue is left alone, so the squares differ in hue as well as in brightness.
                p[0] *= 0.8f;
                p[1] *= 0.8f;
            }
        }
    }
    // Lights near-clipped or above 1, for flare, ghosts, bloom and bokeh weights.
    const int lights[3][2] = {{width / 4, height * 3 / 4}, {width * 2 / 3, height / 3}, {width - 2, 1}};
    for (const auto& l : lights) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                // The third light sits against the right edge and the top rows; clamping keeps
                // each 3x3 patch inside pictures too small to hold it.
                const int x = std::clamp(l[0] + dx, 0, width - 1);
                const int y = std::clamp(l[1] + dy, 0, height - 1);
                float* p = &img.pixels[(static_cast<size_t>(y) * width + x) * 4];
                // Set, not added, so gradient and checker vanish under a light: 1.6 in the middle,
                // 1.0 around it. Alpha keeps its value.
                p[0] = p[1] = p[2] = (dx == 0 && dy == 0) ? 1.6f : 1.0f;
            }
        }
    }
    return img;
}

} // namespace dovedadi::test
