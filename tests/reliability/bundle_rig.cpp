// SPDX-License-Identifier: Apache-2.0
#include "bundle_rig.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace reliab {

// Supplies the reliability tests with a source picture, a loaded bundle, a render call that tells
// a host refusal from a plug-in status, and a range check on the result. A test builds the rig,
// takes an instance from it, sets input and parameters, renders, then passes the output to
// outOfRange.
std::shared_ptr<dh::ImageBuffer> gradient(OfxRectI bounds, int components)
{
    // At least 1, so empty bounds cannot lead to a division by zero.
    const float w = float(std::max(1, bounds.x2 - bounds.x1)), h = float(std::max(1, bounds.y2 - bounds.y1));
    return picture(bounds, components, [=](int x, int y, int c) {
        if (c == 3) return 1.0f;
        float u = float(x - bounds.x1) / w, v = float(y - bounds.y1) / h;
        // The spot adds 4 to each colour, giving values well above 1. In a 24 x 16 picture, pixel
        // 7,11 has u 0.29 and v 0.69, so red is about 4.29.
        float spot = (std::fabs(u - 0.3f) < 0.05f && std::fabs(v - 0.7f) < 0.05f) ? 4.0f : 0.0f;
        return spot + (c == 0 ? u : c == 1 ? v : 0.5f * (u + v));
    });
}

BundleRig::BundleRig(dh::HostOptions options) : PluginRig(std::move(options))
{
    // Not fatal: construction finishes, which is why instance() checks plugin first.
    if (!openBundle(DOVEDADI_BUNDLE_DIR)) ADD_FAILURE() << error();
}

std::unique_ptr<dh::Instance> BundleRig::instance()
{
    if (!plugin) return nullptr;
    return createInstance();
}

OfxStatus BundleRig::render(dh::Instance& instance, dh::RenderRequest request)
{
    request.honourIdentity = false;
    // Cleared so that the search below sees only this call's actions.
    instance.clearActionLog();
    bool ok = instance.render(request);
    auto log = instance.actionLog();
    bool sent = std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind(kOfxImageEffectActionRender " ", 0) == 0;
    });
    if (!sent) ADD_FAILURE() << "the host refused the render itself: " << instance.geterror(false);
    return ok ? kOfxStatOK : instance.lastStatus();
}

OutOfRange outOfRange(const dh::ImageBuffer& out, const OfxRectI& window, bool splitView, const OfxRectI& source)
{
    OutOfRange r;
    const OfxRectI b = out.bounds();
    const float half = float(source.x2 - source.x1) * 0.5f;
    for (int y = std::max(window.y1, b.y1); y < std::min(window.y2, b.y2); ++y)
        for (int x = std::max(window.x1, b.x1); x < std::min(window.x2, b.x2); ++x) {
            // With a source 5 wide, half is 2.5, so columns 0 to 2 are skipped and 3 and 4
            // checked.
            if (splitView && float(x - source.x1) < half) continue;
            for (int c = 0; c < 3; ++c) {
                float v = out.sample(x, y, c);
                // NaN and infinity count as out of range too.
                if (std::isfinite(v) && v >= 0.0f && v <= 1.0f) continue;
                if (r.count++ == 0) {
                    std::ostringstream s;
                    s << v << " at " << x << "," << y << " channel " << c;
                    r.first = s.str();
                }
            }
        }
    return r;
}

void setAll(dh::Instance& instance, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (auto& [name, text] : values) EXPECT_TRUE(instance.setValueText(name, text)) << instance.geterror();
}

} // namespace reliab
