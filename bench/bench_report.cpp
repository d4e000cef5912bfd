// SPDX-License-Identifier: Apache-2.0
// Turns a bench_core JSON run into the table of BENCHMARKS.md (Markdown, on
// standard output) and a bar chart (PNG, drawn with cairo):
//   bench_report run.json [--chart chart.png]
// Every time becomes nanoseconds per pixel through the case's "px" counter;
// with repetitions the median is used.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vodivo_lane_choice.h"

namespace {

// The figures of one benchmark case, filled by main from its JSON entry. An entry that was skipped
// can still leave a Result in the map with have false and zeros, so test have before using the
// numbers.
struct Result {
    double nsPerPx = 0.0;
    double msPerIter = 0.0;
    double reads = 0.0;
    double threads = 0.0;
    bool have = false;
};

// Key: "what/setting/quality/threads" with the runner's suffixes dropped.
std::string keyOf(std::string name)
{
    // Each cut erases from the suffix to the end of the name, so whatever follows it goes too:
    // "model/film/final/8/real_time_median" becomes "model/film/final/8".
    for (const char* cut : {"/min_time", "/iterations", "/real_time", "/manual_time", "/repeats"}) {
        const std::size_t at = name.find(cut);
        if (at != std::string::npos)
            name.erase(at);
    }
    // Still needed for a name with no runner suffix before the aggregate, such as
    // "model/film/final/8_median". The median then shares its key with the plain repetitions.
    const std::size_t agg = name.find("_median");
    if (agg != std::string::npos)
        name.erase(agg);
    return name;
}

// Converts a time in the JSON's time_unit to milliseconds; "ms" and any unit not listed pass
// through unchanged.
double toMs(double t, const std::string& unit)
{
    if (unit == "ns")
        return t * 1e-6;
    if (unit == "us")
        return t * 1e-3;
    if (unit == "s")
        return t * 1e3;
    return t;
}

// Fixed-point text with the given number of decimals. Callers pass the returned temporary's
// c_str() straight to printf, which is valid because the temporary lives until that call ends.
std::string fmt(double v, int digits = 1)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// One setting and quality pair: a line in the tables, a group of bars in the chart, and the middle
// part of the keys looked up in the results.
struct Row {
    std::string setting, quality;
};

// Works in two passes: it first gathers the bars that have results, because the image height and
// the log scale depend on them, then draws grid, titles and bars from top to bottom.
void drawChart(const std::map<std::string, Result>& r, const std::vector<Row>& rows, const std::string& all,
               const std::string& path, const std::string& caption)
{
    struct Bar {
        std::string label;
        double value;
        double red, green, blue;
    };
    struct Group {
        std::string title;
        std::vector<Bar> bars;
    };
    std::vector<Group> groups;
    for (const Row& row : rows) {
        Group g{row.setting + " " + row.quality, {}};
        // Slashes on both sides let a key be built as what + tail + threads, for example "model" +
        // "/film/final/" + "8".
        const std::string tail = "/" + row.setting + "/" + row.quality + "/";
        auto add = [&](const std::string& what, const std::string& threads, const std::string& label, double cr,
                       double cg, double cb) {
            // A case that is missing or has no valid figure simply adds no bar, so groups can
            // differ in length.
            auto it = r.find(what + tail + threads);
            if (it != r.end() && it->second.have)
                g.bars.push_back({label, it->second.nsPerPx, cr, cg, cb});
        };
        add("model", all, "lens model, " + all + " threads", 0.90, 0.45, 0.15);
        add("floor", all, "read-count floor, " + all + " threads", 0.35, 0.55, 0.80);
        add("ffmpeg", all, "ffmpeg lut3d, " + all + " threads", 0.45, 0.70, 0.40);
        add("model", "1", "lens model, 1 thread", 0.95, 0.75, 0.55);
        // A group without bars is dropped, so that no title stands over an empty space.
        if (!g.bars.empty())
            groups.push_back(g);
    }
    // Bars start at left, which leaves room for their labels; right keeps space for the figure
    // written past a bar's end, and top clears the title and caption lines.
    const double barH = 16.0, gap = 4.0, groupGap = 18.0, left = 250.0, right = 90.0, top = 56.0;
    // Must add up the same steps as the drawing loop below, or the last bars run off the image. A
    // group of four bars takes 20 + 4 * (16 + 4) + 18 = 118; the extra 40 holds the axis labels.
    double height = top + 40.0;
    for (const Group& g : groups)
        height += 20.0 + static_cast<double>(g.bars.size()) * (barH + gap) + groupGap;
    const int W = 960;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, static_cast<int>(height));
    cairo_t* cr = cairo_create(surface);
    // A new RGB24 surface starts out black, so the whole image is painted white first.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 15);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, 16, 24);
    cairo_show_text(cr, "Dovedadi Lens, CPU path over a 1920 x 1080 frame: nanoseconds per pixel (log scale, lower is faster)");
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    cairo_move_to(cr, 16, 42);
    cairo_show_text(cr, caption.c_str());

