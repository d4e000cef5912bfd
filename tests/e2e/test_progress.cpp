// SPDX-License-Identifier: Apache-2.0
// Progress as a user sees it: on a terminal one live line, however many frames; in a
// log one line per frame; the rows of a single large frame; nothing with --quiet.
// DOVEDADI_PROGRESS_SECONDS=0 redraws on every event, so what a slow render would
// show appears without waiting for the clock.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

using dovedadi::e2e::haveBundle;
using dovedadi::e2e::runTool;
using dovedadi::e2e::runToolOnTerminal;
using dovedadi::e2e::runToolWith;
using dovedadi::e2e::scratchDir;
using dovedadi::e2e::writeFile;

namespace {

const std::string kFixture = DOVEDADI_FIXTURE_BUNDLE;
const std::string kBundle = DOVEDADI_BUNDLE;
const std::string kEveryEvent = "DOVEDADI_PROGRESS_SECONDS=0";

size_t newlines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

// The rows counts a progress text shows, in order.
std::vector<long> rowsShown(const std::string& text, long total)
{
    std::vector<long> rows;
    std::regex re("rows ([0-9]+)/" + std::to_string(total));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        rows.push_back(std::stol((*it)[1]));
    return rows;
}

} // namespace

// 100 frames on a terminal: the plan and the summary are the only lines; the live
// line in between is redrawn in place and shows the bar, the frame, fps and time left.
TEST(Progress, OneLiveLineOnATerminal)
{
    std::string dir = scratchDir("live");
    for (int f = 1001; f <= 1100; ++f)
        writeFile(dir + "/in." + std::to_string(f) + ".tif", 4, 2, 3, std::vector<float>(4 * 2 * 3, 0.5f));
    auto r = runToolOnTerminal({"render", dir + "/in.####.tif", dir + "/out.####.tif", "--plugin", kFixture},
                               {kEveryEvent});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(newlines(r.err), 2u) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.rfind("dovedadi: render: 100 frames, sequence ", 0), 0u) << r.err.substr(0, 200);
    EXPECT_GE(std::count(r.err.begin(), r.err.end(), '\r'), 100);
    std::regex live(R"(\r\x1b\[Kdovedadi: render: \[[#.]{28}\] [0-9]+/100 frames  frame 1[0-9]{3}(  rows [0-2]/2)?  [0-9.]+ fps  [0-9:?]+ left)");
    EXPECT_TRUE(std::regex_search(r.err, live)) << r.err.substr(0, 600);
    EXPECT_NE(r.err.find("[############################] 100/100 frames"), std::string::npos);
    EXPECT_NE(r.err.find("dovedadi: render: done: 100 frames in "), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir + "/out.1100.tif"));

    // Not a terminal: a line per frame, for logs; --quiet: nothing at all.
    r = runTool({"render", dir + "/in.####.tif", dir + "/out.####.tif", "--plugin", kFixture, "--frames", "1001-1010"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(newlines(r.err), 12u) << r.err;
    r = runToolOnTerminal({"render", dir + "/in.####.tif", dir + "/out.####.tif", "--plugin", kFixture, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::filesystem::remove_all(dir);
}

// One large frame renders with its rows counted: live on a terminal, as lines in a log
// (each line there waits DOVEDADI_PROGRESS_SECONDS, 10 s by default).
TEST(Progress, RowsOfASingleFrame)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    std::string dir = scratchDir("rows");
    writeFile(dir + "/tall.tif", 32, 240, 3, std::vector<float>(32 * 240 * 3, 0.5f));
    const std::vector<std::string> args = {"render", dir + "/tall.tif", dir + "/out.tif", "--plugin", kBundle,
                                           "--set", "quality=Draft"};
    auto r = runToolOnTerminal(args, {kEveryEvent});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = rowsShown(r.err, 240);
    ASSERT_GE(rows.size(), 10u) << r.err.substr(0, 600);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    EXPECT_EQ(rows.back(), 240);
    EXPECT_EQ(newlines(r.err), 0u) << "a single image has no frame lines";
    EXPECT_NE(r.err.find("[############################] rows 240/240  0:00 left"), std::string::npos);
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K") << "the live line is cleared at the end";

    r = runToolWith(args, {kEveryEvent});
    ASSERT_EQ(r.status, 0) << r.err;
    rows = rowsShown(r.err, 240);
    ASSERT_GE(rows.size(), 10u) << r.err.substr(0, 600);
    EXPECT_EQ(newlines(r.err), rows.size());
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^dovedadi: render: rows [0-9]+/240 \\([0-9]+%\\)\n")));
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    r = runTool(args);
    EXPECT_EQ(r.err, "") << "a log hears about rows only after 10 s";
    std::filesystem::remove_all(dir);
}
