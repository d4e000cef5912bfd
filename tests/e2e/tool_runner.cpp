// SPDX-License-Identifier: Apache-2.0
#include "tool_runner.h"

#include "child_process.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace dovedadi::e2e {

namespace {
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
} // namespace

bool haveBundle()
{
    const std::string bundle = DOVEDADI_BUNDLE;
#ifdef DOVEDADI_BUNDLE_BUILT
    EXPECT_TRUE(std::filesystem::is_directory(bundle)) << "the build made no bundle at " << bundle;
    return true;
#else
    return std::filesystem::is_directory(bundle);
#endif
}

std::string scratchDir(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path() / ("dovedadi_e2e_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

namespace {
// Dies with the test that started it, even one that fails before finish().
int spawn(const std::vector<std::string>& all, const std::string& outPath, const std::string& errPath)
{
    dovedadi::test::SpawnOptions o;
    o.out = outPath;
    o.err = errPath;
    pid_t pid = dovedadi::test::spawn(all, o);
    if (pid <= 0)
        throw std::runtime_error("cannot start " + all[0]);
    return pid;
}
std::atomic<int> g_runs{0};
} // namespace

ToolProcess startTool(const std::vector<std::string>& args)
{
    ToolProcess p;
    p.dir = scratchDir("run" + std::to_string(g_runs++));
    std::vector<std::string> all{DOVEDADI_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    p.pid = spawn(all, p.dir + "/out.txt", p.dir + "/err.txt");
    return p;
}

std::string ToolProcess::errSoFar() const { return slurp(dir + "/err.txt"); }

ToolRun ToolProcess::finish()
{
    int status = 0;
    waitpid(pid, &status, 0);
    ToolRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = slurp(dir + "/out.txt");
    r.err = slurp(dir + "/err.txt");
    std::filesystem::remove_all(dir);
    return r;
}

ToolRun runTool(const std::vector<std::string>& args) { return startTool(args).finish(); }

int runProgram(const std::vector<std::string>& argv, std::string* out)
{
    std::string dir = scratchDir("prog" + std::to_string(g_runs++));
    int pid = spawn(argv, dir + "/out.txt", dir + "/err.txt");
    int status = 0;
    waitpid(pid, &status, 0);
    if (out)
        *out = slurp(dir + "/out.txt");
    std::filesystem::remove_all(dir);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeFile(const std::string& path, int w, int h, int channels, const std::vector<float>& pixels)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out)
        throw std::runtime_error("no writer for " + path);
    OIIO::ImageSpec layout(w, h, channels, OIIO::TypeDesc::FLOAT);
    if (channels == 4)
        layout.attribute("oiio:UnassociatedAlpha", 1);
    if (!out->open(path, layout) || !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) || !out->close())
        throw std::runtime_error("cannot write " + path + ": " + out->geterror());
}

std::vector<float> readFile(const std::string& path, int* w, int* h, int* channels)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " + OIIO::geterror());
    const auto& layout = in->spec();
    *w = layout.width;
    *h = layout.height;
    *channels = layout.nchannels;
    std::vector<float> px(size_t(layout.width) * size_t(layout.height) * size_t(layout.nchannels));
    in->read_image(0, 0, 0, layout.nchannels, OIIO::TypeDesc::FLOAT, px.data());
    return px;
}

} // namespace dovedadi::e2e
