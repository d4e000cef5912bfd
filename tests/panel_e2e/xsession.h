// SPDX-License-Identifier: Apache-2.0
// What the unit's end-to-end tests share: a virtual X server of their own, the unit's
// window found by its process and driven with xdotool in layout units, the part of
// the diagnostic log a test appended, waits on conditions, and a child process.
// Every program they start dies with the test (child_process.h).
#pragma once

#include "child_process.h"
#include "xvfb.h"
#include "panel.h"

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace panel_e2e {

using namespace std::chrono_literals;

using dovedadi::test::ChildProcess;
using dovedadi::test::onPath;

/// A fresh folder under the temporary folder, named for this process; removed with
/// everything in it when this goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& file) const { return m_path + "/" + file; }

private:
    std::string m_path;
};

/// Polls cond every few milliseconds until it holds or the limit passes. Limits
/// are generous: they only end a test that would otherwise hang. With alive, the
/// wait also ends as soon as what would make cond true is gone (the unit closed,
/// the tool exited): nobody waits for an event that cannot come.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30000ms,
                const std::function<bool()>& alive = nullptr);

using dovedadi::test::Xvfb;

/// The unit's window on the screen, and input to it in the control surface's layout
/// units, using the unit's own geometry rule for a frame of the given size.
class UnitWindow {
public:
    /// Waits until the process shows a window; false when none appears in time or
    /// opening stops (alive turns false).
    bool find(pid_t pid, int frameW, int frameH, const std::function<bool()>& alive);
    const std::string& id() const { return m_id; }
    const q9::UnitGeometry& geometry() const { return m_g; }
    bool visible() const;
    std::pair<int, int> position() const;
    std::pair<int, int> size() const;
    /// Screen pixel of a layout point.
    std::pair<int, int> screenAt(double lx, double ly) const;

    /// xdotool with the arguments (split at spaces); false when it fails.
    static bool xdo(const std::string& args);
    /// xdotool's standard output.
    static std::string xdoOutput(const std::string& args);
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

/// The unit's diagnostic log at a path of the test's own (the host tells the
/// plug-in where, kQ9LogPathHostProp): only what was appended after mark() is read.
class LogTail {
public:
    explicit LogTail(std::string path);
    const std::string& path() const { return m_path; }
    void mark();
    std::string appended() const;

private:
    std::string m_path;
    long long m_start = 0;
};

/// Threads of this process now (from /proc).
int threadCount();

/// A child process with its output in files.
class Child : public ChildProcess {
public:
    bool start(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath)
    {
        dovedadi::test::SpawnOptions o;
        o.out = outPath;
        o.err = errPath;
        return ChildProcess::start(argv, o);
    }
};

std::string slurp(const std::string& path);

} // namespace panel_e2e
