// SPDX-License-Identifier: Apache-2.0
#include "platform/x11_probe.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace q9 {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait for ever"; once the deadline has
// passed, callers only look at what is ready now.
int msLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Connects without blocking past the deadline; the socket, or -1.
int connectBy(int family, const sockaddr* addr, socklen_t len, Clock::time_point end) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, addr, len) == 0) return fd;
    // The socket is non-blocking, so a connect that cannot finish at once reports EINPROGRESS and
    // goes on in the background; any other error closes the socket and gives -1.
    if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t errLen = sizeof err;
        // A refused connect makes the socket ready too, so SO_ERROR has to be read to tell success
        // from failure.
        if (::poll(&p, 1, msLeft(end)) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0)
            return fd;
    }
    ::close(fd);
    return -1;
}

// A connection setup with no authorisation: any server that runs answers it, with
// success, failure or a request to authenticate; the first byte is enough. A server
// in the middle of a reset closes the connection instead, which shows it runs too.
// Only silence until the deadline means a stopped server.
bool setupAnswered(int fd, Clock::time_point end) {
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; a SIGPIPE could end the host.
    if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) != ssize_t(sizeof setup))
        return errno == EPIPE || errno == ECONNRESET;
    pollfd p{fd, POLLIN, 0};
    // A close by the server also makes poll return 1, so it counts as an answer; nothing is read.
    return ::poll(&p, 1, msLeft(end)) == 1;
}

} // namespace

// For example "tcp/[::1]:10.0" splits into protocol "tcp", host "[::1]" and number "10", and ends
// as Tcp to "::1" on port 6010.
std::vector<XEndpoint> xEndpoints(const std::string& display) {
    std::string host = display, protocol;
    size_t slash = host.find('/');
    // The last colon, since an IPv6 host has colons of its own.
    size_t colon = host.rfind(':');
    if (colon == std::string::npos) return {};
    if (slash != std::string::npos && slash < colon) {
        protocol = host.substr(0, slash);
        host = host.substr(slash + 1);
        colon = host.rfind(':');
    }
    std::string number = host.substr(colon + 1);
    host = host.substr(0, colon);
    number = number.substr(0, number.find('.'));
    // Five digits at most keep atoi and the port sum below within int.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5) return {};
    if (!host.empty() && host.back() == ':') return {}; // DECnet
    int n = std::atoi(number.c_str());

    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if ((host.empty() || host == "unix") && (protocol.empty() || protocol == "unix"))
        return {{XEndpoint::AbstractSocket, socket, 0}, {XEndpoint::SocketPath, socket, 0}};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6")
        return {{XEndpoint::Tcp, host.empty() ? "localhost" : host, 6000 + n}};
    return {};
}

XServerProbe::~XServerProbe() {
    if (m_fd >= 0) ::close(m_fd);
}

bool XServerProbe::answers(const std::string& display, int timeoutMs) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    std::vector<XEndpoint> endpoints = xEndpoints(display);
    if (endpoints.empty()) return true;
    // One deadline for the whole call: connecting to each endpoint and waiting for the reply draw
    // on the same time.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const XEndpoint& e : endpoints) {
        int fd = -1;
        if (e.kind == XEndpoint::Tcp) {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            std::string port = std::to_string(e.port);
            if (::getaddrinfo(e.where.c_str(), port.c_str(), &hints, &list) != 0) continue;
            for (addrinfo* a = list; a && fd < 0; a = a->ai_next)
                fd = connectBy(a->ai_family, a->ai_addr, a->ai_addrlen, end);
            ::freeaddrinfo(list);
        } else {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // An abstract name starts with a zero byte, already there from the zeroed addr, and
            // its length must be exact; a path counts its terminator instead. For display 0 the
            // name has 17 characters, so the two lengths come out equal: 1 + 17 and 17 + 1.
            size_t skip = e.kind == XEndpoint::AbstractSocket ? 1 : 0;
            if (skip + e.where.size() >= sizeof addr.sun_path) continue;
            e.where.copy(addr.sun_path + skip, e.where.size());
            auto len = socklen_t(offsetof(sockaddr_un, sun_path) + skip + e.where.size() + (skip ? 0 : 1));
            fd = connectBy(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr), len, end);
        }
        if (fd < 0) continue;
        // The first endpoint that takes the connection is the one the client uses.
        m_fd = fd;
        // The verdict is final even when false: later endpoints are not tried, and m_fd stays open
        // until the next call or the destructor.
        return setupAnswered(fd, end);
    }
    return false;
}

} // namespace q9
