// SPDX-License-Identifier: Apache-2.0
#include "rig.h"

namespace dovedadi::host::test {

// Opens the fixture bundle, then makes the instance if asked and if a plug-in was found. Failures
// are recorded but do not stop the test, so instance may be null.
Rig::Rig(HostOptions options, bool makeInstance) : PluginRig(std::move(options))
{
    bool opened = openBundle(DOVEDADI_FIXTURE_BUNDLE);
    EXPECT_TRUE(opened) << error();
    if (plugin && makeInstance) {
        instance = createInstance();
        EXPECT_TRUE(instance) << error();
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
    // The search runs from the newest note back and matches only at the start of the text, so
    // "load" does not find "unload".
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
    // For x = 3, y = 2 this is 0.25 + 7 * 0.05 = 0.6.
    default: return 0.25f + float((x * 7 + y * 3) % 10) * 0.05f;
    }
}

std::shared_ptr<ImageBuffer> rampImage(OfxRectI bounds, int components, int padding)
{
    return dovedadi::test::picture(bounds, components, rampValue, padding);
}

} // namespace dovedadi::host::test
