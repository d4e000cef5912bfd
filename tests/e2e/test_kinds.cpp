// SPDX-License-Identifier: Apache-2.0
// Our host with plug-ins of our own on the C API: every parameter kind set with
// --set and seen in the pixels, and every pixel depth handed over as the plug-in
// declared it (converted to and from the float pictures the tool works on), or
// refused with a message when the plug-in takes none the host gives.
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

using dovedadi::e2e::readFile;
using dovedadi::e2e::runTool;
using dovedadi::e2e::scratchDir;
using dovedadi::e2e::writeFile;

namespace {

const std::string kFixtures = DOVEDADI_FIXTURES_DIR;

struct Picture {
    std::string dir, in, out;
    explicit Picture(const std::string& name)
    {
        dir = scratchDir(name);
        in = dir + "/in.exr";
        out = dir + "/out.exr";
        // A flat 0.4 grey, alpha 1: every plug-in here works per pixel.
        std::vector<float> px(8 * 6 * 4, 0.4f);
        for (size_t i = 3; i < px.size(); i += 4) px[i] = 1.0f;
        writeFile(in, 8, 6, 4, px);
    }
    ~Picture() { std::filesystem::remove_all(dir); }
    /// The rendered pixel values, RGBA of every pixel the same.
    bool render(const std::string& bundle, const std::vector<std::string>& sets, float rgba[4], std::string* err)
    {
        std::vector<std::string> args = {"render", in, out, "--plugin", kFixtures + "/" + bundle};
        for (const std::string& s : sets) {
            args.push_back("--set");
            args.push_back(s);
        }
        auto r = runTool(args);
        *err = r.err;
        if (r.status != 0) return false;
        int w = 0, h = 0, channels = 0;
        std::vector<float> px = readFile(out, &w, &h, &channels);
        if (channels != 4 || px.size() != size_t(w) * h * 4 || px.empty()) {
            *err = "output is not RGBA";
            return false;
        }
        for (size_t i = 0; i < px.size(); ++i)
            if (px[i] != px[i % 4]) {
                *err = "output is not flat";
                return false;
            }
        for (int c = 0; c < 4; ++c) rgba[c] = px[size_t(c)];
        return true;
    }
};

TEST(Kinds, EachParameterKindIsSetFromTheCommandLineAndReachesThePlugin)
{
    // The fixture's formula (tests/fixtures/kinds): defaults give 0.5 v, v, 1 - v on a
    // grey v = 0.4 through the curves' default control points.
    struct Case {
        const char* set; // empty: every default
        float rgba[4];
    };
    const Case cases[] = {
        {"", {0.2f, 0.4f, 0.6f, 1.0f}},
        {"tint=0.5,1,1", {0.1f, 0.4f, 0.6f, 1.0f}},            // RGB
        {"lift=0,0.1,0,0.25", {0.2f, 0.5f, 0.6f, 1.25f}},      // RGBA
        {"pos=0.2,0.4", {0.3f, 0.8f, 0.6f, 1.0f}},              // Double2D
        {"vec=0,0,0.2", {0.2f, 0.4f, 0.4f, 1.0f}},              // Double3D
        {"ipos=10,20", {0.25f, 0.6f, 0.6f, 1.0f}},              // Integer2D
        {"ivec=0,0,30", {0.2f, 0.4f, 0.3f, 1.0f}},              // Integer3D
        {"label=invert", {0.3f, 0.6f, 0.4f, 1.0f}},             // String
        {"blob=scale=0.5", {0.1f, 0.2f, 0.8f, 1.0f}},           // Custom
        {"curve=0:0,1:1;0:0,1:1;0:0,1:1", {0.4f, 0.4f, 0.4f, 1.0f}}, // Parametric
        {"curve=;0:1,1:1;", {0.4f, 1.0f, 0.4f, 1.0f}},         // no points: the identity
    };
    Picture pic("kinds");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        float got[4] = {};
        std::string err;
        std::vector<std::string> sets;
        if (*c.set) sets.push_back(c.set);
        ASSERT_TRUE(pic.render("FixtureKinds.ofx.bundle", sets, got, &err)) << err;
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got[ch], c.rgba[ch], 1e-6) << "channel " << ch;
    }
}

