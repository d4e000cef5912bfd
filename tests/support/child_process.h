// SPDX-License-Identifier: Apache-2.0
// Child processes of a test (an X server, xdotool, the tool) that never outlive it:
// each is told to die with the thread that started it, so a test killed by ctest's
// timeout or by a crash takes its children along, and each is killed and reaped
// when its owner goes, on every path out of a test.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dovedadi::test {

struct SpawnOptions {
    std::string out = "/dev/null"; ///< standard output goes to this file (created, truncated)
    std::string err = "/dev/null"; ///< standard error likewise
    int errFd = -1;                ///< an open descriptor for standard error instead (a terminal)
    /// "NAME=VALUE" entries added to this process's environment, replacing the same names.
    std::vector<std::string> env;
    /// Sent to the child when the thread that started it ends. A server that cleans
    /// up after itself (an X server removes its lock file) is better asked with SIGTERM.
    int deathSignal = SIGKILL;
    /// A process group of its own, killed as a whole: for programs that start
    /// helpers of their own (an X server runs xkbcomp).
    bool ownGroup = false;
    /// An open descriptor the child gets as descriptor 3 (X servers' -displayfd 3).
    int passFd = -1;
};

/// Start children from a thread that lives at least as long as they should: the
/// kernel's parent-death signal follows the starting thread, not the process.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    /// Kills (with its group) and reaps a child still running.
    ~ChildProcess();

    /// argv[0] is looked up on PATH. False when it cannot be started.
    bool start(const std::vector<std::string>& argv, const SpawnOptions& options = {});
    pid_t pid() const { return m_pid; }
    bool running();
    /// Waits up to limit for the exit: its status, or -1 when it was killed by a
    /// signal or had to be killed because the limit passed.
    int wait(std::chrono::milliseconds limit);
    /// Sends sig (to the group when it has its own) and reaps it within limit,
    /// then SIGKILL.
    void stop(int sig = SIGKILL, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    pid_t m_pid = -1;
    bool m_ownGroup = false;
    int m_status = -1;
};

/// Starts argv (argv[0] looked up on PATH) under the same rules as ChildProcess, for
/// a caller that reaps it itself; -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

/// Runs argv to its end within limit (killed after it), its standard output in
/// *out when given; the exit status, or -1.
int run(const std::vector<std::string>& argv, std::chrono::milliseconds limit, std::string* out = nullptr);

/// Whether a program of that name is on PATH.
bool onPath(const std::string& tool);

} // namespace dovedadi::test