    // The start values lie outside the expected range, so that the first bar replaces both.
    // Without bars lmin ends above lmax and no grid line is drawn.
    double lo = 1e9, hi = 0.0;
    for (const Group& g : groups)
        for (const Bar& b : g.bars) {
            lo = std::min(lo, b.value);
            hi = std::max(hi, b.value);
        }
    // The axis is widened to whole decades: bars from 0.8 to 240 give lmin = -1 and lmax = 3. The
    // 1e-3 floor keeps zero out of the logarithm.
    const double lmin = std::floor(std::log10(std::max(lo, 1e-3)));
    const double lmax = std::ceil(std::log10(std::max(hi, 1e-3)));
    // At least one decade, since lmin equals lmax when every bar is the same power of ten, and xOf
    // divides by the span.
    const double span = std::max(lmax - lmin, 1.0);
    const double plotW = W - left - right;
    // Maps a value to its x position on the log scale. With lmin = -1, span = 4 and plotW = 620,
    // the value 10 lands at 250 + 2 / 4 * 620 = 560.
    auto xOf = [&](double v) { return left + (std::log10(std::max(v, 1e-3)) - lmin) / span * plotW; };

    // Decades as light grid lines.
    cairo_set_line_width(cr, 1.0);
    for (double d = lmin; d <= lmax + 1e-9; d += 1.0) {
        const double x = xOf(std::pow(10.0, d));
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
        // The half-pixel offset centres a one-pixel line on a pixel column when x is whole; on the
        // boundary it would smear over two.
        cairo_move_to(cr, x + 0.5, top);
        cairo_line_to(cr, x + 0.5, height - 30.0);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
        // Decades below 1 get two decimals, so that 0.1 reads "0.10 ns" and not "0 ns".
        const std::string label = fmt(std::pow(10.0, d), d < 0 ? 2 : 0) + " ns";
        cairo_move_to(cr, x - 12, height - 14.0);
        cairo_show_text(cr, label.c_str());
    }

