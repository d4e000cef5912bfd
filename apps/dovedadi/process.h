// SPDX-License-Identifier: Apache-2.0
// Helper processes (ffmpeg, ffprobe) started from an argument vector, never through
// a shell, with pipes for their standard input or output and their standard error
// kept in an unnamed temporary file for the error message.
#pragma once

#include "interrupt.h"

#include <memory>
#include <string>
#include <vector>

namespace dovedadi::cli {

class ChildProcess {
public:
    enum class Pipe { None, In, Out };

    ChildProcess() = default;
    /// Kills (SIGKILL) and reaps a process still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// argv[0] is looked up on PATH. Standard input is /dev/null unless piped.
    [[nodiscard]] bool start(const std::vector<std::string>& argv, Pipe pipe, std::string* reason);

    /// Writes all of data to the child's standard input; false if the child went away.
    [[nodiscard]] bool writeAll(const void* data, size_t bytes);
    /// Reads exactly bytes from the child's standard output. Returns bytes, 0 at the
    /// end before any byte, or -1 for an error or an end in the middle.
    long long readExact(void* data, size_t bytes);
    /// Everything left on standard output (for small answers such as ffprobe's).
    std::string readAll();

    /// Closes our end of the pipe (the child sees the end of its input).
    void closePipe();
    /// Waits for the exit. True when it exited with status 0; otherwise reason says
    /// how it ended and quotes the last lines it printed on standard error.
    [[nodiscard]] bool wait(std::string* reason);
    bool running() const { return m_pid > 0; }
    const std::string& program() const { return m_program; }

private:
    std::string errorTail() const;

    pid_t m_pid = -1;
    int m_fd = -1;
    int m_errFd = -1;
    std::string m_program;
    std::unique_ptr<ChildProcessGuard> m_guard;
};

/// Runs a program to completion and returns its standard output.
[[nodiscard]] bool runCapture(const std::vector<std::string>& argv, std::string* out, std::string* reason);

} // namespace dovedadi::cli
