// SPDX-License-Identifier: Apache-2.0
// dovedadi export-lut: the colour part of a look as a .cube that ffmpeg's lut3d and
// OpenColorIO (through oiiotool) apply as the tool renders the same look with its
// spatial stages off, within the cube's own interpolation error.
#include "tool_runner.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

using dovedadi::e2e::haveBundle;
using dovedadi::e2e::readFile;
using dovedadi::e2e::runProgram;
using dovedadi::e2e::runTool;
using dovedadi::e2e::scratchDir;

namespace {

// Checks that the cube written by export-lut gives the same colours as a render of the same look
// with its spatial stages off. One picture of test colours goes through the tool's render, through
// ffmpeg and oiiotool with the cube, and through the two interpolators in Cube. The interpolators'
// distance from the render is the error that the lattice itself costs, and it serves as the bound
// for the outside programs. The cubes and the picture must be written before anything reads them,
// and all of it lives in one scratch folder that is deleted at the end. A second test pins the
// messages for refused arguments.
const std::string kBundle = DOVEDADI_BUNDLE;
constexpr int kW = 64, kH = 48;

// Takes a by value and appends to that copy, so the shared look list stays as it was for the next
// command.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A cube as read from its file: n points along each edge and n * n * n entries in file order.
// Neither interpolator checks the size of values, so a cube must be completely read before it is
// applied.
struct Cube {
    int n = 0;
    std::vector<std::array<float, 3>> values; // red fastest
    std::string header;

    // Red is the fastest index: with n = 33, one step in red moves 1 entry, in green 33 and in
    // blue 1089.
    std::array<float, 3> at(int r, int g, int b) const { return values[size_t((b * n + g) * n + r)]; }
    // Tetrahedral, as OpenColorIO's default for cubes: four of the eight corners,
    // chosen by the order of the fractions.
    std::array<float, 3> applyTetrahedral(const float* rgb) const
    {
        int i0[3], i1[3];
        float f[3];
        for (int c = 0; c < 3; ++c) {
            // Input outside 0 to 1 is clamped to the cube's edge, then scaled to lattice units:
            // with n = 33, 0.25 becomes 8.
            float p = std::fmin(std::fmax(rgb[c], 0.0f), 1.0f) * float(n - 1);
            i0[c] = std::min(int(p), n - 1);
            // At input 1 the lower index is already n - 1. The upper one is held there too, which
            // keeps the read inside the table, and the fraction is 0.
            i1[c] = std::min(i0[c] + 1, n - 1);
            f[c] = p - float(i0[c]);
        }
        // Each flag picks the lower (0) or the upper (1) lattice index on its axis.
        auto corner = [&](int r, int g, int b) { return at(r ? i1[0] : i0[0], g ? i1[1] : i0[1], b ? i1[2] : i0[2]); };
        const float fr = f[0], fg = f[1], fb = f[2];
        struct Term {
            float w;
            int r, g, b;
        };
        std::array<Term, 4> t;
        // Each case walks from corner 000 to 111, stepping along the axis with the largest
        // fraction first. The weights are the gaps between the sorted fractions and add up to 1.
        // Fractions 0.7, 0.2, 0.4 take the fr > fb case: 0.3 at 000, 0.3 at 100, 0.2 at 101 and
        // 0.2 at 111.
        if (fr > fg) {
            if (fg > fb)
                t = {{{1 - fr, 0, 0, 0}, {fr - fg, 1, 0, 0}, {fg - fb, 1, 1, 0}, {fb, 1, 1, 1}}};
            else if (fr > fb)
                t = {{{1 - fr, 0, 0, 0}, {fr - fb, 1, 0, 0}, {fb - fg, 1, 0, 1}, {fg, 1, 1, 1}}};
            else
                t = {{{1 - fb, 0, 0, 0}, {fb - fr, 0, 0, 1}, {fr - fg, 1, 0, 1}, {fg, 1, 1, 1}}};
        } else {
            // Equal red and green land here. A tie only gives a corner the weight 0, so the result
            // is the same whichever case takes it.
            if (fb > fg)
                t = {{{1 - fb, 0, 0, 0}, {fb - fg, 0, 0, 1}, {fg - fr, 0, 1, 1}, {fr, 1, 1, 1}}};
            else if (fb > fr)
                t = {{{1 - fg, 0, 0, 0}, {fg - fb, 0, 1, 0}, {fb - fr, 0, 1, 1}, {fr, 1, 1, 1}}};
            else
                t = {{{1 - fg, 0, 0, 0}, {fg - fr, 0, 1, 0}, {fr - fb, 1, 1, 0}, {fb, 1, 1, 1}}};
        }
        std::array<float, 3> out{};
        for (const Term& term : t) {
            auto v = corner(term.r, term.g, term.b);
            for (int c = 0; c < 3; ++c)
                out[size_t(c)] += term.w * v[size_t(c)];
        }
        return out;
    }

