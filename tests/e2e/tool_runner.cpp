// SPDX-License-Identifier: Apache-2.0
#include "tool_runner.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <cerrno>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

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
// The process's environment with extra entries, replacing ones of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra)
{
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (auto& x : extra)
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced)
            all.push_back(entry);
    }
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// errFd >= 0: standard error is that descriptor instead of errPath.
int spawn(const std::vector<std::string>& all, const std::string& outPath, const std::string& errPath,
          const std::vector<std::string>& env = {}, int errFd = -1)
{
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = environmentWith(env);
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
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
