// SPDX-License-Identifier: Apache-2.0
// What every GPU back-end must do, run against each: OpenCL on the machine's runtime
// (PoCL), CUDA on the stand-in driver, Metal on the stand-in Metal. Each target says
// how to make a place to render (a context and its queue), how to render there, and
// what its API counts; the rules are written once. What only one API has (work sizes,
// stream-ordered memory, threadgroups) stays in that back-end's own tests.
#include "cuda_standin_controls.h"
#include "metal_standin.h"
#include "opencl_test_support.h"
#include "vodivo_gpu.h"
#include "vodivo_gpu_testing.h"
#include "vodivo_gputext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace vodivo_test;

namespace {

// Real counts start at zero and go up, so -1 cannot be one of them. Compare a field that may hold
// it only after a check against kUnknown; the difference of two unknowns is 0 and would look like
// a count.
constexpr long kUnknown = -1;

/// What a back-end has made and run so far (kUnknown: its API does not show it).
struct Counts {
    long builds = 0;            ///< programs built (kernels, modules, libraries)
    long buildFailures = 0;     ///< failed builds that printed why
    long tables = 0;            ///< film-stock tables made
    long uploads = 0;           ///< film-stock tables filled
    long launches = 0;          ///< lens kernels handed over
    long levelPasses = 0;       ///< levels passes handed over
    long levelBuffers = 0;      ///< a render's level memory made
    long levelBuffersFreed = 0; ///< and given back
    size_t cachedPrograms = 0;  ///< cache entries holding a program
    size_t cachedTables = 0;    ///< cache entries holding a table
};

// ---- OpenCL --------------------------------------------------------------------------

class OpenCLTarget {
public:
    struct Place {
        // Copying a Place copies the handles, not the context behind them, so a copy still names
        // the same context and queues.
        ClSetup setup;
        size_t queue = 0;
    };
    static constexpr const char* kName = "OpenCL";
    // Wider than for the other two targets: here the machine's OpenCL runtime compiles and runs
    // the kernel, and its arithmetic may round differently from the CPU build's.
    static constexpr float kTolerance = 1e-3f;
    static constexpr bool kRefusesNullQueue = true;
    // Another queue of the same context and device.
    static constexpr bool kSiblingSharesPrograms = true;
    static constexpr bool kSiblingSharesTable = true;

    std::string unavailable()
    {
        m_devices = openCLDevices();
        if (m_devices.empty())
            return "no OpenCL device";
        // One device is enough, and it makes both queues of a place belong to the same device, as
        // the sibling rules below require.
        m_devices.resize(1);
        return {};
    }
    void tearDown() {}

    Place fresh() { return {makeClSetup(m_devices, 2), 0}; }
    // Swaps index 0 and 1 in the same context, so the sibling of a sibling is the first place
    // again. This works because fresh() makes exactly two queues.
    Place sibling(const Place& p) { return {p.setup, 1 - p.queue}; }

    std::vector<float> render(const Place& p, const RgbaImage& picture, const VodivoGPUParams& block, bool* ok)
    {
        return renderOpenCL(p.setup.context, p.setup.queues[p.queue], picture, block, ok);
    }

    // Calls the back-end directly with chosen handles left null, for the refusal rules; the
    // picture is not looked at. One buffer serves as source and destination, and its 64 floats are
    // just what a 4x4 RGBA window needs.
    bool run(const Place& p, bool nullQueue, bool nullSrc, bool nullDst, const VodivoGPUParams& block)
    {
        cl_int err = CL_SUCCESS;
        cl_mem buffer = clCreateBuffer(p.setup.context, CL_MEM_READ_WRITE, 64 * sizeof(float), nullptr, &err);
        const bool ok = vodivoRunOpenCL(nullQueue ? nullptr : p.setup.queues[p.queue], nullSrc ? nullptr : buffer,
                                        nullDst ? nullptr : buffer, block);
        clReleaseMemObject(buffer);
        return ok;
    }

