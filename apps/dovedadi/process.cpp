// SPDX-License-Identifier: Apache-2.0
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a helper program with posix_spawnp, moves data through at most one pipe and turns a
// failed exit into a one-line reason. start() sets up descriptors, signal state and pid;
// writeAll(), readExact() or readAll() then use the parent's pipe end in m_fd, and wait() closes
// that end, reaps the child and quotes what it printed. m_pid is above zero from a successful
// start until wait() has reaped, which is how the destructor knows whether a child is left to
// kill.
extern char** environ;

namespace dovedadi::cli {

// Reaping after the kill keeps the child from staying a zombie; waitpid is repeated when a signal
// interrupts it. m_guard is a member, so it is released after this body, once the child is gone.
ChildProcess::~ChildProcess()
{
    closePipe();
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_errFd >= 0)
        ::close(m_errFd);
}

bool ChildProcess::start(const std::vector<std::string>& argv, Pipe pipe, std::string* reason)
{
    m_program = argv.empty() ? "" : argv[0];
    if (argv.empty()) {
        *reason = "no program to start";
        return false;
    }
    // Standard error goes to an unlinked file: a pipe could fill up and stall the
    // child while we wait on its other end.
    FILE* err = std::tmpfile();
    if (!err) {
        *reason = "cannot start " + m_program + ": no temporary file for its messages";
        return false;
    }
    // The duplicate keeps the unlinked file alive after fclose. A number of 3 or more stays clear
    // of descriptors 0 to 2, which the dup2 actions below overwrite.
    m_errFd = ::fcntl(fileno(err), F_DUPFD_CLOEXEC, 3);
    std::fclose(err);
    int fds[2] = {-1, -1};
    // Close-on-exec on both ends leaves the child just the end copied onto 0 or 1. If it inherited
    // the write end of its own input, it would never see that input end.
    if (pipe != Pipe::None && ::pipe2(fds, O_CLOEXEC) != 0) {
        *reason = "cannot start " + m_program + ": " + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipe == Pipe::In)
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Without Pipe::Out, standard output joins standard error in the file, so errorTail() can
    // quote either.
    if (pipe == Pipe::Out)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
        posix_spawn_file_actions_adddup2(&actions, m_errFd, 1);
    posix_spawn_file_actions_adddup2(&actions, m_errFd, 2);
    // The tool ignores SIGPIPE and catches SIGINT; the child starts with defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // The two signal sets take effect only with these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent drops the child's end even when the spawn failed. While it held a write end,
    // reads would never reach the end; while it held a read end, writes to a dead child would not
    // fail.
    if (pipe != Pipe::None) {
        ::close(pipe == Pipe::In ? fds[0] : fds[1]);
        m_fd = pipe == Pipe::In ? fds[1] : fds[0];
    }
    // posix_spawnp returns the error number, so errno is not consulted here.
    if (rc != 0) {
        closePipe();
        *reason = "cannot start " + m_program + ": " +
                  (rc == ENOENT ? std::string("not found on PATH (Debian's ffmpeg package provides it)")
                                : std::string(std::strerror(rc)));
        return false;
    }
    m_pid = pid;
    m_guard = std::make_unique<ChildProcessGuard>(pid);
    return true;
}

bool ChildProcess::writeAll(const void* data, size_t bytes)
{
    const char* p = static_cast<const char*>(data);
    while (bytes > 0 && m_fd >= 0) {
        ssize_t w = ::write(m_fd, p, bytes);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        bytes -= size_t(w);
    }
    return bytes == 0;
}

long long ChildProcess::readExact(void* data, size_t bytes)
{
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < bytes && m_fd >= 0) {
        ssize_t r = ::read(m_fd, p + got, bytes - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        // An end counts as clean only between blocks: of 100 bytes asked for, an immediate end
        // gives 0, an end after 60 gives -1.
        if (r == 0)
            return got == 0 ? 0 : -1;
        got += size_t(r);
    }
    return got == bytes ? static_cast<long long>(got) : -1;
}

std::string ChildProcess::readAll()
{
    std::string out;
    char buf[65536];
    while (m_fd >= 0) {
        ssize_t r = ::read(m_fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        out.append(buf, size_t(r));
    }
    return out;
}

void ChildProcess::closePipe()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::string ChildProcess::errorTail() const
{
    if (m_errFd < 0)
        return "";
    off_t size = ::lseek(m_errFd, 0, SEEK_END);
    if (size <= 0)
        return "";
    // The last lines say what went wrong; earlier ones are usually the banner.
    off_t from = size > 2000 ? size - 2000 : 0;
    std::string text(size_t(size - from), '\0');
    ssize_t n = ::pread(m_errFd, text.data(), text.size(), from);
    text.resize(n > 0 ? size_t(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // Steps back over two newlines to keep the last two lines: for "a\nb\nc" cut goes 5, 3, 1 and
    // "b\nc" remains. With fewer newlines cut becomes npos and the text stays whole.
    size_t cut = text.size();
    for (int lines = 0; lines < 2 && cut != std::string::npos && cut > 0; ++lines)
        cut = text.find_last_of('\n', cut - 1);
    if (cut != std::string::npos && cut < text.size())
        text = text.substr(cut + 1);
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

bool ChildProcess::wait(std::string* reason)
{
    // Closing comes first because a child that reads its input to the end would not exit before
    // it, and both sides would wait.
    closePipe();
    if (m_pid <= 0) {
        *reason = m_program + " was not running";
        return false;
    }
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Cleared even if waitpid failed, so the destructor cannot signal a pid the system may have
    // reused.
    m_pid = -1;
    m_guard.reset();
    if (r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    std::string how = r < 0                ? std::string("could not be waited for")
                      : WIFEXITED(status) ? "failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                          : "was killed by signal " + std::to_string(WTERMSIG(status));
    std::string tail = errorTail();
    *reason = m_program + " " + how + (tail.empty() ? "" : ": " + tail);
    return false;
}

// Output is read to its end before wait() closes the pipe; a child still writing would otherwise
// get SIGPIPE. A non-zero exit gives false, yet out already holds what was printed.
bool runCapture(const std::vector<std::string>& argv, std::string* out, std::string* reason)
{
    ChildProcess p;
    if (!p.start(argv, ChildProcess::Pipe::Out, reason))
        return false;
    *out = p.readAll();
    return p.wait(reason);
}

} // namespace dovedadi::cli
