// SPDX-License-Identifier: Apache-2.0
// The bundle loaded, used and unloaded many times in one process, as a host does
// when it rescans its plug-ins or closes and reopens projects: every round starts
// clean, nothing is left behind (the leak checker has the last word at exit).
#include "bundle_rig.h"

#include <dlfcn.h>

namespace reliab {
namespace {

TEST(Reload, TheBundleLoadsRendersAndUnloadsManyTimesThroughTheHost)
{
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        dh::Host host;
        {
            dh::Bundle bundle(host);
            ASSERT_TRUE(bundle.open(DOVEDADI_BUNDLE_DIR)) << bundle.geterror();
            auto plugin = bundle.plugin(0);
            for (const char* ctx : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
                auto instance = plugin->createInstance(ctx);
                ASSERT_NE(instance, nullptr) << plugin->geterror();
                ASSERT_TRUE(instance->setInput("Source", gradient({0, 0, 12, 8})));
                ASSERT_TRUE(instance->setValueText("stock", "250D Day")) << instance->geterror();
                ASSERT_TRUE(instance->press("openPanel")) << instance->geterror(); // no display: returns at once
                EXPECT_EQ(BundleRig::render(*instance, {}), kOfxStatOK);
                EXPECT_TRUE(instance->heldImages().empty());
            }
        } // the plug-in goes with its last owner: the unload action
        EXPECT_EQ(dh::Host::memoryBlocksOutstanding(), 0);
    }
}

// A host that closes the binary between rounds, so the plug-in's static state is
// built and torn down each time (the host library keeps binaries open).
TEST(Reload, TheBinaryOpensAndClosesManyTimes)
{
    const std::string binary = dh::Bundle::binaryPath(DOVEDADI_BUNDLE_DIR);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // The C++ runtime built into the binary sets up its exception pool on every
        // load and gives it back at every close: the leak checker counts it too.
        void* lib = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto get = reinterpret_cast<OfxGetPluginFn>(dlsym(lib, "OfxGetPlugin"));
        ASSERT_NE(get, nullptr);
        {
            dh::Host host;
            auto plugin = std::make_shared<dh::Plugin>(host, get(0), DOVEDADI_BUNDLE_DIR);
            ASSERT_TRUE(plugin->load()) << plugin->geterror();
            auto instance = plugin->createInstance(kOfxImageEffectContextFilter);
            ASSERT_NE(instance, nullptr) << plugin->geterror();
            ASSERT_TRUE(instance->setInput("Source", gradient({0, 0, 9, 7})));
            ASSERT_TRUE(instance->press("openPanel")) << instance->geterror();
            EXPECT_EQ(BundleRig::render(*instance, {}), kOfxStatOK);
        }
        EXPECT_EQ(dlclose(lib), 0) << dlerror();
    }
}

} // namespace
} // namespace reliab
