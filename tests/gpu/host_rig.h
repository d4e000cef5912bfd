// SPDX-License-Identifier: Apache-2.0
// The plug-in linked into the test and driven by our host, so that a test reaches the
// same back-ends (and their test hooks) the plug-in renders with.
#pragma once

#include "gpu_test_support.h"
#include "plugin_rig.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vodivo_test {

/// A parameter edit as a user makes it: script name, value text.
using Setting = std::pair<std::string, std::string>;

class HostRig {
public:
    /// faults are set before the plug-in describes itself.
    explicit HostRig(dovedadi::host::HostOptions options = {4}, dovedadi::host::HostFaults faults = {});
    /// False with the host's reason when the render fails.
    bool render(const std::shared_ptr<dovedadi::host::ImageBuffer>& source, const std::vector<Setting>& settings,
                const dovedadi::host::RenderRequest& request, std::vector<float>* out);
    OfxStatus lastStatus() const { return m_instance ? m_instance->lastStatus() : kOfxStatFailed; }
    std::string error() const { return m_error; }
    dovedadi::host::Host& host() { return m_rig.host; }
    /// The plug-in's description as the host received it (null before).
    const dovedadi::host::PropertySet* description() const
    {
        return m_rig.plugin ? m_rig.plugin->description() : nullptr;
    }

private:
    dovedadi::test::PluginRig m_rig;
    std::unique_ptr<dovedadi::host::Instance> m_instance;
    std::string m_error;
};

/// An RGBA (or RGB) host image of the test picture, rows bottom-up, at origin (x1, y1).
std::shared_ptr<dovedadi::host::ImageBuffer> makeHostPicture(int width, int height, int components = 4, int x1 = 0,
                                                             int y1 = 0);

/// The image's floats, packed rows (whatever its row padding).
std::vector<float> packedPixels(const dovedadi::host::ImageBuffer& image);

} // namespace vodivo_test
