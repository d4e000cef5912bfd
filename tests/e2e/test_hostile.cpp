// SPDX-License-Identifier: Apache-2.0
// The tool against what an attacker or a careless user hands it: damaged and
// lying image files, memory limits, output names that are the input under another
// name, signals that end a run, litter of killed runs, and numbers and bytes that
// do not fit. Every case ends with one line naming the file or value and what is
// wrong, exit status 1 (128 + the signal for a signal), nothing of the user's
// overwritten and no temporary file left. The damaged files are made here.
#include "tool_runner.h"

#include <OpenImageIO/deepdata.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dovedadi;
using dovedadi::e2e::haveBundle;
using dovedadi::e2e::runProgram;
using dovedadi::e2e::runTool;
using dovedadi::e2e::scratchDir;
using dovedadi::e2e::startTool;
using dovedadi::e2e::writeFile;

namespace {

const std::string kFixture = DOVEDADI_FIXTURE_BUNDLE;
const std::string kBundle = DOVEDADI_BUNDLE;

// Under the sanitizers memory is reserved, shadowed and quarantined in ways that
// make address-space limits and resident sizes meaningless. The drivers are not
// instrumented themselves, so the build says whether the tool is.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(DOVEDADI_TOOL_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// ---- fixtures ------------------------------------------------------------------------

std::vector<float> noise(int w, int h, int channels)
{
    std::vector<float> px(size_t(w) * size_t(h) * size_t(channels));
    uint32_t s = 12345;
    for (float& v : px) {
        s = s * 1664525u + 1013904223u;
        v = float(s >> 8) / float(1u << 24);
    }
    return px;
}

// A 16-bit TIFF in zip-compressed strips of 32 rows whose header then says 14 rows a
// strip: OpenImageIO 2.4's parallel strip decoding crashes on it.
void writeDamagedTiff(const std::string& path)
{
    const int w = 256, h = 256;
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT16);
    spec.attribute("compression", "zip");
    spec.attribute("tiff:RowsPerStrip", 32);
    auto out = OIIO::ImageOutput::create(path);
    std::vector<float> px = noise(w, h, 3);
    ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) && out->close());
    std::string b = slurp(path);
    ASSERT_EQ(b.substr(0, 2), "II");
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
    uint32_t ifd = 0;
    std::memcpy(&ifd, b.data() + 4, 4);
    bool patched = false;
    for (int i = 0, n = u16(ifd); i < n; ++i) {
        size_t e = ifd + 2 + 12 * size_t(i);
        if (u16(e) == 278) { // RowsPerStrip, a SHORT or LONG held in place
            ASSERT_EQ(uint8_t(b[e + 8]), 32);
            b[e + 8] = 14;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    spit(path, b);
}

// An EXR header with no pixels after its offset table (about 130 KB for these sizes)
// claiming w x h with the channels named, half floats, uncompressed scan lines.
void writeLyingExr(const std::string& path, int w, int h, int channels)
{
    auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto attr = [&](const std::string& name, const std::string& type, const std::string& data) {
        return name + '\0' + type + '\0' + i32(int32_t(data.size())) + data;
    };
    std::vector<std::string> names{"A", "B", "G", "R"};
    for (int i = 4; i < channels; ++i) {
        char n[8];
        std::snprintf(n, sizeof n, "c%02d", i);
        names.push_back(n);
    }
    names.resize(size_t(channels));
    std::sort(names.begin(), names.end());
    std::string chlist;
    for (const std::string& n : names)
        chlist += n + '\0' + i32(1) + std::string(4, '\0') + i32(1) + i32(1); // HALF, linear 0, reserved, sampling 1 1
    chlist += '\0';
    std::string box = i32(0) + i32(0) + i32(w - 1) + i32(h - 1);
    float one = 1.0f, zero = 0.0f;
    std::string f1(reinterpret_cast<const char*>(&one), 4), f0(reinterpret_cast<const char*>(&zero), 4);
    std::string hdr = std::string("\x76\x2f\x31\x01", 4) + i32(2) + attr("channels", "chlist", chlist) +
                      attr("compression", "compression", std::string(1, '\0')) + attr("dataWindow", "box2i", box) +
                      attr("displayWindow", "box2i", box) + attr("lineOrder", "lineOrder", std::string(1, '\0')) +
                      attr("pixelAspectRatio", "float", f1) + attr("screenWindowCenter", "v2f", f0 + f0) +
                      attr("screenWindowWidth", "float", f1) + std::string(1, '\0');
    uint64_t base = hdr.size() + 8 * uint64_t(h);
    for (int y = 0; y < h; ++y) {
        uint64_t at = base + uint64_t(y) * 100;
        hdr.append(reinterpret_cast<const char*>(&at), 8);
    }
    spit(path, hdr);
}

void writeDeepExr(const std::string& path)
{
    OIIO::ImageSpec spec(4, 3, 4, OIIO::TypeDesc::FLOAT);
    spec.channelnames = {"R", "G", "B", "A"};
    spec.deep = true;
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec));
    OIIO::DeepData deep(spec);
    for (int p = 0; p < 12; ++p)
        deep.set_samples(p, 1);
    for (int p = 0; p < 12; ++p)
        for (int c = 0; c < 4; ++c)
            deep.set_deep_value(p, c, 0, 0.5f);
    ASSERT_TRUE(out->write_deep_image(deep) && out->close());
}

