// SPDX-License-Identifier: Apache-2.0
// Movie files through Debian's ffmpeg: ffprobe for the layout, one ffmpeg decoding
// to raw 16-bit RGB on a pipe, one encoding raw 16-bit RGB from a pipe. Pixels are
// Rec.709 display values both ways: Y'CbCr is converted with the BT.709 matrix
// (or the one the file is tagged with) and written tagged BT.709.
//
// Paths reach ffmpeg as "file:<path>", so a name is never read as a protocol or
// an option.
#pragma once

#include "host/image.h"
#include "process.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dovedadi::cli {

/// .mov, .mp4, .mkv (case-insensitive).
bool isMoviePath(const std::string& path);

struct MovieInfo {
    int width = 0;
    int height = 0;
    std::string rate = "24/1"; ///< frames per second as ffmpeg's rational "num/den"
    double fps = 24.0;
    int64_t frames = 0;       ///< 0 when unknown
    bool hasAudio = false;
    std::string audioCodec;   ///< of the first audio stream
    std::string colorSpace;   ///< matrix tag, empty when untagged
    std::string colorRange;   ///< "tv", "pc" or empty
};

/// ffprobe: size, rate, frame count (counted when the container does not say),
/// audio. False with a reason for a file without video.
[[nodiscard]] bool probeMovie(const std::string& path, MovieInfo* info, std::string* reason);

/// "24", "23.976", "30000/1001" -> ffmpeg rational and value; false for anything else.
[[nodiscard]] bool parseFrameRate(const std::string& text, std::string* rational, double* fps);

class MovieReader {
public:
    [[nodiscard]] bool open(const std::string& path, const MovieInfo& info, std::string* reason);
    /// The next frame as an RGB float image (bounds 0, 0, w, h); null at the end
    /// (reason empty) or on a failure (reason set).
    std::shared_ptr<host::ImageBuffer> next(std::string* reason);
    /// Frames handed out so far.
    int64_t position() const { return m_position; }
    /// Stops the decoder early (no error for it).
    void close();

private:
    ChildProcess m_ffmpeg;
    MovieInfo m_info;
    std::string m_path;
    std::vector<uint16_t> m_raw;
    int64_t m_position = 0;
    bool m_done = false;
};

enum class MovieCodec { ProRes, H264, H265, FFV1 };

struct MovieOptions {
    MovieCodec codec = MovieCodec::ProRes;
    bool codecGiven = false;
    /// ProRes profile 0..5 (proxy, lt, standard, hq, 4444, 4444xq).
    int proresProfile = 3;
    /// Constant rate factor for H.264 / H.265; -1 picks the codec's default (16 / 18).
    int crf = -1;
    std::string rate = "24/1";
    /// Audio to carry over: the source movie, the first frame's start time (s) and
    /// the duration (s, 0 for all of it).
    std::string audioFrom;
    std::string audioCodec;
    double audioStart = 0.0;
    double audioDuration = 0.0;
};

/// The codec a file name gets without --codec, and whether the container takes a codec.
MovieCodec defaultCodecFor(const std::string& path);
bool containerTakes(const std::string& path, MovieCodec codec);
const char* codecName(MovieCodec codec); ///< "prores", "h264", "h265", "ffv1"
bool codecFromName(const std::string& name, MovieCodec* codec);
/// "proxy", "lt", "standard", "hq", "4444", "4444xq" or 0..5.
bool proresProfileFromName(const std::string& name, int* profile);
/// One line for the summary: "ProRes 422 HQ", "H.264 CRF 16".
std::string describeCodec(const MovieOptions& options);

/// Encodes frames into a temporary file beside the target; finish() renames it
/// into place after ffmpeg succeeded, and a writer destroyed before that removes it.
class MovieWriter {
public:
    ~MovieWriter();
    [[nodiscard]] bool open(const std::string& path, int width, int height, const MovieOptions& options,
                            std::string* reason);
    [[nodiscard]] bool write(const host::ImageBuffer& image, std::string* reason);
    [[nodiscard]] bool finish(std::string* reason);
    int64_t framesWritten() const { return m_frames; }
    /// Set when the audio had to be re-encoded for the container (PCM in .mp4).
    const std::string& note() const { return m_note; }

private:
    ChildProcess m_ffmpeg;
    std::string m_path;
    std::string m_tmp;
    std::unique_ptr<TemporaryFile> m_guard;
    int m_width = 0;
    int m_height = 0;
    int64_t m_frames = 0;
    std::vector<uint16_t> m_raw;
    std::string m_note;
    bool m_finished = false;
};

} // namespace dovedadi::cli
