// SPDX-License-Identifier: Apache-2.0
// A shot split between machines: --chunk I/N and --skip-existing, whose chunks give
// a single run's frames bit for bit, first through the tool alone, then on a real
// single-node Slurm cluster as a job array (docs/farm/dovedadi.sbatch).
#include "farm.h"
#include "slurm_cluster.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using dovedadi::e2e::haveBundle;
using dovedadi::e2e::runTool;
using dovedadi::e2e::scratchDir;
using dovedadi::e2e::writeFile;

namespace {

// Checks that a shot rendered in pieces matches the same shot rendered in one go. The first test
// calls the chunk arithmetic directly; the two after it write a small numbered sequence, render it
// once into "one" as the reference, render it again by chunks into a second folder, and compare
// the files byte for byte. The chunked runs come from separate tool calls in one test and from a
// Slurm array job in the other. Both render tests skip without the plug-in bundle, and each works
// in its own scratch folder.
const std::string kFixture = DOVEDADI_FIXTURE_BUNDLE;
const std::string kBundle = DOVEDADI_BUNDLE;
// The real plug-in with grain, which differs per frame: a frame rendered at the wrong
// time would show.
const std::vector<std::string> kGrainOnly = {"--plugin", kBundle, "--set", "lookSel=Off", "--set", "grain=1"};

// The first list is taken by value, so the caller's vector, such as the shared kGrainOnly, stays
// unchanged. Order is kept, which matters because each option must be followed directly by its
// value.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A file that cannot be opened gives an empty string rather than an error. Two absent files would
// therefore compare equal, which is why the frame loops assert that the chunked file exists before
// comparing.
std::string bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The number is written without padding, so it names the same files as the "f.%d.exr" patterns
// handed to the tool.
std::string frame(const std::string& dir, int f) { return dir + "/f." + std::to_string(f) + ".exr"; }

// A small shot whose frames differ.
void writeShot(const std::string& dir, int first, int last)
{
    // Both ends are included: 1001 to 1007 writes seven files.
    for (int f = first; f <= last; ++f) {
        std::vector<float> px(size_t(48) * 27 * 3);
        // The remainder runs from 0 to 96, so samples stay within 0 to 1. Each frame shifts the
        // pattern by 13 steps: the first sample is 15/96 in frame 1001 and 28/96 in frame 1002.
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = float((i * 7 + size_t(f) * 13) % 97) / 96.0f;
        writeFile(frame(dir, f), 48, 27, 3, px);
    }
}

} // namespace

// The N chunks are runs of nearly equal length, in order, that together are the shot.
TEST(Farm, ChunksCoverTheShot)
{
    using dovedadi::cli::Chunk;
    std::vector<int64_t> shot{1001, 1002, 1003, 1004, 1005, 1006, 1007};
    // Seven frames over three chunks give 3, 2 and 2, the spare frame going to the first chunk.
    // With nine chunks, the last two get nothing, and that is a valid, empty result.
    struct Case {
        Chunk chunk;
        std::vector<int64_t> frames;
    } cases[] = {
        {{1, 3}, {1001, 1002, 1003}}, {{2, 3}, {1004, 1005}}, {{3, 3}, {1006, 1007}}, {{1, 1}, shot},
        {{7, 7}, {1007}},             {{8, 9}, {}},           {{9, 9}, {}},
    };
    for (auto& c : cases)
        EXPECT_EQ(dovedadi::cli::framesOfChunk(shot, c.chunk), c.frames) << c.chunk.index << "/" << c.chunk.count;
    // Going up to 12 chunks covers counts above the seven frames. For n = 3 the size must be 2 or
    // 3; for n = 12 it must be 0 or 1.
    for (unsigned n = 1; n <= 12; ++n) {
        std::vector<int64_t> all;
        for (unsigned i = 1; i <= n; ++i) {
            auto part = dovedadi::cli::framesOfChunk(shot, {i, n});
            EXPECT_LE(part.size(), shot.size() / n + 1);
            EXPECT_GE(part.size(), shot.size() / n);
            all.insert(all.end(), part.begin(), part.end());
        }
        // Comparing the joined parts with the shot catches a lost frame, a repeated one and a
        // wrong order alike.
        EXPECT_EQ(all, shot) << n << " chunks";
    }
    std::string reason;
    Chunk c;
    // "2/100001" meets 1 <= I <= N and is still refused, so N has an upper limit as well, reported
    // with the same message. "1/3x" shows that trailing text is not ignored.
    for (const char* bad : {"0/3", "4/3", "3", "a/b", "1/0", "-1/3", "1/3x", "2/100001"}) {
        EXPECT_FALSE(dovedadi::cli::parseChunk(bad, &c, &reason)) << bad;
        EXPECT_EQ(reason, std::string("--chunk needs I/N with 1 <= I <= N (the I-th of N parts, e.g. 3/10), got '") +
                              bad + "'");
    }
    EXPECT_TRUE(dovedadi::cli::parseChunk("3/10", &c, &reason));
    EXPECT_EQ(c.index, 3u);
    EXPECT_EQ(c.count, 10u);
}