// A PNG whose text chunk claims 2 GB; libpng makes room for it before reading it.
void writeLyingPng(const std::string& path)
{
    const unsigned char bytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                   0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 8, 0, 0, 0, 8, 16, 2, 0, 0, 0, 0x1b, 0xfd, 0xf5, 0x9f,
                                   0x7f, 0xff, 0xff, 0xf0, 't', 'E', 'X', 't', 'S', 'o', 'f', 't', 'w', 'a', 'r', 'e', 0};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void writeTruncatedDpx(const std::string& path)
{
    OIIO::ImageSpec spec(100, 100, 3, OIIO::TypeDesc::UINT16);
    auto out = OIIO::ImageOutput::create(path);
    std::vector<float> px = noise(100, 100, 3);
    ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) && out->close());
    spit(path, slurp(path).substr(0, 20000));
}

// ---- running the tool with limits ------------------------------------------------------

struct Limits {
    rlim_t addressSpace = RLIM_INFINITY;
    rlim_t fileSize = RLIM_INFINITY;
};

struct Measured {
    int status = -1;
    int signal = 0;
    std::string err;
    long maxRssKiB = 0;
};

// The tool started with resource limits; finish() waits and measures it.
struct LimitedRun {
    pid_t pid = -1;
    std::string dir;

    Measured finish()
    {
        Measured m;
        int status = 0;
        rusage use{};
        ::wait4(pid, &status, 0, &use);
        m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        m.maxRssKiB = use.ru_maxrss;
        m.err = slurp(dir + "/err.txt");
        std::filesystem::remove_all(dir);
        return m;
    }
};

