// SPDX-License-Identifier: Apache-2.0
// The tool as a user runs it, against the fixture plug-in: argument errors, file
// errors, parameter errors, a failing render, and renders that work.
#include "command.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace dovedadi;
using dovedadi::e2e::readFile;
using dovedadi::e2e::runTool;
using dovedadi::e2e::scratchDir;
using dovedadi::e2e::writeFile;

namespace {

// The build passes this path in as a macro. Handing it to --plugin ties a run to the fixture,
// whatever bundle the default search would find on the machine.
const std::string kFixture = DOVEDADI_FIXTURE_BUNDLE;

// Float TIFF: an OpenEXR input would add the tool's note on its colour space.
struct Scratch {
    // This must stay the first member: members are initialised in the order they are declared, and
    // both paths below are built from dir.
    std::string dir = scratchDir("cli");
    std::string in = dir + "/in.tif";
    std::string out = dir + "/out.tif";
    Scratch()
    {
        // 4 x 3, RGBA: value by position so flips and shifts show.
        std::vector<float> px;
        // Red changes only with the column and green only with the row, so a pixel's values tell
        // where it came from. Column 3 of row 2 holds 0.3, 0.4, 0.05, 0.7. The alpha also differs
        // by row, so a mix-up of channels or rows shows there too.
        for (int r = 0; r < 3; ++r)
            for (int x = 0; x < 4; ++x)
                px.insert(px.end(), {0.1f * float(x), 0.2f * float(r), 0.05f, 0.5f + 0.1f * float(r)});
        writeFile(in, 4, 3, 4, px);
    }
    // This also runs when an ASSERT fails, since that returns from the test body and the local
    // Scratch is destroyed on the way out.
    ~Scratch() { std::filesystem::remove_all(dir); }
};

} // namespace

