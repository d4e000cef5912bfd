// SPDX-License-Identifier: Apache-2.0
#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dovedadi::cli {

namespace {

// Slots are claimed by compare-and-swap (free -> busy), filled, then armed; the
// handler only reads armed slots, so it never sees a half-copied path.
enum SlotState : int { kFree = 0, kBusy = 1, kArmed = 2 };

constexpr int kFileSlots = 64;
constexpr int kChildSlots = 16;
constexpr size_t kPathMax = 4096;

struct FileSlot {
    std::atomic<int> state{kFree};
    char path[kPathMax];
};
struct ChildSlot {
    std::atomic<int> state{kFree};
    std::atomic<pid_t> pid{0};
};

FileSlot g_files[kFileSlots];
ChildSlot g_children[kChildSlots];
std::atomic<bool> g_installed{false};
char g_command[64] = "dovedadi";
std::atomic<unsigned> g_counter{0};

void writeAll(int fd, const char* s)
{
    size_t n = std::strlen(s);
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w <= 0)
            return;
        s += w;
        n -= size_t(w);
    }
}

extern "C" void onInterrupt(int sig)
{
    for (auto& c : g_children)
        if (c.state.load() == kArmed)
            ::kill(c.pid.load(), SIGKILL);
    for (auto& f : g_files)
        if (f.state.load() == kArmed)
            ::unlink(f.path);
    writeAll(2, "\ndovedadi: ");
    writeAll(2, g_command);
    writeAll(2, sig == SIGINT ? ": interrupted\n" : ": terminated\n");
    ::_exit(128 + sig);
}

} // namespace

void installInterruptHandlers(const char* command)
{
    std::snprintf(g_command, sizeof g_command, "%s", command);
    if (g_installed.exchange(true))
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    struct sigaction ign;
    std::memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, nullptr);
}

TemporaryFile::TemporaryFile(const std::string& path)
{
    if (path.size() >= kPathMax)
        return;
    for (int i = 0; i < kFileSlots; ++i) {
        int expected = kFree;
        if (g_files[i].state.compare_exchange_strong(expected, kBusy)) {
            std::memcpy(g_files[i].path, path.c_str(), path.size() + 1);
            g_files[i].state.store(kArmed);
            m_slot = i;
            return;
        }
    }
}

TemporaryFile::~TemporaryFile()
{
    if (m_slot >= 0)
        g_files[m_slot].state.store(kFree);
}

ChildProcessGuard::ChildProcessGuard(pid_t pid)
{
    for (int i = 0; i < kChildSlots; ++i) {
        int expected = kFree;
        if (g_children[i].state.compare_exchange_strong(expected, kBusy)) {
            g_children[i].pid.store(pid);
            g_children[i].state.store(kArmed);
            m_slot = i;
            return;
        }
    }
}

ChildProcessGuard::~ChildProcessGuard()
{
    if (m_slot >= 0)
        g_children[m_slot].state.store(kFree);
}

std::string temporaryPathFor(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot == 0)
        dot = std::string::npos;
    std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : base.substr(dot);
    // Unique within the process too: several frames may be written at once.
    return dir + "." + stem + ".dovedadi-" + std::to_string(::getpid()) + "-" + std::to_string(g_counter++) + ext;
}

bool writeFileAtomically(const std::string& path, const std::string& text, std::string* reason)
{
    std::string tmp = temporaryPathFor(path);
    TemporaryFile guard(tmp);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *reason = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const char* p = text.data();
    size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        left -= size_t(w);
    }
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        *reason = "cannot write " + path + ": " + std::strerror(err ? err : EIO);
    }
    return ok;
}

} // namespace dovedadi::cli
