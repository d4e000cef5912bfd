// SPDX-License-Identifier: Apache-2.0
// The Metal back-end on the stand-in Metal: what only Metal has (command buffers,
// pipeline limits, the kinds of compile failure). The rules every back-end keeps are
// in test_gpu_conformance.cpp.
#include "gpu_test_support.h"
#include "metal_standin.h"
#include "vodivo_gpu.h"
#include "vodivo_gpu_testing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace vodivo_test;

namespace {

class MetalBackend : public ::testing::Test {
protected:
    void SetUp() override { vodivoMetalUseDriverForTesting(m_metal.driver()); }
    void TearDown() override
    {
        vodivoMetalUseDriverForTesting(nullptr);
        EXPECT_EQ(m_metal.counters().error, "");
    }

    // Renders picture through the back-end on queue; returns the destination.
    std::vector<float> render(void* queue, const RgbaImage& picture, const VodivoGPUParams& block, bool* ok)
    {
        // Both buffers are made on the device that owns the queue, so a caller needs to pass only
        // the queue.
        void* device = m_metal.device(queue);
        // The size is a count of floats, not bytes: exactly that many are copied in below.
        void* src = m_metal.makeBuffer(device, picture.pixels.size());
        std::copy(picture.pixels.begin(), picture.pixels.end(), m_metal.contents(src));
        // Four floats for each pixel of the window, so a 16x12 window takes 768. The cast comes
        // first so that the product is worked out in size_t rather than int.
        void* dst = m_metal.makeBuffer(device, static_cast<size_t>(block.dw) * block.dh * 4);
        *ok = vodivoRunMetal(queue, src, dst, block);
        const float* out = m_metal.contents(dst);
        // The destination is copied out even when the render failed, so callers must look at ok
        // before they use the pixels.
        return std::vector<float>(out, out + static_cast<size_t>(block.dw) * block.dh * 4);
    }

