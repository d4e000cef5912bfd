// SPDX-License-Identifier: Apache-2.0
// What the unit's end-to-end tests share: a virtual X server of their own, the unit's
// window found by its process and driven with xdotool in layout units, the part of
// the diagnostic log a test appended, waits on conditions, and a child process.
#pragma once

#include "panel.h"

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace panel_e2e {

using namespace std::chrono_literals;

bool onPath(const std::string& tool);
/// Standard output of a shell command.
std::string capture(const std::string& cmd);
/// A fresh folder under the temporary folder, named for this process.
std::string scratchDir(const std::string& name);

/// Polls cond every few milliseconds until it holds or the limit passes. Limits
/// are generous: they only end a test that would otherwise hang.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30000ms);

/// A virtual X server on a display number it picks itself (-displayfd). DISPLAY is
/// set for this process and its children while it runs.
class Xvfb {
public:
    static constexpr int kWidth = 1600;
    static constexpr int kHeight = 1000;
    ~Xvfb();
    bool start();
    void stop();
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

/// The unit's window on the screen, and input to it in the control surface's layout
/// units, using the unit's own geometry rule for a frame of the given size.
class UnitWindow {
public:
    /// Waits until the process shows a window; false when none appears in time.
    bool find(pid_t pid, int frameW, int frameH);
    const std::string& id() const { return m_id; }
    const q9::UnitGeometry& geometry() const { return m_g; }
    bool visible() const;
    std::pair<int, int> position() const;
    std::pair<int, int> size() const;
    /// Screen pixel of a layout point.
    std::pair<int, int> screenAt(double lx, double ly) const;

    /// xdotool with the arguments; false when it fails.
    static bool xdo(const std::string& args);
    bool click(double lx, double ly);
    /// Press at the point, move up by `up` screen pixels in two steps, release.
    bool dragUp(double lx, double ly, int upPixels);
    /// Escape with the pointer over the control surface.
    bool escape();
    /// Screenshot of the window through ImageMagick's import.
    bool shoot(const std::string& png) const;

private:
    std::string m_id;
    q9::UnitGeometry m_g{};
};

/// The diagnostic log the unit writes (/tmp/dovedadi.log, a fixed path): only what
/// was appended after mark() is read, and the file is never removed. Any process on
/// the machine with the plug-in open may append to it as well, so tests look for
/// their lines rather than at the last ones.
class LogTail {
public:
    LogTail();
    void mark();
    std::string appended() const;
    /// The log is a regular file of ours, so the unit can write it.
    bool usable() const;

private:
    std::string m_path;
    long long m_start = 0;
};

/// Threads of this process now (from /proc).
int threadCount();

/// A child process with its output in files.
class Child {
public:
    ~Child();
    bool start(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath);
    pid_t pid() const { return m_pid; }
    /// Waits up to limit for the exit; the exit status, or -1 (then the child is killed).
    int wait(std::chrono::milliseconds limit);
    bool running();

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

std::string slurp(const std::string& path);

} // namespace panel_e2e
