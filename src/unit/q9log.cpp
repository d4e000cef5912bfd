// SPDX-License-Identifier: Apache-2.0
#include "q9log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// /tmp is shared by every user: the file is opened without following a link and
// written only when it is our own regular file, so nobody can point our writes
// elsewhere or read them.
constexpr const char* kDefaultPath = "/tmp/dovedadi.log";

std::mutex& logLock() {
    static std::mutex m;
    return m;
}

std::string& logPath() {
    static std::string p = kDefaultPath;
    return p;
}

double clockSeconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void writeLine(const std::string& path, const std::string& line) {
    // O_NONBLOCK: a FIFO planted at the path must not block the caller on open.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                    0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n <= 0) break;
            p += n;
            left -= size_t(n);
        }
    }
    ::close(fd);
}

} // namespace

double q9MediaClock() { return clockSeconds(CLOCK_MONOTONIC); }

double q9WallClock() { return clockSeconds(CLOCK_REALTIME); }

void q9log(const char* format, ...) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%.3f ", q9MediaClock());
    std::string line = stamp;

    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        std::string msg(size_t(n) + 1, '\0');
        std::vsnprintf(msg.data(), msg.size(), format, again);
        msg.resize(size_t(n));
        line += msg;
    }
    va_end(again);
    line += '\n';

    try {
        std::lock_guard<std::mutex> lock(logLock());
        writeLine(logPath(), line);
    } catch (...) {
        // A log line is never worth disturbing the host.
    }
}

void q9logSetPath(const char* path) {
    std::lock_guard<std::mutex> lock(logLock());
    logPath() = path && *path ? path : kDefaultPath;
}
