// SPDX-License-Identifier: Apache-2.0
// dovedadi info and export-luts.
#include "opencl_devices.h"
#include "tool_runner.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>

using dovedadi::e2e::readFile;
using dovedadi::e2e::runTool;
using dovedadi::e2e::scratchDir;

namespace {
// Runs the tool's info and export-luts commands and compares what they print and write with values
// linked into the test itself. The expected hashes, source length and table entries come from the
// vodivo headers, so they follow the embedded data instead of being typed in here. The exported
// cubes are checked twice: first as text, for their form and range, then through ffmpeg and
// oiiotool, for where each entry sits. The tests share only the two bundle paths; those that write
// files take their own scratch folder and delete it on their last line, so a failed ASSERT, which
// returns early, leaves it behind.
const std::string kFixture = DOVEDADI_FIXTURE_BUNDLE;
const std::string kBundle = DOVEDADI_BUNDLE;
} // namespace

// The fixture declares a Metal path and no other: info reports what the plug-in
// said, where it came from, and what this build embeds.
TEST(Info, ReportsThePluginAndTheBuild)
{
    auto r = runTool({"info", "--json", "--plugin", kFixture});
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["identifier"], "com.dovedadi.test.fixture");
    EXPECT_EQ(j["version"], "1.0");
    EXPECT_EQ(j["bundle"], std::filesystem::canonical(kFixture).string());
    // The declared values are strings in the JSON, "true" and "false", so a comparison with a
    // boolean would fail.
    EXPECT_EQ(j["gpuDeclared"]["metal"], "true");
    EXPECT_EQ(j["gpuDeclared"]["opencl"], "false");
    EXPECT_EQ(j["gpuCode"]["opencl"]["hash"], kVodivoOpenCLHash);
    EXPECT_EQ(j["gpuCode"]["metal"]["hash"], kVodivoMetalHash);
    // An empty PTX text means that this build embeds none, and info then has to give null and not
    // an object with an empty hash.
    if (kVodivoPTX[0])
        EXPECT_EQ(j["gpuCode"]["cudaPtx"]["hash"], kVodivoPTXHash);
    else
        EXPECT_TRUE(j["gpuCode"]["cudaPtx"].is_null());
    std::vector<dovedadi::cli::OpenCLDevice> devices;
    std::string reason;
    // The test lists the devices with the tool's own function. Where that returns false there is
    // nothing to compare and the block is skipped. The sizes are asserted first because the loop
    // indexes the JSON by the test's own count.
    if (dovedadi::cli::listOpenCLDevices(&devices, &reason)) {
        ASSERT_EQ(j["openclDevices"].size(), devices.size());
        for (size_t i = 0; i < devices.size(); ++i)
            EXPECT_EQ(j["openclDevices"][i]["name"], devices[i].name);
    }

    r = runTool({"info", "--plugin", kFixture});
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the very start, so this is a "begins with" test that
    // gives 0 or npos.
    EXPECT_EQ(r.out.rfind("Fixture Invert (com.dovedadi.test.fixture) version 1.0\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n  Metal         true\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("  OpenCL C      embedded, ") + std::to_string(std::strlen(kVodivoOpenCLSrc)) +
                         " bytes, hash " + kVodivoOpenCLHash + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("OpenCL devices:\n"), std::string::npos);

    // The real plug-in is checked only where its bundle exists; the fixture part above does not
    // need it.
    if (std::filesystem::is_directory(kBundle)) {
        r = runTool({"info", "--plugin", kBundle});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("Dovedadi Lens (com.dovedadi.lens) version 1.0\n", 0), 0u) << r.out;
    }
}

