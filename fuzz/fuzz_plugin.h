// SPDX-License-Identifier: Apache-2.0
// The plug-in linked into a fuzz target: one instance in the filter context on our
// host, made on first use and kept for the process, as a host's would be. The unit's
// entry points are stubs here (fuzz_plugin.cpp): no window opens while fuzzing.
#pragma once

#include "host/bundle.h"
#include "host/host.h"
#include "host/instance.h"

#include <memory>

struct FuzzPlugin {
    explicit FuzzPlugin(const dovedadi::host::HostOptions& options = {});
    dovedadi::host::Host host;
    std::shared_ptr<dovedadi::host::Plugin> plugin;
    std::unique_ptr<dovedadi::host::Instance> instance;
};
