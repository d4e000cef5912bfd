// SPDX-License-Identifier: Apache-2.0
// ffmpeg's lut3d filter over the benchmark frame, as a yardstick for the
// film-only setting: one process, the frame looped inside ffmpeg, the rate
// taken from ffmpeg's own frame count once it runs (start-up not counted).
#pragma once

#include <string>

namespace vodivo_bench {

struct FfmpegRun {
    bool ok = false;
    double fps = 0.0;  // frames per second over the measured span
    std::string error; // why it could not run
};

/// Writes the frame (packed RGB, top-down, display values) as planar float RGB
/// and the cube of stock (1..5) under dir, then runs
///   ffmpeg -f rawvideo -pix_fmt gbrpf32le ... -filter_threads threads
///          -vf loop=-1,lut3d=interp=trilinear -f null -
/// and measures frames per second from its progress reports between settle
/// and settle + span seconds.
FfmpegRun ffmpegLut3d(const float* rgb, int w, int h, int stock, int threads, const std::string& dir,
                      double settle = 1.0, double span = 3.0);

} // namespace vodivo_bench
