// SPDX-License-Identifier: Apache-2.0
// What reading image files on one thread costs. OpenImageIO decodes TIFF strips and
// tiles in parallel, and that path crashes on some damaged files (see RELIABILITY.md);
// the tool reads every file with the reader on one thread. Each format at UHD, read
// as the tool reads it (float, all channels), with the reader on one thread and on
// the default pool; compare the two of a format within one run.
//
//   build/bin/bench_image_read --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <OpenImageIO/imageio.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;

struct Format {
    const char* name;
    const char* ext;
    OIIO::TypeDesc type;
    const char* compression;
};

const Format kFormats[] = {
    {"exr_half_zip", "exr", OIIO::TypeDesc::HALF, "zip"},
    {"exr_half_piz", "exr", OIIO::TypeDesc::HALF, "piz"},
    {"exr_float_zip", "exr", OIIO::TypeDesc::FLOAT, "zip"},
    {"tiff_16_zip", "tif", OIIO::TypeDesc::UINT16, "zip"},
    {"tiff_8_none", "tif", OIIO::TypeDesc::UINT8, "none"},
    {"png_16", "png", OIIO::TypeDesc::UINT16, ""},
    {"dpx_10", "dpx", OIIO::TypeDesc::UINT16, ""},
};

std::string folder()
{
    static std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("dovedadi_bench_read_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] { std::filesystem::remove_all(folder()); });
        return d.string();
    }();
    return dir;
}

// A picture with detail everywhere (noise over gradients), so compression works as on
// a photograph rather than on flat colour.
const std::string& fixture(const Format& f)
{
    static std::vector<std::string> paths(std::size(kFormats));
    std::string& path = paths[size_t(&f - kFormats)];
    if (!path.empty())
        return path;
    path = folder() + "/" + f.name + "." + f.ext;
    int nch = std::string(f.ext) == "dpx" ? 3 : 4;
    std::vector<float> px(size_t(kW) * kH * size_t(nch));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < nch; ++c)
                px[(size_t(y) * kW + size_t(x)) * size_t(nch) + size_t(c)] =
                    c == 3 ? 1.0f : 0.5f * float(x) / kW + 0.4f * float(y) / kH + 0.1f * float(c) + noise(rng);
    OIIO::ImageSpec spec(kW, kH, nch, f.type);
    if (*f.compression)
        spec.attribute("compression", f.compression);
    if (std::string(f.ext) == "dpx")
        spec.attribute("oiio:BitsPerSample", 10);
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, px.data()) || !out->close())
        path.clear();
    return path;
}

void read(benchmark::State& state)
{
    const Format& f = kFormats[state.range(0)];
    const int threads = int(state.range(1));
    const std::string& path = fixture(f);
    if (path.empty()) {
        state.SkipWithError("cannot write the fixture");
        return;
    }
    state.SetLabel(std::string(f.name) + (threads == 1 ? " one thread" : " default pool"));
    std::vector<float> px;
    for (auto _ : state) {
        auto in = OIIO::ImageInput::open(path);
        if (!in) {
            state.SkipWithError("cannot open the fixture");
            return;
        }
        in->threads(threads);
        const OIIO::ImageSpec& spec = in->spec();
        px.resize(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
        if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, px.data())) {
            state.SkipWithError("cannot read the fixture");
            return;
        }
        benchmark::DoNotOptimize(px.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

void arguments(benchmark::internal::Benchmark* b)
{
    for (int f = 0; f < int(std::size(kFormats)); ++f)
        for (int threads : {1, 0})
            b->Args({f, threads});
}

BENCHMARK(read)->Apply(arguments)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
