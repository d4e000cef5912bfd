// SPDX-License-Identifier: Apache-2.0
// The OpenCL devices this machine offers, through the ICD loader opened at run time
// (libOpenCL.so.1), so the tool starts on machines without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dovedadi::cli {

struct OpenCLDevice {
    std::string platform;        ///< platform name ("Portable Computing Language")
    std::string platformVersion; ///< "OpenCL 3.0 PoCL ..."
    std::string name;
    std::string version;         ///< "OpenCL 3.0 ..."
    std::string type;            ///< "GPU", "CPU", "accelerator", "other"
    unsigned computeUnits = 0;
    uint64_t globalMemory = 0;   ///< bytes
};

/// False with a reason when there is no loader or it fails; an empty list is no error.
[[nodiscard]] bool listOpenCLDevices(std::vector<OpenCLDevice>* devices, std::string* reason);

} // namespace dovedadi::cli
