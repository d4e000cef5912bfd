// SPDX-License-Identifier: Apache-2.0
#include "fixture.h"

#include "image_io.h"
#include "q9log.h"
#include "scene.h"

#include <stdexcept>

namespace panel_e2e {

using namespace dovedadi;

// Each step needs the one before it, so the first failure returns at once with the error text of
// the object that failed.
std::string PluginRig::open(int w, int h)
{
    loaded = std::make_unique<test::PluginRig>();
    // Points into loaded, which owns the host, so it is valid only while loaded lives.
    host = &loaded->host;
    // Set before the bundle opens, so the plug-in finds it from the start; an empty logPath adds
    // no property.
    if (!logPath.empty())
        host->props().addString(kQ9LogPathHostProp, {logPath.c_str()});
    if (!loaded->openBundle(kBundle))
        return loaded->error();
    if (!loaded->plugin->describe())
        return loaded->plugin->geterror();
    instance = loaded->createInstance();
    if (!instance)
        return loaded->error();
    if (!instance->setInput(kOfxImageEffectSimpleSourceClipName, cli::makeNightStreet(w, h)))
        return instance->geterror();
    return "";
}

std::string PluginRig::values()
{
    std::string out;
    // Parameters without a value are skipped; tests compare the whole string before and after to
    // show nothing changed.
    for (auto& p : instance->params().params())
        if (p->hasValue())
            out += p->name() + "=" + p->format(p->valueAt(0.0)) + "\n";
    return out;
}

void writeScene(const std::string& path, int w, int h)
{
    std::string reason;
    // A failed write becomes an exception, which panel_scene's main prints before exiting with 1.
    if (!cli::writeImage(path, *cli::makeNightStreet(w, h), cli::FileDepth::Best, &reason))
        throw std::runtime_error(reason);
}

} // namespace panel_e2e
