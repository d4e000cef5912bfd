// SPDX-License-Identifier: Apache-2.0
#include "vodivo_lut.h"

#include <gtest/gtest.h>

TEST(LutTable, FloatTableDecodesStoredValues)
{
    const float* f = vodivoLutFloats();
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < VODIVO_LUT_VALUES; i += 997)
        EXPECT_EQ(f[i], VODIVO_LUT16[i] * VODIVO_LUT_SCALE);
    EXPECT_EQ(vodivoLutFloats(), f);
}
