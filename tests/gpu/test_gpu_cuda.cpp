// SPDX-License-Identifier: Apache-2.0
// The CUDA back-end on the stand-in driver: what only CUDA has (the current context,
// stream-ordered memory, the grid). The rules every back-end keeps are in
// test_gpu_conformance.cpp.
#include "cuda_standin_controls.h"
#include "gpu_test_support.h"
#include "vodivo_gpu.h"
#include "vodivo_gpu_testing.h"
#include "vodivo_gputext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace vodivo_test;

namespace {

constexpr int kInvalidPtx = 218;

// Looks only at the first character, so an empty kVodivoPTX counts as no PTX. The tests that need
// a launch skip on false, and the load-failure test skips on true.
bool havePtx()
{
    return kVodivoPTX[0] != '\0';
}

class CudaBackend : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_driver = StandinCuda::install(VODIVO_CUDA_STANDIN);
    }

    void SetUp() override
    {
        s_driver.clearFailures();
        // The grid test switches execution off and does not restore it; without this line a later
        // test that compares pixels would depend on test order.
        s_driver.setExecute(true);
        m_context = freshContext();
        s_driver.setCurrentContext(m_context);
    }

    void TearDown() override
    {
        s_driver.clearFailures();
        s_driver.setCurrentContext(nullptr);
        EXPECT_STREQ(s_driver.counters().error, "");
    }

    // A context address no earlier test used: caches are per process.
    static void* freshContext()
    {
        // The static atomic keeps handing out new values across tests: 0x7000, then 0x7040, and so
        // on. No object is created at these addresses; they serve only as distinct context
        // handles.
        static std::atomic<uintptr_t> next{0x7000};
        return reinterpret_cast<void*>(next.fetch_add(0x40));
    }

    static std::vector<float> render(const RgbaImage& picture, const VodivoGPUParams& block, bool* ok,
                                     void* stream = nullptr)
    {
        // The cast comes first so that the whole product is computed in size_t. The -1 fill marks
        // values that the render did not write.
        std::vector<float> dst(static_cast<size_t>(block.dw) * block.dh * 4, -1.0f);
        *ok = vodivoRunCuda(stream, picture.pixels.data(), dst.data(), block);
        return dst;
    }

    static StandinCuda s_driver;
    void* m_context = nullptr;
};

StandinCuda CudaBackend::s_driver;

// Every render builds its levels on the stream before the lens kernel, in memory
// allocated and freed in stream order: nothing stays behind, whether the launches
// run or one fails; memory that cannot be had fails the render before any launch.
TEST_F(CudaBackend, LevelsInStreamOrderFreedEveryRender)
{
    if (!havePtx())
        GTEST_SKIP() << "built without nvcc";
    const RgbaImage picture = makeTestPicture(40, 24);
    VodivoGPUParams block = makeBlock(40, 24, 40, 24);
    block.bloom = 1.0f;
    const int passes = vodivo_cpu::vodivoLevelPasses(block, 40, 24);
    // With zero passes the launch counts below would match without any level having been built.
    ASSERT_GT(passes, 0);
    int stream = 0;
    // The second round renders in the same context with the same block, so its own allocation and
    // free show that level memory is not kept from one render to the next.
    for (int round = 0; round < 2; ++round) {
        const StandinCudaCounters before = s_driver.counters();
        bool ok = false;
        const std::vector<float> out = render(picture, block, &ok, &stream);
        ASSERT_TRUE(ok);
        EXPECT_LE(maxAbsDiff(out, referenceRender(picture.pixels.data(), block)), 1e-6f);
        const StandinCudaCounters after = s_driver.counters();
        EXPECT_EQ(after.levelLaunches - before.levelLaunches, passes);
        EXPECT_EQ(after.launches - before.launches, 1);
        EXPECT_EQ(after.asyncAllocs - before.asyncAllocs, 1);
        EXPECT_EQ(after.asyncFrees - before.asyncFrees, 1);
    }
    struct Case {
        const char* entryPoint;
        int allocs; // stream-ordered allocations the failing render made (and freed)
    };
    // The level memory is obtained before the first launch, so a failing launch still has one
    // allocation to free, while a failing allocation leaves nothing to free and nothing launched.
    for (const Case& c : {Case{"cuLaunchKernel", 1}, Case{"cuMemAllocAsync", 0}}) {
        SCOPED_TRACE(c.entryPoint);
        const StandinCudaCounters before = s_driver.counters();
        s_driver.fail(c.entryPoint, 2, 1);
        StderrCapture capture;
        // Starts at the opposite of the expected result, so a false can only come from the render.
        bool ok = true;
        render(picture, block, &ok, &stream);
        EXPECT_FALSE(ok);
        EXPECT_EQ(capture.finish(), "");
        const StandinCudaCounters after = s_driver.counters();
        EXPECT_EQ(after.asyncAllocs - before.asyncAllocs, c.allocs);
        EXPECT_EQ(after.asyncFrees - before.asyncFrees, c.allocs);
        EXPECT_EQ(after.launches - before.launches, 0);
    }
    // A block no gather of which reads levels allocates nothing.
    VodivoGPUParams cheap = makeCheapBlock(40, 24, 40, 24);
    const StandinCudaCounters before = s_driver.counters();
    bool ok = false;
    render(picture, cheap, &ok, &stream);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s_driver.counters().asyncAllocs, before.asyncAllocs);
    EXPECT_EQ(s_driver.counters().levelLaunches, before.levelLaunches);
}

