// SPDX-License-Identifier: Apache-2.0
// The OpenCL back-end on the machine's OpenCL runtime (PoCL): builds and caches,
// parity with the CPU build, work sizes and the failure message. Frames stay small:
// the CPU device runs the full kernel.
#include "opencl_test_support.h"
#include "vodivo_gpu.h"
#include "vodivo_gpu_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace vodivo_test;

namespace {

constexpr float kTolerance = 1e-3f;

class OpenCLBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_devices = openCLDevices();
        if (m_devices.empty())
            GTEST_SKIP() << "no OpenCL device";
        m_devices.resize(1);
    }

    // One context for the tests that do not count builds, so the process builds once.
    const ClSetup& shared()
    {
        static const ClSetup setup = makeClSetup(m_devices);
        return setup;
    }

    std::vector<cl_device_id> m_devices;
};

TEST_F(OpenCLBackend, BuildsOncePerDeviceAndUploadsOncePerContext)
{
    const ClSetup cl = makeClSetup(m_devices, 2);
    const RgbaImage picture = makeTestPicture(32, 18);
    const VodivoGPUParams block = makeBlock(32, 18, 32, 18);
    const std::vector<float> expected = referenceRender(picture.pixels.data(), block);
    const VodivoOpenCLStats before = vodivoOpenCLStatsForTesting();

    // queue, then builds and uploads since the start: the second queue of the context
    // shares its kernel (same device) and its table.
    const cl_command_queue order[] = {cl.queues[0], cl.queues[0], cl.queues[1]};
    for (cl_command_queue queue : order) {
        bool ok = false;
        const std::vector<float> out = renderOpenCL(cl.context, queue, picture, block, &ok);
        ASSERT_TRUE(ok);
        EXPECT_LE(maxAbsDiff(out, expected), kTolerance);
        const VodivoOpenCLStats now = vodivoOpenCLStatsForTesting();
        EXPECT_EQ(now.builds - before.builds, 1u);
        EXPECT_EQ(now.uploads - before.uploads, 1u);
    }
    const VodivoOpenCLStats after = vodivoOpenCLStatsForTesting();
    EXPECT_EQ(after.kernels - before.kernels, 1u);
    EXPECT_EQ(after.tables - before.tables, 1u);
    EXPECT_EQ(after.enqueues - before.enqueues, 3u);
    // Each render its own level buffer (released once enqueued) and its passes.
    EXPECT_EQ(after.levelBuffers - before.levelBuffers, 3u);
    EXPECT_EQ(after.levelPasses - before.levelPasses,
              3u * static_cast<uint64_t>(vodivo_cpu::vodivoLevelPasses(block, 32, 18)));
}

TEST_F(OpenCLBackend, MatchesTheCpuBuild)
{
    const RgbaImage picture = makeTestPicture(36, 20);
    struct Case {
        const char* name;
        VodivoGPUParams block;
    };
    std::vector<Case> cases = {
        {"full frame", makeBlock(36, 20, 36, 20)},
        {"window inside", makeBlock(36, 20, 17, 9, 5, 7)},
        {"window past every edge", makeBlock(36, 20, 44, 30, -4, -6)},
    };
    VodivoGPUParams split = makeBlock(36, 20, 36, 20);
    split.viewMode = 2;
    cases.push_back({"split view", split});
    VodivoGPUParams graded = makeBlock(36, 20, 36, 20);
    graded.stock = 3;
    graded.filmGrade = 1.0f;
    graded.quality = 0;
    cases.push_back({"stock, draft", graded});
    VodivoGPUParams grain = makeBlock(36, 20, 36, 20);
    grain.grain = 2.0f;
    grain.frameSeed = 0.618034f;
    cases.push_back({"grain", grain});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const std::vector<float> out = renderOpenCL(shared().context, shared().queues[0], picture, c.block, &ok);
        ASSERT_TRUE(ok);
        EXPECT_LE(maxAbsDiff(out, referenceRender(picture.pixels.data(), c.block)), kTolerance);
    }
    // The overhanging window's bottom-left pixel has no source pixel: alpha 1.0.
    bool ok = false;
    EXPECT_EQ(renderOpenCL(shared().context, shared().queues[0], picture, cases[2].block, &ok)[3], 1.0f);
}