LimitedRun startLimited(const std::vector<std::string>& args, const Limits& limits)
{
    static int runs = 0;
    LimitedRun run;
    run.dir = scratchDir("limited" + std::to_string(runs++));
    std::string errPath = run.dir + "/err.txt";
    std::vector<std::string> all{DOVEDADI_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    run.pid = ::fork();
    if (run.pid == 0) {
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        rlimit as{limits.addressSpace, limits.addressSpace};
        rlimit fsize{limits.fileSize, limits.fileSize};
        ::setrlimit(RLIMIT_AS, &as);
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return run;
}

Measured runLimited(const std::vector<std::string>& args, const Limits& limits)
{
    return startLimited(args, limits).finish();
}

// One line "dovedadi: <command>: <text>" and nothing else.
bool oneLine(const std::string& err)
{
    return !err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1;
}

} // namespace

// A damaged or lying file is one clear line and exit status 1 through render and
// panel alike (panel reads the image before it needs a screen); a header that claims
// gigabytes costs what the file really holds.
TEST(Hostile, DamagedAndLyingFilesGiveOneLineAndCostWhatTheyHold)
{
    std::string dir = scratchDir("files");
    writeDamagedTiff(dir + "/strips.tif");
    writeLyingExr(dir + "/channels64.exr", 16384, 16384, 64);
    writeLyingExr(dir + "/channels64_short.exr", 16384, 1024, 64);
    writeLyingExr(dir + "/rgb.exr", 16384, 16384, 3);
    writeDeepExr(dir + "/deep.exr");
    writeTruncatedDpx(dir + "/cut.dpx");
    writeLyingPng(dir + "/text.png");
    EXPECT_LT(std::filesystem::file_size(dir + "/channels64.exr"), 150000u);
    struct Case {
        std::string file;
        std::vector<std::string> extra;
        std::string says; // after "cannot read <file>: " unless it starts with '!'
    };
    const Case cases[] = {
        {"strips.tif", {}, "TIFFReadRawStrip failed"},
        {"deep.exr", {}, "it is a deep image (several samples per pixel); flatten it first (oiiotool --flatten)"},
        {"cut.dpx", {}, "its pixels end early or are damaged (from row 1 of 100)"},
        {"text.png", {}, "its PNG file is damaged (chunk 'tEXt' claims 2147483632 bytes; 5 are left in the file)"},
        {"channels64_short.exr", {"--max-memory", "64G"}, "Failed OpenEXR read"},
        {"rgb.exr", {"--max-memory", "64G"}, "Failed OpenEXR read"},
        {"channels64.exr", {"--max-memory", "8G"}, "!"},
    };
    // All at once: each run is mostly the tool starting up.
    std::vector<LimitedRun> runs;
    for (const char* command : {"render", "panel"})
        for (const Case& c : cases) {
            std::vector<std::string> args{command, dir + "/" + c.file};
            if (std::string(command) == "render")
                args.push_back(dir + "/out.exr");
            runs.push_back(startLimited(cat(cat(args, {"--plugin", kFixture}), c.extra), {}));
        }
    size_t next = 0;
    for (const char* command : {"render", "panel"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.file + " " + ::testing::PrintToString(c.extra));
            Measured m = runs[next++].finish();
            EXPECT_EQ(m.signal, 0) << m.err;
            EXPECT_EQ(m.status, 1) << m.err;
            EXPECT_TRUE(oneLine(m.err)) << m.err;
            std::string lead = "dovedadi: " + std::string(command) + ": ";
            if (c.says == "!") {
                // Refused from the header before anything is allocated, its channels
                // counted (they pass through): render plans the whole frame, panel the
                // picture it reads.
                EXPECT_EQ(m.err.rfind(lead, 0), 0u) << m.err;
                EXPECT_NE(m.err.find("16384 x 16384 with 64 channels needs"), std::string::npos) << m.err;
                EXPECT_NE(m.err.find("more than the memory budget of 8.0 GiB (--max-memory)"), std::string::npos)
                    << m.err;
            } else {
                EXPECT_EQ(m.err.rfind(lead + "cannot read " + dir + "/" + c.file + ": " + c.says, 0), 0u) << m.err;
            }
            if (!kSanitized) {
                // The headers claim 2 to 32 GiB; what is read fits in a few bands.
                EXPECT_LT(m.maxRssKiB, 600L * 1024) << m.err;
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.exr"));
    std::filesystem::remove_all(dir);
}

// Memory the process cannot have (ulimit -v) is a message, not an abort.
TEST(Hostile, MemoryThatCannotBeHadIsOneLineNotAnAbort)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers reserve address space of their own";
    std::string dir = scratchDir("ulimit");
    writeLyingExr(dir + "/rgba.exr", 16384, 16384, 4);
    Limits limits;
    limits.addressSpace = rlim_t(3) << 30;
    for (const char* command : {"render", "panel"}) {
        std::vector<std::string> args{command, dir + "/rgba.exr"};
        if (std::string(command) == "render")
            args.push_back(dir + "/out.exr");
        Measured m = runLimited(cat(args, {"--plugin", kFixture, "--max-memory", "64G", "--threads", "2"}), limits);
        EXPECT_EQ(m.signal, 0) << m.err;
        EXPECT_EQ(m.status, 1) << m.err;
        EXPECT_EQ(m.err, "dovedadi: " + std::string(command) + ": cannot read " + dir +
                             "/rgba.exr: out of memory for its 16384 x 16384 pixels\n");
    }
    std::filesystem::remove_all(dir);
}

// OUT is IN by another name: refused before anything is written, naming both, with
// the input untouched. Names differ; the files are the same.
TEST(Hostile, TheInputIsNeverWrittenUnderAnotherName)
{
    std::string dir = scratchDir("outisin");
    std::vector<float> px = noise(4, 3, 4);
    writeFile(dir + "/in.exr", 4, 3, 4, px);
    std::filesystem::create_hard_link(dir + "/in.exr", dir + "/hard.exr");
    std::filesystem::create_symlink(dir + "/in.exr", dir + "/soft.exr");
    std::filesystem::create_directories(dir + "/sub");
    for (int f : {1, 2, 1000, 1001}) {
        char name[64];
        std::snprintf(name, sizeof name, "/a.%04d.exr", f);
        writeFile(dir + name, 4, 3, 4, px);
        std::snprintf(name, sizeof name, "/s%04d.exr", f);
        writeFile(dir + name, 4, 3, 4, px);
    }
    spit(dir + "/look.json", R"({"format": "dovedadi-preset", "version": 1, "params": {"gain": 1}})");
    const std::string before = slurp(dir + "/in.exr");
    const std::string in = dir + "/in.exr";
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::string never = "; the tool never writes over its input";
    std::vector<Case> cases = {
        {{"render", in, dir + "/./in.exr"}, "OUT is IN: writing " + dir + "/./in.exr would overwrite the input " + in + never},
        {{"render", in, dir + "/sub/../in.exr"},
         "OUT is IN: writing " + dir + "/sub/../in.exr would overwrite the input " + in + never},
        {{"render", in, dir + "/hard.exr"}, "OUT is IN: writing " + dir + "/hard.exr would overwrite the input " + in + never},
        {{"render", in, dir + "/soft.exr"}, "OUT is IN: writing " + dir + "/soft.exr would overwrite the input " + in + never},
        // Every output frame against every input frame: frame 1000 of a.%d is a.1000.
        {{"render", dir + "/a.%04d.exr", dir + "/a.%d.exr"},
         "OUT is IN: writing " + dir + "/a.1000.exr would overwrite the input " + dir + "/a.1000.exr" + never},
        // Frame 1 out would be input frame 1001, not yet read when frame 1 is written.
        {{"render", dir + "/s%04d.exr", dir + "/s1%03d.exr"},
         "OUT is IN: writing " + dir + "/s1001.exr would overwrite the input " + dir + "/s1001.exr" + never},
        {{"render", in, dir + "/o.exr", "--save-preset", dir + "/./in.exr"},
         "--save-preset " + dir + "/./in.exr would overwrite " + in + ", which this run reads" + never},
        {{"render", in, dir + "/o.exr", "--preset", dir + "/look.json", "--save-preset", dir + "/look.json"},
         "--save-preset " + dir + "/look.json would overwrite " + dir + "/look.json, which this run reads" + never},
        {{"render", in, dir + "/o.exr", "--save-preset", dir + "/o.exr"},
         "--save-preset " + dir + "/o.exr is the output " + dir + "/o.exr; the render would write over the preset"},
        {{"panel", in, "--save-preset", dir + "/soft.exr"},
         "--save-preset " + dir + "/soft.exr would overwrite " + in + ", the image the unit shows" + never},
        {{"panel", in, "--log", dir + "/./in.exr"},
         "--log " + dir + "/./in.exr would write into " + in + ", the image the unit shows" + never},
    };
    if (runProgram({"ffmpeg", "-version"}) == 0 && runProgram({"ffprobe", "-version"}) == 0) {
        ASSERT_EQ(runProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x18:rate=24",
                              "-frames:v", "3", dir + "/clip.mp4"}),
                  0);
        cases.push_back({{"render", dir + "/clip.mp4", dir + "/./clip.mp4"},
                         "OUT is IN: writing " + dir + "/./clip.mp4 would overwrite the input " + dir + "/clip.mp4" + never});
    }
    std::vector<std::string> inputs = filesIn(dir);
    std::map<std::string, std::string> contents;
    for (const std::string& f : inputs)
        contents[f] = slurp(dir + "/" + f);
    std::vector<dovedadi::e2e::ToolProcess> runs;
    for (const Case& c : cases)
        runs.push_back(startTool(cat(c.args, {"--plugin", kFixture})));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = runs[i].finish();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "dovedadi: " + c.args[0] + ": " + c.line + "\n");
        EXPECT_EQ(filesIn(dir), inputs);
        for (const std::string& f : inputs)
            EXPECT_EQ(slurp(dir + "/" + f), contents[f]) << f << " changed";
    }
    EXPECT_EQ(slurp(dir + "/in.exr"), before);
    std::filesystem::remove_all(dir);
}