TEST_F(CudaBackend, WithoutCurrentContextFailsBeforeTheCaches)
{
    const RgbaImage picture = makeTestPicture(8, 8);
    const VodivoGPUParams block = makeBlock(8, 8, 8, 8);
    const VodivoCudaStats before = vodivoCudaStatsForTesting();
    const StandinCudaCounters driverBefore = s_driver.counters();
    bool ok = true;
    StderrCapture capture;
    s_driver.setCurrentContext(nullptr);
    render(picture, block, &ok);
    EXPECT_FALSE(ok);
    // The context is put back before the query failure is armed, so the second render fails
    // because of the query and not because of a missing context.
    s_driver.setCurrentContext(m_context);
    s_driver.fail("cuCtxGetCurrent", 201, 1); // the query itself fails
    render(picture, block, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(vodivoCudaStatsForTesting().entries, before.entries);
    EXPECT_EQ(s_driver.counters().loads, driverBefore.loads);
    EXPECT_EQ(s_driver.counters().launches, driverBefore.launches);
}

TEST_F(CudaBackend, WithoutPtxTheLoadFailsWithTheMessage)
{
    if (havePtx())
        GTEST_SKIP() << "built with nvcc";
    StderrCapture capture;
    bool ok = true;
    // SetUp gave this test a context not used before, so the render has to attempt the load itself
    // and cannot rely on an earlier result.
    render(makeTestPicture(8, 8), makeBlock(8, 8, 8, 8), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(capture.finish(), "Vodivo: loading the CUDA kernel failed (218)\n");
}

TEST_F(CudaBackend, QuietFailuresLeaveNoEntryBehind)
{
    if (!havePtx())
        GTEST_SKIP() << "built without nvcc";
    // Each failing step: false, nothing printed, and the next render redoes that step.
    struct Case {
        const char* entryPoint;
        int loads, allocs, uploads; // made by the failing render and the retry together
    };
    // Counts cover successful calls only. When cuModuleGetFunction fails, the module is already
    // loaded and the retry loads it again, giving 2 loads, but the table is allocated and uploaded
    // only by the retry. When cuLaunchKernel fails, module and table are both kept, so the retry
    // adds nothing but the launch.
    const Case cases[] = {
        {"cuModuleGetFunction", 2, 1, 1},
        {"cuMemAlloc_v2", 1, 1, 1},
        {"cuMemcpyHtoD_v2", 1, 2, 1}, // the failed upload's memory is not reused
        {"cuLaunchKernel", 1, 1, 1},
    };
    const RgbaImage picture = makeTestPicture(8, 8);
    const VodivoGPUParams block = makeBlock(8, 8, 8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entryPoint);
        // Each case needs its own context: in a shared one, the module and table left by the case
        // before would be found again and the expected loads and uploads would not happen.
        s_driver.setCurrentContext(freshContext());
        const StandinCudaCounters before = s_driver.counters();
        const VodivoCudaStats statsBefore = vodivoCudaStatsForTesting();
        s_driver.fail(c.entryPoint, 2, 1);
        StderrCapture capture;
        bool ok = true;
        render(picture, block, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(capture.finish(), "");
        const VodivoCudaStats failed = vodivoCudaStatsForTesting();
        // A table is kept only once its upload has succeeded. Of the four steps only the launch
        // comes after that, so only its failure leaves one more table.
        EXPECT_EQ(failed.tables, statsBefore.tables + (std::strcmp(c.entryPoint, "cuLaunchKernel") == 0 ? 1 : 0));
        // The failure was armed for a single call, so this render passes without clearing it and
        // shows that the context is still usable.
        render(picture, block, &ok);
        EXPECT_TRUE(ok);
        const StandinCudaCounters after = s_driver.counters();
        EXPECT_EQ(after.loads - before.loads, c.loads);
        EXPECT_EQ(after.allocs - before.allocs, c.allocs);
        EXPECT_EQ(after.uploads - before.uploads, c.uploads);
        EXPECT_EQ(after.launches - before.launches, 1);
    }
}

TEST_F(CudaBackend, GridCoversTheWindowInBlocksOf16)
{
    if (!havePtx())
        GTEST_SKIP() << "built without nvcc";
    struct Case {
        int dw, dh;
        unsigned gx, gy;
    };
    // Partial blocks round up: 1080 / 16 = 67.5 gives 68 rows, 563 / 16 = 35.2 gives 36, and a
    // height of 17 needs 2 blocks for its one extra row. A 1 x 1 window still gets a full block.
    const Case cases[] = {{1920, 1080, 120, 68}, {1000, 563, 63, 36}, {1, 1, 1, 1}, {16, 17, 1, 2}};
    // Only the launch arguments matter here, so the kernel is not run over the large windows and
    // the pixels are not compared.
    s_driver.setExecute(false);
    const RgbaImage picture = makeTestPicture(4, 4);
    int stream = 0;
    for (const Case& c : cases) {
        bool ok = false;
        render(picture, makeBlock(4, 4, c.dw, c.dh), &ok, &stream);
        ASSERT_TRUE(ok);
        // Grid, block and stream describe a launch and are not running totals, so they are
        // compared directly, without a snapshot from before.
        const StandinCudaCounters got = s_driver.counters();
        EXPECT_EQ(got.grid[0], c.gx);
        EXPECT_EQ(got.grid[1], c.gy);
        EXPECT_EQ(got.grid[2], 1u);
        EXPECT_EQ(got.block[0], 16u);
        EXPECT_EQ(got.block[1], 16u);
        EXPECT_EQ(got.block[2], 1u);
        EXPECT_EQ(got.sharedBytes, 0u);
        // The address of a local int stands in for the host's stream handle; it must reach the
        // launch unchanged.
        EXPECT_EQ(got.stream, &stream);
    }
}

} // namespace