    Counts counts()
    {
        const VodivoOpenCLStats s = vodivoOpenCLStatsForTesting();
        Counts c;
        c.builds = static_cast<long>(s.builds);
        c.buildFailures = static_cast<long>(s.buildFailures);
        c.tables = c.uploads = static_cast<long>(s.uploads); // made from the host's copy
        c.launches = static_cast<long>(s.enqueues);
        c.levelPasses = static_cast<long>(s.levelPasses);
        c.levelBuffers = static_cast<long>(s.levelBuffers);
        c.levelBuffersFreed = kUnknown; // released once enqueued; the runtime frees it later
        c.cachedPrograms = s.kernels;
        c.cachedTables = s.tables;
        return c;
    }

    void breakBuild()
    {
        // The undeclared missingName makes the compiler fail, and it is the word that
        // expectBuildMessage looks for in the log. The source stays in place until mendBuild
        // passes null.
        vodivoOpenCLUseSourceForTesting("__kernel void vodivoLensKernel(__global float* s) { s[0] = missingName; }\n");
    }
    void mendBuild() { vodivoOpenCLUseSourceForTesting(nullptr); }
    // Our line (CL_BUILD_PROGRAM_FAILURE), then the build log naming the fault. The
    // compiler inside the runtime may print lines of its own around it.
    void expectBuildMessage(const std::string& printed)
    {
        const size_t line = printed.find("Vodivo: OpenCL build failed (-11)\n");
        ASSERT_NE(line, std::string::npos) << printed;
        // Searches from our line onwards, so a mention that the runtime's compiler printed earlier
        // does not count as our log.
        EXPECT_NE(printed.find("missingName", line), std::string::npos) << printed;
        EXPECT_EQ(printed.back(), '\n');
    }

private:
    std::vector<cl_device_id> m_devices;
};

// ---- CUDA ----------------------------------------------------------------------------

class CudaTarget {
public:
    struct Place {
        void* context = nullptr;
    };
    static constexpr const char* kName = "Cuda";
    static constexpr float kTolerance = 1e-6f;
    static constexpr bool kRefusesNullQueue = false; // the context's default stream
    // A context shares nothing with another.
    static constexpr bool kSiblingSharesPrograms = false;
    static constexpr bool kSiblingSharesTable = false;

    std::string unavailable()
    {
        if (kVodivoPTX[0] == '\0')
            return "built without nvcc";
        static StandinCuda driver = StandinCuda::install(VODIVO_CUDA_STANDIN);
        m_driver = &driver;
        m_driver->clearFailures();
        m_driver->setExecute(true);
        return {};
    }
    void tearDown()
    {
        m_driver->clearFailures();
        m_driver->setCurrentContext(nullptr);
        // The check comes last, after the shared driver has been put back in order for the next
        // test.
        EXPECT_STREQ(m_driver->counters().error, "");
    }

    // A context address no earlier test used: caches are per process.
    Place fresh()
    {
        // The address is made from a number, with no object behind it: 0x9000, then 0x9040, then
        // 0x9080. The atomic step gives each caller its own.
        static std::atomic<uintptr_t> next{0x9000};
        return {reinterpret_cast<void*>(next.fetch_add(0x40))};
    }
    // A second queue has no counterpart here, so the sibling is simply another new context, and
    // the two sharing flags above are false to match.
    Place sibling(const Place&) { return fresh(); }

    std::vector<float> render(const Place& p, const RgbaImage& picture, const VodivoGPUParams& block, bool* ok)
    {
        // vodivoRunCuda takes no context argument, so the place is chosen by making its context
        // current. This is done for each render because the tests move between places.
        m_driver->setCurrentContext(p.context);
        // The clamp keeps a negative size from turning into a huge one when cast to size_t. The
        // fill of -1 lets a pixel that was never written show up in the comparison.
        std::vector<float> dst(static_cast<size_t>(std::max(block.dw, 0)) * std::max(block.dh, 0) * 4, -1.0f);
        *ok = vodivoRunCuda(nullptr, picture.pixels.data(), dst.data(), block);
        return dst;
    }