// Through the tool: three chunks equal one run byte for byte; a chunk run again
// renders only the frame that went missing; an empty chunk and a finished one are
// no error.
TEST(Farm, ChunksAndSkipExisting)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    std::string dir = scratchDir("chunks");
    writeShot(dir, 1001, 1007);
    for (const char* sub : {"/one", "/chunks"})
        std::filesystem::create_directories(dir + sub);
    const std::string in = dir + "/f.%d.exr";
    auto r = runTool(cat({"render", in, dir + "/one/f.%d.exr"}, kGrainOnly));
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 1; i <= 3; ++i) {
        // The target folder starts empty, so --skip-existing has nothing to skip here. The closing
        // bracket right after "frames" in the expected text confirms that no existing frames were
        // reported.
        r = runTool(cat({"render", in, dir + "/chunks/f.%d.exr", "--chunk", std::to_string(i) + "/3", "--skip-existing"},
                        kGrainOnly));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("(chunk " + std::to_string(i) + "/3 of 7 frames)"), std::string::npos) << r.err;
    }
    for (int f = 1001; f <= 1007; ++f) {
        ASSERT_TRUE(std::filesystem::exists(frame(dir + "/chunks", f))) << f;
        // EXPECT_TRUE on the comparison, rather than EXPECT_EQ, keeps a mismatch from printing
        // whole binary files.
        EXPECT_TRUE(bytes(frame(dir + "/one", f)) == bytes(frame(dir + "/chunks", f))) << "frame " << f;
    }

    // A requeued task: frame 1005 went missing, 1004 is kept as it is.
    struct stat before{};
    ::stat(frame(dir + "/chunks", 1004).c_str(), &before);
    // Chunk 2/3 of the seven frames is 1004 and 1005, so after this removal the rerun has one
    // frame to render and one to leave alone.
    std::filesystem::remove(frame(dir + "/chunks", 1005));
    r = runTool(cat({"render", in, dir + "/chunks/f.%d.exr", "--chunk", "2/3", "--skip-existing"}, kGrainOnly));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dovedadi: render: 1 frame, sequence " + in + " -> sequence " + dir +
                         "/chunks/f.%d.exr (chunk 2/3 of 7 frames, 1 existing (1004) left alone)\n"),
              std::string::npos)
        << r.err;
    struct stat after{};
    ::stat(frame(dir + "/chunks", 1004).c_str(), &after);
    // A file replaced by a new one would normally show another inode, and one rewritten in place
    // another modification time, so the two checks complement each other.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_TRUE(bytes(frame(dir + "/one", 1005)) == bytes(frame(dir + "/chunks", 1005)));

    // These runs depend on the folder left by the steps above, where chunk 1/3 is complete. Having
    // nothing to do exits with 0, so a farm task does not count as failed; a malformed chunk exits
    // with 1.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--chunk", "1/3", "--skip-existing"}, 0,
         "dovedadi: render: nothing to render: chunk 1/3 of 7 frames, 3 existing (1001-1003) left alone\n"},
        {{"--chunk", "9/9"}, 0, "dovedadi: render: nothing to render: chunk 9/9 of 7 frames\n"},
        {{"--chunk", "0/9"}, 1,
         "dovedadi: render: --chunk needs I/N with 1 <= I <= N (the I-th of N parts, e.g. 3/10), got '0/9'\n"},
    };
    for (auto& c : cases) {
        r = runTool(cat(cat({"render", in, dir + "/chunks/f.%d.exr"}, c.args), kGrainOnly));
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err);
    }
    // Chunks write separate files, which a single movie file cannot take, so the tool refuses the
    // combination.
    r = runTool(cat({"render", in, dir + "/shot.mov", "--chunk", "1/2"}, kGrainOnly));
    EXPECT_EQ(r.err, "dovedadi: render: --chunk and --skip-existing need an image sequence OUT: a movie is one file\n");
    std::filesystem::remove_all(dir);
}

