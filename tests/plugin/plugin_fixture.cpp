// SPDX-License-Identifier: Apache-2.0
#include "plugin_fixture.h"

#include <algorithm>
#include <stdexcept>

// One record shared by the q9Panel functions below, which write what the plug-in asked for, and by
// the tests, which read it and set the hook and the answer beforehand. SetUp replaces it, so
// nothing carries over from one test to the next.
PanelCalls& panelCalls()
{
    static PanelCalls s_calls;
    return s_calls;
}

void q9PanelRun(Q9Effect* host, const float* frame, int w, int h)
{
    PanelCalls& c = panelCalls();
    ++c.runs;
    c.runHost = host;
    c.frameWasNull = frame == nullptr;
    c.w = w;
    c.h = h;
    // Copies w * h * 3 floats, so a test can inspect the frame after the call; 16 by 12 gives 576.
    // A null frame makes an empty range and leaves the copy empty.
    c.frame.assign(frame, frame ? frame + std::size_t(w) * std::size_t(h) * 3 : frame);
    // Comes last, so the hook already sees this run's host, size and frame in the record.
    if (c.whileOpen) c.whileOpen(host);
}

void q9PanelClose(Q9Effect* host) { panelCalls().closed.push_back(host); }
void q9PanelRefresh(Q9Effect*) {}
std::string q9PanelUnavailable() { return panelCalls().unavailable; }
void q9PanelLogTo(const char*) {}

// Throws unless exactly one plug-in is linked in, since index 0 would otherwise be an arbitrary
// choice.
std::shared_ptr<dh::Plugin> linkedPlugin(dh::Host& host)
{
    if (OfxGetNumberOfPlugins() != 1 || !OfxGetPlugin(0)) throw std::runtime_error("no linked-in plug-in");
    return std::make_shared<dh::Plugin>(host, OfxGetPlugin(0), "");
}

std::shared_ptr<dh::ImageBuffer> floatImage(OfxRectI bounds, int components, float v)
{
    auto img = std::make_shared<dh::ImageBuffer>(bounds, components);
    fill(*img, v);
    return img;
}

// Goes through row(y) for each line because rows may be padded, so the pixels are not one unbroken
// block. Only width times components floats are written: 64 for a 16 pixel RGBA row.
void fill(dh::ImageBuffer& img, float v)
{
    const OfxRectI b = img.bounds();
    for (int y = b.y1; y < b.y2; ++y) std::fill(img.row(y), img.row(y) + std::size_t(img.width()) * img.components(), v);
}

dh::HostOptions PluginTest::options()
{
    dh::HostOptions o;
    o.rowPaddingBytes = 20;
    return o;
}

void PluginTest::SetUp()
{
    // Also drops a whileOpen hook from the previous test, which may refer to that test's locals.
    panelCalls() = PanelCalls{};
    // The count belongs to the class, not to an instance, so TearDown compares it with this
    // starting value.
    badReleasesBefore = dh::Effect::badReleases();
    ASSERT_EQ(OfxGetNumberOfPlugins(), 1);
    ASSERT_TRUE(rig.linkPlugin(OfxGetPlugin(0), kOfxImageEffectContextFilter)) << rig.error();
}

void PluginTest::TearDown()
{
    // Whatever the test did, every image the plug-in fetched has gone back, once.
    for (auto& i : instances) {
        // destroy() leaves an empty slot behind.
        if (i) {
            EXPECT_TRUE(i->heldImages().empty()) << "an image was not released";
        }
    }
    EXPECT_EQ(dh::Effect::badReleases(), badReleasesBefore) << "an image was released twice or never fetched";
    instances.clear();
}

// The fixture owns the instance; the pointer returned is good until destroy() or TearDown. It is
// null, with a test failure recorded, when creation fails.
dh::Instance* PluginTest::makeInstance(OfxRectI bounds)
{
    std::unique_ptr<dh::Instance> i = plugin->createInstance(kOfxImageEffectContextFilter);
    EXPECT_TRUE(i) << plugin->geterror();
    if (!i) return nullptr;
    EXPECT_TRUE(i->setInput(kOfxImageEffectSimpleSourceClipName, floatImage(bounds))) << i->geterror();
    instances.push_back(std::move(i));
    return instances.back().get();
}