    double y = top;
    for (const Group& g : groups) {
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_move_to(cr, 16, y + 13);
        cairo_show_text(cr, g.title.c_str());
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        y += 20.0;
        for (const Bar& b : g.bars) {
            cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
            cairo_move_to(cr, 30, y + 12);
            cairo_show_text(cr, b.label.c_str());
            cairo_set_source_rgb(cr, b.red, b.green, b.blue);
            // At least one pixel wide, so a value that sits exactly on the axis start, such as 10
            // with lmin = 1, still shows.
            cairo_rectangle(cr, left, y, std::max(1.0, xOf(b.value) - left), barH);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            // Fewer decimals as the value grows: 4.567 prints as 4.57, 45.67 as 45.7 and 456.7 as
            // 457.
            const std::string v = fmt(b.value, b.value < 10 ? 2 : b.value < 100 ? 1 : 0);
            cairo_move_to(cr, xOf(b.value) + 6, y + 12);
            cairo_show_text(cr, v.c_str());
            y += barH + gap;
        }
        y += groupGap;
    }
    // The context can go before the file is written, because the surface is held by its own
    // reference until it is destroyed below.
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_report run.json [--chart chart.png]\n");
        return 2;
    }
    std::string chart;
    // The bound i + 1 < argc guarantees that --chart has a value after it. Other arguments are
    // ignored, and the last --chart wins.
    for (int i = 2; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--chart")
            chart = argv[i + 1];
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "bench_report: cannot read %s\n", argv[1]);
        return 1;
    }
    nlohmann::json run;
    try {
        in >> run;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_report: %s: %s\n", argv[1], e.what());
        return 1;
    }

    std::map<std::string, Result> r;
    // A run without a "benchmarks" array yields null here, which iterates as empty.
    for (const auto& b : run["benchmarks"]) {
        const std::string name = b.value("name", "");
        const bool aggregate = b.value("run_type", "") == "aggregate";
        // The mean, standard deviation and other aggregates are dropped; only medians and plain
        // runs go on.
        if (aggregate && b.value("aggregate_name", "") != "median")
            continue;
        const std::string key = keyOf(name);
        Result& res = r[key];
        // Repetitions share one key: the first valid one fills the entry, later ones stop here,
        // and the median overwrites it whenever it comes.
        if (res.have && !aggregate)
            continue; // a median, when there is one, wins
        if (b.contains("error_occurred") && b["error_occurred"].get<bool>())
            continue;
        const double ms = toMs(b.value("real_time", 0.0), b.value("time_unit", "ns"));
        const double px = b.value("px", 0.0);
        // Without a pixel count there is no time per pixel, and the division below would be by
        // zero.
        if (px <= 0.0)
            continue;
        res.msPerIter = ms;
        // Milliseconds to nanoseconds, then per pixel: 41.472 ms over 1920 x 1080 = 2073600 pixels
        // is 20 ns/px.
        res.nsPerPx = ms * 1e6 / px;
        res.reads = b.value("reads", 0.0);
        res.threads = b.value("threads", 0.0);
        res.have = true;
    }

    const auto& ctx = run["context"];
    // "All threads" is what the run was given (bench_core under taskset uses fewer
    // than the machine's CPUs): the most any model case used.
    int cpus = 0;
    // rfind with position 0 tests for a prefix. The slash in "model/" keeps out "model4k/" and the
    // "model.<build>/" cases.
    for (const auto& [key, res] : r)
        if (key.rfind("model/", 0) == 0 && res.have)
            cpus = std::max(cpus, static_cast<int>(res.threads));
    if (cpus == 0)
        cpus = ctx.value("num_cpus", 0);
    // Serves as the last part of the lookup keys as well as a printed number, so it has to match
    // the thread count in the benchmark names.
    const std::string all = std::to_string(cpus);
    std::string load;
    if (ctx.contains("load_avg"))
        for (const auto& l : ctx["load_avg"])
            load += (load.empty() ? "" : ", ") + fmt(l.get<double>(), 2);
    // The build the run's main cases used (bench_core records it), and what the
    // processor runs.
    const std::string chosen = ctx.value("lanes", "avx2");
    // Asked of the processor this report runs on, not read from the JSON, so it describes the run
    // only when both happen on the same machine.
    const bool has512 = vodivo_cpu::vodivoLanesRunHere(vodivo_cpu::VodivoLanes::Avx512);
    std::string simd = chosen == "avx512" ? "AVX-512 (16 floats)" : chosen == "avx2" ? "AVX2 (8 floats)" : "scalar";
    simd += has512 ? (chosen == "avx512" ? "" : ", AVX-512 present") : ", no AVX-512";
    const std::string cpuName = ctx.value("cpu_name", "");
    const std::string when = ctx.value("date", "");

    // The order here is the order of the table lines and of the chart's groups.
    const std::vector<Row> rows = {{"default", "final"}, {"default", "draft"}, {"heavy", "final"},
                                   {"heavy", "draft"},   {"film", "final"},    {"film", "draft"}};
    // Gives null both for an absent key and for an entry without valid figures, so callers need
    // one check. The pointers stay valid because the map is not changed after loading.
    auto get = [&](const std::string& k) -> const Result* {
        auto it = r.find(k);
        return it != r.end() && it->second.have ? &it->second : nullptr;
    };

    std::printf("Run %s on %d of %d CPUs%s, %s; load average at the start %s.\n\n", when.c_str(), cpus,
                ctx.value("num_cpus", 0),
                cpuName.empty() ? "" : (" (" + cpuName + ")").c_str(), simd.c_str(), load.c_str());
    if (ctx.contains("lane_bits"))
        std::printf("Lane builds before the run: %s.\n\n", ctx.value("lane_bits", "").c_str());
    // The speed-up target is 80 % of the thread count: 6.4 for 8 threads.
    std::printf("| setting | quality | floor reads/px | model, 1 thread (ns/px) | model, %s threads (ns/px) | speed-up "
                "(target >= %s) | floor, %s threads (ns/px) | model / floor (target <= 1.5) | model / floor, 1 thread "
                "| ffmpeg lut3d, %s threads (ns/px) | model / ffmpeg (target <= 1) | model / ffmpeg, 1 thread |\n",
                all.c_str(), fmt(0.8 * cpus, 1).c_str(), all.c_str(), all.c_str());
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        const std::string t = "/" + row.setting + "/" + row.quality + "/";
        const Result* m1 = get("model" + t + "1");
        const Result* mn = get("model" + t + all);
        const Result* f1 = get("floor" + t + "1");
        const Result* fl = get("floor" + t + all);
        // The ffmpeg figures come from the film/final case alone; both film rows, draft included,
        // are compared with it, and the other settings show "-".
        const Result* ff = get("ffmpeg/film/final/" + all);
        const Result* ff1 = get("ffmpeg/film/final/1");
        auto cell = [](const Result* x, int d = 1) { return x ? fmt(x->nsPerPx, d) : std::string("-"); };
        // Above 1 means that the first case is the slower one; a missing side gives "-".
        auto ratio = [](const Result* a, const Result* b) { return a && b ? fmt(a->nsPerPx / b->nsPerPx, 2) : std::string("-"); };
        std::string speedup = m1 && mn ? fmt(m1->nsPerPx / mn->nsPerPx, 2) + "x" : "-";
        std::string vsFf = "-", vsFf1 = "-", ffCell = "-";
        if (row.setting == "film") {
            ffCell = cell(ff);
            vsFf = ratio(mn, ff);
            vsFf1 = ratio(m1, ff1);
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", row.setting.c_str(),
                    row.quality.c_str(), fl ? fmt(fl->reads, 0).c_str() : "-", cell(m1).c_str(), cell(mn).c_str(),
                    speedup.c_str(), cell(fl).c_str(), ratio(mn, fl).c_str(), ratio(m1, f1).c_str(), ffCell.c_str(),
                    vsFf.c_str(), vsFf1.c_str());
    }
    // Every build and floor form of this run, side by side.
    auto modelKey = [&](const std::string& build, const std::string& tail) {
        // The chosen build's cases carry the plain name and the others a suffix: with avx512
        // chosen, "avx2" looks up "model.avx2/..." and "avx512" looks up "model/...".
        return (build == chosen ? std::string("model") : "model." + build) + tail;
    };
    // The floor has no scalar form here, so with the scalar build chosen the plain "floor" name
    // stands for avx2.
    const std::string mainFloor = chosen == "avx512" ? "avx512" : "avx2";
    auto floorKey = [&](const std::string& form, const std::string& tail) {
        return (form == mainFloor ? std::string("floor") : "floor." + form) + tail;
    };
    std::printf("\nEvery CPU build in this run (ns/px; the scalar build renders every eighth row; \"-\": not run "
                "here).\n\n| setting | quality | scalar, 1 thread | scalar, %s threads | avx2, 1 thread | avx2, %s threads "
                "| avx512, 1 thread | avx512, %s threads | avx512 / avx2, %s threads | floor avx2, %s threads | floor "
                "avx512, %s threads | floor avx512 with vgatherdps, %s threads | floor avx512 / avx2 |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n",
                all.c_str(), all.c_str(), all.c_str(), all.c_str(), all.c_str(), all.c_str(), all.c_str());
    for (const Row& row : rows) {
        const std::string t1 = "/" + row.setting + "/" + row.quality + "/1";
        const std::string tn = "/" + row.setting + "/" + row.quality + "/" + all;
        auto cell = [&](const std::string& k) {
            const Result* x = get(k);
            return x ? fmt(x->nsPerPx) : std::string("-");
        };
        // The slower case goes first, so a result above 1 is the gain of the second: 30 against 20
        // ns/px gives "1.50x".
        auto speed = [&](const std::string& slow, const std::string& fast) {
            const Result* a = get(slow);
            const Result* b = get(fast);
            return a && b ? fmt(a->nsPerPx / b->nsPerPx, 2) + "x" : std::string("-");
        };
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", row.setting.c_str(),
                    row.quality.c_str(), cell(modelKey("scalar", t1)).c_str(), cell(modelKey("scalar", tn)).c_str(),
                    cell(modelKey("avx2", t1)).c_str(), cell(modelKey("avx2", tn)).c_str(),
                    cell(modelKey("avx512", t1)).c_str(), cell(modelKey("avx512", tn)).c_str(),
                    speed(modelKey("avx2", tn), modelKey("avx512", tn)).c_str(), cell(floorKey("avx2", tn)).c_str(),
                    cell(floorKey("avx512", tn)).c_str(), cell(floorKey("avx512g", tn)).c_str(),
                    speed(floorKey("avx2", tn), floorKey("avx512", tn)).c_str());
    }

    std::printf("\nThe machine's ceiling for %s threads: %s single-thread renders at once, each with its own copy, twin "
                "and output, against one alone.\n\n| setting (final) | one render, 1 thread (ns/px) | %s independent renders "
                "(ns/px, all together) | ceiling speed-up | model's own speed-up, %s threads | share of the ceiling |\n"
                "|---|---|---|---|---|---|\n",
                all.c_str(), all.c_str(), all.c_str(), all.c_str());
    for (const char* setting : {"default", "heavy", "film"}) {
        const Result* m1 = get(std::string("model/") + setting + "/final/1");
        const Result* mn = get(std::string("model/") + setting + "/final/" + all);
        const Result* ind = get(std::string("independent/") + setting + "/final/" + all);
        if (!m1 || !ind)
            continue;
        // With 160 ns/px alone and 20 for the independent renders the ceiling is 8x; a model at 25
        // ns/px on all threads reaches 6.4x, which is 80 % of it.
        const double ceiling = m1->nsPerPx / ind->nsPerPx;
        const double own = mn ? m1->nsPerPx / mn->nsPerPx : 0.0;
        std::printf("| %s | %s | %s | %sx | %s | %s |\n", setting, fmt(m1->nsPerPx).c_str(), fmt(ind->nsPerPx).c_str(),
                    fmt(ceiling, 2).c_str(), mn ? (fmt(own, 2) + "x").c_str() : "-",
                    mn ? (fmt(100.0 * own / ceiling, 0) + " %").c_str() : "-");
    }
    if (const Result* f1 = get("ffmpeg/film/final/1"))
        std::printf("\nffmpeg lut3d on 1 thread: %s ns/px.\n", fmt(f1->nsPerPx).c_str());
    bool sizeHeader = false;
    for (const Row& row : rows) {
        const std::string t = "/" + row.setting + "/" + row.quality + "/" + all;
        const Result* hd = get("model" + t);
        const Result* uhd = get("model4k" + t);
        if (!hd || !uhd)
            continue;
        // The heading waits for the first row that has both sizes, so a run without 4K cases
        // prints no empty table.
        if (!sizeHeader)
            std::printf("\nA 3840 x 2160 frame against 1920 x 1080, %s threads, the same build.\n\n| setting | quality | "
                        "1080p (ms a frame) | 4K (ms a frame) | 4K / 1080p (target 4, within 10 %%) |\n"
                        "|---|---|---|---|---|\n",
                        all.c_str());
        sizeHeader = true;
        std::printf("| %s | %s | %s | %s | %s |\n", row.setting.c_str(), row.quality.c_str(), fmt(hd->msPerIter, 1).c_str(),
                    fmt(uhd->msPerIter, 1).c_str(), fmt(uhd->msPerIter / hd->msPerIter, 2).c_str());
    }
    std::printf("\n| monitor render (default look) | time per picture (ms) | target |\n|---|---|---|\n");
    // "all": the unit's own thread count; a number: as many threads as the CPUs
    // the run was given (taskset), when fewer.
    for (const char* quality : {"draft", "final"}) {
        // The thread part of the key is not known in advance, so the map is scanned by prefix and
        // each variant found gets its own line.
        for (const auto& [key, res] : r) {
            const std::string prefix = std::string("monitor/default/") + quality + "/";
            if (key.rfind(prefix, 0) != 0 || !res.have)
                continue;
            const bool draft = std::string(quality) == "draft";
            std::printf("| %s, %s, %d threads%s | %s | %s |\n", quality, draft ? "480 x 270" : "960 x 540",
                        static_cast<int>(res.threads), key.substr(prefix.size()) == "all" ? "" : " (the run's CPUs)",
                        fmt(res.msPerIter, 1).c_str(), draft ? "one tick, 33 ms" : "as fast as the frame allows");
        }
    }

    if (!chart.empty())
        drawChart(r, rows, all, chart,
                  std::to_string(cpus) + " CPUs, " + simd + ", load average " + load + "; " + when);
    return 0;
}
