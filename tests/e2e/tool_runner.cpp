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
#include <fcntl.h>
#include <stdexcept>
#include <cerrno>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace dovedadi::e2e {

namespace {
// Launches programs as child processes with their output redirected into files in a scratch
// folder, waits for them, then reads the files back into strings. startTool leaves the child
// running, and ToolProcess::finish() does the waiting, the collecting and the deletion of the
// folder; the other functions that run the tool end in it too. The terminal variant takes standard
// error from a pseudo-terminal instead of a file. A shared counter gives every run its own folder.
// Two further functions write and read float images through OpenImageIO.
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
    // EXPECT_TRUE records a failure but does not stop, so a caller that skips on false still runs
    // on and the test ends as failed, not skipped.
    EXPECT_TRUE(std::filesystem::is_directory(bundle)) << "the build made no bundle at " << bundle;
    return true;
#else
    return std::filesystem::is_directory(bundle);
#endif
}

std::string scratchDir(const std::string& name)
{
    // The process id keeps test programs running at the same time apart. A second call with the
    // same name in one process empties the first folder.
    auto dir = std::filesystem::temp_directory_path() / ("dovedadi_e2e_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

namespace {
// errFd >= 0: standard error is that descriptor instead of errPath. The program
// dies with the test that started it, even one that fails before finish().
int spawn(const std::vector<std::string>& all, const std::string& outPath, const std::string& errPath,
          const std::vector<std::string>& env = {}, int errFd = -1)
{
    dovedadi::test::SpawnOptions o;
    o.out = outPath;
    o.err = errPath;
    o.errFd = errFd;
    o.env = env;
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
    // An exit with 3 gives status 3 and signal 0; a kill by signal 9 gives status -1 and signal 9.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = slurp(dir + "/out.txt");
    r.err = slurp(dir + "/err.txt");
    // The output must be read before this; afterwards errSoFar() finds no file and returns an
    // empty string.
    std::filesystem::remove_all(dir);
    return r;
}

ToolRun runTool(const std::vector<std::string>& args) { return startTool(args).finish(); }

ToolRun runToolWith(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    ToolProcess p;
    p.dir = scratchDir("run" + std::to_string(g_runs++));
    std::vector<std::string> all{DOVEDADI_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    p.pid = spawn(all, p.dir + "/out.txt", p.dir + "/err.txt", env);
    return p.finish();
}

ToolRun runToolOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    // O_NOCTTY keeps this from becoming the test's controlling terminal.
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        throw std::runtime_error("cannot open the pseudo-terminal");
    termios t{};
    ::tcgetattr(slave, &t);
    t.c_oflag &= ~tcflag_t(OPOST); // no "\n" -> "\r\n"
    ::tcsetattr(slave, TCSANOW, &t);
    ToolProcess p;
    p.dir = scratchDir("run" + std::to_string(g_runs++));
    std::vector<std::string> all{DOVEDADI_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    // The path for standard error is empty because the descriptor takes its place. Our own copy is
    // closed right after, since it would count as a writer and keep the read loop from ever
    // ending.
    p.pid = spawn(all, p.dir + "/out.txt", "", env, slave);
    ::close(slave);
    // Read while it runs (a full terminal buffer would stop it) until the last
    // writer is gone and reads end with EIO.
    std::string err;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
            err.append(buf, size_t(n));
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    ::close(master);
    // Waiting only after the loop avoids a deadlock with a tool blocked on a full terminal. The
    // err from finish() is then replaced by the text read here.
    ToolRun r = p.finish();
    r.err = err;
    return r;
}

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
    // Marks the colours as not multiplied by alpha, so the writer does not convert them.
    if (channels == 4)
        layout.attribute("oiio:UnassociatedAlpha", 1);
    if (!out->open(path, layout) || !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) || !out->close())
        throw std::runtime_error("cannot write " + path + ": " + out->geterror());
}

std::vector<float> readFile(const std::string& path, int* w, int* h, int* channels)
{
    OIIO::ImageSpec config;
    // Without this hint a reader may premultiply: a stored 0.8 with alpha 0.5 would come back as
    // 0.4.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " + OIIO::geterror());
    const auto& layout = in->spec();
    *w = layout.width;
    *h = layout.height;
    *channels = layout.nchannels;
    // Widening each factor first keeps the product out of int range limits; 1920 x 1080 x 4 gives
    // 8294400 floats.
    std::vector<float> px(size_t(layout.width) * size_t(layout.height) * size_t(layout.nchannels));
    in->read_image(0, 0, 0, layout.nchannels, OIIO::TypeDesc::FLOAT, px.data());
    return px;
}

} // namespace dovedadi::e2e
