// SPDX-License-Identifier: Apache-2.0
// The real plug-in bundle in our host: an instance on a small night street, as a
// host's timeline would hold it, ready for its "openPanel" button.
#pragma once

#include "plugin_rig.h"

#include <memory>
#include <string>

namespace panel_e2e {

const std::string kBundle = DOVEDADI_BUNDLE;
const std::string kTool = DOVEDADI_TOOL;

struct PluginRig {
    std::unique_ptr<dovedadi::test::PluginRig> loaded; ///< the host and the bundle, made by open()
    dovedadi::host::Host* host = nullptr;
    std::unique_ptr<dovedadi::host::Instance> instance;
    /// Where the unit logs: this file when set before open(), else its default.
    std::string logPath;

    /// Loads the bundle and makes a filter instance whose Source is the night street
    /// at w x h; the reason on failure.
    std::string open(int w, int h);
    /// Every valued parameter as "name=value" lines, at time 0.
    std::string values();
};

/// The night street of the tool's demo at w x h, written as a float EXR.
void writeScene(const std::string& path, int w, int h);

} // namespace panel_e2e