    bool run(const Place& p, bool nullQueue, bool nullSrc, bool nullDst, const VodivoGPUParams& block)
    {
        m_driver->setCurrentContext(p.context);
        std::vector<float> buffer(64, 0.0f);
        // Its address serves as a stream handle that is not null.
        int stream = 0;
        return vodivoRunCuda(nullQueue ? nullptr : &stream, nullSrc ? nullptr : buffer.data(),
                             nullDst ? nullptr : buffer.data(), block);
    }

    Counts counts()
    {
        const StandinCudaCounters d = m_driver->counters();
        const VodivoCudaStats s = vodivoCudaStatsForTesting();
        Counts c;
        // Loads, allocations and launches are what the driver was asked for; only the two cache
        // sizes below come from the back-end.
        c.builds = d.loads;
        c.buildFailures = kUnknown;
        c.tables = d.allocs;
        c.uploads = d.uploads;
        c.launches = d.launches;
        c.levelPasses = d.levelLaunches;
        c.levelBuffers = d.asyncAllocs;
        c.levelBuffersFreed = d.asyncFrees;
        c.cachedPrograms = s.functions;
        c.cachedTables = s.tables;
        return c;
    }

    // Makes loading the module fail with 218, the number that expectBuildMessage expects in the
    // printed line. It lasts until mendBuild clears it.
    void breakBuild() { m_driver->fail("cuModuleLoadData", 218, -1); } // CUDA_ERROR_INVALID_PTX
    void mendBuild() { m_driver->clearFailures(); }
    void expectBuildMessage(const std::string& printed)
    {
        EXPECT_EQ(printed, "Vodivo: loading the CUDA kernel failed (218)\n");
    }

private:
    StandinCuda* m_driver = nullptr;
};

// ---- Metal ---------------------------------------------------------------------------

class MetalTarget {
public:
    struct Place {
        void* queue = nullptr;
    };
    static constexpr const char* kName = "Metal";
    static constexpr float kTolerance = 1e-6f;
    static constexpr bool kRefusesNullQueue = true;
    // Another queue of the same device: pipelines are per queue, the table per device.
    static constexpr bool kSiblingSharesPrograms = false;
    static constexpr bool kSiblingSharesTable = true;

    std::string unavailable()
    {
        vodivoMetalUseDriverForTesting(m_metal.driver());
        return {};
    }
    void tearDown()
    {
        vodivoMetalUseDriverForTesting(nullptr);
        EXPECT_EQ(m_metal.counters().error, "");
    }

    // Each place gets a device of its own, so neither the pipelines, kept per queue, nor the
    // tables, kept per device, can come from an earlier place.
    Place fresh() { return {m_metal.makeQueue(m_metal.makeDevice())}; }
    Place sibling(const Place& p) { return {m_metal.makeQueue(m_metal.device(p.queue))}; }

    std::vector<float> render(const Place& p, const RgbaImage& picture, const VodivoGPUParams& block, bool* ok)
    {
        void* device = m_metal.device(p.queue);
        // makeBuffer plays the host's part and takes its size in floats, not bytes. The
        // tableBuffers and levelBuffers counters are for buffers that the back-end asks for
        // through the driver table.
        void* src = m_metal.makeBuffer(device, picture.pixels.size());
        std::copy(picture.pixels.begin(), picture.pixels.end(), m_metal.contents(src));
        const size_t floats = static_cast<size_t>(block.dw) * block.dh * 4;
        void* dst = m_metal.makeBuffer(device, floats);
        *ok = vodivoRunMetal(p.queue, src, dst, block);
        const float* out = m_metal.contents(dst);
        return std::vector<float>(out, out + floats);
    }

    bool run(const Place& p, bool nullQueue, bool nullSrc, bool nullDst, const VodivoGPUParams& block)
    {
        void* buffer = m_metal.makeBuffer(m_metal.device(p.queue), 64);
        return vodivoRunMetal(nullQueue ? nullptr : p.queue, nullSrc ? nullptr : buffer, nullDst ? nullptr : buffer,
                              block);
    }

