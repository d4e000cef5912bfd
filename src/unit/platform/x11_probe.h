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

/// False only when an endpoint could be reached and gave no answer to a connection
/// setup within timeoutMs, or none could be reached at all. A display string we
/// cannot read counts as answering.
bool xServerAnswers(const std::string& display, int timeoutMs);

} // namespace q9
