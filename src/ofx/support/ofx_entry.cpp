// SPDX-License-Identifier: Apache-2.0
// The bundle's two exported symbols. Built straight into the plug-in (not from an
// archive) so that the linker's --exclude-libs leaves them visible.
#include "ofx_effect.h"

#include <mutex>

namespace {
OFX::PluginFactoryArray& factories()
{
    static OFX::PluginFactoryArray s_factories;
    static std::once_flag s_once;
    // The plug-in's registration runs once, on the host's first question.
    std::call_once(s_once, [] {
        try {
            OFX::Plugin::getPluginIDs(s_factories);
        } catch (...) {
            s_factories.clear(); // the next question tries again from scratch
            throw;
        }
    });
    return s_factories;
}
} // namespace

extern "C" {

OfxExport int OfxGetNumberOfPlugins(void)
{
    int count = 0;
    OFX::Private::firewall([&] {
        count = static_cast<int>(factories().size());
        return kOfxStatOK;
    });
    return count;
}

OfxExport OfxPlugin* OfxGetPlugin(int nth)
{
    OfxPlugin* plugin = nullptr;
    OFX::Private::firewall([&] {
        OFX::PluginFactoryArray& all = factories();
        if (nth >= 0 && nth < static_cast<int>(all.size()) && all[nth])
            plugin = const_cast<OfxPlugin*>(all[nth]->getPlugin());
        return kOfxStatOK;
    });
    return plugin;
}

} // extern "C"
