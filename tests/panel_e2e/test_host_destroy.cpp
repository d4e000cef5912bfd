// SPDX-License-Identifier: Apache-2.0
// What our host does once it has destroyed an instance still in its hands: the
// destroy action goes out once, and nothing after it reaches the plug-in.
#include "fixture.h"

#include <gtest/gtest.h>

using namespace panel_e2e;

TEST(HostDestroy, NothingReachesTheInstanceAfterIt)
{
    PluginRig rig;
    ASSERT_EQ(rig.open(64, 36), "");
    auto& inst = *rig.instance;
    inst.clearActionLog();
    ASSERT_TRUE(inst.destroy());
    EXPECT_TRUE(inst.destroyed());
    EXPECT_TRUE(inst.destroy()) << "a second destroy is a no-op";
    EXPECT_FALSE(inst.render({}));
    EXPECT_NE(inst.geterror().find("the instance was destroyed"), std::string::npos);
    EXPECT_FALSE(inst.press("openPanel"));
    EXPECT_FALSE(inst.setValueText("mist", "1"));
    EXPECT_EQ(inst.actionLog(), std::vector<std::string>{kOfxActionDestroyInstance});
}
