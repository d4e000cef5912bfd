// SPDX-License-Identifier: Apache-2.0
// A fixed amount of the lens model for profilers (callgrind, perf): rows of the
// benchmarks' night street rendered on one thread, nothing timed.
//   bench_rows <default|heavy|film> <final|draft> [rows] [zone]
// rows (default 2) are spread evenly over the frame; "zone" shrinks the clean
// zone to nothing, so every pixel gathers. Prints the rendered pixel count, so
// instructions per pixel are the profile's count over it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_cases.h"
#include "bench_scene.h"
#include "vodivo_cpu.h"
#include "vodivo_lut.h"

int main(int argc, char** argv)
{
    using namespace vodivo_bench;
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_rows <default|heavy|film> <final|draft> [rows] [zone]\n");
        return 2;
    }
    const Setting s = std::strcmp(argv[1], "heavy") == 0 ? Setting::Heavy
                      : std::strcmp(argv[1], "film") == 0 ? Setting::Film
                                                          : Setting::Default;
    VodivoGPUParams block = settingBlock(s, std::strcmp(argv[2], "final") == 0);
    const int rows = argc > 3 ? std::atoi(argv[3]) : 2;
    if (argc > 4 && std::strcmp(argv[4], "zone") == 0)
        block.zoneSize = 0.0f;
    constexpr int kW = 1920;
    constexpr int kH = 1080;
    const std::vector<float> copy = nightStreet(kW, kH);
    std::vector<float> linear(copy.size());
    if (vodivo_cpu::vodivoReadsLinear(block))
        vodivo_cpu::vodivoLinearise(copy.data(), linear.data(), copy.size());
    const VodivoTex tex{copy.data(), kW, kH, vodivo_cpu::vodivoReadsLinear(block) ? linear.data() : nullptr};
    vodivoLutFloats();
    std::vector<float> rgb(static_cast<std::size_t>(kW) * 3);
    double sum = 0.0;
    for (int i = 0; i < rows; ++i) {
        const int y = static_cast<int>((static_cast<long>(i) * 2 + 1) * kH / (2L * rows));
        vodivo_cpu::vodivoLensRow(0.0f, static_cast<float>(y), kW, static_cast<float>(kW), static_cast<float>(kH), &tex,
                                  &block, rgb.data());
        for (float v : rgb)
            sum += v;
    }
    std::printf("%ld pixels, mean %.6f\n", static_cast<long>(rows) * kW, sum / (static_cast<double>(rows) * kW * 3));
    return 0;
}
