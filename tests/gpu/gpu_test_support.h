// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the GPU back-end tests: test pictures, blocks, the kernel entry run
// on the CPU build (what every GPU target computes per work item), and capture of
// standard error.
#pragma once

#include "pictures.h"
#include "vodivo_cpu.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace vodivo_test {

using dovedadi::test::makeTestPicture;
using dovedadi::test::RgbaImage;

/// The default block with the geometry of a render of a dw x dh window at (ox, oy)
/// over an sw x sh source.
VodivoGPUParams makeBlock(int sw, int sh, int dw, int dh, int ox = 0, int oy = 0);

/// The block of a cheap render: every costly stage off, draft quality.
VodivoGPUParams makeCheapBlock(int sw, int sh, int dw, int dh);

/// Every costly stage near the top of its range: the slowest picture to make.
VodivoGPUParams makeHeavyBlock(int sw, int sh, int dw, int dh);

/// The CPU build's source copy of an RGBA bottom-up picture: RGB, rows top-down.
/// Without levels until given some (withLevels).
struct CpuSource {
    std::vector<float> rgb;
    std::vector<float> levels;
    VodivoTex tex{};
};
CpuSource makeCpuSource(const float* srcRgba, int sw, int sh);

/// The copy with the levels a render under block builds for it, as every back-end
/// builds them.
CpuSource withLevels(CpuSource s, const VodivoGPUParams& block);

/// One work item of vodivoLensKernel on the CPU build: bounds test, row flip, the
/// colour from vodivoLens, and the alpha rule (the source alpha of the same pixel,
/// 1.0 where the destination lies outside the source). Buffers are host memory.
void runEntry(const float* src, float* dst, const VodivoGPUParams& block, const VodivoTex& tex, long long x,
              long long y);

/// Every destination pixel through runEntry, with the block's levels: the picture
/// every back-end must give.
std::vector<float> referenceRender(const float* srcRgba, const VodivoGPUParams& block);

/// Largest per-channel absolute difference; infinity when the sizes differ or a value
/// is not finite in one and finite in the other.
float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b);

/// Collects what is written to file descriptor 2 while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    /// Stops capturing (once) and returns the text.
    std::string finish();

private:
    FILE* m_file = nullptr;
    int m_saved = -1;
    std::string m_text;
};

} // namespace vodivo_test
