// SPDX-License-Identifier: Apache-2.0
// dovedadi render --gpu opencl: the real bundle, loaded by the tool, renders on the
// first OpenCL device what it renders on the CPU, and says so when there is no device.
#include "opencl_test_support.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vodivo_test;

namespace {

// The process id and the test's own name keep the folders of test processes running side by side
// apart. A test removes its folder on its last line, so a failed ASSERT, which returns early,
// leaves the files there to look at.
std::string scratch(const std::string& name)
{
    std::string dir = ::testing::TempDir() + "vodivo_gpu_cli_" + std::to_string(getpid()) + "_" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs the tool with env in front; returns the exit status, standard error in err.
int runTool(const std::string& env, const std::string& args, std::string* err, const std::string& dir)
{
    const std::string errFile = dir + "/stderr.txt";
    // env stands before the tool's path, so the shell sets it for this one command. The tool and
    // bundle paths are string literals joined in at compile time and quoted here; args goes in as
    // it is, so callers quote the paths inside it.
    const std::string cmd = env + " '" DOVEDADI_TOOL "' " + args + " --plugin '" DOVEDADI_BUNDLE "' 2> '" + errFile + "'";
    const int status = std::system(cmd.c_str());
    std::ifstream f(errFile);
    std::stringstream text;
    text << f.rdbuf();
    *err = text.str();
    // std::system returns a wait status, not an exit code. An end by signal becomes -1, which no
    // test can mistake for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves this helper only, and the
// calling test goes on.
void writeExr(const std::string& path, const RgbaImage& picture)
{
    // Files are top row first; our pictures bottom-up.
    std::vector<float> topDown(picture.pixels.size());
    // Floats in a row, four to a pixel. For a height of 27, file row 0 is copied from picture row
    // 26 and file row 26 from picture row 0.
    const size_t row = size_t(picture.width) * 4;
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(&picture.pixels[size_t(picture.height - 1 - y) * row], row, &topDown[size_t(y) * row]);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(picture.width, picture.height, 4, OIIO::TypeDesc::FLOAT);
    ASSERT_TRUE(out->open(path, spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, topDown.data()));
    out->close();
}

// Keeps the file's row order and channel count, with no flip back: the tests compare two files
// written by the tool, so both have the same layout. A file that does not open gives an empty
// vector, which the callers' size checks catch.
std::vector<float> readExr(const std::string& path)
{
    auto in = OIIO::ImageInput::open(path);
    if (!in)
        return {};
    const OIIO::ImageSpec& spec = in->spec();
    std::vector<float> px(size_t(spec.width) * spec.height * spec.nchannels);
    in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, px.data());
    return px;
}

TEST(ToolGpu, OpenCLRenderMatchesTheCpuRender)
{
    if (openCLDevices().empty())
        GTEST_SKIP() << "no OpenCL device";
    const std::string dir = scratch("parity");
    writeExr(dir + "/in.exr", makeTestPicture(48, 27));
    // Both runs get the same settings and time, so --gpu is the one option that differs between
    // them.
    const std::string settings = " --set lensSel=3 --set mist=1 --set grain=1 --time 2";
    std::string err;
    ASSERT_EQ(runTool("", "render '" + dir + "/in.exr' '" + dir + "/cpu.exr'" + settings, &err, dir), 0) << err;
    ASSERT_EQ(runTool("", "render '" + dir + "/in.exr' '" + dir + "/gpu.exr' --gpu opencl" + settings, &err, dir), 0)
        << err;
    const std::vector<float> cpu = readExr(dir + "/cpu.exr");
    const std::vector<float> gpu = readExr(dir + "/gpu.exr");
    // Checked before the comparison, so that a CPU file that could not be read does not pass for a
    // picture.
    ASSERT_EQ(cpu.size(), size_t(48) * 27 * 4);
    EXPECT_LE(maxAbsDiff(cpu, gpu), 1e-3f);
    std::filesystem::remove_all(dir);
}

// Most plates are RGB: the tool hands them to the GPU path as RGBA and writes RGB back,
// the same picture as the CPU's.
TEST(ToolGpu, RgbPlatesRenderOnTheGpu)
{
    if (openCLDevices().empty())
        GTEST_SKIP() << "no OpenCL device";
    const std::string dir = scratch("rgb");
    const RgbaImage picture = makeTestPicture(40, 24);
    {
        std::vector<float> rgb;
        // Counts down to write the top row first, and drops alpha. Pixel x 2, y 1 of the 40 wide
        // picture has its green at (40 + 2) * 4 + 1 = 169.
        for (int y = picture.height - 1; y >= 0; --y)
            for (int x = 0; x < picture.width; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb.push_back(picture.pixels[(size_t(y) * size_t(picture.width) + size_t(x)) * 4 + size_t(c)]);
        auto out = OIIO::ImageOutput::create(dir + "/plate.tif");
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->open(dir + "/plate.tif", OIIO::ImageSpec(picture.width, picture.height, 3, OIIO::TypeDesc::FLOAT)));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
        out->close();
    }
    std::string err;
    ASSERT_EQ(runTool("", "render '" + dir + "/plate.tif' '" + dir + "/gpu.tif' --gpu opencl --time 3", &err, dir), 0)
        << err;
    // The GPU run has to leave standard error empty. This stands before the CPU run because
    // runTool overwrites err.
    EXPECT_EQ(err, "");
    ASSERT_EQ(runTool("", "render '" + dir + "/plate.tif' '" + dir + "/cpu.tif' --time 3", &err, dir), 0) << err;
    const std::vector<float> cpu = readExr(dir + "/cpu.tif");
    const std::vector<float> gpu = readExr(dir + "/gpu.tif");
    ASSERT_EQ(gpu.size(), size_t(40) * 24 * 3);
    EXPECT_LE(maxAbsDiff(cpu, gpu), 1e-3f);
    std::filesystem::remove_all(dir);
}

TEST(ToolGpu, SequenceSummaryNamesTheDevice)
{
    if (openCLDevices().empty())
        GTEST_SKIP() << "no OpenCL device";
    const std::string dir = scratch("sequence");
    // Writes in.1.exr and in.2.exr, the names that in.%d.exr stands for with --frames 1-2.
    for (int frame : {1, 2})
        writeExr(dir + "/in." + std::to_string(frame) + ".exr", makeTestPicture(16, 9));
    std::string err;
    ASSERT_EQ(runTool("", "render '" + dir + "/in.%d.exr' '" + dir + "/out.%d.exr' --frames 1-2 --gpu opencl", &err,
                      dir),
              0)
        << err;
    // The device's name differs from machine to machine, so the test looks for the fixed words in
    // front of it.
    EXPECT_NE(err.find("; OpenCL on "), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/out.2.exr"));
    std::filesystem::remove_all(dir);
}

// Has no skip, unlike the tests above: the empty vendor folder hides the drivers from the tool
// even on a machine that has some. The variable is set for the tool's process and leaves this one
// as it was.
TEST(ToolGpu, SaysSoWhenThereIsNoOpenCLDevice)
{
    const std::string dir = scratch("nodevice");
    std::filesystem::create_directories(dir + "/no-vendors");
    writeExr(dir + "/in.exr", makeTestPicture(8, 8));
    std::string err;
    // The ICD loader finds no driver in an empty vendor folder.
    const int status = runTool("OCL_ICD_VENDORS='" + dir + "/no-vendors'",
                               "render '" + dir + "/in.exr' '" + dir + "/out.exr' --gpu opencl", &err, dir);
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("dovedadi: render: --gpu opencl: no OpenCL device"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.exr"));
    std::filesystem::remove_all(dir);
}

TEST(ToolGpu, RefusesAnUnknownGpuApi)
{
    const std::string dir = scratch("unknown");
    std::string err;
    // No in.exr is written. The message looked for is about the option, so the test needs neither
    // a picture nor an OpenCL device.
    EXPECT_NE(runTool("", "render in.exr out.exr --gpu vulkan", &err, dir), 0);
    EXPECT_NE(err.find("--gpu takes opencl, got 'vulkan'"), std::string::npos) << err;
    std::filesystem::remove_all(dir);
}

} // namespace