TEST(Kinds, ValuesTheKindCannotHoldAreRefusedWithTheirReason)
{
    struct Case {
        const char* set;
        const char* reason;
    };
    const Case cases[] = {
        {"pos=0.1", "pos: '0.1' is not 2 numbers separated by commas"},
        {"pos=2,0", "pos: 2 (value 1) is outside its range -1 to 1"},
        {"ipos=1.5,2", "ipos: 1.5 is not a whole number"},
        {"tint=1,nan,1", "tint: nan is not a finite number"},
        {"curve=0:0,1:1", "curve: 3 curve(s) expected, not 1"},
        {"curve=0:0,1;;", "curve: '1' is not a control point position:value"},
        {"curve=1:0,0:1;;", "curve: control points must be in increasing position"},
    };
    Picture pic("kinds-refused");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        float got[4];
        std::string err;
        EXPECT_FALSE(pic.render("FixtureKinds.ofx.bundle", {c.set}, got, &err));
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

TEST(Kinds, ParamsListsEveryKindWithItsDefault)
{
    auto r = runTool({"params", "--json", "--plugin", kFixtures + "/FixtureKinds.ofx.bundle"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    std::map<std::string, nlohmann::json> byName;
    for (auto& e : j) byName[e["name"]] = e;
    EXPECT_EQ(byName["tint"]["kind"], "RGB");
    EXPECT_EQ(byName["tint"]["default"], nlohmann::json({1.0, 1.0, 1.0}));
    EXPECT_EQ(byName["lift"]["kind"], "RGBA");
    EXPECT_EQ(byName["pos"]["kind"], "Double2D");
    EXPECT_EQ(byName["pos"]["range"], nlohmann::json({{-1.0, -1.0}, {1.0, 1.0}}));
    EXPECT_EQ(byName["vec"]["kind"], "Double3D");
    EXPECT_EQ(byName["ipos"]["kind"], "Integer2D");
    EXPECT_EQ(byName["ivec"]["kind"], "Integer3D");
    EXPECT_EQ(byName["label"]["kind"], "String");
    EXPECT_EQ(byName["blob"]["kind"], "Custom");
    EXPECT_EQ(byName["curve"]["kind"], "Parametric");
    // The curves' defaults are the control points the plug-in set on its descriptor.
    EXPECT_EQ(byName["curve"]["default"],
              nlohmann::json({{{0.0, 0.0}, {1.0, 0.5}}, nlohmann::json::array(), {{0.0, 1.0}, {1.0, 0.0}}}));
}

TEST(Depths, EachDepthAPluginTakesIsHandedOverAndConvertedBack)
{
    // Each plug-in takes one depth only, checks it gets it, and inverts in it: 0.4 comes
    // back as 0.6 to within the depth's step.
    struct Case {
        const char* bundle;
        float step;
    };
    const Case cases[] = {
        {"FixtureByte.ofx.bundle", 1.0f / 255.0f},
        {"FixtureShort.ofx.bundle", 1.0f / 65535.0f},
        {"FixtureFloat.ofx.bundle", 1e-6f},
    };
    Picture pic("depths");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        float got[4] = {};
        std::string err;
        ASSERT_TRUE(pic.render(c.bundle, {}, got, &err)) << err;
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], 0.6f, c.step) << "channel " << ch;
        EXPECT_EQ(got[3], 1.0f);
    }
}

TEST(Depths, APluginThatTakesNoDepthTheHostGivesIsRefusedWithAMessage)
{
    Picture pic("depths-refused");
    float got[4];
    std::string err;
    EXPECT_FALSE(pic.render("FixtureHalf.ofx.bundle", {}, got, &err));
    EXPECT_NE(err.find("com.dovedadi.test.half takes OfxBitDepthHalf images; this host gives 8-bit, 16-bit or float"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(pic.out)) << "nothing is written";
}

} // namespace
