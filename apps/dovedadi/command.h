// SPDX-License-Identifier: Apache-2.0
// One base for every command of the tool: it declares options, parses arguments,
// resolves and opens the plug-in, reports progress and errors. A command adds its
// options in its constructor and writes execute().
#pragma once

#include "host/bundle.h"
#include "host/host.h"
#include "host/instance.h"

#include <functional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace dovedadi::cli {

class Command {
public:
    virtual ~Command();

    virtual const char* name() const = 0;
    virtual const char* summary() const = 0;

    /// Parses args (those after the command's name), runs, and prints any error as
    /// "dovedadi: <command>: <reason>". Returns the process exit status.
    int run(const std::vector<std::string>& args);
    /// Parsing alone, for tests: false with the reason kept.
    [[nodiscard]] bool parse(const std::vector<std::string>& args);
    std::string usage() const;

    bool hasError() const { return !m_error.empty(); }
    std::string geterror(bool clear = true) const;

    /// The bundle --plugin names, or the one beside the executable, or the installed one.
    std::string bundlePath() const;

protected:
    Command();

    using Apply = std::function<bool(const std::string& value)>;
    /// An option with a value ("--time T"); apply returns false after calling fail().
    void addOption(const std::string& flag, const std::string& valueName, const std::string& help, Apply apply,
                   bool repeatable = false);
    void addFlag(const std::string& flag, const std::string& help, bool* target);
    void addPositional(const std::string& valueName, const std::string& help, std::string* target);

    virtual bool execute() = 0;
    /// Text printed after the options in --help (notes, examples); none by default.
    virtual std::string notes() const { return ""; }
    /// Keeps the reason and returns false.
    bool fail(std::string reason) const;

    /// A string property the host adds to its own description before the bundle
    /// loads, for a plug-in that looks for it.
    void setHostString(const std::string& name, const std::string& value);
    /// Opens the host and the bundle; an instance in the filter context.
    bool openPlugin();
    std::unique_ptr<host::Instance> createInstance();
    host::Host& host() { return *m_host; }
    host::Plugin& plugin() { return *m_plugin; }

    /// Applies NAME=VALUE settings in order as user edits (each with its
    /// instance-changed), failing on the first one refused. notes, when given, gets a
    /// line for each setting the plug-in answered with values of its own (a film
    /// stock's preset) and a warning for each earlier setting those replaced.
    bool applySettings(host::Instance& instance, const std::vector<std::string>& settings,
                       std::vector<std::string>* notes = nullptr);
    /// Renders, turning a failed render action into "render failed: <status>".
    bool renderInstance(host::Instance& instance, const host::RenderRequest& request,
                        host::RenderResult* result = nullptr);

    /// One progress line on standard error.
    void progress(const std::string& line) const;
    /// Removes in folder the temporaries of this tool's runs that were killed
    /// (removeStaleTemporaries) and says how many went.
    void removeLitter(const std::string& folder) const;

    /// Parsers for option values, failing with a reason naming the flag.
    bool parseNumber(const std::string& flag, const std::string& text, double* out) const;
    bool parseCount(const std::string& flag, const std::string& text, unsigned* out, unsigned max = 1024) const;
    /// --max-memory SIZE, for commands that read images (memory_budget.h).
    void addMemoryOption();

private:
    struct Option {
        std::string flag;
        std::string valueName; // empty for a flag
        std::string help;
        Apply apply;
        bool repeatable = false;
        bool* target = nullptr;
    };
    struct Positional {
        std::string valueName;
        std::string help;
        std::string* target;
    };
    std::vector<Option> m_options;
    std::vector<Positional> m_positionals;
    bool m_help = false;
    std::string m_pluginArg;
    unsigned m_threads = 0;
    std::string m_lanes; // --lanes: scalar, avx2, avx512, or empty
    mutable std::string m_error;
    std::vector<std::pair<std::string, std::string>> m_hostStrings;

    std::unique_ptr<host::Host> m_host;
    std::unique_ptr<host::Bundle> m_bundle;
    std::shared_ptr<host::Plugin> m_plugin;
};

std::unique_ptr<Command> makeRenderCommand();
std::unique_ptr<Command> makeParamsCommand();
std::unique_ptr<Command> makeDemoCommand();
std::unique_ptr<Command> makePanelCommand();
std::unique_ptr<Command> makeInfoCommand();
std::unique_ptr<Command> makeExportLutsCommand();
std::unique_ptr<Command> makeExportLutCommand();
/// Every command, in the order the help lists them.
std::vector<std::unique_ptr<Command>> allCommands();

/// "render failed: <status> (<message>)" from an instance's render error.
std::string renderFailureReason(const std::string& instanceError);
/// Every OpenFX status name in a message said in words first: "render failed: the
/// plug-in failed (kOfxStatFailed): asked to fail".
std::string statusesInWords(const std::string& message);


/// The tool's main: dispatches to a command by its name.
int toolMain(int argc, char** argv);

/// The bundle the tool uses without --plugin: <exeDir>/../Dovedadi.ofx.bundle when
/// it exists, else the installed /usr/OFX/Plugins/Dovedadi.ofx.bundle.
std::string defaultBundlePath(const std::string& exeDir);
/// Folder of the running executable.
std::string executableDir();

} // namespace dovedadi::cli