    Counts counts()
    {
        const StandinMetal::Counters m = m_metal.counters();
        const VodivoMetalStats s = vodivoMetalStatsForTesting();
        Counts c;
        c.builds = m.compiles;
        c.buildFailures = kUnknown;
        c.tables = c.uploads = m.tableBuffers; // made with the bytes
        c.launches = m.lensDispatches;
        c.levelPasses = m.levelDispatches;
        c.levelBuffers = m.levelBuffers;
        // The same number serves as the count of level buffers given back, so any other buffer
        // released between two readings would upset the rule that compares them.
        c.levelBuffersFreed = m.releasedBuffers; // once committed
        c.cachedPrograms = s.pipelines;
        c.cachedTables = s.tables;
        return c;
    }

    // The failure stays on for each compile until mendBuild resets it. The text reaches the
    // printed message unchanged, which is what expectBuildMessage compares.
    void breakBuild() { m_metal.failCompile = {true, "program_source:3:1: error: x"}; }
    void mendBuild() { m_metal.failCompile = {}; }
    void expectBuildMessage(const std::string& printed)
    {
        EXPECT_EQ(printed, "Vodivo: Metal compile failed: program_source:3:1: error: x\n");
    }

private:
    StandinMetal m_metal;
};

// ---- the rules -----------------------------------------------------------------------

template <class Target>
class GpuConformance : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = m_target.unavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        // Stays false when the target is unavailable. GoogleTest still calls TearDown after a skip
        // in SetUp, and CudaTarget::tearDown would then go through a null m_driver.
        m_set = true;
    }
    void TearDown() override
    {
        if (m_set)
            m_target.tearDown();
    }

    Target m_target;
    bool m_set = false;
};

// Puts the API's name into the test names, as in GpuConformance/OpenCL, where GoogleTest would
// otherwise use the type's index.
struct TargetName {
    template <class T>
    static std::string GetName(int)
    {
        return T::kName;
    }
};

using Targets = ::testing::Types<OpenCLTarget, CudaTarget, MetalTarget>;
TYPED_TEST_SUITE(GpuConformance, Targets, TargetName);

