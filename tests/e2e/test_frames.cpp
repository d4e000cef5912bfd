// SPDX-License-Identifier: Apache-2.0
// Sequence names, frame ranges, key specs and the progress bar's text.
#include "frames.h"
#include "keys.h"
#include "progress.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace dovedadi::cli;

// Feeds short texts to the command line's parsers and formatters and compares both the results and
// the exact wording of refusals. The parsers return a bool, fill the result through one pointer
// and explain a refusal through another. A parsed pattern works in two directions: it turns a
// frame number into a path, and it scans a folder for the numbers already there. The tests share
// no state, and only the scan touches the disk, in a scratch folder.
TEST(Frames, Patterns)
{
    // The width is a minimum, with one # per digit: "####" pads 7 to 0007 just as %04d does, while
    // "##" lets 123 through uncut.
    struct Case {
        const char* pattern;
        int64_t frame;
        const char* path;
    } cases[] = {
        {"shot.%04d.exr", 1001, "shot.1001.exr"},  {"shot.%04d.exr", 7, "shot.0007.exr"},
        {"shot.####.exr", 7, "shot.0007.exr"},     {"shot.#.exr", 7, "shot.7.exr"},
        {"shot.%d.exr", 12345, "shot.12345.exr"},  {"a/b/shot_##.dpx", 123, "a/b/shot_123.dpx"},
        {"/abs/x.%08d.tif", 42, "/abs/x.00000042.tif"},
    };
    for (auto& c : cases) {
        FramePattern p;
        std::string reason;
        ASSERT_TRUE(FramePattern::parse(c.pattern, &p, &reason)) << c.pattern << ": " << reason;
        EXPECT_EQ(p.path(c.frame), c.path) << c.pattern;
    }
    FramePattern p;
    std::string reason;
    // A name with no frame token is refused with an empty reason, which lets a caller tell a plain
    // file name from a malformed pattern.
    EXPECT_FALSE(FramePattern::parse("still.exr", &p, &reason));
    EXPECT_EQ(reason, "");
    EXPECT_FALSE(FramePattern::parse("100%.exr", &p, &reason));
    EXPECT_FALSE(FramePattern::parse("a.%04d.#.exr", &p, &reason));
    EXPECT_EQ(reason, "a.%04d.#.exr: one frame number per name (found 2)");
    EXPECT_FALSE(FramePattern::parse("take##/a.#.exr", &p, &reason));
    EXPECT_EQ(reason, "take##/a.#.exr: a frame number belongs in the file name, not in a folder name");
    // Only the file name counts, so a # in a folder name is not a token.
    EXPECT_FALSE(FramePattern::hasToken("take##/a.exr"));
}

// A scan finds the names the pattern writes, not look-alikes.
TEST(Frames, ScanFindsOnlyMatchingNames)
{
    std::string dir = dovedadi::e2e::scratchDir("scan");
    // With four digits of padding, s.07 is too short and s.00013 has a zero the pattern would not
    // write, since frame 13 is 0013. s.12345 fits because wider numbers are not cut.
    for (const char* n : {"s.0009.exr", "s.0010.exr", "s.12345.exr", "s.07.exr", "s.0011.exr.tmp", "t.0012.exr",
                          "s.00013.exr", "s.abcd.exr"})
        std::ofstream(dir + "/" + n) << "x";
    FramePattern p;
    std::string reason;
    ASSERT_TRUE(FramePattern::parse(dir + "/s.####.exr", &p, &reason));
    EXPECT_EQ(p.scan(), (std::vector<int64_t>{9, 10, 12345}));
    ASSERT_TRUE(FramePattern::parse(dir + "/s.%d.exr", &p, &reason));
    // %d writes no leading zeros, so of the same files only 12345 remains.
    EXPECT_EQ(p.scan(), (std::vector<int64_t>{12345}));
    ASSERT_TRUE(FramePattern::parse(dir + "/none.%04d.exr", &p, &reason));
    EXPECT_TRUE(p.scan().empty());
    std::filesystem::remove_all(dir);
}

