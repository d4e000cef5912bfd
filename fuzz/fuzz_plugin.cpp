// SPDX-License-Identifier: Apache-2.0
#include "fuzz_plugin.h"

#include "q9host.h"

#include <cstdlib>

extern "C" OfxPlugin* OfxGetPlugin(int nth);

void q9PanelRun(Q9Host*, const float*, int, int) {}
void q9PanelClose(Q9Host*) {}
void q9PanelRefresh(Q9Host*) {}
std::string q9PanelUnavailable() { return {}; }
void q9PanelLogTo(const char*) {}

FuzzPlugin::FuzzPlugin(const dovedadi::host::HostOptions& options) : host(options)
{
    plugin = std::make_shared<dovedadi::host::Plugin>(host, OfxGetPlugin(0), "");
    if (!plugin->load() || !plugin->describeInContext(kOfxImageEffectContextFilter)) std::abort();
    instance = plugin->createInstance(kOfxImageEffectContextFilter);
    if (!instance) std::abort();
}
