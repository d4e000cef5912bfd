// SPDX-License-Identifier: Apache-2.0
// How close one render comes to the expectation of the unfiltered lens model.
//
// The model turns every sampling pattern by a per-pixel jitter; a single render
// is one draw of it. The expectation is the average over the jitter: here, K
// renders with every pixel's jitter shifted by k / K (k = 0 .. K - 1), each tap
// reading one source pixel, as the model reads without levels. Against it, one
// render with the pre-filtered levels (what the plug-in renders) and one
// without (the unfiltered model's single draw): the share of output values
// more than 4/255 off, and the share of 8 x 8 blocks whose mean (each channel)
// is within 2/255.
//
//   bench_quality [--scene WxH] [--image FILE]... [--phases K] [--threads N]
//                 [--case NAME]... [--set NAME=VALUE]... [--pictures DIR] [--cache DIR]
//
// Without --scene or --image: the built-in night street at 1920 x 1080. Files
// are display values (8-bit files as they are). --set changes a parameter in
// every case (one stage alone: flare=0 and the like). --pictures writes each case's
// expectation and both renders as PNG files. --cache keeps each case's
// expectation (and its even/odd score) in DIR and reads it back on the next run
// with the same picture, case, settings and K: it depends on the unfiltered
// model only, so A/B runs of the levels render one frame a case.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image_io.h"
#include "scene.h"
#include "vodivo_cpu.h"

namespace {

struct Frame {
    std::string name;
    int w = 0, h = 0;
    std::vector<float> rgb;    // top-down
    std::vector<float> linear; // its twin
};

struct Case {
    const char* name;
    std::function<void(VodivoGPUParams&)> set;
};

const Case kCases[] = {
    {"default", [](VodivoGPUParams&) {}},
    {"scatter", [](VodivoGPUParams& b) {
         b.bloom = 1.2f;
         b.halation = 0.8f;
         b.mist = 0.6f;
     }},
    {"black-mist", [](VodivoGPUParams& b) {
         b.mist = 1.0f;
         b.mistType = 1;
     }},
    {"speed50-defocus", [](VodivoGPUParams& b) {
         b.lensSel = 4;
         b.defocus = 1.5f;
     }},
    {"ana-flare-ghosts", [](VodivoGPUParams& b) {
         b.lensSel = 5;
         b.flare = 2.0f;
         b.ghosts = 2.0f;
     }},
};

Frame frameFrom(const dovedadi::host::ImageBuffer& img, std::string name)
{
    Frame f;
    f.name = std::move(name);
    f.w = img.width();
    f.h = img.height();
    f.rgb.resize(static_cast<std::size_t>(f.w) * f.h * 3);
    const int comps = img.components();
    for (int y = 0; y < f.h; ++y) {
        const float* row = img.row(f.h - 1 - y); // host rows count from the bottom
        for (int x = 0; x < f.w; ++x)
            for (int c = 0; c < 3; ++c)
                f.rgb[(static_cast<std::size_t>(y) * f.w + x) * 3 + c] = row[x * comps + std::min(c, comps - 1)];
    }
    f.linear.resize(f.rgb.size());
    vodivo_cpu::vodivoLinearise(f.rgb.data(), f.linear.data(), f.rgb.size());
    return f;
}

void onThreads(unsigned n, const std::function<void()>& body)
{
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < n; ++t)
        pool.emplace_back(body);
    body();
    for (std::thread& t : pool)
        t.join();
}

// One render of the frame: with or without its levels, every pixel's jitter
// shifted by phase. RGB, rows top-down.
std::vector<float> render(const Frame& f, const VodivoGPUParams& block, const std::vector<float>* levels, float phase,
                          unsigned threads)
{
    VodivoTex tex{f.rgb.data(), f.w, f.h, f.linear.data()};
    if (levels != nullptr) {
        tex.levels = levels->data();
        tex.levelFloats = levels->size();
    }
    tex.jitterPhase = phase;
    std::vector<float> out(f.rgb.size());
    std::atomic<int> next{0};
    onThreads(threads, [&] {
        for (int y = next++; y < f.h; y = next++)
            vodivo_cpu::vodivoLensRow(0.0f, static_cast<float>(y), f.w, static_cast<float>(f.w),
                                      static_cast<float>(f.h), &tex, &block,
                                      out.data() + static_cast<std::size_t>(y) * f.w * 3);
    });
    return out;
}

// Display values and the light they stand for (the model's own linear light,
// value^2.4): means of light are what a viewer sees of a pixel's draws and of a
// block, so the expectation and the block means are taken in light unless
// --display-mean asks for plain means of display values (which a noisy render
// loses against: the mean of a concave function of a spiky value is darker).
bool g_displayMean = false;

double toLight(double v) { return g_displayMean ? v : std::pow(std::max(v, 0.0), 2.4); }
double fromLight(double l) { return g_displayMean ? l : std::pow(std::max(l, 0.0), 1.0 / 2.4); }

