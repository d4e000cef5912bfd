// SPDX-License-Identifier: Apache-2.0
// The control unit open on the real plug-in (linked in, with the stub window
// system): the instance destroyed while the unit is open and while its monitor
// renders, monitor requests in quick succession while the host changes values, and
// q9PanelClose racing the control surface's calls. Under the thread sanitizer too.
#include "host/bundle.h"
#include "host/effect_impl.h"
#include "host/host.h"
#include "host/instance.h"
#include "panel.h"
#include "platform/stub.h"
#include "platform/uithread.h"
#include "discard_log.h"
#include "q9log.h"
#include "vodivo_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

extern "C" OfxPlugin* OfxGetPlugin(int nth);

namespace {

namespace dh = dovedadi::host;
using namespace std::chrono_literals;

template <class F>
bool waitFor(F&& cond, std::chrono::milliseconds limit = 10000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return cond();
}

class UnitOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        q9logSetPath(dovedadi::test::kDiscardedLog);
        q9::setPlatformForTesting(&stub);
        plugin = std::make_shared<dh::Plugin>(host, OfxGetPlugin(0), "");
        ASSERT_TRUE(plugin->load());
        instance = plugin->createInstance(kOfxImageEffectContextFilter);
        ASSERT_NE(instance, nullptr) << plugin->geterror();
        // A large frame and a slow look: the monitor's renders take a while.
        auto src = std::make_shared<dh::ImageBuffer>(OfxRectI{0, 0, 1280, 720}, 4);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x)
                for (int c = 0; c < 4; ++c) src->store(x, y, c, c == 3 ? 1.0f : float((x + y * c) % 97) / 96.0f);
        ASSERT_TRUE(instance->setInput("Source", src));
        for (auto [n, v] : {std::pair{"quality", "Final"}, {"defocus", "2"}, {"mist", "1"}})
            ASSERT_TRUE(instance->setValueText(n, v)) << instance->geterror();
        q9effect = static_cast<Q9Effect*>(dynamic_cast<VodivoPlugin*>(
            static_cast<OFX::ImageEffect*>(instance->props().getPointer(kOfxPropInstanceData))));
        ASSERT_NE(q9effect, nullptr);
    }
    void TearDown() override
    {
        closeWindow();
        q9::setPlatformForTesting(nullptr);
        q9logSetPath(dovedadi::test::kDiscardedLog);
    }

    static void onUi(const std::function<void()>& fn) { q9::UiThread::get().runAndWait(fn); }

    /// The host's button press, on a thread of the host's, as instance-changed.
    void open()
    {
        int before = countOf("run modal");
        run = std::async(std::launch::async, [this] {
            dh::PropertySet in("instance changed arguments");
            in.addString(kOfxPropType, {kOfxTypeParameter});
            in.addString(kOfxPropName, {"openPanel"});
            in.addString(kOfxPropChangeReason, {kOfxChangeUserEdited});
            in.addDouble(kOfxPropTime, {0.0});
            in.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
            return plugin->call(kOfxActionInstanceChanged, instance->effect().handle(), in.handle(), nullptr);
        });
        ASSERT_TRUE(waitFor([&] { return countOf("run modal") > before; })) << "the unit did not open";
        onUi([&] { g = q9::unitGeometry(stub.screen, 1280, 720); });
    }
    void closeWindow()
    {
        if (!run.valid()) return;
        onUi([&] {
            if (stub.window()) stub.window()->client()->keyDown(q9::KeyCode::Escape);
        });
        ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "the unit did not close";
        EXPECT_EQ(run.get(), kOfxStatOK);
    }
    /// The destroy-instance action, as the host sends it from its own thread; the
    /// host's record of the instance stays until the test ends.
    void destroyInstance()
    {
        EXPECT_EQ(plugin->call(kOfxActionDestroyInstance, instance->effect().handle(), nullptr, nullptr), kOfxStatOK);
    }
    int countOf(const std::string& e)
    {
        auto ev = stub.events();
        return int(std::count(ev.begin(), ev.end(), e));
    }
    q9::MouseEvent at(double lx, double ly)
    {
        q9::MouseEvent e;
        e.x = g.surface.x + lx * g.s;
        e.y = g.surface.y + ly * g.s;
        e.button = q9::MouseButton::Primary;
        e.clickCount = 1;
        return e;
    }
    /// A drag on FOCUS that ends with a tick, so the monitor is asked for a picture.
    void focusDrag(int steps)
    {
        onUi([&] {
            auto* c = stub.window()->client();
            c->mouseDown(at(220, 972));
            for (int i = 0; i < steps; ++i) {
                c->mouseDragged(at(220, 972 + (i % 120)));
                c->timerFired();
            }
            c->mouseUp(at(220, 1092));
        });
    }
    bool monitorBusy()
    {
        std::lock_guard<std::mutex> lock(q9::gLock);
        auto it = q9::gRefs.find(q9effect);
        if (it == q9::gRefs.end()) return false;
        std::lock_guard<std::mutex> refLock(it->second->mutex);
        return it->second->busy > 0;
    }

    q9::StubPlatform stub;
    dh::Host host;
    std::shared_ptr<dh::Plugin> plugin;
    std::unique_ptr<dh::Instance> instance;
    Q9Effect* q9effect = nullptr;
    std::future<OfxStatus> run;
    q9::UnitGeometry g{};
};

TEST_F(UnitOpen, TheInstanceIsDestroyedWhileItsUnitIsOpen)
{
    open();
    focusDrag(5);
    EXPECT_NE(instance->param("defocus")->valueAt(0).d, 2.0) << "the unit's edits reached the instance";
    destroyInstance();
    // Detached: the unit stays open, its controls reach nothing, and it still closes.
    focusDrag(20);
    onUi([&] { stub.window()->client()->timerFired(); });
    EXPECT_EQ(run.wait_for(0ms), std::future_status::timeout) << "the unit closed by itself";
    closeWindow();
}

TEST_F(UnitOpen, TheInstanceIsDestroyedWhileTheMonitorRenders)
{
    open();
    for (int round = 0; round < 3; ++round) focusDrag(3);
    // Caught mid-render if the machine lets us; destroyed either way.
    waitFor([&] { return monitorBusy(); }, 2000ms);
    destroyInstance();
    EXPECT_FALSE(monitorBusy());
    focusDrag(3);
    closeWindow();
}

TEST_F(UnitOpen, MonitorRequestsInQuickSuccessionWhileTheHostChangesValues)
{
    open();
    std::atomic<bool> stop{false};
    // The host's own parameter store changes under the unit (its panel, playback).
    std::thread hostSide([&] {
        dh::Param* grain = instance->param("grain");
        for (int i = 0; !stop.load(); ++i) {
            auto lock = grain->set().lock();
            grain->setPlainLocked(dh::ParamValue::ofDouble(double(i % 200) / 100.0), 0.0, dh::ChangeReason::UserEdited);
        }
    });
    for (int round = 0; round < 10; ++round) focusDrag(30);
    stop = true;
    hostSide.join();
    closeWindow();
}

TEST_F(UnitOpen, PanelCloseRacesTheControlSurface)
{
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        open();
        // Gestures queued on the UI thread while the host detaches from another.
        std::atomic<bool> go{false};
        std::thread surface([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 4; ++i) focusDrag(10);
        });
        go = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        q9PanelClose(q9effect);
        surface.join();
        {
            std::lock_guard<std::mutex> lock(q9::gLock);
            EXPECT_EQ(q9::gRefs.count(q9effect), 0u);
        }
        closeWindow();
    }
}

} // namespace
