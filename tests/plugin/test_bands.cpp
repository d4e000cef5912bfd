// SPDX-License-Identifier: Apache-2.0
// How the support layer cuts a render window into bands for the host's threads.
#include "ofx_processor.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

// One table row. The window is x1, y1, x2, y2 with exclusive upper edges, so {-500, -20, -436, 44}
// is 64 by 64 pixels.
struct BandCase {
    unsigned int cpus;
    OfxRectI window;
    unsigned int expected;
};

// The expected counts follow rows times min(width, 4096), divided by 4096, then held between 1 and
// the CPU count. For 100000 x 3 that is 3 * 4096 / 4096 = 3; 1920 x 1080 would allow 506, so the
// CPU count decides. The widest window's width still fits an int, but its width times two rows
// would not.
TEST(BandCount, EveryThreadGetsAtLeast4096PixelsCountingAtMost4096PerRow)
{
    const BandCase cases[] = {
        {8, {0, 0, 64, 64}, 1},            // 4096 pixels: one thread
        {8, {0, 0, 64, 63}, 1},            // fewer than 4096: still one
        {8, {0, 0, 64, 128}, 2},           // 8192 pixels
        {8, {0, 0, 1920, 1080}, 8},        // capped by the CPUs
        {64, {0, 0, 1920, 1080}, 64},      //
        {64, {0, 0, 100000, 3}, 3},        // a wide row counts as 4096 pixels
        {64, {0, 0, 4096, 5}, 5},          //
        {4, {-500, -20, -436, 44}, 1},     // negative origin, 64 x 64
        {0, {0, 0, 1920, 1080}, 1},        // a host that reports no CPUs
        {8, {0, 0, 0, 100}, 1},            // empty windows never ask for 0 threads
        {8, {10, 10, 5, 20}, 1},           //
        {16, {INT32_MIN / 2, 0, INT32_MAX / 2, 2}, 2}, // huge width, no overflow
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "cpus " << c.cpus << " window " << c.window.x1 << "," << c.window.y1
                                        << " " << c.window.x2 << "," << c.window.y2);
        EXPECT_EQ(OFX::bandCount(c.cpus, c.window), c.expected);
    }
}

TEST(BandOf, BandsTileTheWindowInOrderWithWholeRows)
{
    const OfxRectI windows[] = {{0, 0, 10, 7}, {-3, -11, 5, 13}, {0, 1000, 1, 1003}, {2, 2, 9, 100}};
    for (const OfxRectI& w : windows) {
        // Stops at one band per row: with more bands than rows, some band would have to be empty,
        // which the check below rejects.
        for (unsigned int n = 1; n <= unsigned(w.y2 - w.y1); ++n) {
            // Carries the end of the previous band. Each band must start there, which rules out
            // gaps and overlaps, and the last must end at y2. Band heights need not be equal.
            int next = w.y1;
            for (unsigned int i = 0; i < n; ++i) {
                OfxRectI b = OFX::bandOf(w, i, n);
                EXPECT_EQ(b.x1, w.x1);
                EXPECT_EQ(b.x2, w.x2);
                EXPECT_EQ(b.y1, next);
                EXPECT_GT(b.y2, b.y1) << "band " << i << " of " << n << " is empty";
                next = b.y2;
            }
            EXPECT_EQ(next, w.y2);
        }
    }
}

} // namespace

namespace {

TEST(Firewall, EveryExceptionBecomesAStatusAndNothingEscapes)
{
    using OFX::Private::firewall;
    // Has no std::exception base, so only a catch-all handler can turn it into a status.
    struct Custom {};
    const struct {
        const char* what;
        std::function<void()> raise;
        OfxStatus status;
    } cases[] = {
        {"suite status", [] { throw OFX::Exception::Suite(kOfxStatErrValue); }, kOfxStatErrValue},
        {"out of memory", [] { throw std::bad_alloc(); }, kOfxStatErrMemory},
        {"out of memory by status", [] { OFX::throwSuiteStatusException(kOfxStatErrMemory); }, kOfxStatErrMemory},
        {"missing host feature", [] { throw OFX::Exception::HostInadequate("x"); }, kOfxStatErrMissingHostFeature},
        {"unknown property", [] { throw OFX::Exception::PropertyUnknownToHost(); }, kOfxStatErrUnknown},
        {"illegal value", [] { throw OFX::Exception::PropertyValueIllegalToHost(); }, kOfxStatErrValue},
        {"wrong parameter kind", [] { throw OFX::Exception::TypeRequest(); }, kOfxStatErrUnknown},
        {"standard exception", [] { throw std::runtime_error("x"); }, kOfxStatFailed},
        {"anything else", [] { throw Custom{}; }, kOfxStatFailed},
        {"an int", [] { throw 42; }, kOfxStatFailed},
    };
    for (const auto& c : cases) {
        OfxStatus st = firewall([&]() -> OfxStatus {
            c.raise();
            // Reached only if nothing was thrown; no row expects kOfxStatOK, so that would fail
            // the case.
            return kOfxStatOK;
        });
        EXPECT_EQ(st, c.status) << c.what;
    }
    // Without an exception the callable's own status must come back; a value other than kOfxStatOK
    // shows it isn't replaced by a fixed success.
    EXPECT_EQ(firewall([] { return kOfxStatReplyDefault; }), kOfxStatReplyDefault);
}

} // namespace