struct Score {
    double offValues = 0; // share of values more than 4/255 off
    double goodBlocks = 0; // share of 8 x 8 blocks with every channel's mean within 2/255
};

Score score(const Frame& f, const std::vector<float>& got, const std::vector<float>& want)
{
    Score s;
    std::size_t off = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        off += std::fabs(got[i] - want[i]) * 255.0f > 4.0f;
    s.offValues = static_cast<double>(off) / static_cast<double>(got.size());
    std::size_t blocks = 0, good = 0;
    for (int by = 0; by + 8 <= f.h; by += 8) {
        for (int bx = 0; bx + 8 <= f.w; bx += 8) {
            double g[3] = {0, 0, 0}, w[3] = {0, 0, 0};
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const std::size_t i = (static_cast<std::size_t>(y) * f.w + x) * 3 + c;
                        g[c] += toLight(got[i]);
                        w[c] += toLight(want[i]);
                    }
            ++blocks;
            double d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = (fromLight(g[c] / 64) - fromLight(w[c] / 64)) * 64;
            good += std::fabs(d[0]) / 64 * 255 <= 2.0 && std::fabs(d[1]) / 64 * 255 <= 2.0 &&
                    std::fabs(d[2]) / 64 * 255 <= 2.0;
        }
    }
    s.goodBlocks = blocks > 0 ? static_cast<double>(good) / static_cast<double>(blocks) : 1.0;
    return s;
}

std::string base0(const std::string& dir, const Frame& f, const Case& c) { return dir + "/" + f.name + "-" + c.name; }