TEST_F(OpenCLBackend, HostilePixelsGiveTheCpuPicture)
{
    // NaN, infinities, negatives and huge values in the source, lights among them.
    RgbaImage picture = makeTestPicture(24, 16);
    const float hostile[] = {std::nanf(""), INFINITY, -INFINITY, -3.0f, 1e30f, -1e30f};
    for (size_t i = 0; i < picture.pixels.size(); i += 4 * 7)
        picture.pixels[i + (i / 28) % 3] = hostile[(i / 28) % 6];
    const VodivoGPUParams blocks[] = {makeBlock(24, 16, 24, 16), makeHeavyBlock(24, 16, 24, 16)};
    for (const VodivoGPUParams& block : blocks) {
        bool ok = false;
        const std::vector<float> out = renderOpenCL(shared().context, shared().queues[0], picture, block, &ok);
        ASSERT_TRUE(ok);
        EXPECT_LE(maxAbsDiff(out, referenceRender(picture.pixels.data(), block)), kTolerance);
    }
}

TEST_F(OpenCLBackend, WorkSizesRoundUpAndNothingPastTheWindowIsWritten)
{
    const RgbaImage picture = makeTestPicture(64, 36);
    const VodivoGPUParams block = makeCheapBlock(64, 36, 1000, 563);
    const size_t guardFloats = 4096;
    const float guard = -1234.5f;
    bool ok = false;
    const std::vector<float> out =
        renderOpenCL(shared().context, shared().queues[0], picture, block, &ok, guardFloats, guard);
    ASSERT_TRUE(ok);
    const VodivoOpenCLStats stats = vodivoOpenCLStatsForTesting();
    EXPECT_EQ(stats.global[0], 1008u);
    EXPECT_EQ(stats.global[1], 576u);
    EXPECT_EQ(stats.local[0], 16u);
    EXPECT_EQ(stats.local[1], 16u);
    const size_t window = static_cast<size_t>(block.dw) * block.dh * 4;
    size_t unwritten = 0, outside = 0;
    for (size_t i = 0; i < window; ++i)
        unwritten += out[i] == guard || !std::isfinite(out[i]);
    for (size_t i = window; i < out.size(); ++i)
        outside += out[i] != guard;
    EXPECT_EQ(unwritten, 0u);
    EXPECT_EQ(outside, 0u);
}

