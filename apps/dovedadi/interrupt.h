// SPDX-License-Identifier: Apache-2.0
// Signals that end the tool (Ctrl-C, kill, a closed terminal, a file size limit,
// SIGQUIT, timers, ...): the tool removes the temporary files it is writing, kills
// the helper processes it started, says what ended it ("interrupted", "terminated",
// "hangup", "file size limit exceeded", ...) and exits with 128 + the signal number,
// as shells report a signalled job. Finished outputs are never touched: they only
// ever appear by rename. What a run killed outright (SIGKILL, a power cut) leaves
// behind, the next run in that folder removes.
#pragma once

#include <string>
#include <sys/types.h>

namespace dovedadi::cli {

/// Installs the handlers (once per process; later calls only change the command
/// name in the message). Also ignores SIGPIPE, so a helper process that dies shows
/// up as a failed write rather than killing the tool.
void installInterruptHandlers(const char* command);

/// A file being written under a temporary name: removed if the tool is interrupted
/// while the guard lives. Registration never allocates in the handler; at most a
/// few dozen temporaries are tracked at once (more are written, just not guarded).
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& path);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

private:
    int m_slot = -1;
};

/// Held around the call that makes a guarded temporary file appear (the open that
/// creates it, or a whole write that opens and closes it). A signal that ends the
/// tool while one is held waits for it (a second at most) before removing the
/// guarded files, so a file made just after the removal is not left behind; one
/// asked for once the tool is ending never returns (the process is about to exit).
class TemporaryCreation {
public:
    TemporaryCreation();
    ~TemporaryCreation();
    TemporaryCreation(const TemporaryCreation&) = delete;
    TemporaryCreation& operator=(const TemporaryCreation&) = delete;
};

/// A helper process killed (SIGKILL) if the tool is interrupted while registered.
class ChildProcessGuard {
public:
    explicit ChildProcessGuard(pid_t pid);
    ~ChildProcessGuard();
    ChildProcessGuard(const ChildProcessGuard&) = delete;
    ChildProcessGuard& operator=(const ChildProcessGuard&) = delete;

private:
    int m_slot = -1;
};

/// Name for a temporary file beside path: ".<stem>.dovedadi-<pid>-<n><.ext>" in the
/// same folder (so the final rename stays on one file system; the extension stays
/// last, as format choosers look at it). The stem is shortened where the whole name
/// would pass the folder's name limit.
std::string temporaryPathFor(const std::string& path);

/// Removes, in folder, the temporary files of earlier runs of this tool whose process
/// is gone: regular files of this user named exactly as temporaryPathFor names them,
/// with a process number that no longer runs. Returns how many went.
int removeStaleTemporaries(const std::string& folder);

/// The longest file name the folder takes (NAME_MAX where it cannot say).
long nameLimit(const std::string& folder);

/// Writes text through a guarded temporary file and renames it into place.
[[nodiscard]] bool writeFileAtomically(const std::string& path, const std::string& text, std::string* reason);

} // namespace dovedadi::cli