// A program per place, a table per place that shares none; each render its level
// memory (given back where the API shows it) and its passes, then the lens.
TYPED_TEST(GpuConformance, BuildsAndUploadsOncePerContext)
{
    TypeParam& t = this->m_target;
    const RgbaImage picture = makeTestPicture(32, 18);
    VodivoGPUParams block = makeBlock(32, 18, 32, 18);
    block.bloom = 1.0f;
    // The expected number of levels passes comes from the CPU build's own function. It has to be
    // above zero, or the check on levelPasses further down would compare nothing with nothing.
    const long passes = vodivo_cpu::vodivoLevelPasses(block, 32, 18);
    ASSERT_GT(passes, 0);
    const std::vector<float> expected = referenceRender(picture.pixels.data(), block);
    // The caches and counters can already hold what earlier tests did in this process, so the
    // rules compare differences from this point, not totals.
    const Counts before = t.counts();

    const typename TypeParam::Place first = t.fresh();
    const typename TypeParam::Place sibling = t.sibling(first);
    const typename TypeParam::Place other = t.fresh();
    // The expected builds over the six steps are 1, 1, 1, 1, 2, 2 for OpenCL and 1, 1, 2, 2, 3, 3
    // for CUDA and Metal. The tables follow the second row for CUDA but the first for Metal, whose
    // siblings share a device.
    const long siblingBuilds = TypeParam::kSiblingSharesPrograms ? 0 : 1;
    const long siblingTables = TypeParam::kSiblingSharesTable ? 0 : 1;
    struct Step {
        const typename TypeParam::Place* place;
        long builds, tables; // since the start
    };
    // Each place is rendered twice in a row: the first render may build and upload, the second has
    // to find both in the cache, so its totals repeat.
    const Step steps[] = {{&first, 1, 1},
                          {&first, 1, 1},
                          {&sibling, 1 + siblingBuilds, 1 + siblingTables},
                          {&sibling, 1 + siblingBuilds, 1 + siblingTables},
                          {&other, 2 + siblingBuilds, 2 + siblingTables},
                          {&other, 2 + siblingBuilds, 2 + siblingTables}};
    for (const Step& step : steps) {
        bool ok = false;
        const std::vector<float> out = t.render(*step.place, picture, block, &ok);
        ASSERT_TRUE(ok);
        EXPECT_LE(maxAbsDiff(out, expected), TypeParam::kTolerance);
        const Counts now = t.counts();
        EXPECT_EQ(now.builds - before.builds, step.builds);
        EXPECT_EQ(now.tables - before.tables, step.tables);
        EXPECT_EQ(now.uploads - before.uploads, step.tables);
    }
    const Counts after = t.counts();
    // One for each entry of steps; change the two together.
    const long renders = 6;
    EXPECT_EQ(after.launches - before.launches, renders);
    EXPECT_EQ(after.levelPasses - before.levelPasses, renders * passes);
    EXPECT_EQ(after.levelBuffers - before.levelBuffers, renders);
    if (after.levelBuffersFreed != kUnknown) {
        EXPECT_EQ(after.levelBuffersFreed - before.levelBuffersFreed, renders);
    }
    // The first and the other place hold one program each, and the sibling adds one only where it
    // shares none. Nothing may have been dropped from the cache on the way.
    EXPECT_EQ(after.cachedPrograms - before.cachedPrograms, static_cast<size_t>(2 + siblingBuilds));
    EXPECT_EQ(after.cachedTables - before.cachedTables, static_cast<size_t>(2 + siblingTables));
}

// Renders different windows and settings one after the other on a single place, so the program and
// table are reused and nothing from one case may show in the next.
TYPED_TEST(GpuConformance, MatchesTheCpuBuild)
{
    TypeParam& t = this->m_target;
    const RgbaImage picture = makeTestPicture(36, 20);
    struct Case {
        const char* name;
        VodivoGPUParams block;
    };
    // The last four numbers are the window's width and height, then its offset. In the third case
    // a 44x30 window starts at -4, -6 and ends at 40, 24, so it hangs over each side of the 36x20
    // picture.
    std::vector<Case> cases = {
        {"full frame", makeBlock(36, 20, 36, 20)},
        {"window inside", makeBlock(36, 20, 17, 9, 5, 7)},
        {"window past every edge", makeBlock(36, 20, 44, 30, -4, -6)},
    };
    VodivoGPUParams split = makeBlock(36, 20, 36, 20);
    split.viewMode = 2;
    cases.push_back({"split view", split});
    VodivoGPUParams draft = makeBlock(36, 20, 36, 20);
    draft.quality = 0;
    cases.push_back({"draft", draft});
    VodivoGPUParams graded = makeBlock(36, 20, 36, 20);
    graded.stock = 3;
    graded.filmGrade = 1.0f;
    // Draft quality again, this time with a film stock, so that the table is also used on the
    // draft path.
    graded.quality = 0;
    cases.push_back({"stock, draft", graded});
    VodivoGPUParams grain = makeBlock(36, 20, 36, 20);
    grain.grain = 2.0f;
    grain.frameSeed = 0.618034f;
    cases.push_back({"grain", grain});
    const typename TypeParam::Place place = t.fresh();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const std::vector<float> out = t.render(place, picture, c.block, &ok);
        ASSERT_TRUE(ok);
        EXPECT_LE(maxAbsDiff(out, referenceRender(picture.pixels.data(), c.block)), TypeParam::kTolerance);
    }
    // The overhanging window's bottom-left pixel has no source pixel: alpha 1.0.
    bool ok = false;
    // Index 3 is the alpha of the first pixel. cases[2] has to stay the window past every edge:
    // put new cases after it, or change the index here.
    EXPECT_EQ(t.render(place, picture, cases[2].block, &ok)[3], 1.0f);
}