// Numbers that do not fit are said as given, ranges are stated once, a long name is
// refused for its length, and bytes from a file never reach the terminal raw.
TEST(Hostile, MessagesNameTheValueAndWhatIsWrong)
{
    std::string dir = scratchDir("messages");
    const std::string in = dir + "/in.exr";
    writeFile(in, 4, 3, 4, noise(4, 3, 4));
    spit(dir + "/nul.json", std::string(R"({"format": "dovedadi-preset", "version": 1, "params": {"ga\u0000in": 1, )") +
                                R"("\u001b[31mred": 1}})");
    const std::string long256(252, 'n');
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--window", "4294967296,0,10,10"},
         "--window 4294967296,0,10,10: 4294967296 is out of range (pixel coordinates run from -2147483648 to "
         "2147483647)"},
        {{"--window", "0,0,-9999999999999999999999,1"}, ""},
        {{"--set", "mode=99999999999999999999"}, "mode: index 99999999999999999999 is outside 0 to 3"},
        {{"--set", "count=-99999999999999999999"}, "count: -99999999999999999999 is outside its range 0 to 10"},
        {{"--jobs", "17"}, "--jobs needs a whole number from 1 to 16, got '17'"},
        {{"--jobs", "99999999999999999999"}, "--jobs needs a whole number from 1 to 16, got '99999999999999999999'"},
        {{"--threads", "4294967297"}, "--threads needs a whole number from 1 to 1024, got '4294967297'"},
        {{"--max-memory", "lots"}, "--max-memory needs a size such as 8G, 512M or 1.5GiB, got 'lots'"},
        {{"--preset", dir + "/nul.json"},
         "preset " + dir + "/nul.json: unknown parameter 'ga\\x00in' (did you mean 'gain'?); unknown parameter "
                           "'\\x1b[31mred'"},
    };
    std::vector<dovedadi::e2e::ToolProcess> runs;
    for (const Case& c : cases)
        runs.push_back(startTool(cat({"render", in, dir + "/out.exr", "--plugin", kFixture}, c.args)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = runs[i].finish();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(oneLine(r.err)) << r.err;
        EXPECT_EQ(r.err.find('\0'), std::string::npos);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
        if (!c.line.empty())
            EXPECT_EQ(r.err, "dovedadi: render: " + c.line + "\n");
        else
            EXPECT_NE(r.err.find("is out of range"), std::string::npos) << r.err;
    }
    // 244 bytes is a legal name, whose temporary must still fit; 256 is not one.
    const std::string legal(240, 'n');
    auto r = runTool({"render", in, dir + "/" + legal + ".exr", "--plugin", kFixture});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + legal + ".exr"));
    r = runTool({"render", in, dir + "/" + long256 + ".exr", "--plugin", kFixture});
    EXPECT_EQ(r.err, "dovedadi: render: cannot write " + dir + "/" + long256 +
                         ".exr: its name is 256 bytes long, more than the folder takes (255)\n");
    for (const std::string& f : filesIn(dir))
        EXPECT_NE(f[0], '.') << "temporary left: " << f;
    std::filesystem::remove_all(dir);
}

