// SPDX-License-Identifier: Apache-2.0
#include "plugin_fixture.h"

PanelCalls& panelCalls()
{
    static PanelCalls s_calls;
    return s_calls;
}

void q9PanelRun(Q9Host* host, const float* frame, int w, int h)
{
    PanelCalls& c = panelCalls();
    ++c.runs;
    c.runHost = host;
    c.frameWasNull = frame == nullptr;
    c.w = w;
    c.h = h;
    c.frame.assign(frame, frame ? frame + std::size_t(w) * std::size_t(h) * 3 : frame);
    if (c.whileOpen) c.whileOpen(host);
}

void q9PanelClose(Q9Host* host) { panelCalls().closed.push_back(host); }
void q9PanelRefresh(Q9Host*) {}

void PluginTest::SetUp()
{
    panelCalls() = PanelCalls{};
    ASSERT_EQ(host.load(""), kOfxStatOK);
    ASSERT_EQ(host.describe(), kOfxStatOK);
    ASSERT_EQ(host.describeInContext(kOfxImageEffectContextFilter, nullptr), kOfxStatOK);
}

void PluginTest::TearDown()
{
    // Whatever the test did, every image the plug-in fetched has gone back.
    EXPECT_EQ(host.imagesOut.load(), 0);
}

probe::Effect* PluginTest::makeInstance(OfxRectI bounds)
{
    OfxStatus st = kOfxStatFailed;
    probe::Effect* e = host.createInstance(kOfxImageEffectContextFilter, &st);
    EXPECT_EQ(st, kOfxStatOK);
    if (!e) return nullptr;
    e->clips.at("Source")->image = std::make_shared<probe::HostImage>(probe::HostImage::make(bounds, 4));
    e->clips.at("Output")->image = std::make_shared<probe::HostImage>(probe::HostImage::make(bounds, 4));
    return e;
}

VodivoPlugin* PluginTest::pluginOf(probe::Effect* e)
{
    auto* effect = static_cast<OFX::ImageEffect*>(probe::Host::instanceData(e));
    return dynamic_cast<VodivoPlugin*>(effect);
}

probe::Param& PluginTest::param(probe::Effect* e, const char* name)
{
    probe::Param* p = e->params.find(name);
    if (!p) throw std::runtime_error(std::string("no parameter ") + name);
    return *p;
}