TEST(Info, ExportLuts)
{
    std::string dir = scratchDir("luts");
    // Nothing here creates the cubes folder, so the command has to make it.
    auto r = runTool({"export-luts", dir + "/cubes"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string listed;
    // Stocks count from 1. The expected listing is built in the same order as the loop, so the
    // order of the printed paths is tested too.
    for (int stock = 1; stock <= VODIVO_LUT_STOCKS; ++stock) {
        std::string path = dir + "/cubes/" + vodivoCubeFileName(stock);
        listed += path + "\n";
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        int values = 0;
        bool sized = false;
        for (std::string line; std::getline(in, line);) {
            if (line == "LUT_3D_SIZE 33")
                sized = true;
            float a, b, c;
            // Only a data row yields three floats. A keyword line such as LUT_3D_SIZE 33 stops at
            // its first letter and gives 0, so it is not counted.
            if (std::sscanf(line.c_str(), "%f %f %f", &a, &b, &c) == 3) {
                ++values;
                // Written as conditions that must hold, so a NaN fails as well: each comparison
                // with it is false.
                ASSERT_TRUE(a >= 0 && a <= 1 && b >= 0 && b <= 1 && c >= 0 && c <= 1) << line;
            }
        }
        EXPECT_TRUE(sized) << path;
        EXPECT_EQ(values, 33 * 33 * 33) << path;
    }
    EXPECT_EQ(r.out, listed);
    // The default-constructed iterator is the end. The literal 5 catches stray files, and also a
    // change in the number of stocks.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/cubes"), {}), 5);

    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // tool is asked to use its path as a folder.
    std::ofstream(dir + "/file") << "x";
    r = runTool({"export-luts", dir + "/file"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("dovedadi: export-luts: cannot create " + dir + "/file", 0), 0u) << r.err;
    std::filesystem::remove_all(dir);
}

// Other readers of the standard format find our entries where we put them: ffmpeg's
// lut3d (nearest entry) at grid points that tell the axes apart, and OpenColorIO
// through oiiotool.
TEST(Info, ExportedCubesReadByOtherTools)
{
    if (dovedadi::e2e::runProgram({"ffmpeg", "-version"}) != 0)
        GTEST_SKIP() << "no ffmpeg";
    std::string dir = scratchDir("luts_ffmpeg");
    ASSERT_EQ(runTool({"export-luts", dir}).status, 0);
    // Lattice indices as red, green, blue. The three rotations of 5, 17, 29 read different entries
    // if two axes are swapped, which greys would not show.
    const int points[][3] = {{0, 0, 0}, {32, 32, 32}, {5, 17, 29}, {29, 5, 17}, {17, 29, 5}, {16, 16, 16}, {1, 31, 8}, {32, 0, 0}};
    const int n = static_cast<int>(std::size(points));
    std::string ppm = "P6\n" + std::to_string(n) + " 1\n65535\n";
    for (const auto& p : points)
        for (int c : p) {
            // Index 0 to 32 becomes a 16-bit code, rounded to nearest by the added 16: 16 gives
            // 1048576 / 32 = 32768, and 32 gives 65535.
            const int v = (c * 65535 + 16) / 32;
            // A PPM with a maximum above 255 stores two bytes per sample, high byte first.
            ppm += static_cast<char>(v >> 8);
            ppm += static_cast<char>(v & 0xff);
        }
    std::ofstream(dir + "/in.ppm", std::ios::binary) << ppm;
    const float* table = vodivoLutFloats();
    for (int stock = 1; stock <= VODIVO_LUT_STOCKS; ++stock) {
        const std::string out = dir + "/out" + std::to_string(stock) + ".ppm";
        ASSERT_EQ(dovedadi::e2e::runProgram({"ffmpeg", "-v", "error", "-y", "-i", dir + "/in.ppm", "-vf",
                                             "lut3d=file=" + dir + "/" + vodivoCubeFileName(stock) + ":interp=nearest",
                                             "-pix_fmt", "rgb48be", out}),
                  0);
        std::ifstream in(out, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), static_cast<size_t>(n * 6));
        // The pixels are the last n * 6 bytes (8 points, 3 channels, 2 bytes: 48), so the header
        // before them need not be parsed.
        const unsigned char* px = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() - n * 6;
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                const int v = px[(i * 3 + ch) * 2] << 8 | px[(i * 3 + ch) * 2 + 1];
                const auto& p = points[i];
                // Red runs fastest and blue slowest within a stock's block. For (5, 17, 29) the
                // offset is ((29 * 33 + 17) * 33 + 5) * 3 = 96441, plus the channel.
                const float want = table[(stock - 1) * VODIVO_LUT_CUBE_VALUES + ((p[2] * 33 + p[1]) * 33 + p[0]) * 3 + ch];
                // One 16-bit step is about 1.53e-5, so the tolerance allows for ffmpeg's rounding
                // to a code but not for two steps.
                EXPECT_NEAR(v / 65535.0f, want, 2e-5f) << vodivoCubeFileName(stock) << " at " << p[0] << "," << p[1]
                                                       << "," << p[2] << " channel " << ch;
            }
    }

    // OpenColorIO finds the files on a config's search path. (oiiotool makes no file
    // transform in a config of a single colour space, hence the second.)
    std::ofstream(dir + "/config.ocio") << "ocio_profile_version: 2\nsearch_path: " << dir
                                        << "\nroles:\n  default: raw\n  scene_linear: raw\n"
                                           "file_rules:\n  - !<Rule> {name: Default, colorspace: raw}\n"
                                           "displays:\n  d:\n    - !<View> {name: raw, colorspace: raw}\n"
                                           "colorspaces:\n  - !<ColorSpace>\n    name: raw\n"
                                           "  - !<ColorSpace>\n    name: display\n";
    for (int stock = 1; stock <= VODIVO_LUT_STOCKS; ++stock) {
        const std::string out = dir + "/ocio" + std::to_string(stock) + ".exr";
        // The colour is 5/32, 17/32, 29/32, which floats hold exactly. It falls on a lattice
        // point, so the kind of interpolation does not matter. The cube is given by its bare name,
        // to be found through search_path.
        ASSERT_EQ(dovedadi::e2e::runProgram({"oiiotool", "--colorconfig", dir + "/config.ocio", "--pattern",
                                             "constant:color=0.15625,0.53125,0.90625", "1x1", "3", "-d", "float",
                                             "--ociofiletransform", vodivoCubeFileName(stock), "-o", out}),
                  0);
        int w, h, channels;
        const std::vector<float> px = readFile(out, &w, &h, &channels);
        ASSERT_EQ(px.size(), 3u);
        for (int ch = 0; ch < 3; ++ch) // the point (5, 17, 29)
            EXPECT_NEAR(px[size_t(ch)], table[(stock - 1) * VODIVO_LUT_CUBE_VALUES + ((29 * 33 + 17) * 33 + 5) * 3 + ch],
                        2e-6f)
                << vodivoCubeFileName(stock) << " channel " << ch;
    }
    std::filesystem::remove_all(dir);
}
