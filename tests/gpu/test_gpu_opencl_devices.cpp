// SPDX-License-Identifier: Apache-2.0
// Two devices in one context get a kernel each and share one table. PoCL is asked for
// two CPU devices before anything opens OpenCL.
#include "opencl_test_support.h"
#include "vodivo_gpu.h"
#include "vodivo_gpu_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vodivo_test;

namespace {

TEST(OpenCLDevices, TwoDevicesOneContextTwoKernelsOneTable)
{
    std::vector<cl_device_id> devices = openCLDevices();
    if (devices.size() < 2)
        GTEST_SKIP() << "fewer than two OpenCL devices";
    devices.resize(2);
    const ClSetup cl = makeClSetup(devices);
    const RgbaImage picture = makeTestPicture(24, 14);
    const VodivoGPUParams block = makeBlock(24, 14, 24, 14);
    const std::vector<float> expected = referenceRender(picture.pixels.data(), block);
    for (cl_command_queue queue : cl.queues) {
        bool ok = false;
        const std::vector<float> out = renderOpenCL(cl.context, queue, picture, block, &ok);
        ASSERT_TRUE(ok);
        EXPECT_LE(maxAbsDiff(out, expected), 1e-3f);
    }
    const VodivoOpenCLStats stats = vodivoOpenCLStatsForTesting();
    EXPECT_EQ(stats.builds, 2u);
    EXPECT_EQ(stats.kernels, 2u);
    EXPECT_EQ(stats.uploads, 1u);
    EXPECT_EQ(stats.tables, 1u);
}

} // namespace

int main(int argc, char** argv)
{
    // PoCL reads this when the ICD loader first loads it.
    setenv("POCL_DEVICES", "pthread pthread", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
