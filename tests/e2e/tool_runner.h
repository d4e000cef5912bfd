// SPDX-License-Identifier: Apache-2.0
// Runs the dovedadi tool as a process and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace dovedadi::e2e {

struct ToolRun {
    int status = -1;   ///< exit status; -1 if it did not exit normally
    std::string out;   ///< standard output
    std::string err;   ///< standard error
};

ToolRun runTool(const std::vector<std::string>& args);

/// A fresh folder under the system's temporary folder, removed by the caller.
std::string scratchDir(const std::string& name);

/// Writes pixels (top row first, interleaved floats) to a file through OpenImageIO;
/// alpha is stored as given, like the tool does.
void writeFile(const std::string& path, int w, int h, int channels, const std::vector<float>& pixels);
/// Reads a file as floats, top row first; channels and size come back.
std::vector<float> readFile(const std::string& path, int* w, int* h, int* channels);

} // namespace dovedadi::e2e
