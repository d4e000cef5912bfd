// SPDX-License-Identifier: Apache-2.0
#include "child_process.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs with fork and execve and collects their exit status, with deadlines kept by
// polling. spawnWith resolves the tool and builds the argument and environment arrays before the
// fork, leaving becomeChild only system calls to make; spawn, run and ChildProcess::start all go
// through it. ChildProcess follows one pid at a time: wait and stop loop on running(), which reaps
// the child when it sees the exit. run keeps its own pid and applies one deadline to both the
// output and the exit.
extern char** environ;

namespace dovedadi::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string findOnPath(const std::string& tool)
{
    // A name with a slash is taken as it stands, without a check: a wrong one shows up later as
    // the child's exit status 127.
    if (tool.find('/') != std::string::npos)
        return tool;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry means the current directory: "/bin::/usr/bin" tries "." second.
        std::string full = (dir.empty() ? "." : dir) + "/" + tool;
        if (::access(full.c_str(), X_OK) == 0)
            return full;
    }
    return "";
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra)
{
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The names are compared with their '=', so "PATH=x" replaces "PATH=/bin" but leaves
        // "PATHEXT=y" alone.
        for (const std::string& x : extra)
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced)
            all.push_back(entry);
    }
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// Between fork and exec only async-signal-safe calls: the test process has threads.
[[noreturn]] void becomeChild(const char* file, char* const* argv, char* const* envp, const SpawnOptions& o,
                              pid_t parent, int captureFd)
{
    if (o.ownGroup)
        ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, o.deathSignal);
    if (::getppid() != parent) // the parent went before the signal was armed
        ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    // run's pipe end is close-on-exec; dup2 clears that flag on descriptor 1, which is how the
    // program keeps its output.
    int out = captureFd >= 0 ? captureFd : ::open(o.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = o.errFd >= 0 ? o.errFd : ::open(o.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The parent already holds a valid pid, so a failure here can only be reported as exit status
    // 127.
    if (in < 0 || out < 0 || err < 0)
        ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (o.passFd >= 0)
        ::dup2(o.passFd, 3); // without close-on-exec
    ::execve(file, argv, envp);
    ::_exit(127);
}

pid_t spawnWith(const std::vector<std::string>& args, const SpawnOptions& o, int captureFd)
{
    if (args.empty())
        return -1;
    std::string file = findOnPath(args[0]);
    if (file.empty())
        return -1;
    // execve wants writable char pointers, hence the copy; it must not change once argv points
    // into it.
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environmentWith(o.env);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Read before the fork: a child asking for itself might already see the pid of whoever adopted
    // it.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0)
        becomeChild(file.c_str(), argv.data(), envp.data(), o, parent, captureFd);
    if (pid > 0 && o.ownGroup)
        ::setpgid(pid, pid); // also here: no kill of the group before the child ran
    return pid;
}

} // namespace

pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    return spawnWith(argv, options, -1);
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    // A child from an earlier start is killed and reaped first, so the object can be reused.
    stop();
    m_ownGroup = options.ownGroup;
    m_status = -1;
    m_pid = spawnWith(argv, options, -1);
    return m_pid > 0;
}

bool ChildProcess::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // Zero means still running; the pid or an error both end the tracking.
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return true;
    m_status = r == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (m_ownGroup)
        ::kill(-m_pid, SIGKILL); // helpers it left behind
    // Forgotten once reaped, so that no later signal hits a process that was given the same
    // number.
    m_pid = -1;
    return false;
}

int ChildProcess::wait(std::chrono::milliseconds limit)
{
    auto end = Clock::now() + limit;
    while (running()) {
        if (Clock::now() > end) {
            stop();
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Also answers for a child that running() has already reaped: its status stays until the next
    // start.
    return m_status;
}

void ChildProcess::stop(int sig, std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return;
    ::kill(m_ownGroup ? -m_pid : m_pid, sig);
    auto end = Clock::now() + limit;
    while (running()) {
        if (Clock::now() > end) {
            ::kill(m_ownGroup ? -m_pid : m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Even a clean exit in answer to sig counts as stopped, so a later wait gives -1.
    m_status = -1;
}

int run(const std::vector<std::string>& argv, std::chrono::milliseconds limit, std::string* out)
{
    int fds[2] = {-1, -1};
    if (out && ::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = spawnWith(argv, SpawnOptions{}, out ? fds[1] : -1);
    // While the parent held the write end open, read would never report the end of the output.
    if (out)
        ::close(fds[1]);
    if (pid <= 0) {
        if (out)
            ::close(fds[0]);
        return -1;
    }
    auto end = Clock::now() + limit;
    bool late = false;
    if (out) {
        out->clear();
        pollfd p{fds[0], POLLIN, 0};
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                late = true;
                break;
            }
            int r = ::poll(&p, 1, int(left));
            if (r < 0 && errno == EINTR)
                continue;
            // A poll that timed out goes round again, and the check of the time left ends the
            // loop.
            if (r <= 0)
                continue;
            char buf[512];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break; // the end of its output
            out->append(buf, size_t(n));
        }
        ::close(fds[0]);
    }
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        // Tested after waitpid, so a child that has exited by now still gives its real status even
        // when late.
        if (late || Clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(2ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool onPath(const std::string& tool) { return !findOnPath(tool).empty(); }

} // namespace dovedadi::test
