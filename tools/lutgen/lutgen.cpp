// SPDX-License-Identifier: Apache-2.0
// vodivo_lutgen OUT.cpp [-v] — writes the stored film-stock table VODIVO_LUT16.
//
// Each colour stock is a smooth display-to-display transform:
//   1. a cross-talk matrix with non-negative entries and rows summing to 1 (dye
//      cross-talk: greys stay grey and nothing leaves [0, 1]);
//   2. a film curve per channel, a quartic through the stock's black, mid-grey and
//      white with a gentle toe and shoulder, so those three entries come out exact by
//      construction, the neutral axis is monotone and the curvature stays bounded;
//   3. a soft highlight desaturation towards the stock's own tinted neutral, driven by
//      how white the input is (a smooth minimum of its channels), so greys and the pure
//      primaries are untouched by it;
//   4. one correction wedge per primary, F(max(c - o1, 0) * max(c - o2, 0)) with
//      F(w) = w^3 (4.5 - 5.5w + 2w^2): 1 at its own primary, 0 on the neutral axis and
//      at the other primaries, C2 everywhere, rising throughout, and shaped for the
//      least curvature along the grey axis towards the primary. Scaled by what the
//      smooth part misses at the primary, it lands the pure primaries on the stock's
//      values while the correction fades out over a quarter of the cube or more, so the
//      pinned corners sit on smooth slopes, not on spikes.
// The black-and-white stock runs one channel (a weighted sum of the inputs through its
// own curve, then the wedges) and copies it to all three.
// The result is checked against every pinned entry, the neutral axis for monotony and
// the curves for a positive slope; any failure fails the build.
#include "vodivo_lut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kN = VODIVO_LUT_POINTS;
constexpr int kStocks = VODIVO_LUT_STOCKS;
constexpr size_t kCubeValues = size_t(kN) * kN * kN * 3;

using Vec3 = std::array<double, 3>;
using Pin3 = std::array<int, 3>;

// A stock's look; its name is the catalogue's, by cube.
struct Stock {
    // Pinned entries, as stored (v / 65535).
    Pin3 black, grey, white, red, green, blue;
    // Curve slope at black per channel, relative to the channel's range.
    Vec3 toe;
    // Cross-talk: crossTalk[o][i] is how much of input i leaks into output o (o != i).
    double crossTalk[3][3];
    // Share of chroma kept at a fully white input (1 = no highlight desaturation).
    double highlightChroma;
    bool mono;
    // Mono only: the emulsion's weights of the display inputs, summing to 1.
    Vec3 monoWeights;
};

// In cube order. The pinned values are the looks' reference points; everything else
// is derived.
const Stock kStockTable[] = {
    {{768, 1049, 1714}, {28545, 33205, 31725}, {63906, 62620, 59070},
     {60872, 0, 0}, {156, 57666, 156}, {0, 228, 65535},
     {0.8, 0.75, 0.75},
     {{0, 0.03, 0.02}, {0.02, 0, 0.03}, {0.01, 0.04, 0}},
     0.82, false, {}},
    {{705, 833, 429}, {32615, 28430, 23130}, {64150, 60963, 56774},
     {65535, 0, 0}, {229, 57061, 229}, {0, 0, 65535},
     {0.7, 0.75, 0.7},
     {{0, 0.03, 0.01}, {0.03, 0, 0.02}, {0.01, 0.03, 0}},
     0.85, false, {}},
    {{0, 211, 367}, {18858, 28380, 32686}, {65015, 65282, 65118},
     {59018, 0, 0}, {0, 54799, 0}, {0, 437, 65535},
     {0.45, 0.7, 0.8},
     {{0, 0.02, 0.03}, {0.01, 0, 0.04}, {0.01, 0.03, 0}},
     0.8, false, {}},
    {{640, 640, 640}, {33160, 33160, 33160}, {64946, 64946, 64946},
     {18661, 18661, 18661}, {39675, 39675, 39675}, {4091, 4091, 4091},
     {0.7, 0.7, 0.7},
     {},
     1.0, true, {0.30, 0.63, 0.07}},
    {{556, 1008, 1229}, {30334, 30724, 30520}, {64097, 63007, 59507},
     {64765, 0, 0}, {5964, 52766, 0}, {85, 0, 65535},
     {0.85, 0.85, 0.8},
     {{0, 0.08, 0.01}, {0.02, 0, 0.02}, {0.01, 0.03, 0}},
     0.78, false, {}},
};

static_assert(std::size(kStockTable) == kStocks, "one look per film stock of the catalogue");

double unit(int v) { return v / 65535.0; }

