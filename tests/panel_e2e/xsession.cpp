// SPDX-License-Identifier: Apache-2.0
#include "xsession.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace panel_e2e {

bool onPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string capture(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string scratchDir(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path() / ("dovedadi_panel_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// ---- Xvfb ----------------------------------------------------------------------------

Xvfb::~Xvfb() { stop(); }

bool Xvfb::start()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(fds[0]);
        int keep = ::dup(fds[1]); // without close-on-exec, for -displayfd
        std::string fd = std::to_string(keep);
        // The server goes with the test, even one that crashes, and holds none of
        // its output pipes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        // -noreset: a server resets whenever its last client leaves (each xdotool
        // run), and a window made during a reset vanishes under its owner.
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (m_pid < 0) {
        ::close(fds[0]);
        return false;
    }
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        char c;
        if (::read(fds[0], &c, 1) <= 0 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        stop();
        return false;
    }
    m_display = ":" + number;
    ::setenv("DISPLAY", m_display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
}

void Xvfb::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        ::unsetenv("DISPLAY");
    }
    m_pid = -1;
}

// ---- the unit's window -----------------------------------------------------------------

bool UnitWindow::find(pid_t pid, int frameW, int frameH)
{
    m_g = q9::unitGeometry(q9::Rect{0, 0, double(Xvfb::kWidth), double(Xvfb::kHeight)}, frameW, frameH);
    m_id.clear();
    return eventually(
        [&] {
            std::istringstream ids(
                capture("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
            ids >> m_id;
            return !m_id.empty();
        },
        60000ms);
}

bool UnitWindow::visible() const
{
    std::string out = capture("xdotool search --onlyvisible --name '^Dovedadi$' 2>/dev/null");
    return out.find(m_id) != std::string::npos;
}

std::pair<int, int> UnitWindow::position() const
{
    std::string out = capture("xdotool getwindowgeometry " + m_id + " 2>/dev/null");
    int x = -1, y = -1;
    auto at = out.find("Position: ");
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at, "Position: %d,%d", &x, &y);
    return {x, y};
}

std::pair<int, int> UnitWindow::size() const
{
    std::string out = capture("xdotool getwindowgeometry " + m_id + " 2>/dev/null");
    int w = -1, h = -1;
    auto at = out.find("Geometry: ");
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at, "Geometry: %dx%d", &w, &h);
    return {w, h};
}

std::pair<int, int> UnitWindow::screenAt(double lx, double ly) const
{
    auto [wx, wy] = position();
    return {int(std::lround(wx + m_g.surface.x + lx * m_g.s)), int(std::lround(wy + m_g.surface.y + ly * m_g.s))};
}

bool UnitWindow::xdo(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

namespace {
std::string at(std::pair<int, int> p) { return std::to_string(p.first) + " " + std::to_string(p.second); }
} // namespace

bool UnitWindow::click(double lx, double ly) { return xdo("mousemove --sync " + at(screenAt(lx, ly)) + " click 1"); }

bool UnitWindow::dragUp(double lx, double ly, int upPixels)
{
    auto p = screenAt(lx, ly);
    auto mid = std::make_pair(p.first, p.second - upPixels / 2);
    auto end = std::make_pair(p.first, p.second - upPixels);
    return xdo("mousemove --sync " + at(p) + " mousedown 1 mousemove --sync " + at(mid) + " mousemove --sync " +
               at(end) + " mouseup 1");
}

bool UnitWindow::escape() { return xdo("mousemove --sync " + at(screenAt(400, 700)) + " key Escape"); }

bool UnitWindow::shoot(const std::string& png) const
{
    return std::system(("import -window " + m_id + " " + png + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- the log -------------------------------------------------------------------------

LogTail::LogTail() : m_path("/tmp/dovedadi.log") { mark(); }

void LogTail::mark()
{
    struct stat st {};
    m_start = ::lstat(m_path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

std::string LogTail::appended() const
{
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return "";
    in.seekg(0, std::ios::end);
    long long end = in.tellg();
    if (end <= m_start)
        return "";
    in.seekg(m_start);
    std::string s(size_t(end - m_start), '\0');
    in.read(s.data(), std::streamsize(s.size()));
    return s;
}

bool LogTail::usable() const
{
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) != 0)
        return true; // the unit creates it
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

int threadCount()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

// ---- a child process -----------------------------------------------------------------

Child::~Child()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool Child::start(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath)
{
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        m_pid = -1;
    return rc == 0;
}

bool Child::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return true;
    m_status = r == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
    return false;
}

int Child::wait(std::chrono::milliseconds limit)
{
    if (m_pid > 0 && !eventually([&] { return !running(); }, limit)) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return -1;
    }
    return m_status;
}

} // namespace panel_e2e
