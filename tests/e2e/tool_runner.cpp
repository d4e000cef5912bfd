// SPDX-License-Identifier: Apache-2.0
#include "tool_runner.h"

#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dovedadi::e2e {

namespace {
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
} // namespace

std::string scratchDir(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path() / ("dovedadi_e2e_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

ToolRun runTool(const std::vector<std::string>& args)
{
    std::string dir = scratchDir("run");
    std::string outPath = dir + "/out.txt", errPath = dir + "/err.txt";
    std::vector<std::string> all{DOVEDADI_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolRun r;
    if (rc != 0)
        throw std::runtime_error("cannot start " + all[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    std::filesystem::remove_all(dir);
    return r;
}

void writeFile(const std::string& path, int w, int h, int channels, const std::vector<float>& pixels)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out)
        throw std::runtime_error("no writer for " + path);
    OIIO::ImageSpec layout(w, h, channels, OIIO::TypeDesc::FLOAT);
    if (channels == 4)
        layout.attribute("oiio:UnassociatedAlpha", 1);
    if (!out->open(path, layout) || !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) || !out->close())
        throw std::runtime_error("cannot write " + path + ": " + out->geterror());
}

std::vector<float> readFile(const std::string& path, int* w, int* h, int* channels)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " + OIIO::geterror());
    const auto& layout = in->spec();
    *w = layout.width;
    *h = layout.height;
    *channels = layout.nchannels;
    std::vector<float> px(size_t(layout.width) * size_t(layout.height) * size_t(layout.nchannels));
    in->read_image(0, 0, 0, layout.nchannels, OIIO::TypeDesc::FLOAT, px.data());
    return px;
}

} // namespace dovedadi::e2e
