// SPDX-License-Identifier: Apache-2.0
// The rig every test of the plug-in stands on: our host with the plug-in loaded, from
// a bundle as hosts load it or from the plug-in record linked into the test program,
// and filter instances on it. What went wrong is kept as text (error()); each area's
// fixture decides whether that fails a test, skips it or aborts a fuzz run.
#pragma once

#include "host/bundle.h"
#include "host/host.h"
#include "host/image.h"
#include "host/instance.h"

#include <functional>
#include <memory>
#include <string>

namespace dovedadi::test {

class PluginRig {
public:
    explicit PluginRig(host::HostOptions options = {}, host::HostFaults faults = {});
    PluginRig(const PluginRig&) = delete;
    PluginRig& operator=(const PluginRig&) = delete;

    /// Opens the bundle and takes its first plug-in (not loaded: the first instance
    /// loads and describes it).
    [[nodiscard]] bool openBundle(const std::string& path);
    /// The plug-in record linked into this program (OfxGetPlugin(0) of the test),
    /// loaded; described in context when given.
    [[nodiscard]] bool linkPlugin(const OfxPlugin* record, const char* describeIn = nullptr);
    /// A filter instance; null with the reason in error().
    std::unique_ptr<host::Instance> createInstance();

    const std::string& error() const { return m_error; }

    host::Host host;
    host::Bundle bundle{host};
    std::shared_ptr<host::Plugin> plugin;

private:
    bool fail(std::string reason);
    std::string m_error;
};

/// A float image over bounds: every sample from fn(x, y, channel).
std::shared_ptr<host::ImageBuffer> picture(OfxRectI bounds, int components,
                                           const std::function<float(int, int, int)>& fn, int padding = 0);

} // namespace dovedadi::test
