// SPDX-License-Identifier: Apache-2.0
// Many instances of the real bundle rendering at once, each on a thread of its own
// and with its own look, through one host and its shared pool of band threads: each
// gives exactly the picture it gives alone. Under the thread sanitizer too.
#include "bundle_rig.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

namespace reliab {
namespace {

TEST(Concurrency, ManyInstancesRenderAtOnceEachAsAlone)
{
    dh::HostOptions options;
    options.threads = 4;
    BundleRig rig(options);
    constexpr int kInstances = 8;
    const char* lenses[] = {"Swirl 58", "Amber 50", "Clean 32", "Glow 35", "Speed 50", "Ana 50 2x"};
    const char* stocks[] = {"None", "500T Night", "250D Day", "250T Cool", "XX Mono", "100T 70s"};

    std::vector<std::unique_ptr<dh::Instance>> instances;
    std::vector<std::shared_ptr<dh::ImageBuffer>> alone;
    for (int i = 0; i < kInstances; ++i) {
        auto instance = rig.instance();
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(instance->setInput("Source", gradient({-i, 0, 40 + 3 * i, 24 + i})));
        setAll(*instance, {{"lensSel", lenses[i % 6]}, {"stock", stocks[i % 6]}, {"grain", i % 2 ? "0.8" : "0"},
                           {"quality", i % 3 ? "Final" : "Draft"}, {"viewMode", i == 5 ? "Split" : "Result"}});
        dh::RenderRequest req;
        req.time = double(i);
        ASSERT_EQ(BundleRig::render(*instance, req), kOfxStatOK);
        alone.push_back(instance->output());
        instances.push_back(std::move(instance));
    }

    std::vector<int> mismatches(kInstances, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i)
        threads.emplace_back([&, i] {
            dh::Instance& instance = *instances[size_t(i)];
            for (int round = 0; round < 3; ++round) {
                dh::RenderRequest req;
                req.time = double(i);
                req.honourIdentity = false;
                if (!instance.render(req)) {
                    ++mismatches[size_t(i)];
                    continue;
                }
                const dh::ImageBuffer& out = *instance.output();
                const dh::ImageBuffer& ref = *alone[size_t(i)];
                for (int y = out.bounds().y1; y < out.bounds().y2; ++y)
                    for (int x = out.bounds().x1; x < out.bounds().x2; ++x)
                        for (int c = 0; c < 4; ++c)
                            if (out.sample(x, y, c) != ref.sample(x, y, c)) ++mismatches[size_t(i)];
            }
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kInstances; ++i) {
        EXPECT_EQ(mismatches[size_t(i)], 0) << "instance " << i;
        EXPECT_TRUE(instances[size_t(i)]->heldImages().empty());
    }
}

// The host destroys an instance on one thread while it renders on another (the user
// deletes the effect during playback). The plug-in must not have its instance freed
// under the render: our host holds the destroy back until the render has returned,
// then sends it from the render's thread; nothing reaches the instance after that.
TEST(Concurrency, ADestroyDuringARenderWaitsForTheRender)
{
    dh::HostOptions options;
    options.threads = 4;
    BundleRig rig(options);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto instance = rig.instance();
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(instance->setInput("Source", gradient({0, 0, 160, 90})));
        instance->clearActionLog();

        bool rendered = false;
        std::thread renderer([&] {
            dh::RenderRequest req;
            req.honourIdentity = false;
            rendered = instance->render(req);
        });
        // Inside the render action: it has fetched its two images.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (instance->imageCounts().fetched < 2 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        ASSERT_TRUE(instance->destroy()) << instance->geterror(false);
        bool sentAtOnce = instance->destroySent();
        bool stillRendering = instance->actionsRunning() > 0;
        renderer.join();
        if (!stillRendering)
            std::cout << "the render had ended before the destroy; only the order is checked\n";

        EXPECT_TRUE(rendered) << instance->geterror(false);
        if (stillRendering) {
            EXPECT_FALSE(sentAtOnce) << "the destroy went out while the render ran";
        }
        EXPECT_TRUE(instance->destroySent());
        auto log = instance->actionLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), kOfxActionDestroyInstance);
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string(kOfxActionDestroyInstance)), 1);
        EXPECT_EQ(log[log.size() - 2], kOfxImageEffectActionEndSequenceRender) << "the render ended first";
        EXPECT_TRUE(instance->heldImages().empty());

        EXPECT_FALSE(instance->render({}));
        EXPECT_NE(instance->geterror().find("the instance was destroyed"), std::string::npos);
        EXPECT_EQ(instance->actionLog().size(), log.size()) << "an action after the destroy";
    }
}

} // namespace
} // namespace reliab
