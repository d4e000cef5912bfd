// SPDX-License-Identifier: Apache-2.0
#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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
// Temporaries being made now, and whether a signal is ending the tool.
std::atomic<int> g_creating{0};
std::atomic<bool> g_ending{false};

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

// Every signal whose default ends the process and that a process may catch. The
// ones a fault raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP)
// are left to their defaults and the sanitizers: a crash is a bug to see, not to
// tidy away.
struct Ending {
    int sig;
    const char* what;
};
constexpr Ending kEndings[] = {
    {SIGINT, "interrupted"},
    {SIGTERM, "terminated"},
    {SIGHUP, "hangup: the terminal or session went away"},
    {SIGQUIT, "quit"},
    {SIGXFSZ, "file size limit exceeded (ulimit -f)"},
    {SIGXCPU, "CPU time limit exceeded (ulimit -t)"},
    {SIGALRM, "alarm clock"},
    {SIGVTALRM, "virtual timer expired"},
    {SIGPROF, "profiling timer expired"},
    {SIGUSR1, "user signal 1"},
    {SIGUSR2, "user signal 2"},
    {SIGPOLL, "I/O possible (SIGPOLL)"},
    {SIGPWR, "power failure"},
    {SIGSTKFLT, "stack fault on coprocessor"},
};

extern "C" void onInterrupt(int sig)
{
    // A temporary whose creation is under way would appear after the removal
    // below: wait for it (bounded, in case this thread is the one making it).
    g_ending.store(true);
    for (int i = 0; i < 1000 && g_creating.load() > 0; ++i) {
        struct timespec ms = {0, 1000000};
        ::nanosleep(&ms, nullptr);
    }
    for (auto& c : g_children)
        if (c.state.load() == kArmed)
            ::kill(c.pid.load(), SIGKILL);
    for (auto& f : g_files)
        if (f.state.load() == kArmed)
            ::unlink(f.path);
    const char* what = "ended by a signal";
    for (const Ending& e : kEndings)
        if (e.sig == sig)
            what = e.what;
    writeAll(2, "\ndovedadi: ");
    writeAll(2, g_command);
    writeAll(2, ": ");
    writeAll(2, what);
    writeAll(2, "\n");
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
    for (const Ending& e : kEndings)
        sigaddset(&sa.sa_mask, e.sig);
    for (const Ending& e : kEndings) {
        // A signal ignored when the tool started (nohup's SIGHUP) stays ignored.
        struct sigaction old;
        if (::sigaction(e.sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(e.sig, &sa, nullptr);
    }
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

TemporaryCreation::TemporaryCreation()
{
    g_creating.fetch_add(1);
    if (g_ending.load()) {
        g_creating.fetch_sub(1);
        for (;;)
            ::pause();
    }
}

TemporaryCreation::~TemporaryCreation() { g_creating.fetch_sub(1); }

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

long nameLimit(const std::string& folder)
{
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? limit : NAME_MAX;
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
    std::string tail = ".dovedadi-" + std::to_string(::getpid()) + "-" + std::to_string(g_counter++) + ext;
    // A name near the folder's limit must still have a temporary: its stem gives way
    // (cut before a UTF-8 continuation byte, so the name stays readable).
    long room = nameLimit(dir.empty() ? "." : dir) - 1 - long(tail.size());
    if (room > 0 && long(stem.size()) > room) {
        size_t keep = size_t(room);
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
            --keep;
        stem.resize(keep);
    }
    return dir + "." + stem + tail;
}

namespace {
// The process number in a name temporaryPathFor makes, ".<stem>.dovedadi-<pid>-<n>"
// and an optional extension without a dot; 0 for any other name.
long long temporaryOwner(const std::string& name)
{
    const std::string mark = ".dovedadi-";
    size_t at = name.rfind(mark);
    if (name.empty() || name[0] != '.' || at == std::string::npos || at == 0)
        return 0;
    auto digits = [&](size_t from, size_t* end) {
        size_t i = from;
        while (i < name.size() && i - from < 11 && name[i] >= '0' && name[i] <= '9')
            ++i;
        *end = i;
        return i > from && i - from <= 10;
    };
    size_t pidEnd = 0, countEnd = 0;
    if (!digits(at + mark.size(), &pidEnd) || pidEnd >= name.size() || name[pidEnd] != '-' ||
        !digits(pidEnd + 1, &countEnd))
        return 0;
    if (countEnd < name.size() && (name[countEnd] != '.' || name.find('.', countEnd + 1) != std::string::npos))
        return 0;
    return std::atoll(name.substr(at + mark.size(), pidEnd - at - mark.size()).c_str());
}
} // namespace

int removeStaleTemporaries(const std::string& folder)
{
    const std::string dir = folder.empty() ? "." : folder;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return 0;
    int removed = 0;
    const uid_t me = ::geteuid();
    while (dirent* e = ::readdir(d)) {
        long long pid = temporaryOwner(e->d_name);
        // A process that runs (any user's: kill then says EPERM) keeps its files.
        if (pid <= 0 || pid == ::getpid() || pid > INT32_MAX || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me)
            continue;
        if (::unlinkat(::dirfd(d), e->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(d);
    return removed;
}

bool writeFileAtomically(const std::string& path, const std::string& text, std::string* reason)
{
    std::string tmp = temporaryPathFor(path);
    TemporaryFile guard(tmp);
    int fd = -1;
    {
        TemporaryCreation creating;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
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
