// SPDX-License-Identifier: Apache-2.0
// The real bundle as a host loads it, through our host library, with helpers to
// make an instance over a picture, render it and check what came out.
#pragma once

#include "host/status.h"
#include "plugin_rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace reliab {

namespace dh = dovedadi::host;

using dovedadi::test::picture;
/// A smooth test picture with alpha 1: gradients with a bright spot.
std::shared_ptr<dh::ImageBuffer> gradient(OfxRectI bounds, int components = 4);

struct BundleRig : dovedadi::test::PluginRig {
    explicit BundleRig(dh::HostOptions options = {});
    /// A filter instance, or null with the reason in plugin->geterror().
    std::unique_ptr<dh::Instance> instance();
    /// A render with honourIdentity off; the status of the render action, or of the
    /// host's own refusal (reported through ADD_FAILURE).
    static OfxStatus render(dh::Instance& instance, dh::RenderRequest request);
};

/// Counts the colour values of the window that are not finite or not in [0, 1],
/// leaving out the split view's source half (x below the source's middle).
struct OutOfRange {
    long count = 0;
    std::string first;
};
OutOfRange outOfRange(const dh::ImageBuffer& out, const OfxRectI& window, bool splitView, const OfxRectI& source);

/// Parameters set as the host's own edits (validated, with instance-changed).
void setAll(dh::Instance& instance, const std::vector<std::pair<std::string, std::string>>& values);

} // namespace reliab
