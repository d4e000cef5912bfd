// SPDX-License-Identifier: Apache-2.0
// Without a screen the unit does not open: the plug-in's button returns at once to
// the host (which goes on), and the tool says why instead of pressing it.
#include "fixture.h"
#include "xsession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include <cstddef>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace panel_e2e;

namespace {

/// A display number nobody serves here.
std::string unservedDisplay()
{
    for (int n = 4093; n > 4000; --n) {
        struct stat st {};
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (::stat(sock.c_str(), &st) != 0 && ::stat(lock.c_str(), &st) != 0)
            return ":" + std::to_string(n);
    }
    return "";
}

/// An X server that takes connections and never answers them (a stopped one).
class SilentServer {
public:
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    /// Listens on the abstract socket X clients try first; the display's name.
    std::string start()
    {
        for (int n = 4092; n > 4000; --n) {
            std::string d = ":" + std::to_string(n);
            if (d == unservedDisplay())
                continue; // leave the unserved one alone
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
            name.copy(addr.sun_path + 1, name.size());
            socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 16) == 0) {
                m_fd = fd;
                return d;
            }
            ::close(fd);
        }
        return "";
    }

private:
    int m_fd = -1;
};

enum class Screen { Unset, Unserved, Silent };

struct NoDisplayCase {
    const char* what;
    Screen screen;
};

const NoDisplayCase kCases[] = {
    {"DISPLAY unset", Screen::Unset},
    {"nobody at DISPLAY", Screen::Unserved},
    {"a server that never answers", Screen::Silent},
};

void useCase(const NoDisplayCase& c, SilentServer& silent)
{
    ::unsetenv("WAYLAND_DISPLAY");
    if (c.screen == Screen::Unset) {
        ::unsetenv("DISPLAY");
        return;
    }
    std::string d = c.screen == Screen::Unserved ? unservedDisplay() : silent.start();
    ASSERT_FALSE(d.empty());
    ::setenv("DISPLAY", d.c_str(), 1);
}

} // namespace

// The button through our host and the real plug-in: the press comes back (the
// unit's edit group opened and closed empty), no image is kept, nothing changed.
TEST(PanelNoDisplay, ButtonReturnsToTheHost)
{
    for (const NoDisplayCase& c : kCases) {
        SCOPED_TRACE(c.what);
        SilentServer silent;
        useCase(c, silent);
        PluginRig rig;
        std::string why = rig.open(64, 36);
        ASSERT_EQ(why, "");
        std::string before = rig.values();
        auto press = std::async(std::launch::async, [&] { return rig.instance->press("openPanel"); });
        ASSERT_EQ(press.wait_for(60s), std::future_status::ready) << "the button did not return";
        EXPECT_TRUE(press.get()) << rig.instance->geterror();

        auto groups = rig.instance->params().undoGroups();
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].name, "Dovedadi panel");
        EXPECT_TRUE(groups[0].changes.empty());
        EXPECT_FALSE(groups[0].open);
        EXPECT_EQ(rig.values(), before);
        EXPECT_TRUE(rig.instance->heldImages().empty());
        auto counts = rig.instance->imageCounts();
        EXPECT_EQ(counts.fetched, 1u) << "the Source frame for the monitor";
        EXPECT_EQ(counts.released, counts.fetched);
    }
}

// The tool checks the screen itself, after the input and the settings.
TEST(PanelNoDisplay, ToolSaysSo)
{
    ScratchDir scratch("nodisplay");
    const std::string dir = scratch.path();
    writeScene(dir + "/in.exr", 64, 36);
    for (const NoDisplayCase& c : kCases) {
        SCOPED_TRACE(c.what);
        SilentServer silent;
        useCase(c, silent);
        Child tool;
        ASSERT_TRUE(tool.start({kTool, "panel", dir + "/in.exr", "--plugin", kBundle, "--set", "mist=0.5"},
                               dir + "/out.txt", dir + "/err.txt"));
        EXPECT_EQ(tool.wait(60s), 1);
        std::string err = slurp(dir + "/err.txt");
        EXPECT_EQ(err.rfind("dovedadi: panel: no display (", 0), 0u) << err;
        EXPECT_NE(err.find(c.screen == Screen::Unset ? "DISPLAY is not set" : "cannot reach the X server"),
                  std::string::npos)
            << err;
        EXPECT_EQ(slurp(dir + "/out.txt"), "");
    }

    // A bad setting, or a preset or log that could not be written, is reported
    // before the screen is looked at.
    ::unsetenv("DISPLAY");
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } early[] = {
        {{"--set", "mist=9"}, "mist"},
        {{"--save-preset", dir + "/no/such/folder/look.json"}, "cannot write"},
        {{"--save-preset", dir}, "it is a folder"},
        {{"--log", dir + "/no/such/folder/unit.log"}, "cannot write"},
    };
    for (const auto& e : early) {
        std::vector<std::string> argv{kTool, "panel", dir + "/in.exr", "--plugin", kBundle};
        argv.insert(argv.end(), e.args.begin(), e.args.end());
        Child tool;
        ASSERT_TRUE(tool.start(argv, dir + "/out.txt", dir + "/err.txt"));
        EXPECT_EQ(tool.wait(60s), 1);
        std::string err = slurp(dir + "/err.txt");
        EXPECT_EQ(err.find("no display"), std::string::npos) << err;
        EXPECT_NE(err.find(e.reason), std::string::npos) << err;
    }
}
