// SPDX-License-Identifier: Apache-2.0
#include "command.h"

#include "host/status.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace dovedadi::cli {

namespace {
constexpr const char* kInstalledBundle = "/usr/OFX/Plugins/Dovedadi.ofx.bundle";

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

std::string executableDir()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, size_t(n));
    return path.substr(0, path.find_last_of('/'));
}

std::string defaultBundlePath(const std::string& exeDir)
{
    std::string beside = exeDir + "/../Dovedadi.ofx.bundle";
    return isDirectory(beside) ? beside : kInstalledBundle;
}

Command::Command()
{
    addOption("--plugin", "BUNDLE", "the plug-in bundle (default: beside the tool, then " + std::string(kInstalledBundle) + ")",
              [this](const std::string& v) {
                  if (v.empty())
                      return fail("--plugin needs a bundle path");
                  m_pluginArg = v;
                  return true;
              });
    addOption("--threads", "N", "worker threads for the plug-in (default: one per CPU)",
              [this](const std::string& v) { return parseCount("--threads", v, &m_threads); });
    addFlag("--help", "show this help", &m_help);
}

Command::~Command() = default;

std::string Command::geterror(bool clear) const
{
    std::string e = m_error;
    if (clear)
        m_error.clear();
    return e;
}

bool Command::fail(std::string reason) const
{
    m_error = std::move(reason);
    return false;
}

void Command::addOption(const std::string& flag, const std::string& valueName, const std::string& help, Apply apply,
                        bool repeatable)
{
    m_options.push_back({flag, valueName, help, std::move(apply), repeatable, nullptr});
}

void Command::addFlag(const std::string& flag, const std::string& help, bool* target)
{
    m_options.push_back({flag, "", help, nullptr, false, target});
}

void Command::addPositional(const std::string& valueName, const std::string& help, std::string* target)
{
    m_positionals.push_back({valueName, help, target});
}

bool Command::parseNumber(const std::string& flag, const std::string& text, double* out) const
{
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || !end || *end || !std::isfinite(v))
        return fail(flag + " needs a number, got '" + text + "'");
    *out = v;
    return true;
}

bool Command::parseCount(const std::string& flag, const std::string& text, unsigned* out) const
{
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || !end || *end || v < 1 || v > 1024)
        return fail(flag + " needs a whole number from 1 to 1024, got '" + text + "'");
    *out = unsigned(v);
    return true;
}

bool Command::parse(const std::vector<std::string>& args)
{
    size_t positional = 0;
    std::vector<std::string> seen;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h")
            m_help = true;
        if (a.size() > 1 && a[0] == '-' && a != "-h") {
            // "--flag=value" and "--flag value" both work.
            std::string flag = a, value;
            bool inlineValue = false;
            size_t eq = a.find('=');
            if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
                flag = a.substr(0, eq);
                value = a.substr(eq + 1);
                inlineValue = true;
            }
            const Option* opt = nullptr;
            for (auto& o : m_options)
                if (o.flag == flag)
                    opt = &o;
            if (!opt)
                return fail("unknown option " + flag);
            if (!opt->repeatable && std::find(seen.begin(), seen.end(), flag) != seen.end())
                return fail(flag + " given twice");
            seen.push_back(flag);
            if (opt->target) {
                if (inlineValue)
                    return fail(flag + " takes no value");
                *opt->target = true;
                continue;
            }
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    return fail(flag + " needs a value (" + opt->valueName + ")");
                value = args[++i];
            }
            if (!opt->apply(value))
                return false;
            continue;
        }
        if (a == "-h")
            continue;
        if (positional >= m_positionals.size())
            return fail("unexpected argument '" + a + "'");
        *m_positionals[positional++].target = a;
    }
    if (!m_help && positional < m_positionals.size())
        return fail("missing " + m_positionals[positional].valueName);
    return true;
}