// Every failure is one line "dovedadi: <command>: <reason>" and a non-zero exit.
TEST(Cli, ErrorsAreOneLineAndNonZero)
{
    // One Scratch serves all the cases, although their runs overlap in time. That works because
    // they only read s.in and are all expected to fail before writing OUT; a case that succeeds
    // does not belong in this table.
    Scratch s;
    // An empty folder with a bundle's name: the path exists but the plug-in inside does not, which
    // must give another message than the missing.ofx.bundle case, where there is no folder at all.
    std::filesystem::create_directories(s.dir + "/notabundle.ofx.bundle");
    struct Case {
        std::vector<std::string> args;
        // An empty string means that only the start of the message is compared. A text with a
        // newline inside, as for mode=Fail, expects two lines: the note on what mode set, then the
        // error.
        std::string line; // standard error, without the newline
    };
    // The windows show two separate checks. 2,2,2,3 has X1 equal to X2 and is empty whatever the
    // image, while 4,0,6,3 has an area but starts at column 4 of an image whose columns are 0 to
    // 3. A window that overlaps the image in part is no error: it is cut, as
    // RenderWindowAndRgbInput checks.
    std::vector<Case> cases = {
        {{"render"}, "dovedadi: render: missing IN"},
        {{"render", s.in}, "dovedadi: render: missing OUT"},
        {{"render", s.in, s.out, "extra"}, "dovedadi: render: unexpected argument 'extra'"},
        {{"render", s.in, s.out, "--bogus"}, "dovedadi: render: unknown option --bogus"},
        {{"render", s.in, s.out, "--time"}, "dovedadi: render: --time needs a value (T)"},
        {{"render", s.in, s.out, "--time", "soon"}, "dovedadi: render: --time needs a number, got 'soon'"},
        {{"render", s.in, s.out, "--time", "1", "--time", "2"}, "dovedadi: render: --time given twice"},
        {{"render", s.in, s.out, "--draft=yes"}, "dovedadi: render: --draft takes no value"},
        {{"render", s.in, s.out, "--window", "1,2,3"}, "dovedadi: render: --window needs X1,Y1,X2,Y2, got '1,2,3'"},
        {{"render", s.in, s.out, "--window", "2,2,2,3"}, "dovedadi: render: --window 2,2,2,3 is empty"},
        {{"render", s.in, s.out, "--plugin", kFixture, "--window", "4,0,6,3"},
         "dovedadi: render: --window 4,0,6,3 lies outside the image 0,0,4,3"},
        {{"render", s.in, s.out, "--plugin", ""}, "dovedadi: render: --plugin needs a bundle path"},
        {{"render", s.in, s.out, "--threads", "0"},
         "dovedadi: render: --threads needs a whole number from 1 to 1024, got '0'"},
        {{"render", s.in, s.out, "--lanes", "avx9"},
         "dovedadi: render: --lanes needs scalar, avx2 or avx512, got 'avx9' (did you mean avx2?)"},
        {{"render", s.dir + "/none.exr", s.out, "--plugin", kFixture}, ""}, // prefix checked below
        {{"render", s.in, s.dir + "/no/such/out.exr", "--plugin", kFixture},
         "dovedadi: render: cannot write " + s.dir + "/no/such/out.exr: no folder " + s.dir + "/no/such"},
        {{"render", s.in, s.dir + "/out.nosuchformat", "--plugin", kFixture},
         "dovedadi: render: cannot write " + s.dir + "/out.nosuchformat: no image format for that name"},
        {{"render", s.in, s.out, "--plugin", s.dir + "/missing.ofx.bundle"},
         "dovedadi: render: no plug-in bundle at " + s.dir + "/missing.ofx.bundle"},
        {{"render", s.in, s.out, "--plugin", s.dir + "/notabundle.ofx.bundle"},
         "dovedadi: render: " + s.dir +
             "/notabundle.ofx.bundle is not an OpenFX bundle (no Contents/Linux-x86-64/notabundle.ofx)"},
        {{"render", s.in, s.out, "--plugin", kFixture, "--set", "nosuch=1"},
         "dovedadi: render: unknown parameter 'nosuch'"},
        {{"render", s.in, s.out, "--plugin", kFixture, "--set", "gian=1"},
         "dovedadi: render: unknown parameter 'gian' (did you mean 'gain'?)"},
        {{"render", s.in, s.out, "--plugin", kFixture, "--set", "mode=Cpy"},
         "dovedadi: render: mode: 'Cpy' is not one of \"Invert\", \"Copy\", \"Fill\", \"Fail\" or an index 0 to 3 "
         "(did you mean \"Copy\"?)"},
        {{"render", s.in, s.out, "--plugin", kFixture, "--chunks", "1/2"},
         "dovedadi: render: unknown option --chunks (did you mean --chunk?)"},
        {{"render", s.in, s.out, "--plugin", kFixture, "--set", "gain"},
         "dovedadi: render: --set needs NAME=VALUE, got 'gain'"},
        {{"render", s.in, s.out, "--plugin", kFixture, "--set", "gain=abc"},
         "dovedadi: render: gain: 'abc' is not a number"},
        {{"render", s.in, s.out, "--plugin", kFixture, "--set", "gain=5"},
         "dovedadi: render: gain: 5 is outside its range 0 to 2"},
        {{"render", s.in, s.out, "--plugin", kFixture, "--set", "enabled=perhaps"},
         "dovedadi: render: enabled: 'perhaps' is not a boolean (on, off, true, false, 1 or 0)"},
        {{"render", s.in, s.out, "--plugin", kFixture, "--set", "mode=7"},
         "dovedadi: render: mode: index 7 is outside 0 to 3"},
        {{"render", s.in, s.out, "--plugin", kFixture, "--set", "grpMain=1"},
         "dovedadi: render: grpMain is a Group and has no value"},
        // Statuses in words; the fixture's mode sets gain as a stock sets its preset.
        {{"render", s.in, s.out, "--plugin", kFixture, "--set", "mode=Fail"},
         "dovedadi: render: mode=Fail set gain=0.5; --set any of them after mode to change it\n"
         "dovedadi: render: render failed: the plug-in failed (kOfxStatFailed): asked to fail"},
        {{"params", "--plugin", kFixture, "--json=1"}, "dovedadi: params: --json takes no value"},
        {{"demo", "--width", "12"}, "dovedadi: demo: --width needs a whole number from 64 to 1024, got '12'"},
    };
    // All at once: each run is mostly the tool starting up.
    std::vector<dovedadi::e2e::ToolProcess> runs;
    // runs[i] belongs to cases[i] only because both loops go through the table in the same order;
    // the second loop relies on that to match output with expectation.
    for (auto& c : cases)
        runs.push_back(dovedadi::e2e::startTool(c.args));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        auto r = runs[i].finish();
        std::string what = ::testing::PrintToString(c.args);
        // Status 1 means a known command that failed. A missing or unknown command gives 2, as
        // UnknownCommandAndHelp checks.
        EXPECT_EQ(r.status, 1) << what;
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        // The reason after the path is left open.
        if (c.line.empty())
            EXPECT_EQ(r.err.rfind("dovedadi: render: cannot read " + s.dir + "/none.exr", 0), 0u) << r.err;
        else
            EXPECT_EQ(r.err, c.line + "\n") << what;
        // The expected text leaves out its final newline, hence the 1 added: an ordinary case
        // expects 1 newline and mode=Fail expects 2. For the none.exr case this is the only check
        // that the whole message stays on one line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1 + std::count(c.line.begin(), c.line.end(), '\n'))
            << what;
        EXPECT_FALSE(std::filesystem::exists(s.out)) << what;
    }
}

