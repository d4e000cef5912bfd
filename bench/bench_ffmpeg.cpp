// SPDX-License-Identifier: Apache-2.0
#include "bench_ffmpeg.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vodivo_lut.h"

namespace vodivo_bench {

namespace {

using Clock = std::chrono::steady_clock;

// Gathers one colour plane at a time into a reused buffer, since the input is interleaved RGB. The
// result is the stream state after the last write.
bool writePlanar(const float* rgb, int w, int h, const std::string& path)
{
    // gbrpf32le: planes in the order G, B, R, rows top-down.
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<float> plane(n);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // These are source channel indices in G, B, R order; for pixel 2 the green pass reads rgb[2 *
    // 3 + 1], which is rgb[7].
    for (int ch : {1, 2, 0}) {
        for (std::size_t i = 0; i < n; ++i)
            plane[i] = rgb[i * 3 + static_cast<std::size_t>(ch)];
        out.write(reinterpret_cast<const char*>(plane.data()), static_cast<std::streamsize>(n * sizeof(float)));
    }
    return out.good();
}

} // namespace

// Measures throughput from the frame counter ffmpeg reports on a pipe, leaving out the first
// settle seconds and averaging over at least span seconds after that.
FfmpegRun ffmpegLut3d(const float* rgb, int w, int h, int stock, int threads, const std::string& dir, double settle,
                      double span)
{
    FfmpegRun run;
    const std::string raw = dir + "/vodivo_bench_frame.raw";
    const std::string cube = dir + "/vodivo_bench_stock.cube";
    if (!writePlanar(rgb, w, h, raw)) {
        run.error = "cannot write " + raw;
        return run;
    }
    if (!vodivoWriteCubeFile(stock, cube, run.error))
        return run;

    int fds[2];
    if (pipe(fds) != 0) {
        run.error = "pipe failed";
        return run;
    }
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string nthreads = std::to_string(threads);
    // The raw file holds a single frame, so it is looped without end; ffmpeg then keeps filtering
    // until it is killed.
    const std::string filter = "loop=loop=-1:size=1:start=0,lut3d=file=" + cube + ":interp=trilinear";
    const pid_t pid = fork();
    if (pid < 0) {
        run.error = "fork failed";
        return run;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execlp("ffmpeg", "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
               "gbrpf32le", "-s", size.c_str(), "-i", raw.c_str(), "-filter_threads", nthreads.c_str(), "-vf",
               filter.c_str(), "-f", "null", "-progress", "pipe:1", "-stats_period", "0.25", "-",
               static_cast<char*>(nullptr));
        // Reached only if execlp fails; _exit avoids flushing stdio buffers copied from the
        // parent.
        _exit(127);
    }
    // While the parent holds a write end, fgets would never see end of file after ffmpeg exits.
    close(fds[1]);
    FILE* progress = fdopen(fds[0], "r");
    const Clock::time_point start = Clock::now();
    long frame = -1;
    long firstFrame = -1;
    Clock::time_point firstAt{};
    char line[256];
    while (progress != nullptr && std::fgets(line, sizeof line, progress) != nullptr) {
        const std::string s(line);
        if (s.rfind("frame=", 0) == 0) {
            frame = std::strtol(s.c_str() + 6, nullptr, 10);
        } else if (s.rfind("progress=", 0) == 0 && frame >= 0) {
            // A progress= line closes each report, so frame already holds that report's count.
            const Clock::time_point now = Clock::now();
            const double since = std::chrono::duration<double>(now - start).count();
            if (firstFrame < 0 && since >= settle) {
                firstFrame = frame;
                firstAt = now;
            } else if (firstFrame >= 0 && std::chrono::duration<double>(now - firstAt).count() >= span) {
                // With settle 1 and span 2, frame 100 at 1.0 s and frame 500 at 3.0 s give 400 /
                // 2.0 = 200 fps.
                run.fps = static_cast<double>(frame - firstFrame) / std::chrono::duration<double>(now - firstAt).count();
                run.ok = run.fps > 0.0;
                break;
            }
        }
    }
    kill(pid, SIGTERM);
    if (progress != nullptr)
        std::fclose(progress);
    int status = 0;
    // Reaps the child before its input files are removed.
    waitpid(pid, &status, 0);
    std::remove(raw.c_str());
    std::remove(cube.c_str());
    if (!run.ok && run.error.empty())
        run.error = "ffmpeg gave no progress (is it installed?)";
    return run;
}

} // namespace vodivo_bench
