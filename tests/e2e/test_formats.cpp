// SPDX-License-Identifier: Apache-2.0
// Files keep their form through the tool: channels, bit depth and kind, compression,
// metadata, OpenEXR windows and parts, as a finishing artist expects of oiiotool.
// The fixture plug-in is an identity (mode Copy, gain 1) or an inversion (1 - v), so
// values are checked exactly; ffmpeg and OpenImageIO read what the tool wrote.
#include "tool_runner.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using dovedadi::e2e::runProgram;
using dovedadi::e2e::runTool;
using dovedadi::e2e::scratchDir;

namespace {

const std::string kFixture = DOVEDADI_FIXTURE_BUNDLE;
const std::vector<std::string> kIdentity = {"--plugin", kFixture, "--set", "mode=Copy", "--set", "gain=1"};

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Values that tell pixels and channels apart, exact in 8 and 10 bits: k / 255 * 1023
// lands between codes, so they come from a 10-bit grid when bits is 10.
float valueAt(int x, int y, int c, int bits)
{
    int steps = (1 << bits) - 1;
    return float((x * 37 + y * 101 + c * 211) % (steps + 1)) / float(steps);
}

// Writes a file through OpenImageIO with the spec given; pixels from valueAt.
void writeWith(const std::string& path, OIIO::ImageSpec spec, int bits = 8)
{
    std::vector<float> px(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < spec.nchannels; ++c)
                px[(size_t(y) * size_t(spec.width) + size_t(x)) * size_t(spec.nchannels) + size_t(c)] =
                    valueAt(x, y, c, bits);
    if (spec.alpha_channel >= 0)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << path;
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data())) << out->geterror();
    ASSERT_TRUE(out->close());
}

OIIO::ImageSpec specOf(const std::string& path, int part = 0)
{
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
    if (!in)
        return {};
    EXPECT_TRUE(in->seek_subimage(part, 0));
    return in->spec();
}

std::vector<float> pixelsOf(const std::string& path, int part = 0)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    EXPECT_TRUE(in) << path;
    if (!in)
        return {};
    EXPECT_TRUE(in->seek_subimage(part, 0));
    const OIIO::ImageSpec& s = in->spec();
    std::vector<float> px(size_t(s.width) * size_t(s.height) * size_t(s.nchannels));
    EXPECT_TRUE(in->read_image(part, 0, 0, s.nchannels, OIIO::TypeDesc::FLOAT, px.data()));
    return px;
}

std::string depthText(const OIIO::ImageSpec& s)
{
    int bits = s.get_int_attribute("oiio:BitsPerSample", 0);
    std::string t = s.format.c_str();
    return (t == "uint16" && (bits == 10 || bits == 12)) ? "uint" + std::to_string(bits) : t;
}

std::string channelsText(const OIIO::ImageSpec& s)
{
    std::string out;
    for (auto& n : s.channelnames)
        out += (out.empty() ? "" : ",") + n;
    return out;
}

OIIO::ImageSpec makeSpec(int channels, OIIO::TypeDesc type, int bits = 0, const char* compression = nullptr)
{
    OIIO::ImageSpec s(24, 12, channels, type);
    if (channels == 4)
        s.alpha_channel = 3;
    if (bits)
        s.attribute("oiio:BitsPerSample", bits);
    if (compression)
        s.attribute("compression", compression);
    s.attribute("Copyright", "Dovedadi test plate");
    return s;
}

} // namespace

