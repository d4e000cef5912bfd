// SPDX-License-Identifier: Apache-2.0
// Colour conversion around the effect, checked through the tool with the fixture as
// an identity effect (so the file out is the conversion itself) against
// OpenImageIO's own conversion of the same file, and the roll-off curve alone.
#include "colour.h"
#include "tool_runner.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace dovedadi;
using dovedadi::e2e::readFile;
using dovedadi::e2e::runTool;
using dovedadi::e2e::scratchDir;
using dovedadi::e2e::writeFile;

namespace {

const std::string kFixture = DOVEDADI_FIXTURE_BUNDLE;
const std::vector<std::string> kIdentity = {"--plugin", kFixture, "--set", "mode=Copy", "--set", "gain=1"};
constexpr int kW = 16, kH = 8;

// RGBA: colour from lo to hi across the picture (one negative pixel), alpha 0.5.
std::vector<float> ramp(float lo, float hi)
{
    std::vector<float> px;
    for (int i = 0; i < kW * kH; ++i) {
        float t = float(i) / float(kW * kH - 1);
        float v = lo + (hi - lo) * t;
        px.insert(px.end(), {v, v * 0.5f, hi - v + lo, 0.5f});
    }
    px[4] = -0.05f;
    return px;
}

// The tool's output of `in` with the extra arguments, through the identity effect.
std::vector<float> throughTool(const std::string& in, const std::string& dir, std::vector<std::string> extra)
{
    std::vector<std::string> args{"render", in, dir + "/out.exr"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), kIdentity.begin(), kIdentity.end());
    auto r = dovedadi::e2e::runTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    int w, h, c;
    return readFile(dir + "/out.exr", &w, &h, &c);
}

std::vector<float> oiioConvert(const std::string& path, const char* from, const char* to)
{
    // Through linear: the built-in spaces convert to and from linear only.
    OIIO::ImageBuf src(path);
    OIIO::ImageBuf lin = OIIO::ImageBufAlgo::colorconvert(src, from, "linear", false);
    OIIO::ImageBuf dst = OIIO::ImageBufAlgo::colorconvert(lin, "linear", to, false);
    EXPECT_FALSE(lin.has_error() || dst.has_error()) << lin.geterror() << dst.geterror();
    std::vector<float> px(size_t(kW * kH * 4));
    dst.get_pixels(OIIO::ROI::All(), OIIO::TypeDesc::FLOAT, px.data());
    return px;
}

} // namespace

// --from linear is OpenImageIO's linear -> Gamma2.4 below the knee, with the alpha
// untouched; with the roll-off off it matches over the whole range.
TEST(Colour, LinearInputMatchesOpenImageIO)
{
    std::string dir = scratchDir("colourlin");
    struct Case {
        float lo, hi;
        std::vector<std::string> args;
    } cases[] = {
        {0.0f, 0.8f, {"--from", "linear"}},
        {0.0f, 4.0f, {"--from", "linear", "--rolloff", "off"}},
        {0.0f, 1.5f, {"--from", "sRGB"}}, // a display space: never rolled off
    };
    int n = 0;
    for (auto& c : cases) {
        // A new name each time: OpenImageIO's cache would serve the old pixels.
        std::string in = dir + "/in" + std::to_string(n++) + ".exr";
        writeFile(in, kW, kH, 4, ramp(c.lo, c.hi));
        auto got = throughTool(in, dir, c.args);
        auto want = oiioConvert(in, c.args[1].c_str(), "Gamma2.4");
        ASSERT_EQ(got.size(), want.size());
        // 1e-5, relative above 1 (a float's step at 4 is 4.8e-7; OpenImageIO's pow is
        // an approximation).
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 1e-5 * std::max(1.0f, std::fabs(want[i])))
                << ::testing::PrintToString(c.args) << " at " << i;
        EXPECT_EQ(got[3], 0.5f);
    }
    std::filesystem::remove_all(dir);
}

// Above the knee a scene-linear input follows the roll-off before the 2.4 encode,
// and --to linear brings the values back.
TEST(Colour, RolloffThroughTheTool)
{
    std::string dir = scratchDir("colourroll");
    auto src = ramp(0.0f, 2.0f);
    writeFile(dir + "/in.exr", kW, kH, 4, src);
    auto got = throughTool(dir + "/in.exr", dir, {"--from", "linear"});
    for (size_t i = 0; i < got.size(); ++i) {
        float want = i % 4 == 3 ? src[i] : cli::displayEncode(cli::highlightRolloff(src[i], 0.8f));
        ASSERT_NEAR(got[i], want, 1e-5) << "at " << i;
        if (i % 4 != 3) {
            ASSERT_LT(got[i], 1.0f);
        }
    }
    got = throughTool(dir + "/in.exr", dir, {"--from", "linear", "--rolloff", "0.5"});
    EXPECT_NEAR(got[size_t(kW * kH - 1) * 4], cli::displayEncode(cli::highlightRolloff(2.0f, 0.5f)), 1e-5);
    got = throughTool(dir + "/in.exr", dir, {"--from", "linear", "--to", "linear"});
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], std::max(src[i], 0.0f), 2e-4 * std::max(1.0f, src[i])) << "round trip at " << i;
    std::filesystem::remove_all(dir);
}

