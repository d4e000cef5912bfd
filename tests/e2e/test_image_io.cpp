// SPDX-License-Identifier: Apache-2.0
// Image files to host images and back: the top row of a file is the top of the
// picture, which OpenFX keeps as its last row.
#include "image_io.h"
#include "tool_runner.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace dovedadi;
using dovedadi::e2e::readFile;
using dovedadi::e2e::scratchDir;
using dovedadi::e2e::writeFile;
using dovedadi::host::operator==;

namespace {

// Top half red, bottom half blue, the top-left quarter also green; alpha 1 on top,
// 0.25 below. Blocks of 8 rows and 16 columns survive JPEG's chroma subsampling.
constexpr int kW = 32, kH = 16;

std::vector<float> marked(int channels)
{
    std::vector<float> px(size_t(kW * kH * channels), 0.0f);
    for (int r = 0; r < kH; ++r)
        for (int x = 0; x < kW; ++x) {
            float* p = &px[size_t((r * kW + x) * channels)];
            bool top = r < kH / 2;
            p[top ? 0 : 2] = 1.0f;
            if (top && x < kW / 2)
                p[1] = 1.0f;
            if (channels == 4)
                p[3] = top ? 1.0f : 0.25f;
        }
    return px;
}

} // namespace

TEST(ImageIo, RoundTripKeepsTheTopRowOnTop)
{
    std::string dir = scratchDir("io");
    struct Case {
        const char* ext;
        int channels;
        bool alpha; // the format stores alpha
        float tolerance;
    } cases[] = {
        {"exr", 4, true, 0.0f},          {"exr", 3, true, 0.0f},          {"tif", 4, true, 0.0f},
        {"tif", 3, true, 0.0f},          {"png", 4, true, 1.0f / 255},   {"png", 3, true, 1.0f / 255},
        {"jpg", 3, false, 0.03f},        {"dpx", 4, true, 1.0f / 1000},  {"dpx", 3, true, 1.0f / 1000},
    };
    const int w = kW, h = kH;
    for (auto& c : cases) {
        std::string in = dir + "/in_" + std::to_string(c.channels) + "." + c.ext;
        writeFile(in, w, h, c.channels, marked(c.channels));
        std::string reason;
        auto img = cli::readImage(in, &reason);
        ASSERT_TRUE(img) << reason;
        int expectComps = c.channels;
        EXPECT_EQ(img->components(), expectComps) << in;
        EXPECT_TRUE(img->bounds() == (OfxRectI{0, 0, w, h}));
        // OpenFX row h - 1 is the file's first row.
        EXPECT_NEAR(img->sample(4, h - 2, 0), 1.0f, c.tolerance) << in;
        EXPECT_NEAR(img->sample(4, h - 2, 1), 1.0f, c.tolerance) << in;
        EXPECT_NEAR(img->sample(20, h - 2, 1), 0.0f, c.tolerance) << in;
        EXPECT_NEAR(img->sample(4, 1, 2), 1.0f, c.tolerance) << in;
        EXPECT_NEAR(img->sample(4, 1, 0), 0.0f, c.tolerance) << in;
        if (c.channels == 4) {
            EXPECT_NEAR(img->sample(4, 1, 3), 0.25f, c.tolerance) << in;
        }

        std::string out = dir + "/out_" + std::to_string(c.channels) + "." + c.ext;
        ASSERT_TRUE(cli::writeImage(out, *img, cli::FileDepth::Best, &reason)) << reason;
        int bw, bh, bc;
        auto back = readFile(out, &bw, &bh, &bc);
        ASSERT_EQ(bw, w);
        ASSERT_EQ(bh, h);
        EXPECT_EQ(bc, (c.channels == 4 && c.alpha) ? 4 : 3) << out;
        auto at = [&](int row, int x, int ch) { return back[size_t((row * w + x) * bc + ch)]; };
        EXPECT_NEAR(at(1, 4, 0), 1.0f, c.tolerance) << out; // top-left red
        EXPECT_NEAR(at(1, 4, 1), 1.0f, c.tolerance) << out; // and green
        EXPECT_NEAR(at(h - 2, 4, 2), 1.0f, c.tolerance) << out; // bottom blue
        if (bc == 4) {
            EXPECT_NEAR(at(h - 2, 4, 3), 0.25f, c.tolerance) << out; // alpha kept, colour not divided by it
        }
    }
    // An RGB-only format drops alpha.
    std::string reason;
    auto rgba = cli::readImage(dir + "/in_4.exr", &reason);
    ASSERT_TRUE(rgba) << reason;
    ASSERT_TRUE(cli::writeImage(dir + "/flat.jpg", *rgba, cli::FileDepth::Best, &reason)) << reason;
    int bw, bh, bc;
    readFile(dir + "/flat.jpg", &bw, &bh, &bc);
    EXPECT_EQ(bc, 3);
    std::filesystem::remove_all(dir);
}

