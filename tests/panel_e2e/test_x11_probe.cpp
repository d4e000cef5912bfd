// SPDX-License-Identifier: Apache-2.0
// The unit asks the X server for its connection setup, with a time limit, before the
// window system connects: a stopped server must not hang the host's button press,
// and any server that runs, even one resetting, must pass.
#include "platform/x11_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using q9::XEndpoint;

namespace {

std::string text(const std::vector<XEndpoint>& list)
{
    std::string out;
    for (const XEndpoint& e : list)
        out += (e.kind == XEndpoint::AbstractSocket ? "@" : e.kind == XEndpoint::SocketPath ? "" : "tcp ") + e.where +
               (e.kind == XEndpoint::Tcp ? ":" + std::to_string(e.port) : "") + ";";
    return out;
}

/// A listener on an abstract socket standing for a local X server at :n. The
/// numbers start from this process's id, far from the X servers' own and from the
/// other tests' fake ones, so that a server another test run starts never takes
/// the number a case has just let go of ("nobody there").
struct FakeServer {
    int fd = -1;
    std::string display;
    ~FakeServer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool listenAt()
    {
        const int first = 10000 + int(::getpid() % 80000);
        for (int n = first; n < first + 100; ++n) {
            int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
            name.copy(addr.sun_path + 1, name.size());
            auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(s, 4) == 0) {
                fd = s;
                display = ":" + std::to_string(n);
                return true;
            }
            ::close(s);
        }
        return false;
    }
};

} // namespace

TEST(X11Probe, ReadsDisplayNames)
{
    const struct {
        const char* display;
        const char* endpoints;
    } cases[] = {
        {":0", "@/tmp/.X11-unix/X0;/tmp/.X11-unix/X0;"},
        {":12.1", "@/tmp/.X11-unix/X12;/tmp/.X11-unix/X12;"},
        {"unix:3", "@/tmp/.X11-unix/X3;/tmp/.X11-unix/X3;"},
        {"localhost:10.0", "tcp localhost:6010;"},
        {"tcp/studio:1", "tcp studio:6001;"},
        {"tcp/:2", "tcp localhost:6002;"},
        {"[::1]:0", "tcp ::1:6000;"},
        {"inet6/::1:0", "tcp ::1:6000;"},
        {"", ""},
        {"studio", ""},
        {":x", ""},
        {"node::0", ""},
        {"local/:0", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(q9::xEndpoints(c.display)), c.endpoints) << "DISPLAY=" << c.display;
}

TEST(X11Probe, AnswersOnlyWhenTheServerDoes)
{
    // Nobody there: the window system would fail at once as well.
    FakeServer gone;
    ASSERT_TRUE(gone.listenAt());
    std::string goneDisplay = gone.display;
    ::close(gone.fd);
    gone.fd = -1;
    EXPECT_FALSE(q9::XServerProbe().answers(goneDisplay, 2000));

    // A server that takes the connection and stays silent: no within the limit.
    FakeServer silent;
    ASSERT_TRUE(silent.listenAt());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(q9::XServerProbe().answers(silent.display, 300));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "the limit was not kept";

    // One that answers the setup (here with a refusal: any answer shows it runs).
    FakeServer live;
    ASSERT_TRUE(live.listenAt());
    std::thread server([&] {
        int c = ::accept(live.fd, nullptr, nullptr);
        if (c < 0)
            return;
        unsigned char setup[12];
        if (::recv(c, setup, sizeof setup, MSG_WAITALL) == ssize_t(sizeof setup) && setup[0] == 'l' &&
            setup[2] == 11) {
            const unsigned char failed[8] = {0, 0, 11, 0, 0, 0, 0, 0};
            (void)::send(c, failed, sizeof failed, MSG_NOSIGNAL);
        }
        ::close(c);
    });
    EXPECT_TRUE(q9::XServerProbe().answers(live.display, 30000));
    server.join();

    // One that closes the connection (a server resetting after its last client left)
    // is running too.
    FakeServer resetting;
    ASSERT_TRUE(resetting.listenAt());
    std::thread closer([&] {
        int c = ::accept(resetting.fd, nullptr, nullptr);
        if (c >= 0)
            ::close(c);
    });
    EXPECT_TRUE(q9::XServerProbe().answers(resetting.display, 30000));
    closer.join();

    // A name we cannot read is left to the window system.
    EXPECT_TRUE(q9::XServerProbe().answers("local/:0", 100));
}
