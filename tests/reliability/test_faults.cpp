// SPDX-License-Identifier: Apache-2.0
// The real bundle against a host that misbehaves: images missing or of the wrong
// depth, bounds that hold nothing or cannot be copied, windows at the very edge,
// sources one pixel wide, aborts, refused parameter reads and properties. Every case
// ends in a clear status or a good picture, never a crash, and every image fetched
// goes back.
#include "bundle_rig.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

// A host's allocator that runs out answers null; the sanitizers' would stop the
// process instead, which is not what is under test here.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace reliab {
namespace {

class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance = rig.instance();
        ASSERT_NE(instance, nullptr) << rig.plugin->geterror();
        ASSERT_TRUE(instance->setInput("Source", gradient(source)));
    }
    void TearDown() override
    {
        if (instance) {
            EXPECT_TRUE(instance->heldImages().empty()) << "an image was not released";
        }
    }
    OfxStatus render(std::optional<OfxRectI> window = {}, double t = 0.0)
    {
        dh::RenderRequest req;
        req.window = window;
        req.time = t;
        return BundleRig::render(*instance, req);
    }

    BundleRig rig;
    std::unique_ptr<dh::Instance> instance;
    OfxRectI source{0, 0, 24, 16};
};

TEST_F(Faults, MissingImagesAndOtherDepthsAreRefusedWithTheirStatus)
{
    struct Case {
        const char* what;
        std::function<void(dh::HostFaults&)> set;
        OfxStatus status;
    };
    const Case cases[] = {
        {"no Source image", [](dh::HostFaults& f) { f.missingSource = true; }, kOfxStatFailed},
        {"no Output image", [](dh::HostFaults& f) { f.missingOutput = true; }, kOfxStatFailed},
        {"neither", [](dh::HostFaults& f) { f.missingSource = f.missingOutput = true; }, kOfxStatFailed},
        {"byte images", [](dh::HostFaults& f) { f.forceDepth = true, f.depth = dh::PixelDepth::Byte; },
         kOfxStatErrUnsupported},
        {"16-bit images", [](dh::HostFaults& f) { f.forceDepth = true, f.depth = dh::PixelDepth::Short; },
         kOfxStatErrUnsupported},
        {"half images", [](dh::HostFaults& f) { f.forceDepth = true, f.depth = dh::PixelDepth::Half; },
         kOfxStatErrUnsupported},
        {"a half Output only", [](dh::HostFaults& f) { f.outputDepth = dh::PixelDepth::Half; },
         kOfxStatErrUnsupported},
        {"a byte Output only", [](dh::HostFaults& f) { f.outputDepth = dh::PixelDepth::Byte; },
         kOfxStatErrUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.host.faults() = {};
        c.set(rig.host.faults());
        EXPECT_EQ(render(), c.status) << dh::statusName(render());
        EXPECT_TRUE(instance->heldImages().empty());
    }
    rig.host.faults() = {};
    EXPECT_EQ(render(), kOfxStatOK) << "the instance works on after the faults";
}

TEST_F(Faults, ZeroAndNegativeBoundsRenderNothingAndReadNothing)
{
    // The Source claims bounds whose pixels its buffer does not hold: only bounds
    // that hold no pixel at all are safe to claim, and they must be read as such.
    const OfxRectI claims[] = {{5, 5, 5, 9}, {5, 5, 9, 5}, {10, 10, 2, 2}, {0, 0, -3, -3}, {-8, 4, -9, 3}};
    for (const OfxRectI& b : claims) {
        SCOPED_TRACE(testing::Message() << b.x1 << "," << b.y1 << "," << b.x2 << "," << b.y2);
        rig.host.faults().inputBounds = b;
        EXPECT_EQ(render(), kOfxStatOK);
        const dh::ImageBuffer& out = *instance->output();
        for (int y = source.y1; y < source.y2; ++y)
            for (int x = source.x1; x < source.x2; ++x) ASSERT_EQ(out.sample(x, y, 3), 0.0f) << "written";
    }
    // An Output that holds nothing, with a window the host never should send.
    rig.host.faults() = {};
    rig.host.faults().outputBounds = OfxRectI{4, 4, 4, 4};
    rig.host.faults().uncheckedWindow = true;
    EXPECT_EQ(render(OfxRectI{0, 0, 24, 16}), kOfxStatOK);
    rig.host.faults().outputBounds = OfxRectI{4, 4, 2, 2};
    EXPECT_EQ(render(OfxRectI{4, 4, 2, 2}), kOfxStatOK);
}

TEST_F(Faults, WindowsAtTheOutputsEdgeMatchTheFullFrame)
{
    ASSERT_EQ(render(), kOfxStatOK);
    const std::shared_ptr<dh::ImageBuffer> full = instance->output();
    const int W = source.x2, H = source.y2;
    const OfxRectI windows[] = {{0, 0, 1, 1},         {W - 1, H - 1, W, H}, {W - 1, 0, W, H}, {0, H - 1, W, H},
                                {0, 0, W, 1},         {0, 0, 1, H},         {W - 3, 2, W, 5}, {4, H - 2, 9, H}};
    for (const OfxRectI& w : windows) {
        SCOPED_TRACE(testing::Message() << w.x1 << "," << w.y1 << "," << w.x2 << "," << w.y2);
        ASSERT_EQ(render(w), kOfxStatOK);
        const dh::ImageBuffer& out = *instance->output();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                bool in = x >= w.x1 && x < w.x2 && y >= w.y1 && y < w.y2;
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(out.sample(x, y, c), in ? full->sample(x, y, c) : 0.0f) << x << "," << y << " " << c;
            }
    }
    // One past the edge, which a host should never send: cut to the image.
    rig.host.faults().uncheckedWindow = true;
    for (const OfxRectI& w : {OfxRectI{W - 1, 0, W + 1, H}, OfxRectI{-1, -1, W + 1, H + 1}, OfxRectI{W, H, W + 4, H + 4}}) {
        ASSERT_EQ(render(w), kOfxStatOK);
        EXPECT_EQ(outOfRange(*instance->output(), source, false, source).count, 0);
    }
}