// The shot as a Slurm job array over three chunks on a real single-node cluster:
// every frame equals the single-process render, byte for byte.
TEST(Farm, SlurmJobArray)
{
    if (!haveBundle())
        GTEST_SKIP() << "no plug-in bundle at " << kBundle;
    std::string dir = scratchDir("slurm");
    // Cleanup sits in a destructor because ASSERT and GTEST_SKIP return from the test early. It is
    // declared before the cluster, so it is destroyed after it, and the folder holding the
    // cluster's files outlives the cluster object.
    struct Remove {
        std::string dir;
        ~Remove() { std::filesystem::remove_all(dir); }
    } removeAtEnd{dir};
    writeShot(dir, 1, 8);
    std::filesystem::create_directories(dir + "/one");
    std::filesystem::create_directories(dir + "/farm");
    auto r = runTool(cat({"render", dir + "/f.%d.exr", dir + "/one/f.%d.exr"}, kGrainOnly));
    ASSERT_EQ(r.status, 0) << r.err;

    auto started = std::chrono::steady_clock::now();
    dovedadi::e2e::SlurmCluster cluster(dir + "/cluster");
    std::string reason;
    // A machine where Slurm cannot start skips the test instead of failing it, with the reason
    // given.
    if (!cluster.start(&reason)) {
        std::fprintf(stderr, "Farm.SlurmJobArray skipped: Slurm did not start here: %s\n", reason.c_str());
        GTEST_SKIP() << "Slurm did not start here: " << reason;
    }
    auto up = std::chrono::steady_clock::now();
    std::string output;
    // With --wait, sbatch returns only when the job ends, and its exit status reflects the tasks'
    // results. Slurm replaces %a with the array index, giving task-1.log to task-3.log. What
    // follows the script's path is passed to the script as its arguments.
    int status = dovedadi::e2e::runWithDeadline(
        cat({"sbatch", "--wait", "--array=1-3", "--output=" + dir + "/task-%a.log", "--chdir=" + dir,
             "--export=ALL,DOVEDADI=" DOVEDADI_TOOL, DOVEDADI_SOURCE_DIR "/docs/farm/dovedadi.sbatch",
             dir + "/f.%d.exr", dir + "/farm/f.%d.exr", "--threads", "1"},
            kGrainOnly),
        {cluster.confEnv()}, 90, &output);
    auto done = std::chrono::steady_clock::now();
    // The task logs are collected before the first assertion so that any later failure can print
    // them.
    std::string tasks;
    for (int i = 1; i <= 3; ++i)
        tasks += "task " + std::to_string(i) + ":\n" + bytes(dir + "/task-" + std::to_string(i) + ".log");
    ASSERT_EQ(status, 0) << output << tasks << cluster.logTails();
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(bytes(dir + "/task-" + std::to_string(i) + ".log").find("(chunk " + std::to_string(i) + "/3 of 8 frames)"),
                  std::string::npos)
            << tasks;
    for (int f = 1; f <= 8; ++f) {
        ASSERT_TRUE(std::filesystem::exists(frame(dir + "/farm", f))) << f << "\n" << tasks;
        EXPECT_TRUE(bytes(frame(dir + "/one", f)) == bytes(frame(dir + "/farm", f))) << "frame " << f;
    }
    // Stopped explicitly so that the last printed time, counted from the start of the cluster,
    // includes the shutdown.
    cluster.stop();
    auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::printf("Slurm: node up in %.1f s, job array of 3 chunks done in %.1f s, stopped %.1f s after start\n",
                secs(started, up), secs(up, done), secs(started, std::chrono::steady_clock::now()));
}
