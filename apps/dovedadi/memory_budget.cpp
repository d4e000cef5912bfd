// SPDX-License-Identifier: Apache-2.0
#include "memory_budget.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace dovedadi::cli {

namespace {

// Holds the process's memory budget and does the size arithmetic around it: reading a size from
// text, printing one, and multiplying dimensions with an overflow check. Zero here means that no
// budget has been chosen, and the first memoryBudget call then works out the default and stores
// it. setMemoryBudget replaces the value at any time, and passing it zero brings the default back
// on the next call.
std::atomic<uint64_t> g_budget{0};

// cgroup v2, then v1: a container's limit is lower than the machine's memory.
uint64_t controlGroupLimit()
{
    for (const char* path : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        std::ifstream in(path);
        std::string text;
        // cgroup v2 writes the word "max" for no limit; it does not start with a digit, so the
        // next path is tried.
        if (!(in >> text) || text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
            continue;
        char* end = nullptr;
        unsigned long long v = std::strtoull(text.c_str(), &end, 10);
        if (end && *end == '\0' && v > 0)
            return v;
    }
    return 0;
}

} // namespace

uint64_t defaultMemoryBudget()
{
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page = ::sysconf(_SC_PAGE_SIZE);
    uint64_t machine = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : uint64_t(4) << 30;
    uint64_t group = controlGroupLimit();
    // cgroup v1 shows no limit as a huge number, which this comparison drops in favour of the
    // machine's memory.
    if (group > 0 && group < machine)
        machine = group;
    return machine / 2;
}

uint64_t memoryBudget()
{
    uint64_t b = g_budget.load();
    if (b == 0) {
        b = defaultMemoryBudget();
        g_budget.store(b);
    }
    return b;
}

void setMemoryBudget(uint64_t bytes) { g_budget.store(bytes); }

bool parseMemorySize(const std::string& text, uint64_t* bytes, std::string* reason)
{
    auto refuse = [&] {
        *reason = "--max-memory needs a size such as 8G, 512M or 1.5GiB, got '" + text + "'";
        return false;
    };
    size_t i = 0;
    // Only digits and dots reach strtod, so a sign, an exponent, hex or "inf" cannot slip in.
    // "1.5GiB" splits into "1.5" and "GIB" and gives 1610612736 bytes; "1.2.3" stops strtod at the
    // second dot and is refused.
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        ++i;
    if (i == 0 || i > 32)
        return refuse();
    char* end = nullptr;
    std::string number = text.substr(0, i);
    double v = std::strtod(number.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v))
        return refuse();
    std::string unit;
    for (char c : text.substr(i))
        unit += char(std::toupper(static_cast<unsigned char>(c)));
    double scale = 1.0;
    if (unit.empty() || unit == "B")
        scale = 1.0;
    else if (unit == "K" || unit == "KB" || unit == "KIB")
        scale = 1024.0;
    else if (unit == "M" || unit == "MB" || unit == "MIB")
        scale = 1024.0 * 1024.0;
    else if (unit == "G" || unit == "GB" || unit == "GIB")
        scale = 1024.0 * 1024.0 * 1024.0;
    else if (unit == "T" || unit == "TB" || unit == "TIB")
        scale = 1024.0 * 1024.0 * 1024.0 * 1024.0;
    else
        return refuse();
    double b = std::floor(v * scale);
    // Checked after rounding down, so "0.5B" is refused as zero.
    if (!(b >= 1.0)) {
        *reason = "--max-memory must be above zero, got '" + text + "'";
        return false;
    }
    // As a double this constant rounds to 2^63, so exactly 2^63 passes; it still fits the unsigned
    // result.
    if (b > 9223372036854775807.0) {
        *reason = "--max-memory " + text + " is more than any machine has";
        return false;
    }
    *bytes = uint64_t(b);
    return true;
}

std::string formatBytes(uint64_t bytes)
{
    const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double v = double(bytes) / 1024.0;
    int u = 0;
    // 1536 bytes give "1.5 KiB". The bound on u keeps the index on the last unit, EiB.
    while (v >= 1024.0 && u < 5) {
        v /= 1024.0;
        ++u;
    }
    char b[32];
    std::snprintf(b, sizeof b, "%.1f %s", v, units[u]);
    return b;
}

bool multiplySize(int64_t a, int64_t b, int64_t c, int64_t d, uint64_t* out)
{
    if (a < 0 || b < 0 || c < 0 || d < 0)
        return false;
    uint64_t r = 0;
    // Each step is checked, so an overflow in the first factors fails even if a later factor is
    // zero. out is written only on success.
    if (__builtin_mul_overflow(uint64_t(a), uint64_t(b), &r) || __builtin_mul_overflow(r, uint64_t(c), &r) ||
        __builtin_mul_overflow(r, uint64_t(d), &r))
        return false;
    *out = r;
    return true;
}

} // namespace dovedadi::cli