TEST(Frames, Ranges)
{
    // Pieces are merged into ascending order without repeats: "10,1-3,2" gives 1, 2, 3, 10. A step
    // counts from the start of its range, so "1-9x4" gives 1, 5, 9.
    struct Case {
        const char* text;
        std::vector<int64_t> frames;
    } good[] = {
        {"1001-1004", {1001, 1002, 1003, 1004}},
        {"7", {7}},
        {"1-9x4", {1, 5, 9}},
        {"10,1-3,2", {1, 2, 3, 10}},
        {"0", {0}},
    };
    for (auto& c : good) {
        std::vector<int64_t> f;
        std::string reason;
        ASSERT_TRUE(parseFrameRange(c.text, &f, &reason)) << c.text << ": " << reason;
        EXPECT_EQ(f, c.frames) << c.text;
    }
    // The message quotes the faulty piece, not the whole text, so "1,,2" reports ''. The last case
    // is valid in form but exceeds the limit on the number of frames.
    struct Bad {
        const char* text;
        const char* reason;
    } bad[] = {
        {"", "--frames: '' is not a frame, a range A-B or A-BxSTEP (frames 0 to 999999999)"},
        {"-5", "--frames: '-5' is not a frame, a range A-B or A-BxSTEP (frames 0 to 999999999)"},
        {"10-1", "--frames: 10-1 ends before it starts"},
        {"1-10x0", "--frames: '1-10x0' is not a frame, a range A-B or A-BxSTEP (frames 0 to 999999999)"},
        {"1,,2", "--frames: '' is not a frame, a range A-B or A-BxSTEP (frames 0 to 999999999)"},
        {"1.5", "--frames: '1.5' is not a frame, a range A-B or A-BxSTEP (frames 0 to 999999999)"},
        {"0-999999999", "--frames: more than 1000000 frames"},
    };
    for (auto& c : bad) {
        std::vector<int64_t> f;
        std::string reason;
        EXPECT_FALSE(parseFrameRange(c.text, &f, &reason)) << c.text;
        EXPECT_EQ(reason, c.reason) << c.text;
    }
}

TEST(Frames, KeySpecs)
{
    KeySpec k;
    std::string reason;
    ASSERT_TRUE(parseKeySpec("defocus=0@1001,1.25@1048.5", &k, &reason)) << reason;
    EXPECT_EQ(k.name, "defocus");
    EXPECT_EQ(k.keys, (std::vector<std::pair<double, double>>{{1001, 0.0}, {1048.5, 1.25}}));
    for (const char* bad : {"defocus", "=1@2", "defocus=1", "defocus=1@", "defocus=a@1", "defocus=1@2,", "defocus=inf@1"}) {
        EXPECT_FALSE(parseKeySpec(bad, &k, &reason)) << bad;
        EXPECT_EQ(reason, std::string("--key needs NAME=VALUE@TIME[,VALUE@TIME...], got '") + bad + "'");
    }
    // Well-formed keys can still clash: two values at one time are refused with a message of their
    // own.
    EXPECT_FALSE(parseKeySpec("tstop=2@10,4@10", &k, &reason));
    EXPECT_EQ(reason, "--key tstop: two keys at time 10");
}

TEST(Frames, ProgressBarText)
{
    // 12 of 48 fills 2 of 8 cells; 12 frames in 6 seconds is 2.0 fps, so the other 36 need 18
    // seconds.
    EXPECT_EQ(Progress::barText(12, 48, 6.0, 8), "[##......] 12/48 frames  2.0 fps  0:18 left");
    // With no frame done there is no rate to estimate from, so the time left is shown as a
    // question mark.
    EXPECT_EQ(Progress::barText(0, 48, 0.0, 4), "[....] 0/48 frames  0.0 fps  ? left");
    EXPECT_EQ(Progress::barText(48, 48, 9.0, 4), "[####] 48/48 frames  5.3 fps  0:00 left");
    // 3725.2 seconds is 3600 + 120 + 5.2, shown in whole seconds.
    EXPECT_EQ(Progress::clock(3725.2), "1:02:05");
}