TEST(Colour, CurveProperties)
{
    const float k = 0.8f;
    float prev = -1.0f;
    for (float x = 0.0f; x < 50.0f; x += 0.01f) {
        float y = cli::highlightRolloff(x, k);
        // Rising while a float can tell; at most 1 however bright.
        if (x < 3.0f) {
            ASSERT_GT(y, prev) << x;
        }
        ASSERT_GE(y, prev) << x;
        ASSERT_LE(y, 1.0f) << x;
        if (x <= k) {
            ASSERT_EQ(y, x);
        }
        if (x < k + 8.0f * (1.0f - k) - 0.01f) {
            ASSERT_NEAR(cli::highlightRolloffInverse(y, k), x, 2e-3f * std::max(1.0f, x)) << x;
        }
        prev = y;
    }
    // Smooth at the knee: the slope just above is 1, as below.
    EXPECT_NEAR((cli::highlightRolloff(k + 1e-3f, k) - k) / 1e-3f, 1.0f, 3e-3f);
    // The inverse of white is capped, not infinite.
    EXPECT_NEAR(cli::highlightRolloffInverse(1.0f, k), k + 8.0f * (1.0f - k), 1e-5f);
    EXPECT_EQ(cli::displayEncode(std::nanf("")), 0.0f);
    EXPECT_EQ(cli::displayEncode(-1.0f), 0.0f);
    EXPECT_NEAR(cli::displayEncode(0.18f), 0.48944f, 1e-5f);
    EXPECT_NEAR(cli::displayDecode(cli::displayEncode(0.3f)), 0.3f, 1e-6f);
}

// Spaces of an OpenColorIO config: a display-like space converts without roll-off,
// the config's scene-linear space with it.
TEST(Colour, OcioConfig)
{
    std::string dir = scratchDir("colourocio");
    std::ofstream(dir + "/studio.ocio") << R"(ocio_profile_version: 2
roles:
  default: lin709
  scene_linear: lin709
  reference: lin709
displays:
  Screen:
    - !<View> {name: Raw, colorspace: lin709}
colorspaces:
  - !<ColorSpace>
    name: lin709
    isdata: false
  - !<ColorSpace>
    name: gamma22
    isdata: false
    to_scene_reference: !<ExponentTransform> {value: 2.2}
)";
    auto src = ramp(0.0f, 1.0f);
    writeFile(dir + "/in.exr", kW, kH, 4, src);
    auto got = throughTool(dir + "/in.exr", dir, {"--ocio", dir + "/studio.ocio", "--from", "gamma22"});
    for (size_t i = 0; i < got.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            ASSERT_NEAR(got[i + c], std::pow(std::max(src[i + c], 0.0f), 2.2f / 2.4f), 2e-5) << i + c;
    got = throughTool(dir + "/in.exr", dir, {"--ocio", dir + "/studio.ocio", "--from", "lin709"});
    for (size_t i = 0; i < got.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            ASSERT_NEAR(got[i + c], cli::displayEncode(cli::highlightRolloff(src[i + c], 0.8f)), 2e-5) << i + c;

    auto r = runTool({"render", dir + "/in.exr", dir + "/o.exr", "--ocio", dir + "/studio.ocio", "--from", "sRGB",
                      "--plugin", kFixture});
    EXPECT_EQ(r.err, "dovedadi: render: --from: unknown colour space 'sRGB' (known: lin709, gamma22, Gamma2.4)\n");
    r = runTool({"render", dir + "/in.exr", dir + "/o.exr", "--to", "Rec2020ish", "--plugin", kFixture});
    EXPECT_EQ(r.err.rfind("dovedadi: render: --to: unknown colour space 'Rec2020ish' (known: linear, ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("sRGB, Rec709, GammaX.Y (a pure power, e.g. Gamma2.2), Gamma2.4)"), std::string::npos) << r.err;
    r = runTool({"render", dir + "/in.exr", dir + "/o.exr", "--from", "linear", "--rolloff", "1.5", "--plugin", kFixture});
    EXPECT_EQ(r.err, "dovedadi: render: --rolloff takes auto, off or a knee from 0.1 to 0.99, got '1.5'\n");
    r = runTool({"render", dir + "/in.exr", dir + "/o.exr", "--from", "x", "--ocio", dir + "/none.ocio", "--plugin",
                 kFixture});
    EXPECT_EQ(r.err.rfind("dovedadi: render: cannot use colour config " + dir + "/none.ocio", 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/o.exr"));
    std::filesystem::remove_all(dir);
}