TEST_F(OpenCLBackend, BrokenTextFailsWithTheBuildLogEveryTime)
{
    const ClSetup cl = makeClSetup(m_devices);
    const RgbaImage picture = makeTestPicture(8, 8);
    const VodivoGPUParams block = makeBlock(8, 8, 8, 8);
    const VodivoOpenCLStats before = vodivoOpenCLStatsForTesting();
    vodivoOpenCLUseSourceForTesting("__kernel void vodivoLensKernel(__global float* s) { s[0] = missingName; }\n");
    for (int attempt = 0; attempt < 2; ++attempt) {
        StderrCapture capture;
        bool ok = true;
        renderOpenCL(cl.context, cl.queues[0], picture, block, &ok);
        EXPECT_FALSE(ok);
        const std::string printed = capture.finish();
        // Our line (CL_BUILD_PROGRAM_FAILURE), then the build log naming the fault. The
        // compiler inside the runtime may print lines of its own around it.
        const size_t line = printed.find("Vodivo: OpenCL build failed (-11)\n");
        ASSERT_NE(line, std::string::npos) << printed;
        EXPECT_NE(printed.find("missingName", line), std::string::npos) << printed;
        EXPECT_EQ(printed.back(), '\n');
    }
    vodivoOpenCLUseSourceForTesting(nullptr);
    const VodivoOpenCLStats failed = vodivoOpenCLStatsForTesting();
    EXPECT_EQ(failed.buildFailures - before.buildFailures, 2u);
    EXPECT_EQ(failed.kernels, before.kernels);
    EXPECT_EQ(failed.tables, before.tables); // the table comes after the kernel

    StderrCapture capture;
    bool ok = false;
    const std::vector<float> out = renderOpenCL(cl.context, cl.queues[0], picture, block, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(capture.finish(), "");
    EXPECT_LE(maxAbsDiff(out, referenceRender(picture.pixels.data(), block)), kTolerance);
}

TEST_F(OpenCLBackend, TextWithoutTheEntryFailsQuietlyAndIsRetried)
{
    const ClSetup cl = makeClSetup(m_devices);
    const RgbaImage picture = makeTestPicture(8, 8);
    const VodivoGPUParams block = makeBlock(8, 8, 8, 8);
    const VodivoOpenCLStats before = vodivoOpenCLStatsForTesting();
    vodivoOpenCLUseSourceForTesting("__kernel void somethingElse(__global float* s) { s[0] = 1.0f; }\n");
    StderrCapture capture;
    bool ok = true;
    renderOpenCL(cl.context, cl.queues[0], picture, block, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(capture.finish().find("Vodivo:"), std::string::npos);
    vodivoOpenCLUseSourceForTesting(nullptr);
    EXPECT_EQ(vodivoOpenCLStatsForTesting().kernels, before.kernels);
    renderOpenCL(cl.context, cl.queues[0], picture, block, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(vodivoOpenCLStatsForTesting().kernels, before.kernels + 1);
}

TEST_F(OpenCLBackend, RefusesWhatItCannotRender)
{
    const ClSetup& cl = shared();
    cl_int err = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(cl.context, CL_MEM_READ_WRITE, 64 * sizeof(float), nullptr, &err);
    const VodivoGPUParams block = makeBlock(4, 4, 4, 4);
    const VodivoOpenCLStats before = vodivoOpenCLStatsForTesting();
    StderrCapture capture;
    EXPECT_FALSE(vodivoRunOpenCL(nullptr, buffer, buffer, block));
    EXPECT_FALSE(vodivoRunOpenCL(cl.queues[0], nullptr, buffer, block));
    EXPECT_FALSE(vodivoRunOpenCL(cl.queues[0], buffer, nullptr, block));
    EXPECT_FALSE(vodivoRunOpenCL(cl.queues[0], buffer, buffer, makeBlock(0, 4, 4, 4)));
    EXPECT_TRUE(vodivoRunOpenCL(cl.queues[0], buffer, buffer, makeBlock(4, 4, 4, 0)));
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(vodivoOpenCLStatsForTesting().enqueues, before.enqueues);
    clReleaseMemObject(buffer);
}

TEST_F(OpenCLBackend, ConcurrentRendersKeepTheirOwnArguments)
{
    // Each thread renders another window on its own queue of one context: arguments set
    // by one render must never be enqueued by another.
    const ClSetup cl = makeClSetup(m_devices, 4);
    const RgbaImage picture = makeTestPicture(32, 18);
    std::vector<VodivoGPUParams> blocks;
    for (int t = 0; t < 4; ++t) {
        VodivoGPUParams b = makeBlock(32, 18, 16 + 4 * t, 9 + t, t, t);
        b.quality = 0;
        b.flareColor = t;
        blocks.push_back(b);
    }
    std::vector<float> worst(blocks.size(), 1.0f);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < blocks.size(); ++t)
        threads.emplace_back([&, t] {
            float w = 0.0f;
            for (int round = 0; round < 3; ++round) {
                bool ok = false;
                const std::vector<float> out = renderOpenCL(cl.context, cl.queues[t], picture, blocks[t], &ok);
                w = std::max(w, ok ? maxAbsDiff(out, referenceRender(picture.pixels.data(), blocks[t])) : 1.0f);
            }
            worst[t] = w;
        });
    for (std::thread& t : threads)
        t.join();
    for (float w : worst)
        EXPECT_LE(w, kTolerance);
}

} // namespace
