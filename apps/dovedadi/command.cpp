// SPDX-License-Identifier: Apache-2.0
#include "command.h"

#include "interrupt.h"
#include "memory_budget.h"
#include "text.h"

#include "host/status.h"
#include "suggest.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace dovedadi::cli {

namespace {
// Runs the tool from argument list to exit status. toolMain picks the command whose name matches
// the first argument and calls run, which parses the rest and then prints the help or calls the
// command's own execute. A step that fails returns false and leaves its reason in m_error through
// fail, where run collects it to print. Options for the plug-in are only stored while parsing;
// openPlugin reads them, so lanes, threads and host strings have to be set before its first call.
constexpr const char* kInstalledBundle = "/usr/OFX/Plugins/Dovedadi.ofx.bundle";

// A stat that fails for whatever reason counts as no directory; a symbolic link to a directory
// passes, since stat follows links.
bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

std::string executableDir()
{
    char buf[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, size_t(n));
    return path.substr(0, path.find_last_of('/'));
}

// An exeDir of /opt/d/bin looks for /opt/d/Dovedadi.ofx.bundle. The installed path is returned
// without a check, so it may name nothing.
std::string defaultBundlePath(const std::string& exeDir)
{
    std::string beside = exeDir + "/../Dovedadi.ofx.bundle";
    return isDirectory(beside) ? beside : kInstalledBundle;
}

// Runs before a derived command's constructor, so these options come first in the help. The
// lambdas keep this, so a command has to stay at one address; allCommands holds each through a
// pointer.
Command::Command()
{
    addOption("--plugin", "BUNDLE", "the plug-in bundle (default: beside the tool, then " + std::string(kInstalledBundle) + ")",
              [this](const std::string& v) {
                  // Refused because an empty m_pluginArg means the option was not given, and
                  // bundlePath would quietly use the default.
                  if (v.empty())
                      return fail("--plugin needs a bundle path");
                  m_pluginArg = v;
                  return true;
              });
    // parseCount refuses 0, so an m_threads of 0 can only mean that --threads was absent.
    addOption("--threads", "N", "worker threads for the plug-in (default: one per CPU)",
              [this](const std::string& v) { return parseCount("--threads", v, &m_threads); });
    addOption("--lanes", "BUILD",
              "the plug-in's CPU build: scalar, avx2 or avx512 (default: the widest this processor runs; "
              "sets DOVEDADI_LANES for the plug-in)",
              [this](const std::string& v) {
                  if (v != "scalar" && v != "avx2" && v != "avx512")
                      return fail("--lanes needs scalar, avx2 or avx512, got '" + v + "'" +
                                  didYouMean(v, {"scalar", "avx2", "avx512"}, ""));
                  // Stays empty without --lanes, in which case openPlugin does not touch a
                  // DOVEDADI_LANES already in the environment.
                  m_lanes = v;
                  return true;
              });
    addFlag("--help", "show this help", &m_help);
}

Command::~Command() = default;

// Const although it clears: m_error is mutable. With the default argument a reason can be read
// once, and a second call returns an empty string.
std::string Command::geterror(bool clear) const
{
    std::string e = m_error;
    if (clear)
        m_error.clear();
    return e;
}

// Holds one reason at a time, so a later failure replaces an earlier one that was not read.
bool Command::fail(std::string reason) const
{
    m_error = std::move(reason);
    return false;
}

void Command::addOption(const std::string& flag, const std::string& valueName, const std::string& help, Apply apply,
                        bool repeatable)
{
    // The null target marks an option that takes a value; parse tells the two kinds apart by it
    // alone.
    m_options.push_back({flag, valueName, help, std::move(apply), repeatable, nullptr});
}

void Command::addFlag(const std::string& flag, const std::string& help, bool* target)
{
    // The empty Apply is never called, because parse handles a set target first. The pointer is
    // kept, so target has to live as long as the command.
    m_options.push_back({flag, "", help, nullptr, false, target});
}

void Command::addPositional(const std::string& valueName, const std::string& help, std::string* target)
{
    // Filled in the order added, and required unless help is asked for.
    m_positionals.push_back({valueName, help, target});
}

bool Command::parseNumber(const std::string& flag, const std::string& text, double* out) const
{
    char* end = nullptr;
    // The whole text must be consumed and the result finite: "1.5x" stops at the x, and "nan",
    // "inf" or "1e999" fail isfinite. Empty text needs its own test, as strtod then stops on the
    // terminating zero just as it does after a full number. On failure out stays untouched.
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || !end || *end || !std::isfinite(v))
        return fail(flag + " needs a number, got '" + text + "'");
    *out = v;
    return true;
}

