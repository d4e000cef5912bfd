// SPDX-License-Identifier: Apache-2.0
// The OpenCL back-end on the machine's OpenCL runtime (PoCL): what only OpenCL has
// (work sizes, a text without the entry). The rules every back-end keeps are in
// test_gpu_conformance.cpp. Frames stay small: the CPU device runs the full kernel.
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

} // namespace