// By default the output has the input's channels, depth, compression and metadata;
// --depth and --compression change them, and a format that cannot hold what is asked
// says so before anything renders.
TEST(Formats, OutputKeepsTheInputsForm)
{
    std::string dir = scratchDir("formats");
    struct Case {
        const char* in;
        OIIO::ImageSpec spec;
        int bits;
        const char* out;
        std::vector<std::string> args;
        // expected: channels, depth, compression ("" for none), a note's words ("" for none)
        const char* channels;
        const char* depth;
        const char* compression;
        const char* note;
    } cases[] = {
        {"rgb8.png", makeSpec(3, OIIO::TypeDesc::UINT8), 8, "o.png", {}, "R,G,B", "uint8", "", ""},
        {"rgba16.png", makeSpec(4, OIIO::TypeDesc::UINT16), 16, "o.png", {}, "R,G,B,A", "uint16", "", ""},
        {"half.exr", makeSpec(3, OIIO::TypeDesc::HALF, 0, "piz"), 10, "o.exr", {}, "R,G,B", "half", "piz", ""},
        {"float.exr", makeSpec(4, OIIO::TypeDesc::FLOAT, 0, "dwaa"), 16, "o.exr", {}, "R,G,B,A", "float", "dwaa", ""},
        {"lzw16.tif", makeSpec(3, OIIO::TypeDesc::UINT16, 0, "lzw"), 16, "o.tif", {}, "R,G,B", "uint16", "lzw", ""},
        {"ten.dpx", makeSpec(3, OIIO::TypeDesc::UINT16, 10), 10, "o.dpx", {}, "R,G,B", "uint10", "", ""},
        {"twelve.dpx", makeSpec(4, OIIO::TypeDesc::UINT16, 12), 12, "o.exr", {}, "R,G,B,A", "float", "zip",
         "written float: OpenEXR files do not hold the input's 12-bit samples"},
        {"ten.dpx", makeSpec(3, OIIO::TypeDesc::UINT16, 10), 10, "o.exr", {}, "R,G,B", "half", "zip",
         "written half: OpenEXR files do not hold the input's 10-bit samples"},
        {"half.exr", makeSpec(3, OIIO::TypeDesc::HALF), 10, "o.png", {}, "R,G,B", "uint16", "",
         "written 16-bit: PNG files do not hold the input's half samples"},
        {"float.tif", makeSpec(3, OIIO::TypeDesc::FLOAT), 16, "o.dpx", {}, "R,G,B", "uint16", "",
         "written 16-bit: DPX files are written float only when --depth float asks"},
        // Overrides.
        {"half.exr", makeSpec(3, OIIO::TypeDesc::HALF, 0, "piz"), 10, "o.exr", {"--depth", "float", "--compression", "zip"},
         "R,G,B", "float", "zip", ""},
        {"ten.dpx", makeSpec(3, OIIO::TypeDesc::UINT16, 10), 10, "o.dpx", {"--depth", "12"}, "R,G,B", "uint12", "", ""},
        {"float.exr", makeSpec(3, OIIO::TypeDesc::FLOAT), 8, "o.tif", {"--depth", "8", "--compression", "none"}, "R,G,B",
         "uint8", "none", ""},
        {"rgb8.png", makeSpec(3, OIIO::TypeDesc::UINT8), 8, "o.exr", {"--compression", "dwab:60"}, "R,G,B", "half",
         "dwab", "written half: OpenEXR files do not hold the input's 8-bit samples"},
    };
    // All at once: each run is mostly the tool starting up.
    std::vector<dovedadi::e2e::ToolProcess> runs;
    int n = 0;
    for (auto& c : cases) {
        std::string in = dir + "/" + std::to_string(n) + "_" + c.in;
        std::string out = dir + "/" + std::to_string(n++) + "_" + c.out;
        writeWith(in, c.spec, c.bits);
        runs.push_back(dovedadi::e2e::startTool(cat(cat({"render", in, out}, c.args), kIdentity)));
    }
    n = 0;
    for (auto& c : cases) {
        std::string what = std::string(c.in) + " -> " + c.out + " " + ::testing::PrintToString(c.args);
        std::string in = dir + "/" + std::to_string(n) + "_" + c.in;
        std::string out = dir + "/" + std::to_string(n) + "_" + c.out;
        auto r = runs[size_t(n++)].finish();
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
        if (*c.note) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << what << "\n" << r.err;
        } else {
            EXPECT_EQ(r.err.find("written"), std::string::npos) << what << "\n" << r.err;
        }
        OIIO::ImageSpec s = specOf(out);
        EXPECT_EQ(channelsText(s), c.channels) << what;
        EXPECT_EQ(depthText(s), c.depth) << what;
        std::string compression = s.get_string_attribute("compression");
        EXPECT_EQ(compression.substr(0, compression.find(':')), c.compression) << what;
        EXPECT_EQ(s.get_string_attribute("Copyright"), "Dovedadi test plate") << what;
        // The identity effect gives the input's values back at the output's depth.
        auto a = pixelsOf(in), b = pixelsOf(out);
        ASSERT_EQ(a.size(), b.size()) << what;
        // Half a step of the output's depth; a step for 10 and 12 bits, which
        // OpenImageIO cuts from 16 rather than rounds.
        const std::string d = c.depth;
        double tolerance = d == "uint8" ? 0.5 / 255 : d == "uint10" ? 1.0 / 1023 : d == "uint12" ? 1.0 / 4095
                         : d == "uint16" ? 0.5 / 65535 : d == "half" ? 1e-3 : 1e-6;
        tolerance += 1e-7;
        if (std::string(c.compression) == "dwab" || std::string(c.compression) == "dwaa")
            tolerance = 0.02; // lossy
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(b[i], a[i], tolerance) << what << " at " << i;
    }

    // What a format cannot hold, said before anything is written.
    struct Refusal {
        const char* out;
        std::vector<std::string> args;
        std::string line;
    } refusals[] = {
        {"r.exr", {"--depth", "10"}, "OpenEXR files hold half or float samples, not 10-bit (--depth)"},
        {"r.png", {"--depth", "half"}, "PNG files hold 8-bit or 16-bit samples, not half (--depth)"},
        {"r.png", {"--compression", "piz"},
         "PNG files take --compression zip (zip also NAME:LEVEL, 0-9), not 'piz'"},
        {"r.exr", {"--compression", "lzw"},
         "OpenEXR files take --compression none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa or dwab (zip, zips, "
         "dwaa and dwab also NAME:LEVEL, zip 1-9, dwa 1-1000), not 'lzw'"},
        {"r.dpx", {"--compression", "rle"}, "DPX files take no --compression (DPX is written uncompressed)"},
        {"r.jpg", {"--depth", "16"}, "JPEG files hold 8-bit samples, not 16-bit (--depth)"},
    };
    std::string in = dir + "/0_rgb8.png";
    runs.clear();
    for (auto& f : refusals)
        runs.push_back(dovedadi::e2e::startTool(cat(cat({"render", in, dir + "/" + f.out}, f.args), kIdentity)));
    for (size_t i = 0; i < std::size(refusals); ++i) {
        auto& f = refusals[i];
        auto r = runs[i].finish();
        EXPECT_EQ(r.status, 1) << f.line;
        EXPECT_EQ(r.err, "dovedadi: render: cannot write " + dir + "/" + f.out + ": " + f.line + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + f.out));
    }
    auto r = runTool(cat({"render", in, dir + "/m.mov", "--depth", "10"}, kIdentity));
    EXPECT_EQ(r.err, "dovedadi: render: --depth, --compression and --alpha apply to image OUT; a movie's codec "
                     "decides (--codec, --quality)\n");
    r = runTool(cat({"render", in, dir + "/x.png", "--depth", "11"}, kIdentity));
    EXPECT_EQ(r.err, "dovedadi: render: --depth takes 8, 10, 12, 16, half or float, got '11'\n");

    // An 8-bit RGB picture stays near its own size (it came back 16-bit RGBA, 3.5 times).
    OIIO::ImageSpec photo(160, 90, 3, OIIO::TypeDesc::UINT8);
    writeWith(dir + "/photo.png", photo, 8);
    r = runTool(cat({"render", dir + "/photo.png", dir + "/photo_out.png"}, kIdentity));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(std::filesystem::file_size(dir + "/photo_out.png"), std::filesystem::file_size(dir + "/photo.png") * 6 / 5);
    std::filesystem::remove_all(dir);
}

