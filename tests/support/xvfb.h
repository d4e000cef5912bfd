// SPDX-License-Identifier: Apache-2.0
// The virtual X server of a test that needs a display (the unit's window, the tool's
// panel command): one per test, ended with it however it ends (child_process.h).
#pragma once

#include "child_process.h"

#include <string>

namespace dovedadi::test {

/// A virtual X server on a display number it picks itself (-displayfd: the server
/// takes the first number no other server holds, so suites side by side never
/// share one). DISPLAY is set for this process and its children while it runs.
class Xvfb {
public:
    static constexpr int kWidth = 1600;
    static constexpr int kHeight = 1000;
    ~Xvfb();
    bool start();
    void stop();
    const std::string& display() const { return m_display; }

private:
    ChildProcess m_server;
    std::string m_display;
};

} // namespace dovedadi::test
