// SPDX-License-Identifier: Apache-2.0
// Shots through the tool: sequences, movies, keys, presets, missing frames and
// interruptions. The fixture plug-in (gain * (1 - v), or gain * v with mode Copy)
// checks names and values exactly; the real bundle checks grain and defocus.
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using dovedadi::e2e::haveBundle;
using dovedadi::e2e::readFile;
using dovedadi::e2e::runProgram;
using dovedadi::e2e::runTool;
using dovedadi::e2e::scratchDir;
using dovedadi::e2e::startTool;
using dovedadi::e2e::writeFile;

namespace {

// These two stay above the argument lists that copy them: globals in one file are initialised in
// the order of their definitions, and a list placed first would copy a string that is not yet
// built.
const std::string kFixture = DOVEDADI_FIXTURE_BUNDLE;
const std::string kBundle = DOVEDADI_BUNDLE;

// The movie tests need both programs, ffmpeg to make or write movies and ffprobe to look into
// them. ffprobe is not tried when ffmpeg fails.
bool haveFfmpeg() { return runProgram({"ffmpeg", "-version"}) == 0 && runProgram({"ffprobe", "-version"}) == 0; }

// The fixture as an identity effect.
const std::vector<std::string> kIdentity = {"--plugin", kFixture, "--set", "mode=Copy", "--set", "gain=1"};
// A cheap look of the real plug-in that still has grain.
const std::vector<std::string> kGrainOnly = {"--plugin", kBundle, "--set", "lookSel=Off", "--set", "grain=1"};

// The first list is taken by value and extended, so the caller's own is left as it was. The
// arguments of b end up last on the command line.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The number is padded with zeros to at least pad digits: "in" with frame 3 gives in.0003.exr. A
// longer number is not cut. The tests spell the same names as %04d and #### when they call the
// tool.
std::string frameName(const std::string& dir, const char* stem, int frame, int pad = 4)
{
    char b[32];
    std::snprintf(b, sizeof b, "%0*d", pad, frame);
    return dir + "/" + stem + "." + b + ".exr";
}

// An RGB frame whose value tells its frame number: v = frame / 100 + x / 1000.
void writeNumbered(const std::string& path, int frame, int w = 8, int h = 4)
{
    // The channel adds a little too, c / 10000, so swapped channels would show: frame 3, x = 2,
    // channel 1 holds 0.03 + 0.002 + 0.0001 = 0.0321. The first float of a file is just frame /
    // 100, which is what the tests compute with.
    std::vector<float> px;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                px.push_back(float(frame) / 100.0f + float(x) / 1000.0f + float(c) / 10000.0f);
    writeFile(path, w, h, 3, px);
}

// Returns the floats alone. A caller that indexes one list by another's length has to compare the
// sizes first.
std::vector<float> pixels(const std::string& path)
{
    int w, h, c;
    return readFile(path, &w, &h, &c);
}

double maxDiff(const std::vector<float>& a, const std::vector<float>& b)
{
    // The loop below runs over a's length, so lists of different sizes have to leave here or it
    // could read past the end of b.
    if (a.size() != b.size())
        return INFINITY;
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, double(std::fabs(a[i] - b[i])));
    return m;
}

// The order in which a folder is listed is not defined, so the names are sorted to compare with a
// fixed list. Names that begin with a dot are included, which the interruption test relies on to
// see temporaries.
std::vector<std::string> files(const std::string& dir)
{
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A newline at the very end adds no empty entry, so the size of the result is the number of lines
// the tool printed. Blank lines in between are kept.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// ffprobe writes some numbers as JSON text, such as nb_frames and duration, so callers compare
// those with strings or convert them.
nlohmann::json probe(const std::string& path)
{
    std::string out;
    EXPECT_EQ(runProgram({"ffprobe", "-v", "error", "-show_streams", "-of", "json", path}, &out), 0);
    return nlohmann::json::parse(out);
}

} // namespace