TYPED_TEST(GpuConformance, HostilePixelsGiveTheCpuPicture)
{
    TypeParam& t = this->m_target;
    // NaN, infinities, negatives and huge values in the source, lights among them.
    RgbaImage picture = makeTestPicture(24, 16);
    const float hostile[] = {std::nanf(""), INFINITY, -INFINITY, -3.0f, 1e30f, -1e30f};
    // Changes one colour channel in every seventh pixel and leaves alpha alone. With k = i / 28
    // the channel is k % 3 and the value k % 6, so k = 4 puts 1e30 into green. As 6 is a multiple
    // of 3, a value keeps its channel: NaN and -3 fall in red, the infinities in green and blue.
    for (size_t i = 0; i < picture.pixels.size(); i += 4 * 7)
        picture.pixels[i + (i / 28) % 3] = hostile[(i / 28) % 6];
    const VodivoGPUParams blocks[] = {makeBlock(24, 16, 24, 16), makeHeavyBlock(24, 16, 24, 16)};
    const typename TypeParam::Place place = t.fresh();
    for (const VodivoGPUParams& block : blocks) {
        bool ok = false;
        const std::vector<float> out = t.render(place, picture, block, &ok);
        ASSERT_TRUE(ok);
        EXPECT_LE(maxAbsDiff(out, referenceRender(picture.pixels.data(), block)), TypeParam::kTolerance);
    }
}

// Bad input has to return false, and an empty window true. Neither may print, build, launch or
// make level memory.
TYPED_TEST(GpuConformance, RefusesWhatItCannotRender)
{
    TypeParam& t = this->m_target;
    const typename TypeParam::Place place = t.fresh();
    // A 4x4 window takes 4 * 4 * 4 = 64 floats, the size of the buffer that each target's run
    // makes.
    const VodivoGPUParams block = makeBlock(4, 4, 4, 4);
    const Counts before = t.counts();
    StderrCapture capture;
    // CUDA is left out because a null stream there means the default stream. The call would be a
    // real render, and the launch count below would no longer hold.
    if (TypeParam::kRefusesNullQueue) {
        EXPECT_FALSE(t.run(place, true, false, false, block));
    }
    EXPECT_FALSE(t.run(place, false, true, false, block));
    EXPECT_FALSE(t.run(place, false, false, true, block));
    // The picture's own size is at fault here, with a width of 0 and then a height of -1, while
    // the window stays valid.
    EXPECT_FALSE(t.run(place, false, false, false, makeBlock(0, 4, 4, 4)));
    EXPECT_FALSE(t.run(place, false, false, false, makeBlock(4, -1, 4, 4)));
    // An empty window has nothing to write.
    EXPECT_TRUE(t.run(place, false, false, false, makeBlock(4, 4, 4, 0)));
    EXPECT_TRUE(t.run(place, false, false, false, makeBlock(4, 4, 0, 4)));
    EXPECT_EQ(capture.finish(), "");
    const Counts after = t.counts();
    // These hold for the two empty windows as well: they succeed without any work reaching the
    // API.
    EXPECT_EQ(after.builds, before.builds);
    EXPECT_EQ(after.launches, before.launches);
    EXPECT_EQ(after.levelBuffers, before.levelBuffers);
}

