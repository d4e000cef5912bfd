// SPDX-License-Identifier: Apache-2.0
// One effect instance of the plug-in linked into the test, driven through the probe host.
#pragma once

#include "probe_host.h"
#include "vodivo_plugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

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
    std::function<void(Q9Host*)> whileOpen;
};
PanelCalls& panelCalls();

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// A fresh instance with RGBA float Source and Output over bounds.
    probe::Effect* makeInstance(OfxRectI bounds = {0, 0, 16, 12});
    VodivoPlugin* pluginOf(probe::Effect* e);
    probe::Param& param(probe::Effect* e, const char* name);
    probe::HostImage& source(probe::Effect* e) { return *e->clips.at("Source")->image; }
    probe::HostImage& output(probe::Effect* e) { return *e->clips.at("Output")->image; }

    probe::Host host;
};
