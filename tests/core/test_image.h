// SPDX-License-Identifier: Apache-2.0
// Small fixtures shared by the core's tests: synthetic frames and a pixel
// buffer fenced by inaccessible pages, so a read past either end crashes the
// test instead of passing unnoticed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "looks.h"
#include "pictures.h"
#include "vodivo_cpu.h"

namespace vodivo_test {

// Floats whose first and last bytes touch PROT_NONE pages. The byte size
// must be a multiple of the page size so both ends can touch a fence.
class FencedFloats {
public:
    explicit FencedFloats(std::size_t count) : m_count(count)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = count * sizeof(float);
        if (bytes == 0 || bytes % page != 0)
            throw std::invalid_argument("fenced buffer must be whole pages");
        m_total = bytes + 2 * page;
        void* base = mmap(nullptr, m_total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        m_base = static_cast<unsigned char*>(base);
        mprotect(m_base, page, PROT_NONE);
        mprotect(m_base + page + bytes, page, PROT_NONE);
        m_data = reinterpret_cast<float*>(m_base + page);
    }
    ~FencedFloats() { munmap(m_base, m_total); }
    FencedFloats(const FencedFloats&) = delete;
    FencedFloats& operator=(const FencedFloats&) = delete;

    float* data() { return m_data; }
    const float* data() const { return m_data; }
    std::size_t size() const { return m_count; }

private:
    unsigned char* m_base = nullptr;
    std::size_t m_total = 0;
    float* m_data = nullptr;
    std::size_t m_count = 0;
};

using dovedadi::test::paintScene;

struct Frame {
    int w = 0;
    int h = 0;
    std::vector<float> rgb; // top-down, packed

    Frame(int width, int height, bool lights = true) : w(width), h(height), rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
    {
        paintScene(rgb.data(), w, h, 3, lights);
    }
    VodivoTex tex() const { return VodivoTex{rgb.data(), w, h}; }
    float* at(int x, int y) { return rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3; }
};

// The view with the levels a render under block builds for it, kept in
// storage (empty when no gather reads levels).
inline VodivoTex withLevels(VodivoTex t, const VodivoGPUParams& block, std::vector<float>& storage)
{
    storage.assign(vodivo_cpu::vodivoLevelFloats(block, t.width, t.height), 0.0f);
    if (storage.empty())
        return t;
    vodivo_cpu::vodivoBuildLevels(block, t, storage.data(), 2);
    t.levels = storage.data();
    t.levelFloats = storage.size();
    return t;
}

// A block with every look stage up, to run every sampling loop.
inline VodivoGPUParams heavyBlock()
{
    VodivoGPUParams b = vodivoDefaultBlock();
    dovedadi::test::raiseLookStages(b);
    b.stock = 1;
    b.filmGrade = 1.0f;
    b.defocus = 1.0f;
    b.frameSeed = 0.37f;
    return b;
}

// Every code out of range and the amounts past their ends, to run the fallbacks.
inline VodivoGPUParams wildBlock()
{
    const float inf = std::numeric_limits<float>::infinity();
    VodivoGPUParams b = heavyBlock();
    b.lensSel = 77;
    b.lookSel = -4;
    b.stock = 99;
    b.flareColor = -2;
    b.bokehShape = 40;
    b.format = -1;
    b.quality = 3;
    b.tstop = 0.0f;
    b.curvature = -40.0f;
    b.zoneSize = 0.0f;
    b.mistSize = 1e6f;
    b.bokehBright = -3.0f;
    b.desharpen = 1e9f;
    b.breathing = std::numeric_limits<float>::quiet_NaN();
    b.frameSeed = inf;
    return b;
}

// NaN and infinite amounts where the frame constants come from.
inline VodivoGPUParams nanBlock()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    VodivoGPUParams b = heavyBlock();
    b.intensity = nan;
    b.tstop = nan;
    b.globalMix = nan;
    b.defocus = std::numeric_limits<float>::infinity();
    return b;
}

inline bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace vodivo_test
