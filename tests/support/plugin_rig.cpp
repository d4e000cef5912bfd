// SPDX-License-Identifier: Apache-2.0
#include "plugin_rig.h"

#include <utility>

namespace dovedadi::test {

// Stands up a host for tests and hands out filter instances on it. A caller builds the rig, picks
// a plug-in with openBundle or linkPlugin, then calls createInstance. Both ways fill the same
// plugin pointer, so the later one decides. A failure leaves its text in m_error, and a later
// success does not clear it.
PluginRig::PluginRig(host::HostOptions options, host::HostFaults faults) : host(std::move(options))
{
    host.faults() = std::move(faults);
}

// Returns false, so a caller can record the reason and give up in one return statement.
bool PluginRig::fail(std::string reason)
{
    m_error = std::move(reason);
    return false;
}

bool PluginRig::openBundle(const std::string& path)
{
    if (!bundle.open(path))
        return fail(bundle.geterror(false));
    plugin = bundle.plugin(0);
    return plugin || fail("the bundle " + path + " holds no plug-in");
}

bool PluginRig::linkPlugin(const OfxPlugin* record, const char* describeIn)
{
    if (!record)
        return fail("no linked-in plug-in");
    plugin = std::make_shared<host::Plugin>(host, record, "");
    if (!plugin->load() || (describeIn && !plugin->describeInContext(describeIn)))
        return fail(plugin->geterror(false));
    return true;
}

std::unique_ptr<host::Instance> PluginRig::createInstance()
{
    if (!plugin) {
        fail("no plug-in");
        return nullptr;
    }
    auto instance = plugin->createInstance(kOfxImageEffectContextFilter);
    if (!instance)
        fail(plugin->geterror(false));
    return instance;
}

std::shared_ptr<host::ImageBuffer> picture(OfxRectI bounds, int components,
                                           const std::function<float(int, int, int)>& fn, int padding)
{
    auto img = std::make_shared<host::ImageBuffer>(bounds, components, host::PixelDepth::Float, padding);
    // Bounds are half-open: x1 = 0 and x2 = 4 fill columns 0 to 3.
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x)
            for (int c = 0; c < components; ++c)
                img->store(x, y, c, fn(x, y, c));
    return img;
}

} // namespace dovedadi::test
