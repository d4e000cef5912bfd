// SPDX-License-Identifier: Apache-2.0
// Concurrent first use of the decoded table. A binary of its own, so that nothing
// else has decoded the table before the threads start.
#include "vodivo_lut.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

TEST(LutFloatsOnce, ConcurrentFirstCallersShareOneDecodedTable)
{
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<const float*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            got[t] = vodivoLutFloats();
        });
    for (std::thread& th : threads)
        th.join();
    ASSERT_NE(got[0], nullptr);
    for (const float* p : got)
        EXPECT_EQ(p, got[0]);
    // Every caller saw the finished table, not one still being filled.
    EXPECT_EQ(got[0][VODIVO_LUT_VALUES - 1], 59507 * VODIVO_LUT_SCALE);
    EXPECT_EQ(vodivoLutFloats(), got[0]);
}