void writePicture(const std::string& path, const Frame& f, const std::vector<float>& rgb)
{
    dovedadi::host::ImageBuffer img(OfxRectI{0, 0, f.w, f.h}, 3);
    for (int y = 0; y < f.h; ++y)
        std::memcpy(img.row(f.h - 1 - y), rgb.data() + static_cast<std::size_t>(y) * f.w * 3,
                    sizeof(float) * static_cast<std::size_t>(f.w) * 3);
    std::string reason;
    if (!dovedadi::cli::writeImage(path, img, dovedadi::cli::FileDepth::Byte, &reason))
        std::fprintf(stderr, "bench_quality: %s\n", reason.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Frame> frames;
    std::vector<std::string> only;
    int phases = 64;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::string pictures;
    bool bias = false;
    std::string cache;
    std::vector<std::pair<std::string, float>> sets;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const bool more = a + 1 < argc;
        if (arg == "--scene" && more) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++a], "%dx%d", &w, &h) != 2 || w < 16 || h < 16) {
                std::fprintf(stderr, "bench_quality: --scene needs WxH\n");
                return 2;
            }
            frames.push_back(frameFrom(*dovedadi::cli::makeNightStreet(w, h), "night-street"));
        } else if (arg == "--image" && more) {
            std::string reason;
            auto img = dovedadi::cli::readImage(argv[++a], &reason);
            if (!img) {
                std::fprintf(stderr, "bench_quality: %s\n", reason.c_str());
                return 1;
            }
            frames.push_back(frameFrom(*img, std::filesystem::path(argv[a]).stem().string()));
        } else if (arg == "--phases" && more) {
            phases = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--threads" && more) {
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++a])));
        } else if (arg == "--case" && more) {
            only.push_back(argv[++a]);
        } else if (arg == "--set" && more) {
            const std::string kv = argv[++a];
            const std::size_t eq = kv.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "bench_quality: --set needs NAME=VALUE\n");
                return 2;
            }
            sets.emplace_back(kv.substr(0, eq), static_cast<float>(std::atof(kv.c_str() + eq + 1)));
        } else if (arg == "--display-mean") {
            g_displayMean = true;
        } else if (arg == "--bias") {
            bias = true;
        } else if (arg == "--cache" && more) {
            cache = argv[++a];
            std::filesystem::create_directories(cache);
        } else if (arg == "--pictures" && more) {
            pictures = argv[++a];
            std::filesystem::create_directories(pictures);
        } else {
            std::fprintf(stderr, "usage: bench_quality [--scene WxH] [--image FILE]... [--phases K] [--threads N] "
                                 "[--case NAME]... [--set NAME=VALUE]... [--bias] [--display-mean] [--pictures DIR] [--cache DIR]\n");
            return 2;
        }
    }
    if (frames.empty())
        frames.push_back(frameFrom(*dovedadi::cli::makeNightStreet(1920, 1080), "night-street"));

    std::printf("| picture | setting | unfiltered: values > 4/255 off | unfiltered: 8x8 blocks within 2/255 | levels: "
                "values > 4/255 off | levels: 8x8 blocks within 2/255 | even vs odd phases: values | blocks |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (const Frame& f : frames) {
        for (const Case& c : kCases) {
            if (!only.empty() && std::find(only.begin(), only.end(), std::string(c.name)) == only.end())
                continue;
            VodivoGPUParams block = vodivoDefaultBlock();
            c.set(block);
            for (const auto& [name, value] : sets) {
                bool known = false;
#define QUALITY_SET(type, field, def)                                                                                  \
    if (name == #field) {                                                                                              \
        block.field = static_cast<type>(value);                                                                        \
        known = true;                                                                                                  \
    }
                VODIVO_PARAM_FIELDS(QUALITY_SET)
#undef QUALITY_SET
                if (!known) {
                    std::fprintf(stderr, "bench_quality: no parameter %s\n", name.c_str());
                    return 2;
                }
            }
            block.sw = block.dw = f.w;
            block.sh = block.dh = f.h;

            std::string key;
            if (!cache.empty()) {
                key = cache + "/" + f.name + "-" + std::to_string(f.w) + "x" + std::to_string(f.h) + "-" + c.name +
                      "-k" + std::to_string(phases) + (g_displayMean ? "-display" : "");
                for (const auto& [name, value] : sets)
                    key += "-" + name + "=" + std::to_string(value);
                key += ".bin";
            }
            std::vector<float> expect(f.rgb.size());
            Score floor;
            bool cached = false;
            if (!key.empty()) {
                if (std::FILE* in = std::fopen(key.c_str(), "rb")) {
                    cached = std::fread(&floor, sizeof floor, 1, in) == 1 &&
                             std::fread(expect.data(), sizeof(float), expect.size(), in) == expect.size();
                    std::fclose(in);
                }
            }
            if (!cached) {
                // The even and the odd phases summed apart: each half is an
                // expectation of its own, and how far the two lie apart is the
                // reference's own noise.
                std::vector<double> sum[2] = {std::vector<double>(f.rgb.size(), 0.0),
                                              std::vector<double>(f.rgb.size(), 0.0)};
                for (int k = 0; k < phases; ++k) {
                    const std::vector<float> one =
                        render(f, block, nullptr, static_cast<float>(k) / static_cast<float>(phases), threads);
                    for (std::size_t i = 0; i < one.size(); ++i)
                        sum[k % 2][i] += toLight(one[i]);
                }
                std::vector<float> even(f.rgb.size()), odd(f.rgb.size());
                const double half = phases / 2 > 0 ? phases / 2 : 1;
                for (std::size_t i = 0; i < expect.size(); ++i) {
                    expect[i] = static_cast<float>(fromLight((sum[0][i] + sum[1][i]) / phases));
                    even[i] = static_cast<float>(fromLight(sum[0][i] / half));
                    odd[i] = static_cast<float>(fromLight(sum[1][i] / half));
                }
                floor = score(f, even, odd);
                if (!key.empty()) {
                    if (std::FILE* out = std::fopen(key.c_str(), "wb")) {
                        std::fwrite(&floor, sizeof floor, 1, out);
                        std::fwrite(expect.data(), sizeof(float), expect.size(), out);
                        std::fclose(out);
                    }
                }
            }

            std::vector<float> levels(vodivo_cpu::vodivoLevelFloats(block, f.w, f.h));
            const VodivoTex tex{f.rgb.data(), f.w, f.h, f.linear.data()};
            vodivo_cpu::vodivoBuildLevels(block, tex, levels.data(), threads);
            const std::vector<float> plain = render(f, block, nullptr, 0.0f, threads);
            const std::vector<float> filtered = render(f, block, &levels, 0.0f, threads);
            const Score before = score(f, plain, expect);
            const Score after = score(f, filtered, expect);
            std::printf("| %s | %s | %.2f %% | %.1f %% | %.2f %% | %.1f %% | %.2f %% | %.1f %% |\n", f.name.c_str(),
                        c.name, before.offValues * 100, before.goodBlocks * 100, after.offValues * 100,
                        after.goodBlocks * 100, floor.offValues * 100, floor.goodBlocks * 100);
            std::vector<float> levelsMean;
            if (bias) {
                // The levels' own expectation over the same phases: how far it
                // lies from the unfiltered one is the levels' bias alone.
                std::vector<double> acc(f.rgb.size(), 0.0);
                for (int k = 0; k < phases; ++k) {
                    const std::vector<float> one =
                        render(f, block, &levels, static_cast<float>(k) / static_cast<float>(phases), threads);
                    for (std::size_t i = 0; i < one.size(); ++i)
                        acc[i] += toLight(one[i]);
                }
                levelsMean.resize(acc.size());
                for (std::size_t i = 0; i < acc.size(); ++i)
                    levelsMean[i] = static_cast<float>(fromLight(acc[i] / phases));
                const Score b = score(f, levelsMean, expect);
                std::printf("|   | levels' expectation (bias) | | | %.2f %% | %.1f %% | | |\n", b.offValues * 100,
                            b.goodBlocks * 100);
            }
            std::fflush(stdout);
            if (!pictures.empty()) {
                if (bias)
                    writePicture(base0(pictures, f, c) + "-levels-expectation.png", f, levelsMean);
                const std::string base = pictures + "/" + f.name + "-" + c.name;
                writePicture(base + "-expectation.png", f, expect);
                writePicture(base + "-unfiltered.png", f, plain);
                writePicture(base + "-levels.png", f, filtered);
            }
        }
    }
    return 0;
}
