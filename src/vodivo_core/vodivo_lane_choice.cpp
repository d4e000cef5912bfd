// SPDX-License-Identifier: Apache-2.0
#include "vodivo_lane_choice.h"

#include <cpuid.h>

#include <cstdlib>
#include <cstring>

namespace vodivo_cpu {

namespace {

// The XCR0 bits the system sets when it saves a register state on a context
// switch: SSE (1), AVX (2), and AVX-512's opmask, upper ZMM halves and upper
// sixteen registers (5, 6, 7).
constexpr unsigned kXcr0Avx = 0x6;
constexpr unsigned kXcr0Avx512 = 0xe6;

unsigned xcr0()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0)
        return 0;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return lo;
}

bool runsAvx2()
{
    static const bool runs = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && (xcr0() & kXcr0Avx) == kXcr0Avx;
    }();
    return runs;
}

bool runsAvx512()
{
    static const bool runs = [] {
        __builtin_cpu_init();
        // A build without the sixteen-lane object (the sanitized ones) runs
        // none, whatever the processor.
        return VODIVO_SIXTEEN_LANES && runsAvx2() && __builtin_cpu_supports("avx512f") &&
               (xcr0() & kXcr0Avx512) == kXcr0Avx512;
    }();
    return runs;
}

VodivoLanes widest(bool avx2, bool avx512)
{
    return avx512 && avx2 ? VodivoLanes::Avx512 : avx2 ? VodivoLanes::Avx2 : VodivoLanes::Scalar;
}

} // namespace

const char* vodivoLanesName(VodivoLanes lanes)
{
    switch (lanes) {
    case VodivoLanes::Avx2: return "avx2";
    case VodivoLanes::Avx512: return "avx512";
    case VodivoLanes::Scalar: break;
    }
    return "scalar";
}

int vodivoLanesWidth(VodivoLanes lanes)
{
    return lanes == VodivoLanes::Avx512 ? 16 : lanes == VodivoLanes::Avx2 ? 8 : 1;
}

bool vodivoLanesRunHere(VodivoLanes lanes)
{
    switch (lanes) {
    case VodivoLanes::Avx2: return runsAvx2();
    case VodivoLanes::Avx512: return runsAvx512();
    case VodivoLanes::Scalar: break;
    }
    return true;
}

VodivoLanesChoice vodivoChooseLanes(const char* request, bool avx2, bool avx512)
{
    VodivoLanesChoice c;
    c.lanes = widest(avx2, avx512);
    if (request == nullptr || request[0] == '\0')
        return c;
    const std::string asked = request;
    if (asked == "scalar") {
        c.lanes = VodivoLanes::Scalar;
        return c;
    }
    if (asked == "avx2" && avx2) {
        c.lanes = VodivoLanes::Avx2;
        return c;
    }
    if (asked == "avx512" && avx2 && avx512) {
        c.lanes = VodivoLanes::Avx512;
        return c;
    }
    // Not runnable here, or not a build: the widest that runs.
    const std::string runs = vodivoLanesName(c.lanes);
    if (asked == "avx2" || asked == "avx512") {
        c.note = "Vodivo: DOVEDADI_LANES=" + asked + ": this processor does not run the " + asked + " build (" +
                 (asked == "avx2" ? "AVX2 and FMA" : "AVX-512F") + "); the " + runs + " build renders";
        return c;
    }
    // Printable, and short: the value comes from outside.
    std::string shown;
    for (char ch : asked.substr(0, 40))
        shown += (ch >= ' ' && ch <= '~') ? ch : '?';
    c.note = "Vodivo: DOVEDADI_LANES=" + shown + " is not scalar, avx2 or avx512; the " + runs + " build renders";
    return c;
}

VodivoLanesChoice vodivoLanesFromEnvironment()
{
    return vodivoChooseLanes(std::getenv("DOVEDADI_LANES"), runsAvx2(), runsAvx512());
}

} // namespace vodivo_cpu
