// SPDX-License-Identifier: Apache-2.0
#include "rig.h"

namespace dovedadi::host::test {

Rig::Rig(HostOptions options, bool makeInstance) : host(std::move(options))
{
    bool opened = bundle.open(DOVEDADI_FIXTURE_BUNDLE);
    EXPECT_TRUE(opened) << bundle.geterror(false);
    plugin = bundle.plugin(0);
    if (plugin && makeInstance) {
        instance = plugin->createInstance(kOfxImageEffectContextFilter);
        EXPECT_TRUE(instance) << plugin->geterror(false);
    }
}

std::vector<std::string> Rig::notes() const
{
    std::vector<std::string> out;
    for (auto& m : host.messages())
        if (m.id == "fixture")
            out.push_back(m.text);
    return out;
}

std::string Rig::lastNote(const std::string& prefix) const
{
    auto all = notes();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->rfind(prefix, 0) == 0)
            return *it;
    return "";
}

float rampValue(int x, int y, int c)
{
    switch (c) {
    case 0: return float(x) * 0.001f;
    case 1: return float(y) * 0.001f;
    case 2: return float(x + y) * 0.0005f;
    default: return 0.25f + float((x * 7 + y * 3) % 10) * 0.05f;
    }
}

std::shared_ptr<ImageBuffer> rampImage(OfxRectI bounds, int components, int padding)
{
    auto img = std::make_shared<ImageBuffer>(bounds, components, PixelDepth::Float, padding);
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x)
            for (int c = 0; c < components; ++c)
                img->store(x, y, c, rampValue(x, y, c));
    return img;
}

} // namespace dovedadi::host::test