TEST(ImageIo, FloatFormatsKeepValuesAboveOne)
{
    std::string dir = scratchDir("hdr");
    host::ImageBuffer img({0, 0, 2, 1}, 4);
    img.store(0, 0, 0, 7.5f);
    img.store(1, 0, 1, -0.25f);
    img.store(0, 0, 3, 1.0f);
    img.store(1, 0, 3, 1.0f);
    std::string reason;
    ASSERT_TRUE(cli::writeImage(dir + "/hdr.exr", img, cli::FileDepth::Best, &reason)) << reason;
    int w, h, c;
    auto px = readFile(dir + "/hdr.exr", &w, &h, &c);
    EXPECT_EQ(px[0], 7.5f);
    EXPECT_EQ(px[5], -0.25f);
    ASSERT_TRUE(cli::writeImage(dir + "/ldr.png", img, cli::FileDepth::Byte, &reason)) << reason;
    px = readFile(dir + "/ldr.png", &w, &h, &c);
    EXPECT_EQ(px[0], 1.0f); // 8-bit files clamp
    EXPECT_EQ(px[5], 0.0f);
    std::filesystem::remove_all(dir);
}

// A write that fails leaves the existing file alone and no temporary behind.
TEST(ImageIo, FailedWritesLeaveNothingBehind)
{
    std::string dir = scratchDir("fail");
    host::ImageBuffer img({0, 0, 2, 2}, 4);
    std::string reason;
    EXPECT_FALSE(cli::writeImage(dir + "/x.unknownformat", img, cli::FileDepth::Best, &reason));
    EXPECT_EQ(reason, "cannot write " + dir + "/x.unknownformat: no image format for that name");
    EXPECT_FALSE(cli::writeImage(dir + "/missing/x.exr", img, cli::FileDepth::Best, &reason));
    EXPECT_EQ(reason, "cannot write " + dir + "/missing/x.exr: no folder " + dir + "/missing");
    std::filesystem::create_directories(dir + "/folder.exr");
    EXPECT_FALSE(cli::writeImage(dir + "/folder.exr", img, cli::FileDepth::Best, &reason));
    EXPECT_EQ(reason, "cannot write " + dir + "/folder.exr: it is a folder");
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1); // only the folder made above

    std::ofstream(dir + "/bad.exr") << "not an image";
    EXPECT_FALSE(cli::readImage(dir + "/bad.exr", &reason));
    EXPECT_EQ(reason.rfind("cannot read " + dir + "/bad.exr", 0), 0u) << reason;
    std::filesystem::remove_all(dir);
}

// Tiled files, partial tiles at the right and bottom edges included, go through the
// tool a band of tile rows at a time, in and out, and stay tiled in the same format.
TEST(ImageIo, TiledFilesGoThroughInBandsOfTileRows)
{
    std::string dir = scratchDir("tiled");
    const int w = 45, h = 27;
    std::vector<float> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = i % 4 == 3 ? 1.0f : float(i % 97) / 97.0f;
    for (const char* ext : {"exr", "tif"}) {
        SCOPED_TRACE(ext);
        std::string in = dir + "/in." + ext, out = dir + "/out." + ext;
        OIIO::ImageSpec spec(w, h, 4, OIIO::TypeDesc::FLOAT);
        spec.tile_width = spec.tile_height = 16;
        spec.attribute("oiio:UnassociatedAlpha", 1);
        auto o = OIIO::ImageOutput::create(in);
        ASSERT_TRUE(o && o->open(in, spec) && o->write_image(OIIO::TypeDesc::FLOAT, px.data()) && o->close());
        auto r = dovedadi::e2e::runTool({"render", in, out, "--plugin", DOVEDADI_FIXTURE_BUNDLE, "--set", "mode=Copy",
                                         "--set", "gain=1"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto back = OIIO::ImageInput::open(out);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->spec().tile_width, 16);
        int ow, oh, oc;
        EXPECT_EQ(readFile(out, &ow, &oh, &oc), px);
    }
    std::filesystem::remove_all(dir);
}
