// SPDX-License-Identifier: Apache-2.0
#include "xvfb.h"

#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace dovedadi::test {

using namespace std::chrono_literals;

Xvfb::~Xvfb() { stop(); }

bool Xvfb::start()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    SpawnOptions o;
    o.passFd = fds[1];
    // Asked to end, the server removes its lock file and socket.
    o.deathSignal = SIGTERM;
    o.ownGroup = true; // with the keymap compiler it starts
    // -noreset: a server resets whenever its last client leaves (each xdotool run),
    // and a window made during a reset vanishes under its owner.
    bool started = m_server.start(
        {"Xvfb", "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp", "-noreset"}, o);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return false;
    }
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end && m_server.running()) {
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        char c;
        if (::read(fds[0], &c, 1) <= 0 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        stop();
        return false;
    }
    m_display = ":" + number;
    ::setenv("DISPLAY", m_display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
}

void Xvfb::stop()
{
    if (m_server.pid() > 0) {
        m_server.stop(SIGTERM);
        ::unsetenv("DISPLAY");
    }
}

} // namespace dovedadi::test