    // Trilinear, as ffmpeg's lut3d interp=trilinear.
    std::array<float, 3> apply(const float* rgb) const
    {
        float p[3];
        int i0[3], i1[3];
        float f[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = std::fmin(std::fmax(rgb[c], 0.0f), 1.0f) * float(n - 1);
            i0[c] = std::min(int(p[c]), n - 1);
            i1[c] = std::min(i0[c] + 1, n - 1);
            f[c] = p[c] - float(i0[c]);
        }
        std::array<float, 3> out{};
        for (int corner = 0; corner < 8; ++corner) {
            // The bits of corner select the upper index: bit 0 for red, bit 1 for green, bit 2 for
            // blue. Corner 5 is upper red, lower green, upper blue.
            int r = corner & 1 ? i1[0] : i0[0], g = corner & 2 ? i1[1] : i0[1], b = corner & 4 ? i1[2] : i0[2];
            // The weight is the product of the three distances: for corner 5 and fractions 0.7,
            // 0.2, 0.4 it is 0.7 * 0.8 * 0.4 = 0.224. The eight weights add up to 1.
            float w = (corner & 1 ? f[0] : 1 - f[0]) * (corner & 2 ? f[1] : 1 - f[1]) * (corner & 4 ? f[2] : 1 - f[2]);
            auto v = at(r, g, b);
            for (int c = 0; c < 3; ++c)
                out[size_t(c)] += w * v[size_t(c)];
        }
        return out;
    }
};

// Sorts lines by how they start: a # line goes into header, a number into values, and keywords
// other than LUT_3D_SIZE are passed over. A file that cannot be opened gives n = 0 and no values,
// which the caller has to check.
Cube readCube(const std::string& path)
{
    Cube cube;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        if (line[0] == '#') {
            // The line keeps its # and gets its newline back, so a test can search for a whole
            // header line with its end.
            cube.header += line + "\n";
            continue;
        }
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "LUT_3D_SIZE")
            words >> cube.n;
        // The cast is needed because isdigit is undefined for negative char values. The minus sign
        // lets rows with a negative red through.
        if (std::isdigit(static_cast<unsigned char>(key[0])) || key[0] == '-') {
            // The first word was already taken from the stream as the key, so red comes from it
            // and only green and blue are still to be read.
            std::array<float, 3> v{std::stof(key), 0, 0};
            words >> v[1] >> v[2];
            cube.values.push_back(v);
        }
    }
    return cube;
}

// Colours spread over the cube, the corners and grey among them, as 16-bit codes.
std::vector<uint16_t> testColours()
{
    std::vector<uint16_t> px;
    // A fixed seed gives the same picture on each run, so the measured errors can be compared
    // between runs.
    uint32_t state = 12345;
    for (int i = 0; i < kW * kH * 3; ++i) {
        // A linear congruential step that relies on unsigned wrap-around at 32 bits. The upper 16
        // bits are used because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        px.push_back(uint16_t(state >> 16));
    }
    // The first eight pixels are overwritten with the cube's corners, red in bit 0: pixel 5 is
    // 65535, 0, 65535. The comparison with the render below relies on their being first.
    for (int c = 0; c < 8; ++c)
        for (int k = 0; k < 3; ++k)
            px[size_t(c * 3 + k)] = (c >> k) & 1 ? 65535 : 0;
    for (int k = 0; k < 3; ++k)
        px[size_t(8 * 3 + k)] = 32768;
    return px;
}

// Largest absolute difference between two pictures, value by value. Different sizes are recorded
// as a failure, and the loop then stops at the shorter one so that it reads past neither.
double maxError(const std::vector<float>& a, const std::vector<float>& b)
{
    EXPECT_EQ(a.size(), b.size());
    double m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        m = std::max(m, double(std::fabs(a[i] - b[i])));
    return m;
}

} // namespace