// A 10-bit DPX from ffmpeg comes back a 10-bit DPX that ffmpeg and OpenImageIO read,
// with the same codes through an identity effect and its header's timecode.
TEST(Formats, TenBitDpxRoundTrip)
{
    if (runProgram({"ffmpeg", "-version"}) != 0)
        GTEST_SKIP() << "no ffmpeg";
    std::string dir = scratchDir("dpx10");
    ASSERT_EQ(runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x36:rate=24", "-frames:v",
                          "1", "-pix_fmt", "gbrp10le", "-timecode", "01:00:10:05", dir + "/scan.dpx"}),
              0);
    auto r = runTool(cat({"render", dir + "/scan.dpx", dir + "/graded.dpx"}, kIdentity));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string probe;
    ASSERT_EQ(runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=pix_fmt,bits_per_raw_sample,width", "-of",
                          "default=nw=1", dir + "/graded.dpx"},
                         &probe),
              0);
    EXPECT_EQ(probe, "width=64\npix_fmt=gbrp10le\nbits_per_raw_sample=10\n");
    OIIO::ImageSpec s = specOf(dir + "/graded.dpx");
    EXPECT_EQ(depthText(s), "uint10");
    EXPECT_EQ(s.get_string_attribute("dpx:Packing"), "Filled, method A");
    EXPECT_EQ(s.get_string_attribute("dpx:TimeCode"), specOf(dir + "/scan.dpx").get_string_attribute("dpx:TimeCode"));
    // ffmpeg decodes both to the same 16-bit codes.
    for (const char* f : {"scan", "graded"})
        ASSERT_EQ(runProgram({"ffmpeg", "-v", "error", "-y", "-i", dir + "/" + f + ".dpx", "-f", "rawvideo", "-pix_fmt",
                              "rgb48le", dir + "/" + f + ".raw"}),
                  0);
    std::ifstream a(dir + "/scan.raw", std::ios::binary), b(dir + "/graded.raw", std::ios::binary);
    std::string sa((std::istreambuf_iterator<char>(a)), {}), sb((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(sa.size(), size_t(64 * 36 * 6));
    EXPECT_TRUE(sa == sb) << "the codes changed";
    std::filesystem::remove_all(dir);
}

// An OpenEXR with a data window inside an overscan display window and a Z channel:
// the effect renders the data window, the output has both windows, Z goes through
// untouched (it is no alpha), and a --window in display coordinates is cut to the
// data. Formats without windows or extra channels say what they leave out.
TEST(Formats, WindowsAndChannels)
{
    std::string dir = scratchDir("windows");
    OIIO::ImageSpec spec(32, 16, 5, OIIO::TypeDesc::FLOAT);
    spec.channelnames = {"R", "G", "B", "A", "Z"};
    spec.alpha_channel = 3;
    spec.z_channel = 4;
    spec.x = 2;
    spec.y = 1;
    spec.full_x = -4;
    spec.full_y = -2;
    spec.full_width = 40;
    spec.full_height = 20;
    writeWith(dir + "/crop.exr", spec, 16);
    auto in = pixelsOf(dir + "/crop.exr");
    // The fixture's default mode inverts colour and keeps alpha.
    auto r = runTool({"render", dir + "/crop.exr", dir + "/out.exr", "--plugin", kFixture, "--from", "Gamma2.4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    OIIO::ImageSpec s = specOf(dir + "/out.exr");
    EXPECT_EQ(channelsText(s), "R,G,B,A,Z");
    EXPECT_EQ(std::vector<int>({s.x, s.y, s.width, s.height}), std::vector<int>({2, 1, 32, 16}));
    EXPECT_EQ(std::vector<int>({s.full_x, s.full_y, s.full_width, s.full_height}), std::vector<int>({-4, -2, 40, 20}));
    auto out = pixelsOf(dir + "/out.exr");
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], i % 5 < 3 ? 1.0f - in[i] : in[i], 1e-6) << "at " << i;

    // Display coordinates, y up from the display window's bottom: the data window is
    // 6,1,38,17 there. Rows j of the file at display y = 16 - j.
    r = runTool({"render", dir + "/crop.exr", dir + "/win.exr", "--plugin", kFixture, "--from", "Gamma2.4", "--window",
                 "0,0,20,10"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "dovedadi: render: --window 0,0,20,10 reaches past the image 6,1,38,17: cut to 6,1,20,10\n");
    out = pixelsOf(dir + "/win.exr");
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 32; ++i) {
            size_t p = (size_t(j) * 32 + size_t(i)) * 5;
            bool inside = i < 14 && 16 - j < 10;
            ASSERT_NEAR(out[p], inside ? 1.0f - in[p] : 0.0f, 1e-6) << "x " << i << " row " << j;
            ASSERT_EQ(out[p + 4], in[p + 4]) << "Z at x " << i << " row " << j;
        }

    // R, G, B, Z: the fourth channel is Z, not alpha.
    OIIO::ImageSpec rgbz(8, 4, 4, OIIO::TypeDesc::HALF);
    rgbz.channelnames = {"R", "G", "B", "Z"};
    writeWith(dir + "/rgbz.exr", rgbz, 10);
    r = runTool({"render", dir + "/rgbz.exr", dir + "/rgbz_out.exr", "--plugin", kFixture, "--from", "Gamma2.4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(channelsText(specOf(dir + "/rgbz_out.exr")), "R,G,B,Z");
    auto a = pixelsOf(dir + "/rgbz.exr"), b = pixelsOf(dir + "/rgbz_out.exr");
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(b[i], i % 4 < 3 ? 1.0f - a[i] : a[i], 1e-3) << "at " << i;

    // Into PNG: no display window, no Z; both said once.
    r = runTool({"render", dir + "/crop.exr", dir + "/crop.png", "--plugin", kFixture, "--from", "Gamma2.4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "dovedadi: render: " + dir + "/crop.png: PNG files hold R, G, B and A only: channel Z left out\n" +
                         "dovedadi: render: " + dir +
                         "/crop.png: written 16-bit: PNG files do not hold the input's float samples\n" +
                         "dovedadi: render: " + dir +
                         "/crop.png: PNG files have no display window: the data window (32x16) is written as the "
                         "whole picture\n");
    s = specOf(dir + "/crop.png");
    EXPECT_EQ(channelsText(s), "R,G,B,A");
    EXPECT_EQ(std::vector<int>({s.width, s.height, s.full_width}), std::vector<int>({32, 16, 32}));
    std::filesystem::remove_all(dir);
}

// A multi-part OpenEXR renders the part --part names (by name or number), and says
// which it took; without --part the first, with the list of parts.
TEST(Formats, MultiPartExr)
{
    std::string dir = scratchDir("parts");
    std::string path = dir + "/shot.exr";
    {
        OIIO::ImageSpec beauty(8, 4, 3, OIIO::TypeDesc::HALF), spec(8, 4, 4, OIIO::TypeDesc::FLOAT);
        beauty.attribute("name", "beauty");
        spec.attribute("name", "spec");
        spec.alpha_channel = 3;
        spec.attribute("oiio:UnassociatedAlpha", 1);
        std::vector<float> b(8 * 4 * 3, 0.25f), s(8 * 4 * 4, 0.75f);
        auto out = OIIO::ImageOutput::create(path);
        OIIO::ImageSpec specs[] = {beauty, spec};
        ASSERT_TRUE(out->open(path, 2, specs)) << out->geterror();
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, b.data()));
        ASSERT_TRUE(out->open(path, spec, OIIO::ImageOutput::AppendSubimage));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, s.data()));
        ASSERT_TRUE(out->close());
    }
    struct Case {
        std::vector<std::string> args;
        std::string note;
        const char* channels;
        float value;
    } cases[] = {
        {{}, path + " has 2 parts (0 \"beauty\", 1 \"spec\"): rendering part 0 \"beauty\"; --part NAME|N renders another",
         "R,G,B", 0.75f},
        {{"--part", "spec"}, path + ": rendering part 1 \"spec\" of 2", "R,G,B,A", 0.25f},
        {{"--part", "1"}, path + ": rendering part 1 \"spec\" of 2", "R,G,B,A", 0.25f},
        {{"--part", "0"}, path + ": rendering part 0 \"beauty\" of 2", "R,G,B", 0.75f},
    };
    for (auto& c : cases) {
        auto r = runTool(cat(cat({"render", path, dir + "/out.exr", "--plugin", kFixture, "--from", "Gamma2.4"}, c.args), {}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "dovedadi: render: " + c.note + "\n");
        EXPECT_EQ(channelsText(specOf(dir + "/out.exr")), c.channels);
        EXPECT_NEAR(pixelsOf(dir + "/out.exr")[0], c.value, 1e-6);
    }
    auto r = runTool({"render", path, dir + "/x.exr", "--plugin", kFixture, "--part", "diffuse"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dovedadi: render: --part diffuse: " + path + " has no such part (2 parts: 0 \"beauty\", 1 \"spec\")\n");
    std::filesystem::remove_all(dir);
}