TEST_F(Faults, SourceRowsRunningDownwardsInMemoryGiveTheSamePicture)
{
    // Negative row bytes are the standard's way to hand over rows stored top first.
    setAll(*instance, {{"viewMode", "Split"}, {"grain", "0.5"}});
    ASSERT_EQ(render(), kOfxStatOK);
    const std::shared_ptr<dh::ImageBuffer> upwards = instance->output();
    rig.host.faults().topDownInputs = true;
    ASSERT_EQ(render(), kOfxStatOK);
    const dh::ImageBuffer& downwards = *instance->output();
    for (int y = source.y1; y < source.y2; ++y)
        for (int x = source.x1; x < source.x2; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(downwards.sample(x, y, c), upwards->sample(x, y, c)) << x << "," << y;
}

// The standard lets rows end with any number of spare bytes, so a row may start at
// any byte: a stride that is not a multiple of 4 (out of the usual contract, but a
// host may send it). Read and written without a misaligned float, the picture is
// the packed rows' one; the unit's frame grab reads them too.
TEST_F(Faults, RowsStartingAtAnyByteGiveThePackedPicture)
{
    setAll(*instance, {{"viewMode", "Split"}, {"grain", "0.5"}});
    for (int components : {4, 3}) {
        ASSERT_TRUE(instance->setInput("Source", gradient(source, components)));
        ASSERT_EQ(render(), kOfxStatOK);
        const std::shared_ptr<dh::ImageBuffer> packed = instance->output();
        for (int padding : {1, 2, 3, 6, 13}) {
            SCOPED_TRACE(testing::Message() << components << " components, rows padded by " << padding << " bytes");
            dh::HostOptions options;
            options.rowPaddingBytes = padding;
            BundleRig padded(options);
            auto other = padded.instance();
            ASSERT_NE(other, nullptr);
            setAll(*other, {{"viewMode", "Split"}, {"grain", "0.5"}});
            ASSERT_TRUE(other->setInput("Source", gradient(source, components)));
            ASSERT_EQ(BundleRig::render(*other, {}), kOfxStatOK);
            const dh::ImageBuffer& out = *other->output();
            ASSERT_NE(out.rowBytes() % 4, 0);
            for (int y = source.y1; y < source.y2; ++y)
                for (int x = source.x1; x < source.x2; ++x)
                    for (int c = 0; c < 4; ++c) ASSERT_EQ(out.sample(x, y, c), packed->sample(x, y, c)) << x << "," << y;
            EXPECT_TRUE(other->press("openPanel")) << other->geterror(); // no display: the grab, then back
            EXPECT_TRUE(other->heldImages().empty());
        }
    }
}

TEST_F(Faults, OnePixelWideAndTallSourcesRender)
{
    // Long enough that the gathers reach far past the one-pixel side; short enough to stay cheap
    // under the sanitizers on a loaded machine.
    const OfxRectI sizes[] = {{0, 0, 1, 1}, {0, 0, 1, 1200}, {0, 0, 1200, 1}, {-7, 3, -6, 5}, {0, 0, 2, 1}};
    for (const char* view : {"Result", "Split", "Show Zone"})
        for (const char* quality : {"Final", "Draft"})
            for (const OfxRectI& b : sizes) {
                SCOPED_TRACE(testing::Message() << view << " " << quality << " " << b.x2 - b.x1 << "x" << b.y2 - b.y1);
                setAll(*instance, {{"viewMode", view}, {"quality", quality}, {"defocus", "2"}, {"mist", "1"}});
                ASSERT_TRUE(instance->setInput("Source", gradient(b)));
                ASSERT_EQ(render(), kOfxStatOK);
                OutOfRange bad = outOfRange(*instance->output(), b, std::string(view) == "Split", b);
                EXPECT_EQ(bad.count, 0) << bad.first;
            }
}

TEST_F(Faults, AHostAbortEndsTheRenderSoonWithAnOkStatus)
{
    ASSERT_TRUE(instance->setInput("Source", gradient({0, 0, 64, 512})));
    for (long allowed : {0L, 1L, 7L, 300L}) {
        SCOPED_TRACE(allowed);
        rig.host.faults().abortAfterChecks = allowed;
        EXPECT_EQ(render(), kOfxStatOK);
        const dh::ImageBuffer& out = *instance->output();
        long rows = 0;
        for (int y = 0; y < 512; ++y) rows += out.sample(0, y, 3) != 0.0f;
        EXPECT_EQ(rows, std::min(allowed, 512L)) << "rows done before the abort";
    }

    // The user cancels from another thread while a large render runs.
    rig.host.faults() = {};
    ASSERT_TRUE(instance->setInput("Source", gradient({0, 0, 1280, 720})));
    setAll(*instance, {{"quality", "Final"}, {"defocus", "2"}});
    std::atomic<bool> done{false};
    std::thread cancel([&] {
        while (!done.load() && instance->imageCounts().fetched == 0) std::this_thread::yield();
        instance->requestAbort(true);
    });
    EXPECT_EQ(render(), kOfxStatOK);
    done = true;
    cancel.join();
    instance->requestAbort(false);
}

TEST_F(Faults, ARefusedParameterReadFailsTheRenderAndLeaksNothing)
{
    // One toggle, one choice, one double: wherever load stops, the render fails
    // with the status the host gave, and every image goes back.
    for (const char* name : {"onLook", "lensSel", "tstop", "viewMode", "globalMix", "grain"}) {
        SCOPED_TRACE(name);
        rig.host.faults().failingParamReads = {name};
        EXPECT_EQ(render(), kOfxStatFailed);
        EXPECT_TRUE(instance->heldImages().empty());
    }
    rig.host.faults() = {};
    EXPECT_EQ(render(), kOfxStatOK);
    EXPECT_EQ(dh::Host::memoryBlocksOutstanding(), 0);
}

TEST_F(Faults, ASourceTooLargeToCopyIsOutOfMemoryNotACrash)
{
    // A one-row buffer that claims a million rows: the copy is refused before a row
    // past the first is touched (any such read would be a sanitizer report).
    ASSERT_TRUE(instance->setInput("Source", gradient({0, 0, 1000000, 1})));
    const OfxRectI claims[] = {
        {0, 0, 1000000, 1000000},         // 12 TB of copy: the allocation fails
        {0, 0, 2000000000, 2000000000},   // more floats than a size_t holds in bytes
        {-2000000000, -2000000000, 2000000000, 2000000000}, // sides past what the block's ints hold
    };
    for (const OfxRectI& b : claims) {
        SCOPED_TRACE(testing::Message() << b.x2 - int64_t(b.x1) << " x " << b.y2 - int64_t(b.y1));
        rig.host.faults().inputBounds = b;
        OfxStatus st = render(OfxRectI{0, 0, 8, 1});
        EXPECT_TRUE(st == kOfxStatErrMemory || st == kOfxStatErrUnsupported) << dh::statusName(st);
        EXPECT_TRUE(instance->heldImages().empty());
    }
    rig.host.faults() = {};
    ASSERT_TRUE(instance->setInput("Source", gradient(source)));
    EXPECT_EQ(render(), kOfxStatOK) << "the instance works on";
}

TEST(FaultsAtDescription, AHostThatRefusesTheGpuPropertiesStillGetsACpuRender)
{
    dh::Host host;
    host.faults().refusedProperties = {kOfxImageEffectPropOpenCLRenderSupported, kOfxImageEffectPropCudaRenderSupported,
                                       kOfxImageEffectPropCudaStreamSupported, kOfxImageEffectPropMetalRenderSupported,
                                       kOfxImageEffectPropOpenGLRenderSupported};
    dh::Bundle bundle(host);
    ASSERT_TRUE(bundle.open(DOVEDADI_BUNDLE_DIR)) << bundle.geterror();
    auto plugin = bundle.plugin(0);
    ASSERT_TRUE(plugin->describeInContext(kOfxImageEffectContextFilter)) << plugin->geterror();
    EXPECT_EQ(plugin->description()->getString(kOfxImageEffectPropOpenCLRenderSupported), "false");
    auto instance = plugin->createInstance(kOfxImageEffectContextFilter);
    ASSERT_NE(instance, nullptr) << plugin->geterror();
    ASSERT_TRUE(instance->setInput("Source", gradient({0, 0, 16, 9})));
    EXPECT_EQ(BundleRig::render(*instance, {}), kOfxStatOK);
    EXPECT_EQ(outOfRange(*instance->output(), {0, 0, 16, 9}, false, {0, 0, 16, 9}).count, 0);
}

TEST(FaultsAtDescription, AHostWithoutOptionalSuitesOrWithUnknownPropertiesLoadsAndRenders)
{
    dh::Host host;
    host.faults().missingSuites = {kOfxMemorySuite, kOfxMessageSuite};
    host.faults().refusedProperties = {kOfxPropPluginDescription, kOfxImageEffectPluginPropGrouping,
                                       kOfxParamPropHint, kOfxParamPropDisplayMin, kOfxParamPropDisplayMax,
                                       kOfxParamPropIncrement, kOfxImageClipPropIsMask};
    dh::Bundle bundle(host);
    ASSERT_TRUE(bundle.open(DOVEDADI_BUNDLE_DIR)) << bundle.geterror();
    auto instance = bundle.plugin(0)->createInstance(kOfxImageEffectContextGeneral);
    ASSERT_NE(instance, nullptr) << bundle.plugin(0)->geterror();
    ASSERT_TRUE(instance->setInput("Source", gradient({0, 0, 16, 9})));
    EXPECT_EQ(BundleRig::render(*instance, {}), kOfxStatOK);
}

TEST(FaultsAtDescription, AHostWithoutARequiredSuiteIsRefusedAtLoad)
{
    for (const char* suite : {kOfxPropertySuite, kOfxImageEffectSuite, kOfxParameterSuite, kOfxMultiThreadSuite}) {
        SCOPED_TRACE(suite);
        dh::Host host;
        host.faults().missingSuites = {suite};
        dh::Bundle bundle(host);
        EXPECT_FALSE(bundle.open(DOVEDADI_BUNDLE_DIR));
        EXPECT_NE(bundle.geterror().find("load action failed"), std::string::npos);
    }
}

} // namespace
} // namespace reliab
