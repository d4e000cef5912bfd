// SPDX-License-Identifier: Apache-2.0
// The bundle on a machine where the unit's library cannot be loaded (a render node
// without the window libraries): the effect loads and renders, and "Open Dovedadi"
// answers at once, in words naming what is missing, through the host and on
// standard error. A copy of the real bundle, its unit library removed or replaced by
// one that needs a library nobody has.
#include "bundle_rig.h"

#include <filesystem>
#include <unistd.h>

namespace reliab {
namespace {

namespace fs = std::filesystem;

struct BundleCopy {
    fs::path dir;
    explicit BundleCopy(const std::string& tag)
    {
        dir = fs::temp_directory_path() /
              ("dovedadi-unitlib-" + tag + "-" + std::to_string(getpid())) / "Dovedadi.ofx.bundle";
        fs::remove_all(dir.parent_path());
        fs::create_directories(dir.parent_path());
        fs::copy(DOVEDADI_BUNDLE_DIR, dir, fs::copy_options::recursive);
    }
    ~BundleCopy()
    {
        std::error_code ignored;
        fs::remove_all(dir.parent_path(), ignored);
    }
    fs::path unitLibrary() const { return dir / "Contents" / "Linux-x86-64" / "DovedadiUnit.so"; }
};

TEST(UnitLibrary, WithoutItThePressAnswersInWordsAndTheEffectRenders)
{
    struct Case {
        const char* tag;
        const char* replacement; // null: the unit's library removed
        const char* named;       // what the message names
    };
    const Case cases[] = {
        {"removed", nullptr, "DovedadiUnit.so"},
        {"unloadable", DOVEDADI_UNIT_NEEDS_GONE, "libq9gone.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        BundleCopy copy(c.tag);
        fs::remove(copy.unitLibrary());
        if (c.replacement) fs::copy_file(c.replacement, copy.unitLibrary());

        dh::Host host;
        dh::Bundle bundle(host);
        ASSERT_TRUE(bundle.open(copy.dir.string())) << bundle.geterror();
        auto plugin = bundle.plugin(0);
        auto instance = plugin->createInstance(kOfxImageEffectContextFilter);
        ASSERT_NE(instance, nullptr) << plugin->geterror();
        ASSERT_TRUE(instance->setInput("Source", gradient({0, 0, 12, 8})));
        EXPECT_EQ(BundleRig::render(*instance, {}), kOfxStatOK);

        testing::internal::CaptureStderr();
        const bool pressed = instance->press("openPanel") && instance->press("openPanel");
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(pressed) << instance->geterror();
        auto msgs = host.messages();
        ASSERT_EQ(msgs.size(), 2u) << "one answer a press";
        for (const dh::HostMessage& m : msgs) {
            EXPECT_EQ(m.type, kOfxMessageError);
            EXPECT_NE(m.text.find(c.named), std::string::npos) << m.text;
        }
        const std::string line = "Dovedadi: The Dovedadi unit cannot open here: ";
        EXPECT_EQ(err.find(line), 0u) << err;
        EXPECT_EQ(err.find(line, 1), std::string::npos) << "standard error hears it once: " << err;
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        EXPECT_TRUE(instance->params().undoGroups().empty());

        // The effect goes on.
        EXPECT_EQ(BundleRig::render(*instance, {}), kOfxStatOK);
        EXPECT_TRUE(instance->heldImages().empty());
    }
}

} // namespace
} // namespace reliab
