// SPDX-License-Identifier: Apache-2.0
// What the tool says so a delivery does not go out wrong, through the real plug-in:
// a split view, an OpenEXR taken as display values, a film stock's preset and the
// settings it replaced. Each is said once per run, however many frames.
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using dovedadi::e2e::haveBundle;
using dovedadi::e2e::runTool;
using dovedadi::e2e::scratchDir;
using dovedadi::e2e::writeFile;

namespace {

const std::string kBundle = DOVEDADI_BUNDLE;

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Notes, SaidOnceBeforeWrongDeliveries)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    std::string dir = scratchDir("notes");
    std::vector<float> px(size_t(24) * 16 * 3, 0.4f);
    for (int f = 1; f <= 3; ++f) {
        writeFile(dir + "/tif." + std::to_string(f) + ".tif", 24, 16, 3, px);
        writeFile(dir + "/exr." + std::to_string(f) + ".exr", 24, 16, 3, px);
    }
    std::ofstream(dir + "/split.json") << R"({"format": "dovedadi-preset", "version": 1,
                                              "params": {"viewMode": "Split", "grain": 0.2}})";
    const std::vector<std::string> cheap = {"--plugin", kBundle, "--set", "quality=Draft"};
    const std::string split = "dovedadi: render: warning: Split view is on: half of each frame is ungraded "
                              "(--set viewMode=Result)\n";
    const std::string exr = " is OpenEXR: its values are taken as Rec.709 gamma 2.4 display values; if it holds "
                            "scene-linear light, give --from linear (or its colour space, with --ocio)\n";
    struct Case {
        std::string in;
        std::vector<std::string> args;
        std::vector<std::string> once; // each in the log exactly once
        std::vector<std::string> never;
    } cases[] = {
        {"tif.%d.tif", {"--set", "viewMode=Split"}, {split}, {exr}},
        {"tif.%d.tif", {"--preset", dir + "/split.json"}, {split}, {}},
        {"tif.%d.tif", {"--preset", dir + "/split.json", "--set", "viewMode=Result"}, {}, {split}},
        {"exr.%d.exr", {}, {dir + "/exr.%d.exr" + exr}, {split}},
        {"exr.%d.exr", {"--from", "linear"}, {}, {exr}},
        // --quiet keeps the warnings only.
        {"exr.%d.exr", {"--quiet", "--set", "viewMode=Split"}, {split}, {exr, "frames, sequence", "done:"}},
        // A stock brings its preset as a host's panel does; what came before it is replaced.
        {"tif.%d.tif",
         {"--set", "grain=0.1", "--set", "stock=500T Night", "--set", "filmGrade=0.5", "--save-preset",
          dir + "/stock.json"},
         {"dovedadi: render: stock=500T Night set lensSel=Ana 50 2x, lookSel=Character, filmGrade=1, print=0, "
          "filmWarmth=0, filmTint=0, colourDensity=0.15, halation=1.26, bloom=0.6, grain=0.7, desharpen=0.3; --set "
          "any of them after stock to change it\n",
          "dovedadi: render: warning: --set grain=0.1 came before stock and was replaced by it; give it after stock\n"},
         {}},
    };
    // All at once, each into a folder of its own.
    std::vector<dovedadi::e2e::ToolProcess> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string out = dir + "/" + std::to_string(i);
        std::filesystem::create_directories(out);
        runs.push_back(dovedadi::e2e::startTool(
            cat(cat({"render", dir + "/" + cases[i].in, out + "/out.%d.tif", "--frames", "1-3"}, cases[i].args), cheap)));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto& c = cases[i];
        std::string what = c.in + " " + ::testing::PrintToString(c.args);
        auto r = runs[i].finish();
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
        for (auto& line : c.once)
            EXPECT_EQ(count(r.err, line), 1u) << what << "\n" << r.err;
        for (auto& line : c.never)
            EXPECT_EQ(count(r.err, line), 0u) << what << "\n" << r.err;
    }
    // The values after the stock hold; the stock's own stand for the rest.
    std::ifstream in(dir + "/stock.json");
    auto preset = nlohmann::json::parse(in);
    EXPECT_EQ(preset["params"]["stock"], 1);
    EXPECT_EQ(preset["params"]["lensSel"], 5);
    EXPECT_EQ(preset["params"]["filmGrade"], 0.5);
    EXPECT_EQ(preset["params"]["grain"], 0.7);

    // The help says what a stock brings.
    auto r = runTool({"render", "--help"});
    EXPECT_NE(r.out.find("stock=K brings the stock's preset (lens, look, grade, film values) as a host's panel does, "
                         "so set those after it"),
              std::string::npos)
        << r.out;
    std::filesystem::remove_all(dir);
}