namespace {
// A process number that no longer runs: a child that has exited and been reaped.
pid_t deadPid()
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}
} // namespace

// Every signal that ends a run removes its temporaries and says which it was; a run
// killed outright (SIGKILL) leaves its temporary, which the next run in that folder
// removes, and only that: files of runs still going, and anything not named as ours,
// stay.
TEST(Hostile, SignalsAndKilledRunsLeaveNoLitter)
{
    std::string dir = scratchDir("signals");
    const std::string in = dir + "/in.exr";
    writeFile(in, 64, 36, 4, noise(64, 36, 4));

    // ulimit -f: the kernel's SIGXFSZ arrives while the temporary is being written.
    std::filesystem::create_directories(dir + "/fsize");
    Limits limits;
    limits.fileSize = 8192;
    Measured m = runLimited({"render", in, dir + "/fsize/out.exr", "--plugin", kFixture}, limits);
    EXPECT_EQ(m.status, 128 + SIGXFSZ) << m.err;
    const std::string said = "\ndovedadi: render: file size limit exceeded (ulimit -f)\n";
    EXPECT_EQ(m.err.size() >= said.size() ? m.err.substr(m.err.size() - said.size()) : m.err, said) << m.err;
    EXPECT_TRUE(filesIn(dir + "/fsize").empty()) << ::testing::PrintToString(filesIn(dir + "/fsize"));

    // Sent from outside mid-shot, with the real plug-in slow enough to be caught.
    if (haveBundle()) {
        for (int f = 1; f <= 24; ++f) {
            char name[64];
            std::snprintf(name, sizeof name, "/seq.%04d.exr", f);
            writeFile(dir + name, 96, 54, 3, noise(96, 54, 3));
        }
        struct Sig {
            int sig;
            const char* says;
        };
        for (Sig s : {Sig{SIGHUP, "hangup: the terminal or session went away"}, Sig{SIGQUIT, "quit"},
                      Sig{SIGXFSZ, "file size limit exceeded (ulimit -f)"}, Sig{SIGUSR1, "user signal 1"},
                      Sig{SIGALRM, "alarm clock"}}) {
            SCOPED_TRACE(s.sig);
            std::string out = dir + "/out" + std::to_string(s.sig);
            std::filesystem::create_directories(out);
            auto p = startTool({"render", dir + "/seq.%04d.exr", out + "/o.%04d.exr", "--plugin", kBundle, "--jobs", "2"});
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (p.errSoFar().find(" (2/24)") == std::string::npos && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::kill(p.pid, s.sig);
            auto r = p.finish();
            EXPECT_EQ(r.status, 128 + s.sig) << r.err;
            EXPECT_NE(r.err.find("\ndovedadi: render: " + std::string(s.says) + "\n"), std::string::npos) << r.err;
            for (const std::string& f : filesIn(out))
                EXPECT_NE(f[0], '.') << "temporary left: " << f;
        }
    }

    // Litter: a killed run's temporary, and what must stay.
    std::string litter = dir + "/litter";
    std::filesystem::create_directories(litter);
    const std::string dead = std::to_string(deadPid()), alive = std::to_string(::getpid());
    spit(litter + "/.out.dovedadi-" + dead + "-0.exr", "half a frame");
    spit(litter + "/.out.dovedadi-" + dead + "-7", "no extension");
    spit(litter + "/.out.dovedadi-" + alive + "-0.exr", "a run still writing");
    spit(litter + "/out.dovedadi-" + dead + "-0.exr", "not a hidden temporary");
    spit(litter + "/.out.dovedadi-" + dead + ".exr", "no counter");
    spit(litter + "/.keep.tmp", "someone else's");
    std::filesystem::create_directories(litter + "/.dir.dovedadi-" + dead + "-0.exr");
    std::filesystem::create_symlink(in, litter + "/.link.dovedadi-" + dead + "-0.exr");
    auto r = runTool({"render", in, litter + "/out.exr", "--plugin", kFixture});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dovedadi: render: removed 2 temporary files left in " + litter +
                         " by an earlier run that was killed\n"),
              std::string::npos)
        << r.err;
    std::vector<std::string> kept{".dir.dovedadi-" + dead + "-0.exr", ".keep.tmp", ".link.dovedadi-" + dead + "-0.exr",
                                  ".out.dovedadi-" + alive + "-0.exr", ".out.dovedadi-" + dead + ".exr",
                                  "out.dovedadi-" + dead + "-0.exr", "out.exr"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(filesIn(litter), kept);

    // export-luts writes through the same temporaries and clears the same litter.
    std::string luts = dir + "/luts";
    std::filesystem::create_directories(luts);
    spit(luts + "/.1_500T_Night.dovedadi-" + dead + "-3.cube", "half a cube");
    r = runTool({"export-luts", luts});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& f : filesIn(luts))
        EXPECT_NE(f[0], '.') << "temporary left: " << f;
    EXPECT_EQ(filesIn(luts).size(), 5u);
    std::filesystem::remove_all(dir);
}