// One channel's film curve through (0, lo), (0.5, mid), (1, hi) with slope `toe` at
// black (relative to hi - lo) and no curvature at either end, so black and white sit on
// straight runs of the curve:
//   x -> lo + (hi - lo) g(x),  g(x) = x + x (1 - x) (p + q x + r x^2 + t x^3),
// g''(0) = 0 gives q = p, g''(1) = 0 gives p + 2q + 3r + 4t = 0, g(1/2) fixes the mid.
// The shoulder slope follows from the mid and the toe.
struct FilmCurve {
    double lo = 0, hi = 1, p = 0, q = 0, r = 0, t = 0;

    FilmCurve() = default;
    FilmCurve(double lo_, double mid, double hi_, double toe) : lo(lo_), hi(hi_)
    {
        const double m = (mid - lo) / (hi - lo) - 0.5;
        p = toe - 1.0;
        q = p;
        r = (128.0 * m - 45.0 * p) / 5.0;
        t = 32.0 * m - 12.0 * p - 2.0 * r;
    }

    double shape(double x) const { return x + x * (1.0 - x) * (p + x * (q + x * (r + x * t))); }
    double slope(double x) const
    {
        const double poly = p + x * (q + x * (r + x * t));
        const double dpoly = q + x * (2.0 * r + x * 3.0 * t);
        return 1.0 + (1.0 - 2.0 * x) * poly + (x - x * x) * dpoly;
    }
    double operator()(double x) const { return lo + (hi - lo) * shape(std::clamp(x, 0.0, 1.0)); }
};

double luma(const Vec3& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// C2 step from 0 at e0 to 1 at e1.
double smootherstep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * t * (t * (6.0 * t - 15.0) + 10.0);
}

// Smooth minimum of the three channels, exact on the neutral axis.
double whiteness(const Vec3& c)
{
    constexpr double beta = 10.0;
    const double sum = std::exp(-beta * c[0]) + std::exp(-beta * c[1]) + std::exp(-beta * c[2]);
    return (std::log(3.0) - std::log(sum)) / beta;
}

// 1 at primary p, 0 on the neutral axis and at the other primaries, C2 everywhere.
double wedge(const Vec3& c, int p)
{
    const double u = std::max(c[p] - c[(p + 1) % 3], 0.0);
    const double v = std::max(c[p] - c[(p + 2) % 3], 0.0);
    const double w = u * v;
    return w * w * w * (4.5 + w * (2.0 * w - 5.5));
}

class StockModel {
public:
    explicit StockModel(const Stock& s) : m_s(s)
    {
        for (int ch = 0; ch < 3; ++ch)
            m_curve[ch] = FilmCurve(unit(s.black[ch]), unit(s.grey[ch]), unit(s.white[ch]), s.toe[ch]);
        for (int o = 0; o < 3; ++o) {
            double off = 0;
            for (int i = 0; i < 3; ++i)
                if (i != o) {
                    m_matrix[o][i] = s.crossTalk[o][i];
                    off += s.crossTalk[o][i];
                }
            m_matrix[o][o] = 1.0 - off;
        }
        // Each primary's wedge carries what the smooth part misses there.
        const Pin3* pins[3] = {&s.red, &s.green, &s.blue};
        for (int p = 0; p < 3; ++p) {
            Vec3 in{0, 0, 0};
            in[p] = 1.0;
            const Vec3 got = smooth(in);
            for (int ch = 0; ch < 3; ++ch)
                m_fix[p][ch] = unit((*pins[p])[ch]) - got[ch];
        }
    }

    Vec3 operator()(const Vec3& c) const
    {
        Vec3 out = smooth(c);
        for (int p = 0; p < 3; ++p) {
            const double w = wedge(c, p);
            for (int ch = 0; ch < 3; ++ch)
                out[ch] += m_fix[p][ch] * w;
        }
        return out;
    }

    // The curves must rise everywhere for the neutral axis to be monotone.
    bool curvesRise() const
    {
        for (const FilmCurve& c : m_curve)
            for (int i = 0; i <= 1000; ++i)
                if (c.slope(i / 1000.0) <= 0.0)
                    return false;
        return true;
    }