TEST(Cli, UnknownCommandAndHelp)
{
    auto r = runTool({"frobnicate"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dovedadi: unknown command 'frobnicate' (try dovedadi --help)\n");
    // With no arguments at all the usage text goes to standard error with status 2, whereas help
    // that was asked for goes to standard output with status 0.
    r = runTool({});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: dovedadi <command>"), std::string::npos);
    r = runTool({"rendr"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dovedadi: unknown command 'rendr' (did you mean render?)\n");
    r = runTool({"render", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--set NAME=VALUE"), std::string::npos);
    EXPECT_NE(r.out.find("--window X1,Y1,X2,Y2"), std::string::npos);
    // Every command's help lists its options, the new ones included.
    const std::pair<const char*, std::vector<const char*>> helps[] = {
        {"render", {"--depth D", "--compression NAME", "--alpha", "--part NAME|N", "--chunk I/N", "--skip-existing",
                    "--quiet", "stock=K brings the stock's preset"}},
        {"export-lut", {"OUT", "--preset FILE", "--set NAME=VALUE", "--size N", "--time T"}},
    };
    for (auto& [command, options] : helps) {
        r = runTool({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        for (const char* o : options)
            EXPECT_NE(r.out.find(o), std::string::npos) << command << " --help lacks " << o;
    }
    r = runTool({"--help"});
    EXPECT_NE(r.out.find("export-lut"), std::string::npos) << r.out;
}

// A failed render never touches an existing OUT, and leaves no temporary file.
TEST(Cli, FailedRenderKeepsTheOldOutput)
{
    Scratch s;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool starts.
    std::ofstream(s.out) << "previous";
    // mode=Fail is a valid setting, so the run gets past the argument checks and fails in the
    // render itself.
    auto r = runTool({"render", s.in, s.out, "--plugin", kFixture, "--set", "mode=Fail"});
    EXPECT_EQ(r.status, 1);
    std::ifstream in(s.out);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "previous");
    int files = 0;
    // Counting entries rather than looking for a name catches a leftover temporary file whatever
    // it is called: it would make the count 3.
    for (auto& e : std::filesystem::directory_iterator(s.dir)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2); // in.exr and out.exr
}

// Settings apply in order, each as a user edit: "mode" makes the fixture set gain
// to 0.5, and a later --set gain overrides that.
TEST(Cli, RenderAppliesSettingsInOrder)
{
    Scratch s;
    // The values mode brings are said, and a setting they replace is warned about.
    const std::string brought = "dovedadi: render: mode=Copy set gain=0.5; --set any of them after mode to change it\n";
    // With no settings the fixture inverts with gain 1, so 0.3 becomes 0.7. Copy multiplies by
    // gain: 0.3 gives 0.15 with the 0.5 that mode brings, and 0.6 once a later gain=2 replaces it.
    // In the reverse order mode wins and the result is 0.15 again. mode=1 is Copy by its index,
    // counted from 0.
    struct Case {
        std::vector<std::string> sets;
        std::function<float(float)> expect; // channel value from source value
        std::string err;
    } cases[] = {
        {{}, [](float v) { return 1.0f - v; }, ""},
        {{"--set", "mode=Copy"}, [](float v) { return 0.5f * v; }, brought},
        {{"--set", "mode=Copy", "--set", "gain=2"}, [](float v) { return 2.0f * v; }, brought},
        {{"--set", "gain=2", "--set", "mode=1"}, [](float v) { return 0.5f * v; },
         brought + "dovedadi: render: warning: --set gain=2 came before mode and was replaced by it; give it after "
                   "mode\n"},
        {{"--set", "enabled=off"}, [](float v) { return v; }, ""},
    };
    int w, h, c;
    // The source is read back from the file, so the comparison starts from the values the tool was
    // given.
    auto src = readFile(s.in, &w, &h, &c);
    for (auto& k : cases) {
        std::vector<std::string> args{"render", s.in, s.out, "--plugin", kFixture};
        args.insert(args.end(), k.sets.begin(), k.sets.end());
        auto r = runTool(args);
        // It has to stop here on failure: OUT has the same name in each round, and going on would
        // compare the previous round's picture.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, k.err);
        auto out = readFile(s.out, &w, &h, &c);
        // The loop below finds alpha by i % 4, which holds only for four channels.
        ASSERT_EQ(c, 4);
        for (size_t i = 0; i < out.size(); ++i) {
            // Index 3 of each pixel is alpha, which the effect passes through even when it
            // inverts: 0.5 stays 0.5.
            float expected = (i % 4 == 3) ? src[i] : k.expect(src[i]);
            ASSERT_NEAR(out[i], expected, 1e-6) << ::testing::PrintToString(k.sets) << " at " << i;
        }
    }
}

TEST(Cli, RenderWindowAndRgbInput)
{
    Scratch s;
    // Window 1,0,3,2 in OpenFX coordinates: columns 1-2 of the bottom two rows,
    // which are the file's last two rows.
    auto r = runTool({"render", s.in, s.out, "--plugin", kFixture, "--window", "1,0,3,2", "--draft", "--time", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    int w, h, c;
    auto src = readFile(s.in, &w, &h, &c);
    auto out = readFile(s.out, &w, &h, &c);
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 4; ++x) {
            // The index of the pixel's red value, the only channel compared: row 2, column 1 gives
            // (2 * 4 + 1) * 4 = 36.
            size_t i = size_t((row * 4 + x) * 4);
            // OpenFX counts y upwards from the bottom and the file counts rows downwards, so row =
            // 2 - y here. y 0 and 1 are rows 2 and 1, and X2 = 3 is exclusive, which leaves
            // columns 1 and 2. Outside the window the output is 0, not the source.
            bool inside = row >= 1 && x >= 1 && x < 3;
            EXPECT_NEAR(out[i], inside ? 1.0f - src[i] : 0.0f, 1e-6) << "row " << row << " x " << x;
        }

    std::string rgb = s.dir + "/rgb.png";
    writeFile(rgb, 2, 2, 3, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.2f, 0.2f, 0.2f});
    std::string outPng = s.dir + "/out.png";
    // RGB stays RGB, unless --alpha asks (alpha 1 for an RGB source).
    r = runTool({"render", rgb, outPng, "--plugin", kFixture});
    ASSERT_EQ(r.status, 0) << r.err;
    out = readFile(outPng, &w, &h, &c);
    ASSERT_EQ(c, 3);
    // With three channels out[0] is the red of the black first pixel and out[3] that of the white
    // second one; inverted they are 1 and 0.
    EXPECT_NEAR(out[0], 1.0f, 1e-4);
    EXPECT_NEAR(out[3], 0.0f, 1e-4);
    r = runTool({"render", rgb, outPng, "--plugin", kFixture, "--alpha"});
    ASSERT_EQ(r.status, 0) << r.err;
    out = readFile(outPng, &w, &h, &c);
    ASSERT_EQ(c, 4);
    // Now a pixel takes four values, so out[3] is the first pixel's added alpha and the white
    // pixel's red has moved to out[4].
    EXPECT_NEAR(out[0], 1.0f, 1e-4);
    EXPECT_NEAR(out[3], 1.0f, 1e-4);
    EXPECT_NEAR(out[4], 0.0f, 1e-4);

    // A window reaching past the image is cut to it, and says so.
    r = runTool({"render", s.in, s.out, "--plugin", kFixture, "--window", "2,1,9,7"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The cut is reported on standard error although the run succeeds: X2 goes from 9 to 4 and Y2
    // from 7 to 3.
    EXPECT_EQ(r.err, "dovedadi: render: --window 2,1,9,7 reaches past the image 0,0,4,3: cut to 2,1,4,3\n");
    out = readFile(s.out, &w, &h, &c);
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 4; ++x) {
            size_t i = size_t((row * 4 + x) * 4);
            // y 1 and 2 are rows 1 and 0, and the columns are 2 and 3. The first render left row 0
            // at zero, so an OUT that was not rewritten would fail here.
            bool inside = row <= 1 && x >= 2;
            EXPECT_NEAR(out[i], inside ? 1.0f - src[i] : 0.0f, 1e-6) << "row " << row << " x " << x;
        }
}

TEST(Cli, ParamsJsonOfTheFixture)
{
    auto r = runTool({"params", "--json", "--plugin", kFixture});
    ASSERT_EQ(r.status, 0) << r.err;
    // parse throws on anything that is not JSON, so standard output must hold the array and
    // nothing else.
    auto j = nlohmann::json::parse(r.out);
    // This guards the indexing below, which would otherwise reach past the end of a shorter array.
    ASSERT_EQ(j.size(), 8u);
    // Comparing parsed values ignores key order and spacing, but a missing or additional key still
    // fails. A parameter outside any group has a null parent.
    EXPECT_EQ(j[0], nlohmann::json::parse(R"({"name":"poke","kind":"PushButton","label":"Poke","parent":null,
                                              "hint":"Sets gain and count in one undo step"})"));
    EXPECT_EQ(j[1], nlohmann::json::parse(R"({"name":"grpMain","kind":"Group","label":"Main","parent":null,
                                              "open":true})"));
    // The order of the options matters: it defines the indices that --set mode=1 and the "0 to 3"
    // in the error messages refer to.
    EXPECT_EQ(j[3], nlohmann::json::parse(R"({"name":"mode","kind":"Choice","label":"Mode","parent":"grpMain",
                                              "default":0,"options":["Invert","Copy","Fill","Fail"]})"));
    EXPECT_EQ(j[4], nlohmann::json::parse(R"({"name":"gain","kind":"Double","label":"Gain","parent":"grpMain",
                                              "default":1.0,"range":[0.0,2.0],"increment":0.01})"));
    r = runTool({"params", "--plugin", kFixture});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Choice"), std::string::npos);
}

// The bundle beside the tool comes first, then the installed one.
TEST(Cli, DefaultBundleLocation)
{
    std::string dir = scratchDir("default");
    std::filesystem::create_directories(dir + "/bin");
    // Nothing lies beside bin yet, so the installed path is expected. The test does not create it,
    // so the answer may not depend on a bundle being installed.
    EXPECT_EQ(cli::defaultBundlePath(dir + "/bin"), "/usr/OFX/Plugins/Dovedadi.ofx.bundle");
    std::filesystem::create_directories(dir + "/Dovedadi.ofx.bundle");
    // The paths are compared as text, so the "/bin/.." has to stay in the result unresolved.
    EXPECT_EQ(cli::defaultBundlePath(dir + "/bin"), dir + "/bin/../Dovedadi.ofx.bundle");
    std::filesystem::remove_all(dir);
}

// Statuses reach the user in words, with the code for a search and the plug-in's own
// explanation after them.
TEST(Cli, StatusesInWords)
{
    // The code moves into parentheses behind its wording, and an explanation that stood in
    // parentheses moves behind a colon. In kOfxStat(77) the parentheses are part of the code and
    // not an explanation. Text without a status, and kOfxStatOK, come back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"render failed: kOfxStatFailed (asked to fail)", "render failed: the plug-in failed (kOfxStatFailed): asked to fail"},
        {"render failed: kOfxStatErrUnsupported",
         "render failed: the plug-in does not support what it was asked (its pixel depth, channels or render path) "
         "(kOfxStatErrUnsupported)"},
        {"render failed: kOfxStatErrMemory", "render failed: the plug-in ran out of memory (kOfxStatErrMemory)"},
        {"OfxActionCreateInstance failed: kOfxStatErrFatal",
         "OfxActionCreateInstance failed: the plug-in hit a fatal error (kOfxStatErrFatal)"},
        {"render failed: kOfxStat(77)",
         "render failed: the plug-in answered with a status the standard does not name (kOfxStat(77))"},
        {"render failed: kOfxStatGPURenderFailed (no device)",
         "render failed: the GPU render failed (kOfxStatGPURenderFailed): no device"},
        {"no status here", "no status here"},
        {"kOfxStatOK", "kOfxStatOK"},
    };
    for (auto& [in, out] : cases)
        EXPECT_EQ(cli::statusesInWords(in), out) << in;
}