TEST(LookLut, MatchesTheRenderThroughFfmpegAndOpenColorIO)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    if (runProgram({"ffmpeg", "-version"}) != 0)
        GTEST_SKIP() << "no ffmpeg";
    std::string dir = scratchDir("looklut");
    // A look with every colour stage and spatial ones the cube must leave out.
    const std::vector<std::string> look = {"--plugin", kBundle, "--set", "stock=250D Day", "--set", "filmGrade=0.7",
                                           "--set", "filmWarmth=0.3", "--set", "filmTint=-0.2", "--set",
                                           "colourDensity=0.4", "--set", "print=0.5", "--set", "globalMix=0.85",
                                           "--set", "mist=0.6", "--set", "breathing=0.5"};
    // Given to the render only. export-lut gets the look without these switches, so it has to
    // leave the spatial stages out by itself.
    const std::vector<std::string> spatialOff = {"--set", "onLook=off", "--set", "onGeometry=off", "--set", "onLight=off",
                                                 "--set", "onBokeh=off", "--set", "onMist=off", "--set", "halation=0",
                                                 "--set", "bloom=0", "--set", "grain=0", "--set", "desharpen=0",
                                                 "--set", "viewMode=Result"};
    for (const char* size : {"33", "65"}) {
        auto r = runTool(cat({"export-lut", dir + "/look" + size + ".cube", "--size", size}, look));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, dir + "/look" + size + ".cube\n");
    }
    Cube cube = readCube(dir + "/look33.cube");
    ASSERT_EQ(cube.n, 33);
    // 35937 entries, the number that at() needs for its indices to stay in range.
    ASSERT_EQ(cube.values.size(), size_t(33 * 33 * 33));
    // The header names the stages held in the cube with the values that went in, here those of the
    // look above.
    EXPECT_NE(cube.header.find("# Holds: white balance, film stock, colour density, print, global mix: filmWarmth=0.3, "
                               "filmTint=-0.2, stock=250D Day, filmGrade=0.7, colourDensity=0.4, print=0.5, "
                               "globalMix=0.85\n"),
              std::string::npos)
        << cube.header;
    // The stages left out are listed with their values as well. Mist and breathing show the look's
    // settings; the others were not set here and show the plug-in's defaults.
    EXPECT_NE(cube.header.find("breathing, mist, bloom, halation, grain, desharpen: lensSel=Amber 50, "
                               "lookSel=Character, intensity=1, mist=0.6, bloom=0.3, halation=0.7, grain=0.49, "
                               "desharpen=0.2, breathing=0.5\n"),
              std::string::npos)
        << cube.header;

    // The test picture as a 16-bit PNG, and the tool's render of the look without its
    // spatial stages, in float.
    auto colours = testColours();
    {
        // The block ends the writer's life before the tool opens the picture.
        auto out = OIIO::ImageOutput::create(dir + "/in.png");
        ASSERT_TRUE(out->open(dir + "/in.png", OIIO::ImageSpec(kW, kH, 3, OIIO::TypeDesc::UINT16)));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT16, colours.data()));
        out->close();
    }
    // Float output keeps the reference free of rounding to integer codes, which would otherwise
    // count as an error of the cube.
    auto r = runTool(cat(cat({"render", dir + "/in.png", dir + "/ref.tif", "--depth", "float"}, look), spatialOff));
    ASSERT_EQ(r.status, 0) << r.err;
    int w, h, c;
    std::vector<float> ref = readFile(dir + "/ref.tif", &w, &h, &c);
    ASSERT_EQ(ref.size(), size_t(kW * kH * 3));
    std::vector<float> in(colours.size());
    // The codes are scaled so that 65535 is exactly 1, which puts the corner pixels exactly on the
    // lattice.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(colours[i]) / 65535.0f;

    // ffmpeg's 16-bit output and OpenColorIO's float one against the render; the
    // bound is the cube's own trilinear interpolation of the same pixels.
    std::ofstream(dir + "/config.ocio") << "ocio_profile_version: 2\nsearch_path: " << dir
                                        << "\nroles:\n  default: raw\n  scene_linear: raw\n"
                                           "file_rules:\n  - !<Rule> {name: Default, colorspace: raw}\n"
                                           "displays:\n  d:\n    - !<View> {name: raw, colorspace: raw}\n"
                                           "colorspaces:\n  - !<ColorSpace>\n    name: raw\n"
                                           "  - !<ColorSpace>\n    name: display\n";
    double errors[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        std::string name = k == 0 ? "look33.cube" : "look65.cube";
        Cube lut = readCube(dir + "/" + name);
        std::vector<float> own, ownTetrahedral;
        for (size_t p = 0; p < in.size(); p += 3) {
            // Takes the three consecutive floats of one pixel, which is why p advances by 3.
            auto v = lut.apply(&in[p]);
            own.insert(own.end(), v.begin(), v.end());
            v = lut.applyTetrahedral(&in[p]);
            ownTetrahedral.insert(ownTetrahedral.end(), v.begin(), v.end());
        }
        // Both errors are measured because the two programs interpolate differently: ffmpeg is
        // held to the trilinear one, OpenColorIO to the tetrahedral one.
        double interpolation = maxError(own, ref);
        double tetrahedral = maxError(ownTetrahedral, ref);
        errors[k] = interpolation;
        // At the lattice's own points (the corners, first in the picture) the cube is
        // the render exactly, wherever the pixel sits: nothing spatial went in.
        for (size_t i = 0; i < 8 * 3; ++i)
            EXPECT_NEAR(own[i], ref[i], 2e-6) << name << " corner " << i / 3;

        // The raw output has no header and is little-endian, so the bytes can be read straight
        // into uint16_t on a little-endian machine.
        ASSERT_EQ(runProgram({"ffmpeg", "-v", "error", "-y", "-i", dir + "/in.png", "-vf",
                              "lut3d=file=" + dir + "/" + name + ":interp=trilinear", "-f", "rawvideo", "-pix_fmt",
                              "rgb48le", dir + "/ffmpeg.raw"}),
                  0);
        std::ifstream raw(dir + "/ffmpeg.raw", std::ios::binary);
        std::vector<uint16_t> codes(size_t(kW * kH * 3));
        raw.read(reinterpret_cast<char*>(codes.data()), std::streamsize(codes.size() * 2));
        // read sets the fail state when it gets fewer bytes than asked, here 64 * 48 * 3 * 2 =
        // 18432, so a short file stops the test.
        ASSERT_TRUE(raw) << "ffmpeg wrote less than a picture";
        std::vector<float> ffmpeg(codes.size());
        for (size_t i = 0; i < codes.size(); ++i)
            ffmpeg[i] = float(codes[i]) / 65535.0f;

        ASSERT_EQ(runProgram({"oiiotool", "--colorconfig", dir + "/config.ocio", dir + "/in.png", "-d", "float",
                              "--ociofiletransform", name, "-o", dir + "/ocio.exr"}),
                  0);
        std::vector<float> ocio = readFile(dir + "/ocio.exr", &w, &h, &c);

        // Both read the entries where we put them (one 16-bit step for ffmpeg's output).
        EXPECT_LT(maxError(ffmpeg, own), 1.5 / 65535) << name;
        // This output is float, so the bound covers only differences in arithmetic, not a 16-bit
        // step.
        EXPECT_LT(maxError(ocio, ownTetrahedral), 1e-5) << name;
        // And so match the render within the interpolation.
        EXPECT_LE(maxError(ffmpeg, ref), interpolation + 1.5 / 65535) << name;
        // Follows from the bounds above by the triangle inequality: the distance to the render is
        // at most our own interpolation's distance plus the program's distance from ours.
        EXPECT_LE(maxError(ocio, ref), tetrahedral + 1e-5) << name;
    }
    // A finer lattice interpolates closer; both are close to the render.
    EXPECT_LT(errors[1], errors[0]);
    // 0.02 is about five steps of an 8-bit picture, for the worst channel of the worst pixel.
    EXPECT_LT(errors[0], 0.02);
    std::printf("export-lut: largest error against the render %.5f (33 points), %.5f (65 points)\n", errors[0],
                errors[1]);
    std::filesystem::remove_all(dir);
}

// Each refused call must end with status 1 and exactly the given text, so a change in wording has
// to be made here too. The third case needs the folder none not to exist, and nothing here creates
// it.
TEST(LookLut, Errors)
{
    std::string dir = scratchDir("looklut_err");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"export-lut", dir + "/a.cube", "--size", "20"}, "dovedadi: export-lut: --size takes 33 or 65, got '20'\n"},
        {{"export-lut"}, "dovedadi: export-lut: missing OUT\n"},
        {{"export-lut", dir + "/none/a.cube"},
         "dovedadi: export-lut: cannot write " + dir + "/none/a.cube: no folder " + dir + "/none\n"},
        {{"export-lut", dir + "/a.cube", "--plugin", DOVEDADI_FIXTURE_BUNDLE},
         "dovedadi: export-lut: the plug-in has no parameter onLook: export-lut knows the spatial stages of "
         "Dovedadi Lens only\n"},
    };
    for (auto& c : cases) {
        auto r = runTool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // Two of the refused calls name a.cube, and neither may leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/a.cube"));
    std::filesystem::remove_all(dir);
}
