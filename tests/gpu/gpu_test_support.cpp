// SPDX-License-Identifier: Apache-2.0
#include "gpu_test_support.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unistd.h>

namespace vodivo_test {

// Builds the parameter blocks the tests render with and computes on the CPU the picture to compare
// a GPU result with. The cheap and heavy blocks start from makeBlock and overwrite stage settings.
// For the picture, makeCpuSource converts the source, withLevels adds its levels and runEntry
// computes one pixel; referenceRender chains them over the window, and maxAbsDiff compares two
// results. StderrCapture is separate: it points file descriptor 2 at a temporary file until
// finished.
VodivoGPUParams makeBlock(int sw, int sh, int dw, int dh, int ox, int oy)
{
    VodivoGPUParams block = vodivoDefaultBlock();
    block.sw = sw;
    block.sh = sh;
    block.dw = dw;
    block.dh = dh;
    block.ox = ox;
    block.oy = oy;
    return block;
}

// Fields not set here, such as mist, bloom and grain, keep the values of vodivoDefaultBlock.
VodivoGPUParams makeCheapBlock(int sw, int sh, int dw, int dh)
{
    VodivoGPUParams block = makeBlock(sw, sh, dw, dh);
    block.lookSel = 0;
    block.intensity = 0.0f;
    block.defocus = 0.0f;
    block.swirl = 0.0f;
    block.softness = 0.0f;
    block.coma = 0.0f;
    block.edgeColor = 0.0f;
    block.flare = 0.0f;
    block.ghosts = 0.0f;
    block.veil = 0.0f;
    block.fringe = 0.0f;
    block.vignette = 0.0f;
    block.quality = 0;
    return block;
}

VodivoGPUParams makeHeavyBlock(int sw, int sh, int dw, int dh)
{
    VodivoGPUParams block = makeBlock(sw, sh, dw, dh);
    block.lookSel = 3;
    block.intensity = 1.5f;
    block.tstop = 1.3f;
    block.defocus = 2.0f;
    block.swirl = 2.0f;
    block.softness = 2.0f;
    block.coma = 2.0f;
    block.edgeColor = 2.0f;
    block.flare = 2.0f;
    block.flareThresh = 0.5f;
    block.ghosts = 2.0f;
    block.veil = 2.0f;
    block.fringe = 2.0f;
    block.mist = 2.0f;
    block.mistSize = 2.0f;
    block.bloom = 2.0f;
    block.halation = 2.0f;
    block.grain = 2.0f;
    block.desharpen = 1.0f;
    block.stock = 1;
    block.filmGrade = 1.0f;
    block.print = 1.0f;
    block.colourDensity = 1.0f;
    return block;
}

CpuSource makeCpuSource(const float* srcRgba, int sw, int sh)
{
    CpuSource s;
    s.rgb.resize(static_cast<size_t>(sw) * sh * 3);
    for (int r = 0; r < sh; ++r) {
        // Flips the rows: with sh = 3, output row 0 comes from source row 2. Alpha is dropped
        // here, and runEntry takes it from the original picture.
        const float* row = srcRgba + static_cast<size_t>(sh - 1 - r) * sw * 4;
        float* out = &s.rgb[static_cast<size_t>(r) * sw * 3];
        for (int x = 0; x < sw; ++x) {
            out[x * 3 + 0] = row[x * 4 + 0];
            out[x * 3 + 1] = row[x * 4 + 1];
            out[x * 3 + 2] = row[x * 4 + 2];
        }
    }
    // Points into the vector's own storage, so it survives a move of the struct but not a copy.
    s.tex.pixels = s.rgb.data();
    s.tex.width = sw;
    s.tex.height = sh;
    return s;
}

CpuSource withLevels(CpuSource s, const VodivoGPUParams& block)
{
    // s may be a copy whose tex still points at the other object's pixels, so it is aimed at its
    // own before anything reads it.
    s.tex.pixels = s.rgb.data();
    s.levels.assign(vodivo_cpu::vodivoLevelFloats(block, s.tex.width, s.tex.height), 0.0f);
    vodivo_cpu::vodivoBuildLevels(block, s.tex, s.levels.data(), 1);
    s.tex.levels = s.levels.empty() ? nullptr : s.levels.data();
    s.tex.levelFloats = s.levels.size();
    return s;
}

void runEntry(const float* src, float* dst, const VodivoGPUParams& p, const VodivoTex& tex, long long x, long long y)
{
    // Only the upper bounds are tested, for grids rounded up to whole groups; x and y must not be
    // negative.
    if (x >= p.dw || y >= p.dh)
        return;
    // From window to source position: with ox = -10, x = 0 gives sx = -10, outside the source, so
    // alpha becomes 1.0.
    const long long sx = x + p.ox;
    const long long sy = y + p.oy;
    const auto c = vodivo_cpu::vodivoLens(static_cast<float>(sx), static_cast<float>(p.sh - 1 - sy),
                                          static_cast<float>(p.sw), static_cast<float>(p.sh), &tex, &p);
    const size_t o = (static_cast<size_t>(y) * p.dw + x) * 4;
    dst[o + 0] = c.x;
    dst[o + 1] = c.y;
    dst[o + 2] = c.z;
    const bool inside = sx >= 0 && sx < p.sw && sy >= 0 && sy < p.sh;
    dst[o + 3] = inside ? src[(static_cast<size_t>(sy) * p.sw + sx) * 4 + 3] : 1.0f;
}

std::vector<float> referenceRender(const float* srcRgba, const VodivoGPUParams& block)
{
    const CpuSource s = withLevels(makeCpuSource(srcRgba, block.sw, block.sh), block);
    std::vector<float> dst(static_cast<size_t>(block.dw) * block.dh * 4, 0.0f);
    for (int y = 0; y < block.dh; ++y)
        for (int x = 0; x < block.dw; ++x)
            runEntry(srcRgba, dst.data(), block, s.tex, x, y);
    return dst;
}

float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        // Two non-finite values count as equal, even NaN against infinity. Skipping them keeps NaN
        // out of the maximum.
        if (std::isfinite(a[i]) != std::isfinite(b[i]))
            return std::numeric_limits<float>::infinity();
        if (std::isfinite(a[i]))
            worst = std::max(worst, std::fabs(a[i] - b[i]));
    }
    return worst;
}

StderrCapture::StderrCapture()
{
    // Sends text buffered earlier to the real standard error, not into the capture.
    std::fflush(stderr);
    m_file = std::tmpfile();
    if (!m_file)
        return;
    m_saved = dup(2);
    dup2(fileno(m_file), 2);
}

StderrCapture::~StderrCapture()
{
    finish();
}

std::string StderrCapture::finish()
{
    if (!m_file)
        return m_text;
    // Flushed while descriptor 2 is still the file, or the last text would miss the capture.
    std::fflush(stderr);
    dup2(m_saved, 2);
    close(m_saved);
    std::rewind(m_file);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
        m_text.append(buf, n);
    std::fclose(m_file);
    // Marks the capture as finished, so a later call, the destructor's included, just returns the
    // stored text.
    m_file = nullptr;
    return m_text;
}

} // namespace vodivo_test
