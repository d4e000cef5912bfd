// SPDX-License-Identifier: Apache-2.0
// Whether the X server named by DISPLAY answers at all, asked with a time limit.
// A stopped or wedged server still accepts connections, and Xlib then waits for its
// reply for ever: inside a host's button press that would hang the host.
#pragma once

#include <string>
#include <vector>

namespace q9 {

/// Where a DISPLAY string says the server listens, in the order clients try.
struct XEndpoint {
    enum Kind { AbstractSocket, SocketPath, Tcp } kind;
    std::string where; // socket name or path, or host name
    int port = 0;      // Tcp only
};

/// "[protocol/][host]:number[.screen]". Empty when the string is not one we can
/// read (then nothing is probed and the window system decides).
std::vector<XEndpoint> xEndpoints(const std::string& display);

/// Asks the server for its connection setup and keeps the connection until it goes:
/// a server whose last client leaves resets, and a client that arrives meanwhile
/// (the window system's, just after the probe) would lose its connection. So the
/// probe lives until the window system has connected.
class XServerProbe {
public:
    XServerProbe() = default;
    XServerProbe(const XServerProbe&) = delete;
    XServerProbe& operator=(const XServerProbe&) = delete;
    ~XServerProbe();

    /// False only when no endpoint could be reached, or the one reached gave no sign
    /// of life (an answer, or closing the connection) within timeoutMs. A display
    /// string we cannot read counts as answering.
    bool answers(const std::string& display, int timeoutMs);

private:
    int m_fd = -1;
};

} // namespace q9
