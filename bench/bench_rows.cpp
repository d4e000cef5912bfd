// SPDX-License-Identifier: Apache-2.0
// A fixed amount of the lens model for profilers (callgrind, perf): rows of the
// benchmarks' night street rendered on one thread, with the render's levels
// (built first, not counted; "nolevels": without them, every tap on the source). Also prints the rows' wall
// time per pixel, for quick comparisons of one stage on and off (the figures
// of record are bench_core's).
//   bench_rows <default|heavy|film> <final|draft> [rows] [zone] [nolevels] [size=WxH] [name=value...]
// rows (default 2) are spread evenly over the frame; "zone" shrinks the clean
// zone to nothing, so every pixel gathers; name=value sets a parameter of the
// block (flare=0 and the like: one stage alone); lanes=scalar|avx2|avx512|x16emu
// renders with that build (x16emu: the sixteen-lane build on pairs of AVX2
// registers, for its bits; built at -O1, its counts mean nothing; default: the
// one the library chose); size=WxH renders the street at that size instead of
// 1920 x 1080. Prints the rendered pixel count, so instructions per pixel are
// the profile's count over it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "pictures.h"
#include "vodivo_cpu.h"
#include "vodivo_cpu_lanes.h"
#include "vodivo_lut.h"

int main(int argc, char** argv)
{
    using namespace vodivo_bench;
using dovedadi::test::nightStreet;
using dovedadi::test::nightStreetHostRGBA;
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_rows <default|heavy|film> <final|draft> [rows] [zone]\n");
        return 2;
    }
    const Setting s = std::strcmp(argv[1], "heavy") == 0 ? Setting::Heavy
                      : std::strcmp(argv[1], "film") == 0 ? Setting::Film
                                                          : Setting::Default;
    VodivoGPUParams block = settingBlock(s, std::strcmp(argv[2], "final") == 0);
    const int rows = argc > 3 ? std::atoi(argv[3]) : 2;
    std::string lanes = vodivo_cpu::vodivoLanesName(vodivo_cpu::vodivoLanes());
    bool withLevels = true;
    int kW = 1920;
    int kH = 1080;
    for (int a = 4; a < argc; ++a) {
        if (std::strcmp(argv[a], "nolevels") == 0) {
            withLevels = false;
            continue;
        }
        if (std::strncmp(argv[a], "size=", 5) == 0) {
            if (std::sscanf(argv[a] + 5, "%dx%d", &kW, &kH) != 2 || kW < 8 || kH < 8 || kW > 16384 || kH > 16384) {
                std::fprintf(stderr, "bench_rows: size= takes WxH, each 8 to 16384\n");
                return 2;
            }
            continue;
        }
        if (std::strcmp(argv[a], "zone") == 0) {
            block.zoneSize = 0.0f;
            continue;
        }
        if (std::strncmp(argv[a], "lanes=", 6) == 0) {
            lanes = argv[a] + 6;
            if (lanes != "scalar" && lanes != "avx2" && lanes != "avx512" && lanes != "x16emu") {
                std::fprintf(stderr, "bench_rows: lanes= takes scalar, avx2, avx512 or x16emu\n");
                return 2;
            }
            continue;
        }
        const char* eq = std::strchr(argv[a], '=');
        bool known = false;
        if (eq != nullptr) {
            const std::string name(argv[a], static_cast<std::size_t>(eq - argv[a]));
#define BENCH_ROWS_SET(type, field, def)                                                                               \
    if (name == #field) {                                                                                              \
        block.field = static_cast<type>(std::atof(eq + 1));                                                            \
        known = true;                                                                                                  \
    }
            VODIVO_PARAM_FIELDS(BENCH_ROWS_SET)
#undef BENCH_ROWS_SET
        }
        if (!known) {
            std::fprintf(stderr, "bench_rows: unknown argument %s\n", argv[a]);
            return 2;
        }
    }
    const std::vector<float> copy = nightStreet(kW, kH);
    std::vector<float> linear(copy.size());
    if (vodivo_cpu::vodivoReadsLinear(block))
        vodivo_cpu::vodivoLinearise(copy.data(), linear.data(), copy.size());
    VodivoTex tex{copy.data(), kW, kH, vodivo_cpu::vodivoReadsLinear(block) ? linear.data() : nullptr};
    // The levels as a render builds them, not timed: only the model is.
    std::vector<float> levels(withLevels ? vodivo_cpu::vodivoLevelFloats(block, kW, kH) : 0);
    if (!levels.empty()) {
        block.sw = block.dw = kW;
        block.sh = block.dh = kH;
        vodivo_cpu::vodivoBuildLevels(block, tex, levels.data(), 1);
        tex.levels = levels.data();
        tex.levelFloats = levels.size();
    }
    vodivoLutFloats();
    std::vector<float> rgb(static_cast<std::size_t>(kW) * 3);
    double sum = 0.0;
    // A hash of the output's bits: two builds render the same when it matches.
    std::uint64_t hash = 1469598103934665603ull;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rows; ++i) {
        const int y = static_cast<int>((static_cast<long>(i) * 2 + 1) * kH / (2L * rows));
        if (lanes == "x16emu")
            vodivo_cpu::x16emu::lensRow(0.0f, static_cast<float>(y), kW, kW, kH, tex, vodivoLutFloats(), &block,
                                        rgb.data());
        else
            vodivo_cpu::vodivoLensRowOn(lanes == "scalar" ? vodivo_cpu::VodivoLanes::Scalar
                                        : lanes == "avx512" ? vodivo_cpu::VodivoLanes::Avx512
                                                            : vodivo_cpu::VodivoLanes::Avx2,
                                        0.0f, static_cast<float>(y), kW, static_cast<float>(kW), static_cast<float>(kH),
                                        &tex, &block, rgb.data());
        for (float v : rgb) {
            sum += v;
            std::uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%ld pixels, mean %.6f, bits %016llx, %.1f ns/px\n", static_cast<long>(rows) * kW,
                sum / (static_cast<double>(rows) * kW * 3), static_cast<unsigned long long>(hash),
                ns / (static_cast<double>(rows) * kW));
    return 0;
}