    StandinMetal m_metal;
};

// Each render: one labelled command buffer, committed; the library compiled without
// fast math into two pipelines (lens, levels), and library and functions dropped once
// the pipelines exist.
TEST_F(MetalBackend, OneLabelledCommandBufferPerRender)
{
    const RgbaImage picture = makeTestPicture(16, 12);
    const VodivoGPUParams block = makeBlock(16, 12, 16, 12);
    void* queue = m_metal.makeQueue(m_metal.makeDevice());
    // Both rounds use one queue, so the single compile expected below shows that the second render
    // reused the pipelines of the first.
    for (int round = 1; round <= 2; ++round) {
        bool ok = false;
        render(queue, picture, block, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(m_metal.counters().commits, round);
    }
    const StandinMetal::Counters c = m_metal.counters();
    EXPECT_EQ(c.compiles, 1);
    EXPECT_EQ(c.pipelines, 2 * c.compiles); // the lens and the levels
    EXPECT_EQ(c.lastLabel, "Vodivo Lens");
    EXPECT_FALSE(c.lastFastMath); // fast math would part the picture from the CPU build's
    EXPECT_EQ(c.releasedLibraries, c.compiles);
    EXPECT_EQ(c.releasedFunctions, c.functions);
}

// Nothing refused is committed, and this platform's own Metal is none, quietly.
TEST_F(MetalBackend, WithoutAMetalNothingIsCommitted)
{
    void* device = m_metal.makeDevice();
    void* queue = m_metal.makeQueue(device);
    // 64 floats are a 4x4 RGBA picture. One buffer can be both source and destination because no
    // call here gets as far as a commit.
    void* buffer = m_metal.makeBuffer(device, 64);
    const VodivoGPUParams block = makeBlock(4, 4, 4, 4);
    StderrCapture capture;
    // A null queue and a source of zero width are refused. A window of zero width is a success
    // with nothing to draw, so it returns true, yet it must not commit either.
    EXPECT_FALSE(vodivoRunMetal(nullptr, buffer, buffer, block));
    EXPECT_FALSE(vodivoRunMetal(queue, buffer, buffer, makeBlock(0, 4, 4, 4)));
    EXPECT_TRUE(vodivoRunMetal(queue, buffer, buffer, makeBlock(4, 4, 0, 4)));
    EXPECT_EQ(m_metal.counters().commits, 0);
    // From here the back-end looks for the platform's own Metal. The same queue, buffer and block
    // must now be refused, with nothing printed.
    vodivoMetalUseDriverForTesting(nullptr);
    EXPECT_FALSE(vodivoMetalAvailable());
    EXPECT_FALSE(vodivoRunMetal(queue, buffer, buffer, block));
    EXPECT_EQ(capture.finish(), "");
    // Still zero after every call above, so even the successful empty window returned before the
    // shader was compiled.
    EXPECT_EQ(m_metal.counters().compiles, 0);
}

// Each case breaks one step of the build, renders twice to see the failure repeat, then mends it
// and expects the same queue to work.
TEST_F(MetalBackend, FailedBuildPrintsAndIsRetried)
{
    struct Case {
        const char* name;
        void (*arm)(StandinMetal&);
        const char* message;
    };
    // An error without a text prints as "?". A missing function also ends in the pipeline message
    // with "?", as there is no error to quote.
    const Case cases[] = {
        {"compile with error", [](StandinMetal& m) { m.failCompile = {true, "program_source:3:1: error: x"}; },
         "Vodivo: Metal compile failed: program_source:3:1: error: x\n"},
        {"compile without error", [](StandinMetal& m) { m.failCompile = {true, std::nullopt}; },
         "Vodivo: Metal compile failed: ?\n"},
        {"pipeline with error", [](StandinMetal& m) { m.failPipeline = {true, "too many registers"}; },
         "Vodivo: Metal pipeline failed: too many registers\n"},
        {"pipeline without error", [](StandinMetal& m) { m.failPipeline = {true, std::nullopt}; },
         "Vodivo: Metal pipeline failed: ?\n"},
        {"function missing", [](StandinMetal& m) { m.missingFunction = true; }, "Vodivo: Metal pipeline failed: ?\n"},
    };
    const RgbaImage picture = makeTestPicture(8, 8);
    const VodivoGPUParams block = makeBlock(8, 8, 8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case: the pipelines that the previous case built in its last
        // render must not serve this one, or the armed failure would never be reached.
        void* queue = m_metal.makeQueue(m_metal.makeDevice());
        c.arm(m_metal);
        // The second attempt must print the same message again, which shows that a failed build is
        // neither kept as a result nor silenced after its first report.
        for (int attempt = 0; attempt < 2; ++attempt) {
            StderrCapture capture;
            bool ok = true;
            render(queue, picture, block, &ok);
            EXPECT_FALSE(ok);
            EXPECT_EQ(capture.finish(), c.message);
        }
        // The counters run on through all the cases, so the successful render is measured against
        // the count taken here.
        const int commits = m_metal.counters().commits;
        // All three switches are cleared, whichever one the case armed, so nothing carries over
        // into the next case.
        m_metal.failCompile = {};
        m_metal.failPipeline = {};
        m_metal.missingFunction = false;
        StderrCapture capture;
        bool ok = false;
        render(queue, picture, block, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(capture.finish(), "");
        EXPECT_EQ(m_metal.counters().commits, commits + 1);
    }
    // Whatever failed, every library and function made was released.
    const StandinMetal::Counters c = m_metal.counters();
    EXPECT_EQ(c.releasedLibraries, c.compiles);
    EXPECT_EQ(c.releasedFunctions, c.functions);
}

// Unlike a failed build, a failed table buffer prints nothing. The next render has to make the
// table again without compiling again.
TEST_F(MetalBackend, FailedTableUploadFailsQuietlyAndIsRetried)
{
    const RgbaImage picture = makeTestPicture(8, 8);
    const VodivoGPUParams block = makeBlock(8, 8, 8, 8);
    void* queue = m_metal.makeQueue(m_metal.makeDevice());
    m_metal.failTableBuffer = true;
    StderrCapture capture;
    bool ok = true;
    render(queue, picture, block, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(capture.finish(), "");
    // The failure must come before the commit, so that no command buffer runs without its table.
    EXPECT_EQ(m_metal.counters().commits, 0);
    m_metal.failTableBuffer = false;
    render(queue, picture, block, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(m_metal.counters().compiles, 1); // the pipeline was kept
    // The count is one after both renders: the refused attempt is not counted, and the retry made
    // the table.
    EXPECT_EQ(m_metal.counters().tableBuffers, 1);
}

// The group is as wide as the execution width and as high as maxThreads divided by that width,
// rounded down but at least 1. The group counts round up to cover the window. For width 32,
// maximum 1024 and 1920x1080, the height is 1024 / 32 = 32, with 1920 / 32 = 60 groups across and
// 1080 / 32 = 33.75, so 34, down.
TEST_F(MetalBackend, ThreadgroupsFillThePipeline)
{
    struct Case {
        uint64_t width, maxThreads;
        int dw, dh;
        VodivoMetalSize threads, groups;
    };
    const Case cases[] = {
        {32, 1024, 1920, 1080, {32, 32, 1}, {60, 34, 1}},
        {32, 16, 1920, 1080, {32, 1, 1}, {60, 1080, 1}}, // maximum below the width
        {64, 1024, 1000, 563, {64, 16, 1}, {16, 36, 1}},
        {32, 1000, 1, 1, {32, 31, 1}, {1, 1, 1}},
    };
    // Only the sizes handed to the dispatch are checked here, never the pixels, so the large
    // windows need no real rendering.
    m_metal.execute = false;
    const RgbaImage picture = makeTestPicture(4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.maxThreads << " " << c.dw << "x" << c.dh);
        // The limits have to be set before the render below, which builds the pipeline that
        // reports them.
        m_metal.executionWidth = c.width;
        m_metal.maxThreads = c.maxThreads;
        void* queue = m_metal.makeQueue(m_metal.makeDevice()); // new pipeline with these limits
        bool ok = false;
        render(queue, picture, makeBlock(4, 4, c.dw, c.dh), &ok);
        ASSERT_TRUE(ok);
        const StandinMetal::Counters got = m_metal.counters();
        EXPECT_EQ(got.lastThreads.width, c.threads.width);
        EXPECT_EQ(got.lastThreads.height, c.threads.height);
        EXPECT_EQ(got.lastThreads.depth, 1u);
        EXPECT_EQ(got.lastGroups.width, c.groups.width);
        EXPECT_EQ(got.lastGroups.height, c.groups.height);
        EXPECT_EQ(got.lastGroups.depth, 1u);
    }
}

} // namespace
