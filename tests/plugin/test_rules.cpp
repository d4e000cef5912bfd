// SPDX-License-Identifier: Apache-2.0
// The render action's small decisions: the grain seed and the identity rule.
#include "vodivo_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Pins down two small pure functions by calling them directly, with no host or image involved. The
// seed tests feed frame times to vodivoFrameSeed and check both known values and the half-open
// range from 0 to 1. The identity test starts from vodivoDefaultBlock, changes a few fields and
// compares the verdict of vodivoIsIdentity.
TEST(FrameSeed, GoldenRatioStepsPerFrameAndStaysInUnitInterval)
{
    const struct {
        double time;
        // The seed is the fractional part of time x 0.618034, taken towards minus infinity: 2
        // gives 1.236068, so 0.236068, and -1 gives -0.618034, so 0.381966.
        float seed;
    } cases[] = {{0.0, 0.0f}, {1.0, 0.618034f}, {2.0, 0.236068f}, {-1.0, 0.381966f}, {0.5, 0.309017f}};
    for (const auto& c : cases) EXPECT_NEAR(vodivoFrameSeed(c.time), c.seed, 5e-7) << "time " << c.time;

    // NaN fails both comparisons below, so even an infinite or NaN time must come back as an
    // ordinary number in range.
    const double odd[] = {1e9,     -1e9, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                          std::nan(""), 123456.789, -0.0};
    for (double t : odd) {
        float s = vodivoFrameSeed(t);
        EXPECT_GE(s, 0.0f) << "time " << t;
        EXPECT_LT(s, 1.0f) << "time " << t;
    }
}

TEST(FrameSeed, NeverRoundsUpToOne)
{
    // t x 0.6180339887 just below a whole number: the double fraction is < 1 but
    // rounds to 1.0f.
    double t = std::nextafter(1.0 / 0.6180339887, 0.0);
    EXPECT_LT(vodivoFrameSeed(t), 1.0f);
}

TEST(IdentityRule, OnlyTheLookFilmAndScatterAmountsDecide)
{
    // This base is an identity by itself, so a case that changes one field and expects false shows
    // that this field alone decides.
    VodivoGPUParams lookOff = vodivoDefaultBlock();
    lookOff.lookSel = 0;
    struct Case {
        const char* what;
        VodivoGPUParams in;
        bool identity;
    };
    // The block is taken by value: each case edits its own copy and lookOff stays as it was for
    // the next.
    auto with = [](VodivoGPUParams v, auto change) {
        change(v);
        return v;
    };
    // The negative warmth and tint cases rule out a plain "above 0" test. The last case fixes
    // precedence: a mix of 0 normally makes an identity, but not in split view.
    const Case cases[] = {
        {"defaults (Character look)", vodivoDefaultBlock(), false},
        {"look off", lookOff, true},
        {"intensity 0", with(vodivoDefaultBlock(), [](auto& v) { v.intensity = 0; }), true},
        {"global mix 0 with everything on",
         with(vodivoDefaultBlock(), [](auto& v) { v.globalMix = 0; v.mist = 2; v.grain = 1; }), true},
        {"mist", with(lookOff, [](auto& v) { v.mist = 0.01; }), false},
        {"grain", with(lookOff, [](auto& v) { v.grain = 0.01; }), false},
        {"halation", with(lookOff, [](auto& v) { v.halation = 0.01; }), false},
        {"film grade", with(lookOff, [](auto& v) { v.filmGrade = 0.01; }), false},
        {"print", with(lookOff, [](auto& v) { v.print = 0.01; }), false},
        {"bloom", with(lookOff, [](auto& v) { v.bloom = 0.01; }), false},
        {"desharpen", with(lookOff, [](auto& v) { v.desharpen = 0.01; }), false},
        {"colour density", with(lookOff, [](auto& v) { v.colourDensity = 0.01; }), false},
        {"warmth below 0", with(lookOff, [](auto& v) { v.filmWarmth = -0.01; }), false},
        {"tint below 0", with(lookOff, [](auto& v) { v.filmTint = -0.01; }), false},
        {"zone view", with(lookOff, [](auto& v) { v.viewMode = 1; }), false},
        {"split view", with(lookOff, [](auto& v) { v.viewMode = 2; }), false},
        {"split view, mix 0", with(lookOff, [](auto& v) { v.viewMode = 2; v.globalMix = 0; }), false},
    };
    for (const Case& c : cases) EXPECT_EQ(vodivoIsIdentity(c.in), c.identity) << c.what;
}

} // namespace