std::string Command::usage() const
{
    std::string u = std::string("usage: dovedadi ") + name();
    for (auto& p : m_positionals)
        u += " " + p.valueName;
    u += " [options]\n  " + std::string(summary()) + "\n";
    for (auto& p : m_positionals)
        u += "  " + p.valueName + std::string(p.valueName.size() < 22 ? 22 - p.valueName.size() : 1, ' ') +
             p.help + "\n";
    for (auto& o : m_options) {
        std::string left = o.flag + (o.valueName.empty() ? "" : " " + o.valueName);
        u += "  " + left + std::string(left.size() < 22 ? 22 - left.size() : 1, ' ') + o.help + "\n";
    }
    std::string n = notes();
    return n.empty() ? u : u + "\n" + n;
}

std::string Command::bundlePath() const
{
    return m_pluginArg.empty() ? defaultBundlePath(executableDir()) : m_pluginArg;
}

int Command::run(const std::vector<std::string>& args)
{
    bool ok = parse(args);
    if (ok && m_help) {
        std::cout << usage();
        return 0;
    }
    if (ok)
        ok = execute();
    if (ok)
        return 0;
    std::cerr << "dovedadi: " << name() << ": " << geterror() << std::endl;
    return 1;
}

void Command::setHostString(const std::string& name, const std::string& value)
{
    m_hostStrings.emplace_back(name, value);
}

bool Command::openPlugin()
{
    if (m_plugin)
        return true;
    host::HostOptions opt;
    opt.threads = m_threads;
    m_host = std::make_unique<host::Host>(opt);
    for (const auto& [name, value] : m_hostStrings)
        m_host->props().addString(name.c_str(), {value.c_str()});
    m_bundle = std::make_unique<host::Bundle>(*m_host);
    if (!m_bundle->open(bundlePath()))
        return fail(m_bundle->geterror());
    m_plugin = m_bundle->plugin(0);
    if (!m_plugin->describe())
        return fail(m_plugin->geterror());
    return true;
}

std::unique_ptr<host::Instance> Command::createInstance()
{
    if (!openPlugin())
        return nullptr;
    auto instance = m_plugin->createInstance(kOfxImageEffectContextFilter);
    if (!instance)
        fail(m_plugin->geterror());
    return instance;
}

bool Command::applySettings(host::Instance& instance, const std::vector<std::string>& settings)
{
    for (const std::string& s : settings) {
        size_t eq = s.find('=');
        if (eq == std::string::npos || eq == 0)
            return fail("--set needs NAME=VALUE, got '" + s + "'");
        if (!instance.setValueText(s.substr(0, eq), s.substr(eq + 1)))
            return fail(instance.geterror());
    }
    return true;
}

std::string renderFailureReason(const std::string& e)
{
    const std::string action = kOfxImageEffectActionRender;
    size_t at = e.find(" failed: ");
    if (e.rfind(action + " ", 0) == 0 && at != std::string::npos)
        return "render failed: " + e.substr(at + 9);
    return e;
}

bool Command::renderInstance(host::Instance& instance, const host::RenderRequest& request, host::RenderResult* result)
{
    if (instance.render(request, result))
        return true;
    return fail(renderFailureReason(instance.geterror()));
}

void Command::progress(const std::string& line) const { std::cerr << "dovedadi: " << name() << ": " << line << std::endl; }

std::vector<std::unique_ptr<Command>> allCommands()
{
    std::vector<std::unique_ptr<Command>> all;
    all.push_back(makeRenderCommand());
    all.push_back(makeParamsCommand());
    all.push_back(makeDemoCommand());
    all.push_back(makePanelCommand());
    all.push_back(makeInfoCommand());
    all.push_back(makeExportLutsCommand());
    return all;
}

int toolMain(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    auto commands = allCommands();
    auto overview = [&](std::ostream& os) {
        os << "usage: dovedadi <command> [arguments]\n\ncommands:\n";
        for (auto& c : commands)
            os << "  " << c->name() << std::string(std::max<size_t>(2, 13 - std::string(c->name()).size()), ' ')
               << c->summary() << "\n";
        os << "\n'dovedadi <command> --help' describes a command's options.\n";
    };
    if (args.empty()) {
        overview(std::cerr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        overview(std::cout);
        return 0;
    }
    for (auto& c : commands)
        if (args[0] == c->name())
            return c->run({args.begin() + 1, args.end()});
    std::cerr << "dovedadi: unknown command '" << args[0] << "' (try dovedadi --help)" << std::endl;
    return 2;
}

} // namespace dovedadi::cli
