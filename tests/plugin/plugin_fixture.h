// SPDX-License-Identifier: Apache-2.0
// The plug-in linked into the test, loaded by our host library from its plug-in record
// as a host loads a bundle's, so a test can also reach the instance behind the C
// interface. The host's fault switches make it misbehave on purpose.
#pragma once

#include "host/effect_impl.h"
#include "plugin_rig.h"
#include "vodivo_plugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dh = dovedadi::host;

extern "C" int OfxGetNumberOfPlugins(void);
extern "C" OfxPlugin* OfxGetPlugin(int nth);

/// What the plug-in asked of the control unit (q9PanelRun / q9PanelClose stand-ins).
struct PanelCalls {
    int runs = 0;
    const void* runHost = nullptr;
    bool frameWasNull = true;
    std::vector<float> frame;
    int w = -1;
    int h = -1;
    std::vector<const void*> closed;
    /// Runs inside q9PanelRun, as the unit would while its window is open.
    std::function<void(Q9Effect*)> whileOpen;
    /// What q9PanelUnavailable answers: why the unit's library could not be loaded.
    std::string unavailable;
};
PanelCalls& panelCalls();

/// The linked-in plug-in as the host's Plugin, not loaded yet.
std::shared_ptr<dh::Plugin> linkedPlugin(dh::Host& host);

/// A float image over bounds, every value v.
std::shared_ptr<dh::ImageBuffer> floatImage(OfxRectI bounds, int components = 4, float v = 0.0f);
/// Pixel (x, y) of a float image, in OpenFX coordinates.
inline float* at(dh::ImageBuffer& img, int x, int y) { return static_cast<float*>(img.pixelAddress(x, y)); }
void fill(dh::ImageBuffer& img, float v);

class PluginTest : public ::testing::Test {
protected:
    /// Rows padded, so a plug-in that assumes packed rows shows.
    static dh::HostOptions options();

    void SetUp() override;
    void TearDown() override;

    /// A fresh instance whose Source is an RGBA float image over bounds, all zero.
    dh::Instance* makeInstance(OfxRectI bounds = {0, 0, 16, 12});
    void destroy(dh::Instance* instance);
    VodivoPlugin* pluginOf(dh::Instance* instance);

    /// The host's own edits, without telling the plug-in (as a project load does).
    void set(dh::Instance* instance, const char* name, double v);
    void setKeys(dh::Instance* instance, const char* name, const std::vector<std::pair<double, double>>& keys);
    /// The value at t as a double (choices and booleans as their index).
    double value(dh::Instance* instance, const char* name, double t = 0.0);
    std::vector<double> keyTimes(dh::Instance* instance, const char* name);

    /// The Source image the host holds for the instance (its own padded copy).
    dh::ImageBuffer& source(dh::Instance* instance);
    void setSource(dh::Instance* instance, std::shared_ptr<dh::ImageBuffer> image);

    /// The host's render sequence with the window given; answers the render action's
    /// status. The host itself must not refuse: that fails the test.
    OfxStatus render(dh::Instance* instance, double t, OfxRectI window, bool draft = false);
    /// The last render's Output image.
    dh::ImageBuffer& output(dh::Instance* instance);

    dovedadi::test::PluginRig rig{options()};
    dh::Host& host = rig.host;
    std::shared_ptr<dh::Plugin>& plugin = rig.plugin;
    std::vector<std::unique_ptr<dh::Instance>> instances;
    uint64_t badReleasesBefore = 0;
};
