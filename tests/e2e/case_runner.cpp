// SPDX-License-Identifier: Apache-2.0
// Runs one end-to-end case folder: the tool on a small night street with the case's
// arguments, its picture against the case's reference.
//
//   case_runner CASE_DIR TOOL BUNDLE [--update]
//
// CASE_DIR holds "cmd" (one line: the tool's arguments, IN and OUT standing for the
// input picture and the output file), "tolerance" (the largest difference allowed in
// any channel of any pixel) and ref/out.exr. --update writes ref/out.exr from this
// build instead of comparing. Exit status 0 when the picture matches.
#include "child_process.h"
#include "image_io.h"
#include "scene.h"

#include <OpenImageIO/imageio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The input every case renders: small, so the whole folder stays cheap.
constexpr int kWidth = 64;
constexpr int kHeight = 36;

struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<float> pixels;
};

bool readPicture(const std::string& path, Picture* p, std::string* reason)
{
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        *reason = "cannot read " + path + ": " + OIIO::geterror();
        return false;
    }
    const OIIO::ImageSpec& spec = in->spec();
    p->width = spec.width;
    p->height = spec.height;
    p->channels = spec.nchannels;
    p->pixels.resize(size_t(p->width) * p->height * p->channels);
    if (!in->read_image(0, 0, 0, p->channels, OIIO::TypeDesc::FLOAT, p->pixels.data())) {
        *reason = "cannot read " + path + ": " + in->geterror();
        return false;
    }
    return true;
}

// The input: the tool's own night street, written by the tool's writer.
bool writeScene(const std::string& path, std::string* reason)
{
    return dovedadi::cli::writeImage(path, *dovedadi::cli::makeNightStreet(kWidth, kHeight),
                                     dovedadi::cli::FileDepth::Best, reason);
}

std::string firstLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A scratch folder of this run, gone with it.
struct Scratch {
    fs::path path;
    explicit Scratch(const std::string& name)
        : path(fs::temp_directory_path() / ("dovedadi_case_" + std::to_string(::getpid()) + "_" + name))
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

int fail(const std::string& what)
{
    std::cerr << "case_runner: " << what << std::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return fail("usage: case_runner CASE_DIR TOOL BUNDLE [--update]");
    std::string dirArg = argv[1];
    while (dirArg.size() > 1 && dirArg.back() == '/')
        dirArg.pop_back();
    const fs::path dir = dirArg;
    const std::string tool = argv[2], bundle = argv[3];
    const bool update = argc > 4 && std::string(argv[4]) == "--update";
    const std::string name = dir.filename().string();

    std::string command = firstLine(dir / "cmd");
    if (command.empty())
        return fail(name + ": no cmd");
    Scratch scratch(name);
    const std::string in = (scratch.path / "in.exr").string(), out = (scratch.path / "out.exr").string();
    std::string reason;
    if (!writeScene(in, &reason))
        return fail(reason);

    std::vector<std::string> args = {tool};
    std::istringstream words(command);
    for (std::string w; words >> w;)
        args.push_back(w == "IN" ? in : w == "OUT" ? out : w);
    args.push_back("--plugin");
    args.push_back(bundle);
    args.push_back("--quiet");
    std::string log = (scratch.path / "tool.log").string();
    dovedadi::test::SpawnOptions options;
    options.err = log;
    dovedadi::test::ChildProcess child;
    if (!child.start(args, options))
        return fail("cannot start " + tool);
    int status = child.wait(std::chrono::seconds(120));
    if (status != 0) {
        std::ifstream l(log);
        std::cerr << l.rdbuf();
        return fail(name + ": the tool ended with status " + std::to_string(status));
    }

    const fs::path ref = dir / "ref" / "out.exr";
    if (update) {
        fs::create_directories(ref.parent_path());
        fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
        std::cout << name << ": reference written" << std::endl;
        return 0;
    }
    Picture got, want;
    if (!readPicture(out, &got, &reason) || !readPicture(ref.string(), &want, &reason))
        return fail(name + ": " + reason);
    if (got.width != want.width || got.height != want.height || got.channels != want.channels)
        return fail(name + ": the picture is " + std::to_string(got.width) + " x " + std::to_string(got.height) + " x " +
                    std::to_string(got.channels) + ", the reference " + std::to_string(want.width) + " x " +
                    std::to_string(want.height) + " x " + std::to_string(want.channels));
    const double tolerance = std::stod(firstLine(dir / "tolerance"));
    double worst = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        double d = std::fabs(double(got.pixels[i]) - double(want.pixels[i]));
        if (!(d <= worst)) { // NaN counts as the worst
            worst = std::isnan(d) ? INFINITY : d;
            at = i;
        }
    }
    if (worst > tolerance) {
        size_t pixel = at / got.channels;
        return fail(name + ": differs from ref/out.exr by " + std::to_string(worst) + " (tolerance " +
                    std::to_string(tolerance) + ") at pixel " + std::to_string(pixel % got.width) + "," +
                    std::to_string(pixel / got.width) + " channel " + std::to_string(at % got.channels));
    }
    std::cout << name << ": matches ref/out.exr (largest difference " << worst << ")" << std::endl;
    return 0;
}
