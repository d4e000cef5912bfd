// SPDX-License-Identifier: Apache-2.0
// The plug-in linked into a fuzz target: one instance in the filter context on our
// host, made on first use and kept for the process, as a host's would be. The unit's
// entry points are stubs here (tests/support/no_unit.cpp): no window opens while fuzzing.
#pragma once

#include "plugin_rig.h"

#include <memory>

struct FuzzPlugin : dovedadi::test::PluginRig {
    explicit FuzzPlugin(const dovedadi::host::HostOptions& options = {});
    std::unique_ptr<dovedadi::host::Instance> instance;
};