// Names follow the patterns, frames follow --frames, values follow the frame, and
// the log has one line per frame in order even with several frames at once.
TEST(Shots, SequencesByNameAndRange)
{
    std::string dir = scratchDir("seq");
    for (int f = 1; f <= 5; ++f)
        writeNumbered(frameName(dir, "in", f), f);
    // The two ways to write a frame number are mixed on purpose, and both mean four digits here.
    // With three jobs frames may finish out of turn, which is what gives the check of the log's
    // order its worth.
    auto r = runTool({"render", dir + "/in.%04d.exr", dir + "/out.####.exr", "--plugin", kFixture, "--jobs", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int f = 1; f <= 5; ++f) {
        auto in = pixels(frameName(dir, "in", f));
        auto out = pixels(frameName(dir, "out", f));
        ASSERT_EQ(out.size(), in.size()); // RGB stays RGB
        // Without any --set the fixture inverts at gain 1: frame 3 starts with 0.03 and must come
        // out as 0.97.
        EXPECT_NEAR(out[0], 1.0f - in[0], 1e-6) << "frame " << f;
    }
    auto log = lines(r.err);
    ASSERT_EQ(log.size(), 8u) << r.err; // the plan, the colour note, five frames, the summary
    EXPECT_EQ(log[0], "dovedadi: render: 5 frames, sequence " + dir + "/in.%04d.exr -> sequence " + dir +
                          "/out.####.exr");
    EXPECT_EQ(log[1], "dovedadi: render: " + dir + "/in.%04d.exr is OpenEXR: its values are taken as Rec.709 gamma "
                                                   "2.4 display values; if it holds scene-linear light, give --from "
                                                   "linear (or its colour space, with --ocio)");
    // The plan and the colour note take entries 0 and 1, so frame f is at f + 1: frame 1 at 2 and
    // frame 5 at 6. The summary follows at 7.
    for (int f = 1; f <= 5; ++f)
        EXPECT_EQ(log[size_t(f) + 1], "dovedadi: render: frame " + std::to_string(f) + " -> " +
                                          frameName(dir, "out", f) + " (" + std::to_string(f) + "/5)");
    // Time and speed differ from run to run, so the summary is checked in pieces and not as a
    // whole line.
    EXPECT_EQ(log[7].rfind("dovedadi: render: done: 5 frames in 0:0", 0), 0u) << log[7];
    EXPECT_NE(log[7].find(" megapixels/s; CPU, "), std::string::npos) << log[7];
    EXPECT_NE(log[7].find(", 3 frames at once"), std::string::npos) << log[7];

    // A range, a single frame, and a still spread over frames.
    std::filesystem::create_directories(dir + "/b");
    // The range 2-4x2 goes from 2 to 4 in steps of 2, so frame 3 is left out. A single # pads to
    // one digit, hence o.2.exr.
    r = runTool({"render", dir + "/in.####.exr", dir + "/b/o.#.exr", "--plugin", kFixture, "--frames", "2-4x2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files(dir + "/b"), (std::vector<std::string>{"o.2.exr", "o.4.exr"}));
    // A pattern may go into a plain file name when the range leaves one frame. The value shows
    // that it was frame 3 that was read.
    r = runTool({"render", dir + "/in.%04d.exr", dir + "/b/single.exr", "--plugin", kFixture, "--frames", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(pixels(dir + "/b/single.exr")[0], 1.0f - 0.03f, 1e-6);
    // The input is frame 1, yet the output takes its numbers from --frames, padded to two digits
    // by %02d.
    r = runTool({"render", frameName(dir, "in", 1), dir + "/b/still.%02d.exr", "--plugin", kFixture, "--frames", "8-9"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/b/still.08.exr") && std::filesystem::exists(dir + "/b/still.09.exr"));
    std::filesystem::remove_all(dir);
}

// Keys reach the plug-in at each frame's time: linear between keys, held outside.
TEST(Shots, KeysFollowTheFrames)
{
    std::string dir = scratchDir("keys");
    for (int f = 1; f <= 5; ++f)
        writeNumbered(frameName(dir, "in", f), 50); // every frame 0.5
    // A key is written VALUE@TIME: gain is 0 at frame 2 and 2 at frame 4. Frame 3 is halfway and
    // gets 1. Frames 1 and 5 lie outside the keys and hold the nearest one. In mode Copy the
    // output is gain times 0.5, so the five frames come out as 0, 0, 0.5, 1 and 1.
    auto r = runTool(cat({"render", dir + "/in.%04d.exr", dir + "/out.%04d.exr", "--plugin", kFixture, "--set",
                          "mode=Copy", "--key", "gain=0@2,2@4"},
                         {}));
    ASSERT_EQ(r.status, 0) << r.err;
    const float expected[] = {0.0f, 0.0f, 1.0f, 2.0f, 2.0f}; // gain at frames 1..5
    for (int f = 1; f <= 5; ++f)
        EXPECT_NEAR(pixels(frameName(dir, "out", f))[0], expected[f - 1] * 0.5f, 1e-6) << "frame " << f;
    std::filesystem::remove_all(dir);
}

// A preset saved while rendering brings back the same values and keys, and a
// preset with an unknown name changes nothing and renders nothing.
TEST(Shots, PresetsThroughTheTool)
{
    std::string dir = scratchDir("presettool");
    for (int f = 1; f <= 3; ++f)
        writeNumbered(frameName(dir, "in", f), 40);
    // The keys give a gain of 0.5, 1.0 and 1.5 over the three frames, so a preset that lost them
    // or the mode would change the picture. count does not enter the fixture's formula; it is
    // there to be seen in the file.
    auto r = runTool({"render", dir + "/in.%04d.exr", dir + "/a.%04d.exr", "--plugin", kFixture, "--set", "mode=Copy",
                      "--key", "gain=0.5@1,1.5@3", "--set", "count=9", "--save-preset", dir + "/look.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir + "/look.json");
    auto preset = nlohmann::json::parse(in);
    EXPECT_EQ(preset["format"], "dovedadi-preset");
    EXPECT_EQ(preset["version"], 1);
    EXPECT_EQ(preset["params"]["mode"], 1);
    EXPECT_EQ(preset["params"]["count"], 9);
    // The file puts the time first, [time, value], the other way round from VALUE@TIME on the
    // command line.
    EXPECT_EQ(preset["params"]["gain"], nlohmann::json::parse(R"({"keys": [[1, 0.5], [3, 1.5]]})"));
    // This run has no --set or --key of its own, so equal pixels mean that the preset carried the
    // mode and the keys.
    r = runTool({"render", dir + "/in.%04d.exr", dir + "/b.%04d.exr", "--plugin", kFixture, "--preset",
                 dir + "/look.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int f = 1; f <= 3; ++f)
        EXPECT_EQ(pixels(frameName(dir, "a", f)), pixels(frameName(dir, "b", f))) << "frame " << f;

    // The gain of 1 is valid while the other two entries are not. Both problems must appear in the
    // one line, and the valid entry must not lead to a render.
    std::ofstream(dir + "/bad.json") << R"({"format": "dovedadi-preset", "version": 1,
                                            "params": {"gain": 1, "gian": 2, "mode": 7}})";
    r = runTool({"render", dir + "/in.%04d.exr", dir + "/c.%04d.exr", "--plugin", kFixture, "--preset",
                 dir + "/bad.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dovedadi: render: preset " + dir + "/bad.json: unknown parameter 'gian' (did you mean "
                                                             "'gain'?); mode: index 7 is outside 0 to 3\n");
    EXPECT_FALSE(std::filesystem::exists(frameName(dir, "c", 1)));
    std::filesystem::remove_all(dir);
}

// Each failure is one clear line, before any frame is written.
TEST(Shots, Errors)
{
    std::string dir = scratchDir("shoterr");
    // Frame 3 is left out on purpose. The range 1-6 then lacks one frame, 1-9 lacks four (3 and 7
    // to 9), and a run without --frames finds five.
    for (int f : {1, 2, 4, 5, 6})
        writeNumbered(frameName(dir, "in", f), f);
    std::filesystem::create_directories(dir + "/locked");
    // The folder can be listed and entered but takes no new files, so the tool has to find that
    // out before it renders.
    std::filesystem::permissions(dir + "/locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Permission bits do not stop root; /proc takes no new files from anyone.
    std::string locked = ::geteuid() == 0 ? "/proc" : dir + "/locked";
    std::string lockedWhy = ::geteuid() == 0 ? "No such file or directory" : "Permission denied";
    std::string in = dir + "/in.%04d.exr";
    std::string out = dir + "/out.%04d.exr";
    // line is what follows "dovedadi: render: " on standard error. An empty one marks the case
    // whose message ends in a list of known colour spaces, of which the start alone is checked.
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"render", in, out, "--frames", "1-6"},
         "missing input frame " + frameName(dir, "in", 3) + "; --on-missing skip renders the others"},
        {{"render", in, out, "--frames", "1-9"},
         "missing input frame " + frameName(dir, "in", 3) + " (4 missing: 3, 7-9); --on-missing skip renders the others"},
        {{"render", in, out, "--frames", "3", "--on-missing", "skip"}, "every input frame is missing (3)"},
        {{"render", dir + "/nothing.%04d.exr", out}, "no frames match " + dir + "/nothing.%04d.exr"},
        {{"render", in, locked + "/out.%04d.exr"},
         "cannot write " + locked + "/out.0001.exr: folder " + locked + " is not writable (" + lockedWhy + ")"},
        {{"render", in, locked + "/out.mov"},
         "cannot write " + locked + "/out.mov: folder " + locked + " is not writable (" + lockedWhy + ")"},
        {{"render", in, dir + "/one.exr"},
         "OUT names one image but there are 5 frames; give it a frame number (out.%04d.exr or out.####.exr)"},
        {{"render", in, out, "--time", "3"},
         "--time applies to a single image; a sequence or movie renders each frame at its number"},
        {{"render", frameName(dir, "in", 1), out}, "--frames is needed to render one image into a sequence or movie"},
        {{"render", in, in},
         "OUT is IN: writing " + frameName(dir, "in", 1) + " would overwrite the input " + frameName(dir, "in", 1) +
             "; the tool never writes over its input"},
        {{"render", in, out, "--codec", "prores"}, "--codec, --quality, --crf and --fps apply to a movie OUT"},
        {{"render", in, dir + "/o.mp4", "--codec", "prores"},
         "cannot write " + dir + "/o.mp4: a .mp4 file does not take prores (use .mov or .mkv)"},
        {{"render", in, dir + "/o.mov", "--crf", "20"}, "--crf applies to h264 and h265, not prores"},
        {{"render", in, dir + "/o.mov", "--quality", "best"},
         "--quality for prores takes proxy, lt, standard, hq, 4444 or 4444xq, got 'best'"},
        {{"render", in, dir + "/o.mp4", "--crf", "60"}, "--crf takes a whole number from 0 to 51, got '60'"},
        {{"render", in, dir + "/o.mp4", "--codec", "vp9"}, "--codec takes prores, h264, h265 or ffv1, got 'vp9'"},
        {{"render", in, out, "--on-missing", "maybe"}, "--on-missing takes stop or skip, got 'maybe'"},
        {{"render", in, out, "--frames", "5-1"}, "--frames: 5-1 ends before it starts"},
        {{"render", in, out, "--key", "gain=1"}, "--key needs NAME=VALUE@TIME[,VALUE@TIME...], got 'gain=1'"},
        {{"render", in, out, "--key", "gian=1@1"}, "--key: unknown parameter 'gian' (did you mean 'gain'?)"},
        {{"render", in, out, "--key", "mode=1@1"}, "--key: mode is a Choice, not a Double; only doubles take keys here"},
        {{"render", in, out, "--key", "gain=0@1,3@5"}, "gain: 3 is outside its range 0 to 2"},
        {{"render", in, out, "--preset", dir + "/none.json"}, "cannot read preset " + dir + "/none.json"},
        {{"render", in, out, "--from", "ACEScg"}, ""}, // checked by prefix below
    };
    // All at once: each run is mostly the tool starting up.
    std::vector<dovedadi::e2e::ToolProcess> runs;
    // The runs are started in the order of the table, so runs[i] belongs to cases[i]. They can
    // share one folder because each is expected to stop before it writes a frame.
    for (auto& c : cases)
        runs.push_back(startTool(cat(c.args, {"--plugin", kFixture})));
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        auto r = runs[i].finish();
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
        if (c.line.empty())
            EXPECT_EQ(r.err.rfind("dovedadi: render: --from: unknown colour space 'ACEScg' (known: ", 0), 0u) << r.err;
        else
            EXPECT_EQ(r.err, "dovedadi: render: " + c.line + "\n") << what;
        // Most cases write to the same pattern, so one file name is enough to show that a run went
        // on to render after its error.
        EXPECT_FALSE(std::filesystem::exists(frameName(dir, "out", 1))) << what;
    }

    // Skipping: the others render, the gap is reported.
    auto r = runTool({"render", in, out, "--frames", "1-4", "--on-missing", "skip", "--plugin", kFixture, "--jobs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A skipped frame keeps its place in the count: frame 3 is reported as 3/4, while the summary
    // counts the three that were rendered.
    EXPECT_NE(r.err.find("dovedadi: render: frame 3 skipped: missing " + frameName(dir, "in", 3) + " (3/4)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("done: 3 frames in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", 1 missing skipped; "), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(frameName(dir, "out", 4)));
    EXPECT_FALSE(std::filesystem::exists(frameName(dir, "out", 3)));
    // Write permission is given back so that remove_all can clear whatever the folder holds.
    std::filesystem::permissions(dir + "/locked", std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir);
}

// The real plug-in over 48 frames: each frame's grain is its own, and a second run
// gives the same frames bit for bit.
TEST(Shots, GrainMovesBetweenFramesAndRepeats)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    std::string dir = scratchDir("grain");
    const int w = 192, h = 108;
    std::vector<float> px(size_t(w) * h * 3);
    // i % (w * 3) is the place within a row, so all rows hold the same ramp from 0.2 to just under
    // 0.7. The 48 files hold the same pixels too, so a difference between two output frames comes
    // from the effect and not from the input.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = 0.2f + 0.5f * float(i % (size_t(w) * 3)) / float(w * 3);
    for (int f = 1001; f <= 1048; ++f)
        writeFile(frameName(dir, "shot", f), w, h, 3, px);
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    auto r = runTool(cat({"render", dir + "/shot.%04d.exr", dir + "/a/out.####.exr", "--frames", "1001-1048"}, kGrainOnly));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(files(dir + "/a").size(), 48u);
    // The second run differs in how it is asked: one job instead of the default, and the range
    // taken from the files instead of --frames. Equal bits then also mean that grain does not
    // depend on how the frames are shared out.
    r = runTool(cat({"render", dir + "/shot.####.exr", dir + "/b/out.%04d.exr", "--jobs", "1"}, kGrainOnly));
    ASSERT_EQ(r.status, 0) << r.err;
    for (int f = 1001; f <= 1048; ++f)
        ASSERT_EQ(pixels(frameName(dir + "/a", "out", f)), pixels(frameName(dir + "/b", "out", f))) << "frame " << f;
    // Each frame is compared with its successor, so the last one tested is 1047, against 1048.
    // Without this check, grain that stood still would pass the repeat test above.
    for (int f : {1001, 1002, 1030, 1047}) {
        double d = maxDiff(pixels(frameName(dir + "/a", "out", f)), pixels(frameName(dir + "/a", "out", f + 1)));
        EXPECT_GT(d, 0.01) << "frames " << f << " and " << f + 1 << " have the same grain";
    }
    std::filesystem::remove_all(dir);
}

// A rack focus: each frame of the keyed shot matches a still rendered with the
// keyed value at that frame's time.
TEST(Shots, KeyedDefocusChangesAcrossTheShot)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    std::string dir = scratchDir("rack");
    const int w = 96, h = 54;
    std::vector<float> px(size_t(w) * h * 3);
    // Squares of 6 pixels in 0.9 and 0.1 give hard edges all over the frame, where a change of
    // defocus shows clearly. The three frames are the same picture, so the keyed value is what
    // moves.
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                px[(size_t(r) * w + size_t(x)) * 3 + size_t(c)] = ((x / 6 + r / 6) % 2) ? 0.9f : 0.1f;
    for (int f = 1; f <= 3; ++f)
        writeFile(frameName(dir, "in", f), w, h, 3, px);
    const std::vector<std::string> cheap = {"--plugin", kBundle, "--set", "quality=Draft"};
    auto r = runTool(cat({"render", dir + "/in.%04d.exr", dir + "/out.%04d.exr", "--key", "defocus=0@1,2@3"}, cheap));
    ASSERT_EQ(r.status, 0) << r.err;
    // The still values are the keys worked out by hand: 0 at frame 1, 2 at frame 3, and 1 halfway
    // between them at frame 2.
    const char* values[] = {"0", "1", "2"};
    for (int f = 1; f <= 3; ++f) {
        std::string still = dir + "/still" + std::to_string(f) + ".exr";
        // --time gives the still the time of the frame it is compared with. Grain changes with the
        // frame, so a still at another time could not be expected to match exactly.
        r = runTool(cat({"render", frameName(dir, "in", f), still, "--set", std::string("defocus=") + values[f - 1],
                         "--time", std::to_string(f)},
                        cheap));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(pixels(frameName(dir, "out", f)), pixels(still)) << "frame " << f;
    }
    // The stills could match their frames even if defocus did nothing, so the two ends of the shot
    // must also differ.
    EXPECT_GT(maxDiff(pixels(frameName(dir, "out", 1)), pixels(frameName(dir, "out", 3))), 0.1);
    std::filesystem::remove_all(dir);
}

// Sequence -> lossless movie -> sequence through an identity effect gives the 16-bit
// values back; frame rate and count are the movie's.
TEST(Shots, MovieRoundTripIsExact)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg";
    std::string dir = scratchDir("moviert");
    const int w = 32, h = 18;
    for (int f = 1; f <= 6; ++f) {
        std::vector<float> px;
        // Every value is a whole 16-bit code over 65535: frame 1 begins with 1013, then 1110, and
        // wraps at 65536. The frame number shifts the pattern, so frames that changed places would
        // show.
        for (int i = 0; i < w * h * 3; ++i)
            px.push_back(float((i * 97 + f * 1013) % 65536) / 65535.0f);
        writeFile(frameName(dir, "in", f), w, h, 3, px);
    }
    auto r = runTool(cat({"render", dir + "/in.%04d.exr", dir + "/m.mkv", "--codec", "ffv1", "--fps", "25"}, kIdentity));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("(FFV1 lossless, 25/1 fps)"), std::string::npos) << r.err;
    auto j = probe(dir + "/m.mkv");
    EXPECT_EQ(j["streams"][0]["codec_name"], "ffv1");
    EXPECT_EQ(j["streams"][0]["r_frame_rate"], "25/1");
    // The input is a movie and no range is given, so the frames are numbered from 1 and the files
    // back.0001 to back.0006 are expected.
    r = runTool(cat({"render", dir + "/m.mkv", dir + "/back.%04d.exr"}, kIdentity));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("6 frames, movie "), std::string::npos) << r.err;
    for (int f = 1; f <= 6; ++f) {
        auto a = pixels(frameName(dir, "in", f));
        auto b = pixels(frameName(dir, "back", f));
        ASSERT_EQ(b.size(), a.size()); // a movie's frames are RGB
        double d = 0;
        for (size_t i = 0; i < a.size(); ++i)
            d = std::max(d, double(std::fabs(a[i] - b[i])));
        // Half a step of 16 bits, about 0.0000076. A value closer than that to the one written
        // still rounds to the same code.
        EXPECT_LT(d, 0.5 / 65535.0) << "frame " << f;
    }
    EXPECT_FALSE(std::filesystem::exists(frameName(dir, "back", 7)));
    std::filesystem::remove_all(dir);
}

// A camera-style movie with sound through the real plug-in: ProRes 422 HQ in .mov
// and H.264 in .mp4 by default, size, rate and frame count kept, sound carried;
// grain differs between frames and a second run matches the first.
TEST(Shots, MoviesWithSound)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg";
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    std::string dir = scratchDir("movies");
    // Half a second at 24 frames a second gives 12 frames of 64 by 36, with a tone as uncompressed
    // PCM. The counts and durations checked below follow from these numbers.
    ASSERT_EQ(runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x36:rate=24:duration=0.5",
                          "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", "-c:a", "pcm_s16le", "-shortest", dir + "/camera.mov"}),
              0);
    auto r = runTool(cat({"render", dir + "/camera.mov", dir + "/graded.mov"}, kGrainOnly));
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = probe(dir + "/graded.mov");
    // Stream 0 is the picture and stream 1 the sound. Their number is asserted first because the
    // checks below use those positions.
    ASSERT_EQ(j["streams"].size(), 2u);
    EXPECT_EQ(j["streams"][0]["codec_name"], "prores");
    EXPECT_EQ(j["streams"][0]["profile"], "HQ");
    EXPECT_EQ(j["streams"][0]["width"], 64);
    EXPECT_EQ(j["streams"][0]["r_frame_rate"], "24/1");
    EXPECT_EQ(j["streams"][0]["nb_frames"], "12");
    EXPECT_EQ(j["streams"][0]["color_space"], "bt709");
    EXPECT_EQ(j["streams"][1]["codec_name"], "pcm_s16le");

    // The range takes 8 of the 12 frames, and the sound has to be cut to match. The codec is not
    // named, so the .mp4 ending decides it, and the PCM that .mov kept is turned into AAC.
    r = runTool(cat({"render", dir + "/camera.mov", dir + "/web.mp4", "--frames", "3-10"}, kGrainOnly));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("audio re-encoded as AAC 320k (.mp4 does not take pcm_s16le)"), std::string::npos);
    j = probe(dir + "/web.mp4");
    EXPECT_EQ(j["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(j["streams"][0]["pix_fmt"], "yuv420p");
    EXPECT_EQ(j["streams"][0]["nb_frames"], "8");
    EXPECT_EQ(j["streams"][1]["codec_name"], "aac");
    // 8 frames at 24 a second last 0.333 s. AAC is stored in blocks of 1024 samples, so its length
    // cannot match exactly, and 0.05 s are allowed either way.
    EXPECT_NEAR(std::stod(j["streams"][1]["duration"].get<std::string>()), 8.0 / 24.0, 0.05);

    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    // The same command runs twice into two folders, and the frames are then compared between them
    // bit for bit.
    for (const char* sub : {"/a", "/b"}) {
        r = runTool(cat({"render", dir + "/graded.mov", dir + sub + "/f.%04d.exr", "--frames", "1-4"}, kGrainOnly));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (int f = 1; f <= 4; ++f)
        EXPECT_EQ(pixels(frameName(dir + "/a", "f", f)), pixels(frameName(dir + "/b", "f", f))) << "frame " << f;
    EXPECT_GT(maxDiff(pixels(frameName(dir + "/a", "f", 1)), pixels(frameName(dir + "/a", "f", 2))), 0.01);
    std::filesystem::remove_all(dir);
}

namespace {

// Starts a slow render, waits until its log shows `mark` (a finished frame), sends
// sig, and returns the run; the caller checks the folder.
dovedadi::e2e::ToolRun interrupted(const std::vector<std::string>& args, const std::string& mark, int sig)
{
    auto p = startTool(args);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string err;
    // The wait also ends when the log says "done:" or after 60 seconds, so a run that finished
    // early or hangs does not keep the test here. The signal is sent in these cases too, and the
    // caller's checks on the status and the folder tell what happened.
    while ((err = p.errSoFar()).find(mark) == std::string::npos && err.find("done:") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(p.pid, sig);
    return p.finish();
}

} // namespace

// Ctrl-C (or kill) mid-shot: the temporaries go, every frame on disk is whole, the
// exit status says interrupted, and an unfinished movie never appears.
TEST(Shots, InterruptedRunLeavesNoHalfWrittenFrame)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    std::string dir = scratchDir("interrupt");
    const int w = 192, h = 108;
    std::vector<float> px(size_t(w) * h * 3, 0.5f);
    for (int f = 1; f <= 48; ++f)
        writeFile(frameName(dir, "in", f), w, h, 3, px);
    std::filesystem::create_directories(dir + "/out");
    // The default look is slow enough to be caught in the middle.
    auto r = interrupted({"render", dir + "/in.%04d.exr", dir + "/out/o.%04d.exr", "--plugin", kBundle, "--jobs", "2"},
                         " (3/48)", SIGINT);
    // A process stopped by a signal reports 128 plus its number by shell custom: SIGINT is 2,
    // hence 130.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("dovedadi: render: interrupted\n"), std::string::npos) << r.err;
    auto left = files(dir + "/out");
    // The signal was sent after the log showed the third frame, so at least three files must be
    // there. Fewer than 48 shows that the run was really cut short, without which the other checks
    // would prove little.
    EXPECT_GE(left.size(), 3u);
    EXPECT_LT(left.size(), 48u) << "the run finished before the signal";
    for (const std::string& f : left) {
        // A leading dot marks a temporary. Each of the other files is read back in full and must
        // have the whole frame's size, so one cut off in the middle would be noticed.
        ASSERT_NE(f[0], '.') << "temporary left behind: " << f;
        int ow, oh, oc;
        auto out = readFile(dir + "/out/" + f, &ow, &oh, &oc);
        EXPECT_EQ(ow, w);
        EXPECT_EQ(oh, h);
    }

    if (haveFfmpeg()) {
        std::filesystem::create_directories(dir + "/movie");
        // The movie run gets SIGTERM instead, which is 15 and gives 143. Frames already finished
        // are worth keeping, but a movie without its end is not, so the folder has to be empty,
        // with neither the movie nor a temporary in it.
        r = interrupted({"render", dir + "/in.%04d.exr", dir + "/movie/o.mov", "--plugin", kBundle}, " (2/48)", SIGTERM);
        EXPECT_EQ(r.status, 143) << r.err;
        EXPECT_NE(r.err.find("dovedadi: render: terminated\n"), std::string::npos) << r.err;
        EXPECT_TRUE(files(dir + "/movie").empty()) << ::testing::PrintToString(files(dir + "/movie"));
    }
    std::filesystem::remove_all(dir);
}
