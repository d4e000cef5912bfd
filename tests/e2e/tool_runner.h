// SPDX-License-Identifier: Apache-2.0
// Runs the dovedadi tool as a process and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace dovedadi::e2e {

struct ToolRun {
    int status = -1;   ///< exit status; -1 if it did not exit normally
    int signal = 0;    ///< the signal that ended it, if one did
    std::string out;   ///< standard output
    std::string err;   ///< standard error
};

ToolRun runTool(const std::vector<std::string>& args);
/// With extra environment entries ("NAME=VALUE").
ToolRun runToolWith(const std::vector<std::string>& args, const std::vector<std::string>& env);
/// With standard error on a pseudo-terminal, as in a shell (output processing off, so
/// what the tool wrote comes back byte for byte in err).
ToolRun runToolOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

/// The tool started in the background; finish() waits for it.
struct ToolProcess {
    int pid = -1;
    std::string dir;
    ToolRun finish();
    /// Standard error so far.
    std::string errSoFar() const;
};
ToolProcess startTool(const std::vector<std::string>& args);

/// Runs another program (ffmpeg, ffprobe) from an argument vector; its exit status
/// and standard output.
int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

/// Whether the real plug-in's bundle is there to test; a build that makes it fails
/// the calling test when it is missing.
bool haveBundle();

/// A fresh folder under the system's temporary folder, removed by the caller.
std::string scratchDir(const std::string& name);

/// Writes pixels (top row first, interleaved floats) to a file through OpenImageIO;
/// alpha is stored as given, like the tool does.
void writeFile(const std::string& path, int w, int h, int channels, const std::vector<float>& pixels);
/// Reads a file as floats, top row first; channels and size come back.
std::vector<float> readFile(const std::string& path, int* w, int* h, int* channels);

} // namespace dovedadi::e2e