// Checks for held images here because TearDown can no longer look into an instance that is gone.
// The slot is emptied rather than removed, so the loop's iterators stay valid.
void PluginTest::destroy(dh::Instance* instance)
{
    for (auto& i : instances)
        if (i.get() == instance) {
            EXPECT_TRUE(i->heldImages().empty());
            i.reset();
        }
}

VodivoPlugin* PluginTest::pluginOf(dh::Instance* instance)
{
    // The instance data is a void pointer to the OFX::ImageEffect base, so it must go back to that
    // type first; dynamic_cast then gives null if the object is another kind of effect.
    auto* effect = static_cast<OFX::ImageEffect*>(instance->props().getPointer(kOfxPropInstanceData));
    return dynamic_cast<VodivoPlugin*>(effect);
}

namespace {
dh::Param& paramOf(dh::Instance* instance, const char* name)
{
    dh::Param* p = instance->param(name);
    if (!p) throw std::runtime_error(std::string("no parameter ") + name);
    return *p;
}

// Every kind but Double is stored as an int, with the fraction cut off: 2.9 becomes 2.
dh::ParamValue valueFor(const dh::Param& p, double v)
{
    return p.kind() == dh::ParamKind::Double ? dh::ParamValue::ofDouble(v) : dh::ParamValue::ofInt(int(v));
}
} // namespace

// Old keys go first, so the parameter ends up with one plain value. The lock is held over both
// steps, which the Locked calls rely on.
void PluginTest::set(dh::Instance* instance, const char* name, double v)
{
    dh::Param& p = paramOf(instance, name);
    auto lock = p.set().lock();
    p.deleteAllKeysLocked();
    p.setPlainLocked(valueFor(p, v), 0.0, dh::ChangeReason::UserEdited);
}

// Replaces the whole set of keys; an empty list leaves the parameter without any.
void PluginTest::setKeys(dh::Instance* instance, const char* name, const std::vector<std::pair<double, double>>& keys)
{
    dh::Param& p = paramOf(instance, name);
    auto lock = p.set().lock();
    p.deleteAllKeysLocked();
    for (auto& [t, v] : keys) p.setKeyLocked(t, valueFor(p, v), dh::ChangeReason::UserEdited);
}

double PluginTest::value(dh::Instance* instance, const char* name, double t)
{
    dh::Param& p = paramOf(instance, name);
    dh::ParamValue v = p.valueAt(t);
    return p.kind() == dh::ParamKind::Double ? v.d : double(v.i);
}

std::vector<double> PluginTest::keyTimes(dh::Instance* instance, const char* name)
{
    return paramOf(instance, name).keyTimes();
}

// Needs an image on the Source clip, which makeInstance attaches.
dh::ImageBuffer& PluginTest::source(dh::Instance* instance)
{
    return *instance->effect().findClip(kOfxImageEffectSimpleSourceClipName)->image;
}

void PluginTest::setSource(dh::Instance* instance, std::shared_ptr<dh::ImageBuffer> image)
{
    EXPECT_TRUE(instance->setInput(kOfxImageEffectSimpleSourceClipName, std::move(image))) << instance->geterror();
}

OfxStatus PluginTest::render(dh::Instance* instance, double t, OfxRectI window, bool draft)
{
    dh::RenderRequest req;
    req.time = t;
    req.window = window;
    req.draft = draft;
    req.honourIdentity = false;
    // Starting with an empty log means a render line found below belongs to this call.
    instance->clearActionLog();
    bool ok = instance->render(req);
    auto log = instance->actionLog();
    bool rendered = std::any_of(log.begin(), log.end(), [](const std::string& line) {
        // The trailing space ends the action's name, so a longer name with the same beginning does
        // not match.
        return line.rfind(kOfxImageEffectActionRender " ", 0) == 0;
    });
    EXPECT_TRUE(rendered) << "the host did not send the render: " << instance->geterror(false);
    // A failed render reports the last status the instance recorded.
    return ok ? kOfxStatOK : instance->lastStatus();
}

dh::ImageBuffer& PluginTest::output(dh::Instance* instance)
{
    if (!instance->output()) throw std::runtime_error("no output yet");
    return *instance->output();
}