bool Command::parseCount(const std::string& flag, const std::string& text, unsigned* out, unsigned max) const
{
    long long v = 0;
    // The range is checked in long long before narrowing, so 4294967297 is refused instead of
    // wrapping to 1.
    if (!parseWholeNumber(text, &v) || v < 1 || v > max)
        return fail(flag + " needs a whole number from 1 to " + std::to_string(max) + ", got '" +
                    text + "'");
    *out = unsigned(v);
    return true;
}

void Command::addMemoryOption()
{
    // The default is worked out when the option is declared, so the help shows this machine's
    // figure.
    addOption("--max-memory", "SIZE",
              "memory the run may use: 8G, 512M, 1.5GiB (default: half of this machine's, " +
                  formatBytes(defaultMemoryBudget()) + ")",
              [this](const std::string& v) {
                  uint64_t bytes = 0;
                  std::string reason;
                  if (!parseMemorySize(v, &bytes, &reason))
                      return fail(reason);
                  // Takes effect during parsing, thus before execute, and a later parse error does
                  // not undo it.
                  setMemoryBudget(bytes);
                  return true;
              });
}

// Walks the arguments once, storing each value as it is met, so a false return can leave earlier
// options already applied.
bool Command::parse(const std::vector<std::string>& args)
{
    size_t positional = 0;
    std::vector<std::string> seen;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h")
            m_help = true;
        // A lone "-" is a positional. Any other leading dash means an option, so a bare "-5" is an
        // unknown one, yet "--flag -5" works because the value is taken below without a look at
        // its first character.
        if (a.size() > 1 && a[0] == '-' && a != "-h") {
            // "--flag=value" and "--flag value" both work.
            std::string flag = a, value;
            bool inlineValue = false;
            size_t eq = a.find('=');
            // Split at the first '=' only: "--set=a=b" gives the flag "--set" and the value "a=b".
            if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
                flag = a.substr(0, eq);
                value = a.substr(eq + 1);
                inlineValue = true;
            }
            const Option* opt = nullptr;
            // There is no break, so if two options share a flag the one added last wins.
            for (auto& o : m_options)
                if (o.flag == flag)
                    opt = &o;
            if (!opt) {
                std::vector<std::string> flags;
                for (auto& o : m_options)
                    flags.push_back(o.flag);
                return fail("unknown option " + flag + didYouMean(flag, flags, ""));
            }
            // seen holds the bare flag, so "--threads=2 --threads 4" is caught as a repeat too.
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
    // Asking for help excuses missing positionals, but the other errors above still win over it.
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
        // Pads to a 22-character column: "--threads N" is 11 long and gets 11 spaces. A left side
        // of 22 or more gets one space and pushes its help to the right.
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

// Returns 0 for success or help and 1 for a failed parse or execute; toolMain keeps 2 for a
// missing or unknown command.
int Command::run(const std::vector<std::string>& args)
{
    // Whatever ends the tool from outside takes its temporary files with it.
    installInterruptHandlers(name());
    bool ok = parse(args);
    if (ok && m_help) {
        std::cout << usage();
        return 0;
    }
    if (ok)
        ok = execute();
    if (ok)
        return 0;
    // Reasons quote names and values from files and arguments: any bytes, shown as text.
    std::cerr << "dovedadi: " << name() << ": " << printable(statusesInWords(geterror())) << std::endl;
    return 1;
}

// Only queued here: openPlugin copies the list into the host it creates, so a call after that
// changes nothing.
void Command::setHostString(const std::string& name, const std::string& value)
{
    m_hostStrings.emplace_back(name, value);
}

bool Command::openPlugin()
{
    // Later calls return here while m_plugin is set, so a change to lanes, threads or host strings
    // after that has no effect.
    if (m_plugin)
        return true;
    // The plug-in chooses its CPU build once, when it is loaded, from this.
    if (!m_lanes.empty() && ::setenv("DOVEDADI_LANES", m_lanes.c_str(), 1) != 0)
        return fail("cannot set DOVEDADI_LANES");
    host::HostOptions opt;
    opt.threads = m_threads;
    m_host = std::make_unique<host::Host>(opt);
    // Added before the bundle is opened, so that a plug-in looking for them while it loads finds
    // them.
    for (const auto& [name, value] : m_hostStrings)
        m_host->props().addString(name.c_str(), {value.c_str()});
    // Built on the host, so the host has to outlive it. The members are declared host, bundle,
    // plugin and are therefore destroyed in the opposite order; keep that order.
    m_bundle = std::make_unique<host::Bundle>(*m_host);
    if (!m_bundle->open(bundlePath()))
        return fail(m_bundle->geterror());
    // Only the first plug-in of the bundle is used.
    m_plugin = m_bundle->plugin(0);
    if (!m_plugin->describe())
        return fail(m_plugin->geterror());
    return true;
}

// Opens the plug-in on first use. Null means failure, with the reason kept; otherwise the caller
// owns the instance.
std::unique_ptr<host::Instance> Command::createInstance()
{
    if (!openPlugin())
        return nullptr;
    auto instance = m_plugin->createInstance(kOfxImageEffectContextFilter);
    if (!instance)
        fail(m_plugin->geterror());
    return instance;
}

// Works through the settings in turn; those before a refused one stay applied. After each edit the
// instance's action log shows what else the plug-in changed in reply.
bool Command::applySettings(host::Instance& instance, const std::vector<std::string>& settings,
                            std::vector<std::string>* notes)
{
    for (size_t i = 0; i < settings.size(); ++i) {
        const std::string& s = settings[i];
        // The first '=' splits, so the text may hold more of them or be empty.
        size_t eq = s.find('=');
        if (eq == std::string::npos || eq == 0)
            return fail("--set needs NAME=VALUE, got '" + s + "'");
        std::string name = s.substr(0, eq), text = s.substr(eq + 1);
        host::Param* param = instance.param(name);
        if (!param)
            return fail(unknownParameter(instance, name));
        // The log's length before the edit marks where this setting's own actions begin.
        size_t logged = instance.actionLog().size();
        if (!instance.setValueText(name, text)) {
            std::string why = instance.geterror();
            if (param->kind() == host::ParamKind::Choice)
                why += didYouMean(text, param->options(), "\"");
            return fail(why);
        }
        // The plug-in may answer with values of its own (a film stock brings its
        // preset, as in a host's panel): say which, and which earlier --set they replaced.
        std::vector<std::string> set;
        auto log = instance.actionLog();
        const std::string mark = std::string(kOfxActionInstanceChanged) + " ";
        // A line of interest holds the instance-changed action, the parameter's name and the
        // plug-in-edited reason, with a space between them.
        const std::string edited = std::string(" ") + kOfxChangePluginEdited;
        for (size_t k = logged; k < log.size(); ++k) {
            const std::string& line = log[k];
            // The length test comes before compare and substr: on a shorter line the subtracted
            // sizes would wrap round to huge positions.
            if (line.rfind(mark, 0) != 0 || line.size() < mark.size() + edited.size() ||
                line.compare(line.size() - edited.size(), edited.size(), edited) != 0)
                continue;
            std::string changed = line.substr(mark.size(), line.size() - mark.size() - edited.size());
            // The setting's own parameter is left out, and one changed several times is listed
            // once.
            if (changed != name && std::find(set.begin(), set.end(), changed) == set.end())
                set.push_back(changed);
        }
        if (set.empty() || !notes)
            continue;
        std::string values;
        for (const std::string& n : set)
            if (host::Param* p = instance.param(n))
                values += (values.empty() ? "" : ", ") + n + "=" + p->format(p->valueAt(instance.time()));
        notes->push_back(name + "=" + param->format(param->valueAt(instance.time())) + " set " + values +
                         "; --set any of them after " + name + " to change it");
        // Looks only at settings before this one, since later ones are applied over the plug-in's
        // values.
        for (size_t k = 0; k < i; ++k) {
            std::string earlier = settings[k].substr(0, settings[k].find('='));
            if (std::find(set.begin(), set.end(), earlier) != set.end())
                notes->push_back("warning: --set " + settings[k] + " came before " + name +
                                 " and was replaced by it; give it after " + name);
        }
    }
    return true;
}

// Copies the message through, rewording each status token it knows and leaving unknown ones as
// they are. at marks the end of what is already copied and moves past each token, so the loop ends
// when none is left.
std::string statusesInWords(const std::string& message)
{
    // "kOfxStatFailed (why)" -> "the plug-in failed (kOfxStatFailed): why"
    std::string out;
    size_t at = 0;
    while (true) {
        size_t k = message.find("kOfxStat", at);
        if (k == std::string::npos) {
            out += message.substr(at);
            return out;
        }
        size_t end = k + 8;
        // A token may also be the prefix followed by something in parentheses, taken whole up to
        // the ')'. With no ')' the token is the bare prefix.
        if (end < message.size() && message[end] == '(') {
            size_t close = message.find(')', end);
            end = close == std::string::npos ? end : close + 1;
        } else {
            while (end < message.size() && std::isalnum(static_cast<unsigned char>(message[end])))
                ++end;
        }
        std::string token = message.substr(k, end - k);
        OfxStatus status = kOfxStatOK;
        const char* words = host::statusFromName(token, &status) ? host::statusMeaning(status) : nullptr;
        out += message.substr(at, k - at);
        if (!words) {
            out += token;
            at = end;
            continue;
        }
        out += std::string(words) + " (" + token + ")";
        at = end;
        // The plug-in's own explanation follows in parentheses.
        if (message.compare(at, 2, " (") == 0 && message.back() == ')' &&
            message.find(" (", at + 2) == std::string::npos) {
            // Reached only when a single parenthesised part closes the message. In "kOfxStatFailed
            // (why)" at is 14 and the size 20, so 20 - 14 - 3 = 3 characters are kept, without the
            // " (" and ")". Status names inside that part are not reworded.
            out += ": " + message.substr(at + 2, message.size() - at - 3);
            return out;
        }
    }
}

std::string renderFailureReason(const std::string& e)
{
    const std::string action = kOfxImageEffectActionRender;
    size_t at = e.find(" failed: ");
    // The 9 skips " failed: " and leaves what follows it. A message about another action is
    // returned unchanged.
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

void Command::removeLitter(const std::string& folder) const
{
    const std::string dir = folder.empty() ? "." : folder;
    int n = removeStaleTemporaries(dir);
    if (n > 0)
        progress("removed " + std::to_string(n) + " temporary file" + (n == 1 ? "" : "s") + " left in " + dir +
                 " by an earlier run that was killed");
}

// endl flushes, so the line shows while a long run is still going on.
void Command::progress(const std::string& line) const { std::cerr << "dovedadi: " << name() << ": " << line << std::endl; }

std::vector<std::unique_ptr<Command>> allCommands()
{
    // toolMain builds the whole list even to run one command, so each of these constructors runs
    // at every start.
    std::vector<std::unique_ptr<Command>> all;
    all.push_back(makeRenderCommand());
    all.push_back(makeParamsCommand());
    all.push_back(makeDemoCommand());
    all.push_back(makePanelCommand());
    all.push_back(makeInfoCommand());
    all.push_back(makeExportLutsCommand());
    all.push_back(makeExportLutCommand());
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
    // A missing command is an error, so the list goes to standard error with status 2; when asked
    // for, it goes to standard output with 0.
    if (args.empty()) {
        overview(std::cerr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        overview(std::cout);
        return 0;
    }
    for (auto& c : commands) {
        if (args[0] != c->name())
            continue;
        // Nothing escapes as an abort: whatever a command did not catch itself ends it
        // with one line and status 1.
        try {
            return c->run({args.begin() + 1, args.end()});
        } catch (const std::bad_alloc&) {
            // bad_alloc derives from std::exception, so its handler has to come first or the
            // memory hint would not be printed.
            std::cerr << "dovedadi: " << c->name() << ": out of memory (--max-memory sets what a run may use)"
                      << std::endl;
        } catch (const std::exception& e) {
            std::cerr << "dovedadi: " << c->name() << ": internal error: " << printable(e.what()) << std::endl;
        } catch (...) {
            std::cerr << "dovedadi: " << c->name() << ": internal error (an unknown exception)" << std::endl;
        }
        return 1;
    }
    std::vector<std::string> names;
    for (auto& c : commands)
        names.push_back(c->name());
    std::string near = nearestName(args[0], names);
    std::cerr << "dovedadi: unknown command '" << printable(args[0]) << "'"
              << (near.empty() ? std::string(" (try dovedadi --help)") : " (did you mean " + near + "?)") << std::endl;
    return 2;
}

} // namespace dovedadi::cli