    const Vec3& fix(int p) const { return m_fix[p]; }

private:
    Vec3 smooth(const Vec3& c) const
    {
        if (m_s.mono) {
            const Vec3& w = m_s.monoWeights;
            const double y = m_curve[0](w[0] * c[0] + w[1] * c[1] + w[2] * c[2]);
            return {y, y, y};
        }
        Vec3 film{};
        for (int o = 0; o < 3; ++o)
            film[o] = m_curve[o](m_matrix[o][0] * c[0] + m_matrix[o][1] * c[1] + m_matrix[o][2] * c[2]);
        // Near-white colours fade towards the stock's own neutral at the same input luma.
        const double y = luma(c);
        const double keep = 1.0 - (1.0 - m_s.highlightChroma) * smootherstep(0.4, 1.0, whiteness(c));
        Vec3 out{};
        for (int ch = 0; ch < 3; ++ch) {
            const double neutral = m_curve[ch](y);
            out[ch] = neutral + (film[ch] - neutral) * keep;
        }
        return out;
    }

    const Stock& m_s;
    FilmCurve m_curve[3];
    double m_matrix[3][3] = {};
    Vec3 m_fix[3] = {};
};

unsigned short quantise(double v, long& clamped)
{
    const double q = std::round(v * 65535.0);
    if (q < 0.0 || q > 65535.0)
        ++clamped;
    return static_cast<unsigned short>(std::clamp(q, 0.0, 65535.0));
}

size_t entry(int r, int g, int b) { return ((size_t(b) * kN + g) * kN + r) * 3; }

bool checkCube(const char* name, const Stock& s, const unsigned short* cube)
{
    struct Pin {
        int r, g, b;
        const Pin3* want;
    };
    const Pin pins[] = {{0, 0, 0, &s.black}, {16, 16, 16, &s.grey}, {32, 32, 32, &s.white},
                        {32, 0, 0, &s.red},  {0, 32, 0, &s.green},  {0, 0, 32, &s.blue}};
    bool ok = true;
    for (const Pin& p : pins)
        for (int ch = 0; ch < 3; ++ch)
            if (cube[entry(p.r, p.g, p.b) + ch] != (*p.want)[ch]) {
                std::fprintf(stderr, "vodivo_lutgen: %s (%d,%d,%d) channel %d is %u, not %d\n", name, p.r, p.g,
                             p.b, ch, cube[entry(p.r, p.g, p.b) + ch], (*p.want)[ch]);
                ok = false;
            }
    for (int t = 1; t < kN; ++t)
        for (int ch = 0; ch < 3; ++ch)
            if (cube[entry(t, t, t) + ch] < cube[entry(t - 1, t - 1, t - 1) + ch]) {
                std::fprintf(stderr, "vodivo_lutgen: %s falls along the neutral axis at %d\n", name, t);
                ok = false;
            }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const bool verbose = argc == 3 && std::string(argv[2]) == "-v";
    if (argc != 2 && !verbose) {
        std::fprintf(stderr, "usage: vodivo_lutgen OUT.cpp [-v]\n");
        return 2;
    }
    std::vector<unsigned short> table(kCubeValues * kStocks);
    bool ok = true;
    for (int s = 0; s < kStocks; ++s) {
        const Stock& stock = kStockTable[s];
        const char* name = VODIVO_LUT_STOCK_NAMES[s];
        const StockModel model(stock);
        if (!model.curvesRise()) {
            std::fprintf(stderr, "vodivo_lutgen: %s has a falling curve\n", name);
            ok = false;
        }
        unsigned short* cube = table.data() + kCubeValues * s;
        long clamped = 0;
        for (int b = 0; b < kN; ++b)
            for (int g = 0; g < kN; ++g)
                for (int r = 0; r < kN; ++r) {
                    const Vec3 out = model({r / 32.0, g / 32.0, b / 32.0});
                    for (int ch = 0; ch < 3; ++ch)
                        cube[entry(r, g, b) + ch] = quantise(out[ch], clamped);
                }
        ok = checkCube(name, stock, cube) && ok;
        if (verbose) {
            std::fprintf(stderr, "%s: %ld values clamped\n", name, clamped);
            for (int p = 0; p < 3; ++p)
                std::fprintf(stderr, "  primary %d correction %+.4f %+.4f %+.4f\n", p, model.fix(p)[0],
                             model.fix(p)[1], model.fix(p)[2]);
        }
    }
    if (!ok)
        return 1;

    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "vodivo_lutgen: cannot write %s\n", tmp.c_str());
        return 1;
    }
    std::fprintf(f, "// Generated by vodivo_lutgen (vodivo_lutgen %s); do not edit.\n", argv[1]);
    std::fprintf(f, "#include \"vodivo_lut.h\"\n\n");
    std::fprintf(f, "extern const unsigned short VODIVO_LUT16[VODIVO_LUT_VALUES] = {\n");
    for (size_t i = 0; i < table.size(); ++i)
        std::fprintf(f, "%u,%s", table[i], (i % 18 == 17) ? "\n" : "");
    std::fprintf(f, "};\n");
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "vodivo_lutgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
