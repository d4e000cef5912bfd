// SPDX-License-Identifier: Apache-2.0
// dovedadi panel IN: the plug-in's control unit on an image file, opened through the
// plug-in's own "openPanel" button the way a host's parameter panel presses it.
// When the unit closes, what changed and the undo steps the host recorded, and
// optionally the settings as a preset.
#include "command.h"
#include "file_identity.h"
#include "image_io.h"
#include "interrupt.h"
#include "preset.h"
#include "q9log.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Last among the headers: its macros (None, Status, Bool...) would break later ones.
#include <X11/Xlib.h>

namespace dovedadi::cli {

namespace {

constexpr const char* kButton = "openPanel";
// Long enough for a loaded machine, short enough that nobody waits for a server
// that accepted the connection and then went silent.
constexpr std::chrono::seconds kDisplayProbeLimit{10};

bool envSet(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

/// A connection to the X server named by DISPLAY. It is made on a thread of its own,
/// so a server that accepts and never answers costs the time limit, not the tool
/// (that thread is left behind; the tool exits soon after). It is held while the
/// unit is open: an X server resets when its last client leaves, and a client that
/// arrives meanwhile (the unit's) would lose its connection.
class XConnection {
public:
    XConnection() = default;
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    ~XConnection()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    bool open()
    {
        auto opened = std::make_shared<std::promise<Display*>>();
        std::future<Display*> result = opened->get_future();
        std::thread([opened] { opened->set_value(XOpenDisplay(nullptr)); }).detach();
        if (result.wait_for(kDisplayProbeLimit) != std::future_status::ready)
            return false;
        m_display = result.get();
        if (!m_display)
            return false;
        // Xlib ends the process when the server goes away (in its I/O error handler,
        // then in the connection's exit handler); the unit's edits are still to be
        // reported and saved then. The tool is the host here: the process-wide
        // handler is ours to set.
        XSetIOErrorHandler([](Display*) { return 0; });
        XSetIOErrorExitHandler(
            m_display, [](Display*, void* lost) { static_cast<XConnection*>(lost)->m_lost = true; }, this);
        return true;
    }

    /// Whether the server is gone (asked with one round trip).
    bool lost()
    {
        if (m_display && !m_lost)
            XSync(m_display, False);
        return m_lost;
    }

private:
    Display* m_display = nullptr;
    bool m_lost = false;
};

/// Whether a Wayland compositor listens at WAYLAND_DISPLAY (a socket name in
/// XDG_RUNTIME_DIR, or an absolute path).
bool waylandAnswers()
{
    std::string name = std::getenv("WAYLAND_DISPLAY");
    std::string path = name;
    if (name[0] != '/') {
        if (!envSet("XDG_RUNTIME_DIR"))
            return false;
        path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + name;
    }
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

/// The unit opens only on a screen someone can see; without one the button does
/// nothing, so the tool says why instead of pressing it.
bool displayReachable(XConnection& x, std::string* reason)
{
    bool x11 = envSet("DISPLAY");
    bool wayland = envSet("WAYLAND_DISPLAY");
    if (!x11 && !wayland) {
        *reason = "DISPLAY is not set";
        return false;
    }
    if ((x11 && x.open()) || (wayland && waylandAnswers()))
        return true;
    *reason = x11 ? "cannot reach the X server at DISPLAY=" + std::string(std::getenv("DISPLAY"))
                  : "cannot reach the Wayland compositor at WAYLAND_DISPLAY=" +
                        std::string(std::getenv("WAYLAND_DISPLAY"));
    return false;
}

bool sameValue(host::ParamKind kind, const host::ParamValue& a, const host::ParamValue& b)
{
    return host::sameParamValue(kind, a, b);
}

class PanelCommand : public Command {
public:
    PanelCommand()
    {
        addPositional("IN", "image the unit's monitor shows (EXR, TIFF, PNG, JPEG, DPX...)", &m_in);
        addOption(
            "--set", "NAME=VALUE", "set a parameter before opening (choice: index or option text), in order",
            [this](const std::string& v) {
                m_sets.push_back(v);
                return true;
            },
            true);
        addOption("--time", "T", "the host's time when the button is pressed (default 0)",
                  [this](const std::string& v) { return parseNumber("--time", v, &m_time); });
        addOption("--save-preset", "FILE", "write every parameter after the unit closes, as a preset",
                  [this](const std::string& v) {
                      if (v.empty())
                          return fail("--save-preset needs a file name");
                      m_preset = v;
                      return true;
                  });
        addMemoryOption();
        addOption("--log", "FILE", "the unit's diagnostic log goes to FILE, not /tmp/dovedadi.log",
                  [this](const std::string& v) {
                      if (v.empty())
                          return fail("--log needs a file name");
                      m_log = v;
                      return true;
                  });
    }

    const char* name() const override { return "panel"; }
    const char* summary() const override
    {
        return "open the control unit on an image; print what changed when it closes";
    }

private:
    bool execute() override
    {
        // Ctrl-C while the unit is open ends the tool; a preset half written goes.
        installInterruptHandlers(name());
        std::string reason;
        // The settings made in the unit are lost if they cannot be saved: find out now.
        if (!m_preset.empty() && !fileWritable(m_preset, &reason))
            return fail(reason);
        if (!m_preset.empty()) {
            ReadSet reads;
            reads.add(m_in);
            std::string in = reads.clash(m_preset);
            if (!in.empty())
                return fail("--save-preset " + m_preset + " would overwrite " + in +
                            ", the image the unit shows; the tool never writes over its input");
            removeLitter(std::filesystem::path(m_preset).parent_path().string());
        }
        if (!m_log.empty()) {
            if (!fileWritable(m_log, &reason))
                return fail(reason);
            ReadSet reads;
            reads.add(m_in);
            std::string in = reads.clash(m_log);
            if (!in.empty())
                return fail("--log " + m_log + " would write into " + in +
                            ", the image the unit shows; the tool never writes over its input");
            setHostString(kQ9LogPathHostProp, m_log);
        }
        auto source = readImage(m_in, &reason);
        if (!source)
            return fail(reason);
        auto instance = createInstance();
        if (!instance)
            return false;
        const host::Param* button = instance->param(kButton);
        if (!button || button->kind() != host::ParamKind::PushButton)
            return fail(std::string("the plug-in has no push button '") + kButton + "'");
        if (!instance->setInput(kOfxImageEffectSimpleSourceClipName, source))
            return fail(instance->geterror());
        if (!instance->setTime(m_time))
            return fail(instance->geterror());
        if (!applySettings(*instance, m_sets))
            return false;
        XConnection screen; // held until the unit has closed
        if (!displayReachable(screen, &reason))
            return fail("no display (" + reason + "): the control unit needs a screen");

        struct Before {
            const host::Param* param;
            host::ParamValue value;
        };
        std::vector<Before> before;
        for (auto& p : instance->params().params())
            if (p->hasValue())
                before.push_back({p.get(), p->valueAt(m_time)});
        size_t groupsBefore = instance->params().undoGroups().size();

        progress("the control unit is open; close it (red button or Esc) to apply");
        // Returns when the user has closed the unit, or at once with the plug-in's
        // word when its unit cannot open here (its library or what that needs missing).
        const size_t messagesBefore = host().messages().size();
        if (!instance->press(kButton))
            return fail(instance->geterror());
        const auto messages = host().messages();
        for (size_t i = messagesBefore; i < messages.size(); ++i)
            if (messages[i].type == kOfxMessageError || messages[i].type == kOfxMessageFatal)
                return fail(messages[i].text);

        if (screen.lost())
            progress("the display went away; the control unit closed with its settings kept");
        int changed = 0;
        for (const Before& b : before) {
            host::ParamValue now = b.param->valueAt(m_time);
            if (sameValue(b.param->kind(), b.value, now))
                continue;
            std::cout << "changed " << b.param->name() << ": " << b.param->format(b.value) << " -> "
                      << b.param->format(now) << "\n";
            ++changed;
        }
        if (changed == 0)
            std::cout << "no parameter changed\n";
        auto groups = instance->params().undoGroups();
        for (size_t i = groupsBefore; i < groups.size(); ++i)
            std::cout << "undo group \"" << groups[i].name << "\": " << groups[i].changes.size()
                      << (groups[i].changes.size() == 1 ? " change" : " changes")
                      << (groups[i].open ? " (still open)" : "") << "\n";
        std::cout << std::flush;

        auto held = instance->heldImages();
        if (!held.empty())
            progress("warning: the plug-in kept " + std::to_string(held.size()) + " image(s) after the unit closed");
        if (!m_preset.empty()) {
            if (!writePresetFile(m_preset, capturePreset(*instance), &reason))
                return fail(reason);
            progress("preset written to " + m_preset);
        }
        return true;
    }

    static bool fileWritable(const std::string& path, std::string* reason)
    {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            *reason = "cannot write " + path + ": it is a folder";
            return false;
        }
        std::filesystem::path dir = std::filesystem::path(path).parent_path();
        if (dir.empty())
            dir = ".";
        if (!std::filesystem::is_directory(dir, ec) || ::access(dir.c_str(), W_OK | X_OK) != 0) {
            *reason = "cannot write " + path + ": no folder to write it in";
            return false;
        }
        return true;
    }

    std::string m_in;
    std::vector<std::string> m_sets;
    double m_time = 0.0;
    std::string m_preset;
    std::string m_log;
};

} // namespace

std::unique_ptr<Command> makePanelCommand() { return std::make_unique<PanelCommand>(); }

} // namespace dovedadi::cli
