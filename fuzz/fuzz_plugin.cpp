// SPDX-License-Identifier: Apache-2.0
#include "fuzz_plugin.h"

#include <cstdlib>

// Builds the fuzzing rig by linking plug-in 0, then creating its instance.
extern "C" OfxPlugin* OfxGetPlugin(int nth);

FuzzPlugin::FuzzPlugin(const dovedadi::host::HostOptions& options) : PluginRig(options)
{
    if (!linkPlugin(OfxGetPlugin(0), kOfxImageEffectContextFilter)) std::abort();
    instance = createInstance();
    // Aborting here lets the targets dereference instance without a null check.
    if (!instance) std::abort();
}
