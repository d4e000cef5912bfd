// SPDX-License-Identifier: Apache-2.0
// A host with the fixture plug-in loaded and one filter instance, for host tests.
#pragma once

#include "plugin_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace dovedadi::host::test {

struct Rig : dovedadi::test::PluginRig {
    explicit Rig(HostOptions options = {}, bool makeInstance = true);
    /// Lines the fixture posted (message id "fixture"), oldest first.
    std::vector<std::string> notes() const;
    /// The last note starting with prefix, or "".
    std::string lastNote(const std::string& prefix) const;

    std::unique_ptr<Instance> instance;
};

/// A float image whose pixel (x, y) holds (x, y, x + y, 0.5) scaled to small values,
/// so any misplaced pixel shows.
std::shared_ptr<ImageBuffer> rampImage(OfxRectI bounds, int components, int padding = 0);
float rampValue(int x, int y, int c);

} // namespace dovedadi::host::test