// A failed build prints why, every time, caches nothing, and the next render after
// the fault is gone builds and renders.
TYPED_TEST(GpuConformance, FailedBuildPrintsAndIsRetried)
{
    TypeParam& t = this->m_target;
    const typename TypeParam::Place place = t.fresh();
    const RgbaImage picture = makeTestPicture(8, 8);
    const VodivoGPUParams block = makeBlock(8, 8, 8, 8);
    const Counts before = t.counts();
    t.breakBuild();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A new capture for each attempt, because the CUDA and Metal checks compare the whole text
        // and would fail on two messages in one.
        StderrCapture capture;
        // Starts as true, the opposite of what is expected, so a render that never sets it cannot
        // pass.
        bool ok = true;
        t.render(place, picture, block, &ok);
        EXPECT_FALSE(ok);
        t.expectBuildMessage(capture.finish());
    }
    t.mendBuild();
    const Counts failed = t.counts();
    if (failed.buildFailures != kUnknown) {
        EXPECT_EQ(failed.buildFailures - before.buildFailures, 2);
    }
    // builds counts successes only, so two failed attempts leave it where it was.
    EXPECT_EQ(failed.builds, before.builds);
    EXPECT_EQ(failed.launches, before.launches);
    EXPECT_EQ(failed.cachedPrograms, before.cachedPrograms);
    EXPECT_EQ(failed.cachedTables, before.cachedTables); // the table comes after the program

    StderrCapture capture;
    bool ok = false;
    const std::vector<float> out = t.render(place, picture, block, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(capture.finish(), "");
    EXPECT_LE(maxAbsDiff(out, referenceRender(picture.pixels.data(), block)), TypeParam::kTolerance);
    // One build and one launch more than before the fault show that the two failures left nothing
    // behind for this render to reuse or repeat.
    EXPECT_EQ(t.counts().builds, before.builds + 1);
    EXPECT_EQ(t.counts().launches, before.launches + 1);
}

// Threads render other windows on two places, some sharing one: each gets its own
// picture (arguments set by one render are never launched by another), and each
// place builds once however many renders race for it.
TYPED_TEST(GpuConformance, ConcurrentRendersKeepTheirOwnArguments)
{
    TypeParam& t = this->m_target;
    const RgbaImage picture = makeTestPicture(32, 18);
    const typename TypeParam::Place first = t.fresh();
    // Threads with an even index use the first place and odd ones its sibling, four on each, so
    // there is a race within a place as well as between the two.
    const typename TypeParam::Place places[2] = {first, t.sibling(first)};
    std::vector<VodivoGPUParams> blocks;
    for (int i = 0; i < 8; ++i) {
        // No two threads have the same window: thread 0 renders 16x9 at 0, 0 and thread 7 renders
        // 30x12 at 3, 1. A picture made with another thread's arguments would therefore differ
        // from its own reference.
        VodivoGPUParams b = makeBlock(32, 18, 16 + 2 * i, 9 + i % 4, i % 4, i % 3);
        b.quality = 0;
        b.flareColor = i % 4;
        blocks.push_back(b);
    }
    const Counts before = t.counts();
    // Starts at 1, far above each target's tolerance, so a thread that stored nothing would fail
    // the test. Each thread writes its own element and the vector is not resized, so no lock is
    // needed.
    std::vector<float> worst(blocks.size(), 1.0f);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < blocks.size(); ++i)
        threads.emplace_back([&, i] {
            float w = 0.0f;
            for (int round = 0; round < 2; ++round) {
                bool ok = false;
                const std::vector<float> out = t.render(places[i % 2], picture, blocks[i], &ok);
                // A failed render counts as a difference of 1. The threads only record; the checks
                // follow on the main thread after the joins.
                w = std::max(w, ok ? maxAbsDiff(out, referenceRender(picture.pixels.data(), blocks[i])) : 1.0f);
            }
            worst[i] = w;
        });
    for (std::thread& th : threads)
        th.join();
    for (float w : worst)
        EXPECT_LE(w, TypeParam::kTolerance);
    // Read after the joins, when the 16 renders have returned, so the counts no longer move.
    const Counts after = t.counts();
    // Metal gives two builds but one table, because its two queues share a device; OpenCL gives
    // one of each and CUDA two of each.
    EXPECT_EQ(after.builds - before.builds, TypeParam::kSiblingSharesPrograms ? 1 : 2);
    EXPECT_EQ(after.tables - before.tables, TypeParam::kSiblingSharesTable ? 1 : 2);
}

} // namespace
