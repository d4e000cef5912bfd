// SPDX-License-Identifier: Apache-2.0
// Reading a fuzzer's bytes as the values a target needs. Past the end every read
// gives zero, so any input, however short, is a whole case.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

/// A broken promise of the code under test: report it the way the sanitizers do and
/// stop, so the fuzzer keeps the input.
#define FUZZ_CHECK(cond, ...)                                                                               \
    do {                                                                                                   \
        if (!(cond)) {                                                                                     \
            std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n  ", __FILE__, __LINE__, #cond);         \
            std::fprintf(stderr, __VA_ARGS__);                                                             \
            std::fputc('\n', stderr);                                                                      \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (0)

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    size_t left() const { return m_pos < m_size ? m_size - m_pos : 0; }

    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    bool flag() { return byte() & 1; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    uint64_t u64() { return uint64_t(u32()) | uint64_t(u32()) << 32; }
    /// In [lo, hi]; hi - lo below 2^32.
    int64_t range(int64_t lo, int64_t hi)
    {
        uint64_t span = uint64_t(hi - lo) + 1;
        return lo + int64_t((span <= 256 ? byte() : u32()) % span);
    }
    float rawFloat()
    {
        uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    double rawDouble()
    {
        uint64_t v = u64();
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }

    /// Mostly the values that break arithmetic, else any bit pattern.
    float hostileFloat()
    {
        static const float kPalette[] = {0.0f, -0.0f, 0.5f, 1.0f, -1.0f, 2.0f, 1e-30f, -1e-30f, 1e30f, -1e30f,
                                         3.4e38f, -3.4e38f, std::numeric_limits<float>::quiet_NaN(),
                                         -std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::denorm_min(), 65504.0f, 0.999999f, 1.000001f};
        uint8_t pick = byte();
        if (pick < 160) return kPalette[pick % (sizeof kPalette / sizeof kPalette[0])];
        if (pick < 208) return float(int(byte()) - 64) * 0.03125f;
        return rawFloat();
    }
    double hostileDouble()
    {
        uint8_t pick = byte();
        if (pick < 192) return double(hostileFloat());
        return rawDouble();
    }
    int hostileInt()
    {
        static const int kPalette[] = {0, 1, 2, 3, 4, 5, 6, 7, -1, -2, 100, std::numeric_limits<int>::min(),
                                       std::numeric_limits<int>::max(), 1 << 30, -(1 << 30)};
        uint8_t pick = byte();
        if (pick < 200) return kPalette[pick % (sizeof kPalette / sizeof kPalette[0])];
        return int(u32());
    }
    /// Up to maxLength bytes as text (NUL and all).
    std::string text(size_t maxLength)
    {
        size_t n = size_t(range(0, int64_t(maxLength)));
        std::string s;
        for (size_t i = 0; i < n && !empty(); ++i) s.push_back(char(byte()));
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
