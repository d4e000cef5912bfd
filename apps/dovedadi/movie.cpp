// SPDX-License-Identifier: Apache-2.0
#include "movie.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace dovedadi::cli {

namespace {

using Json = nlohmann::json;

// Moves pictures between movie files and float images by running ffprobe and ffmpeg as child
// processes, with raw 16-bit RGB frames on a pipe. probeMovie fills a MovieInfo, from which
// MovieReader::open sizes its frame buffer; next then returns one image a call until it returns
// null. MovieWriter goes the other way: open starts the encoder on a temporary name, write sends
// frames of one fixed size, and finish renames the result into place. A writer destroyed before
// finish succeeds deletes its temporary. Both directions flip the rows, as the pipe carries the
// top row first.
constexpr int64_t kMaxMoviePixels = int64_t(1) << 26; // 8K x 8K

std::string lowerExt(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/clip" has no extension, while
    // "clip.MOV" gives "mov".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = path.substr(dot + 1);
    for (char& c : e)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// With the explicit protocol, ffmpeg does not take a name holding a colon for another protocol,
// nor one starting with a dash for an option.
std::string ffPath(const std::string& path) { return "file:" + path; }

// Rationals as ffprobe writes them ("30000/1001"); "0/0" when unknown.
bool rational(const std::string& text, int64_t* num, int64_t* den)
{
    long long n = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%lld/%lld%c", &n, &d, &tail) != 2 || n <= 0 || d <= 0 || n > 1000000 ||
        d > 1000000)
        return false;
    *num = n;
    *den = d;
    return true;
}

std::string text(const Json& j, const char* key)
{
    auto it = j.find(key);
    return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// ffprobe writes some counts as JSON numbers and others, such as nb_frames, as strings; both are
// taken. A missing, signed or non-numeric value gives 0, and the limit of 11 digits keeps stoll
// from throwing.
int64_t integer(const Json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end())
        return 0;
    if (it->is_number_integer())
        return it->get<int64_t>();
    if (it->is_string()) {
        std::string s = it->get<std::string>();
        if (!s.empty() && s.size() < 12 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::stoll(s);
    }
    return 0;
}

// Scale-filter matrix names for ffprobe's colour-space tags; untagged video is
// taken as BT.709, the convention for HD material.
std::string matrixFor(const std::string& tag)
{
    if (tag == "smpte170m")
        return "smpte170m";
    if (tag == "bt470bg")
        return "bt470";
    if (tag == "fcc")
        return "fcc";
    if (tag == "smpte240m")
        return "smpte240m";
    if (tag == "bt2020nc" || tag == "bt2020c")
        return "bt2020";
    return "bt709";
}

} // namespace

bool isMoviePath(const std::string& path)
{
    std::string e = lowerExt(path);
    return e == "mov" || e == "mp4" || e == "mkv";
}

bool parseFrameRate(const std::string& t, std::string* out, double* fps)
{
    int64_t n = 0, d = 0;
    if (rational(t, &n, &d)) {
        *out = std::to_string(n) + "/" + std::to_string(d);
        *fps = double(n) / double(d);
        // A fraction outside 1 to 1000 fails with out and fps already written, so a caller must
        // set its own values after a failure, as probeMovie does.
        return *fps >= 1.0 && *fps <= 1000.0;
    }
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (t.empty() || !end || *end || !std::isfinite(v) || v < 1.0 || v > 1000.0)
        return false;
    // The NTSC rates by their usual short names.
    for (double base : {24.0, 30.0, 48.0, 60.0, 120.0})
        if (std::fabs(v - base * 1000.0 / 1001.0) < 0.005) {
            *out = std::to_string(int(base * 1000)) + "/1001";
            *fps = base * 1000.0 / 1001.0;
            return true;
        }
    int64_t num = std::llround(v * 1000.0);
    *out = std::to_string(num) + "/1000";
    if (num % 1000 == 0)
        *out = std::to_string(num / 1000) + "/1";
    *fps = double(num) / 1000.0;
    return true;
}

bool probeMovie(const std::string& path, MovieInfo* info, std::string* reason)
{
    // Tested before ffprobe is started, so an unreadable file gets a plain message.
    if (::access(path.c_str(), R_OK) != 0) {
        *reason = "cannot read " + path;
        return false;
    }
    std::string out, why;
    if (!runCapture({"ffprobe", "-v", "error", "-show_streams", "-of", "json", ffPath(path)}, &out, &why)) {
        *reason = "cannot read " + path + ": " + why;
        return false;
    }
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next test
    // catches.
    Json doc = Json::parse(out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("streams") || !doc["streams"].is_array()) {
        *reason = "cannot read " + path + ": ffprobe gave no stream list";
        return false;
    }
    // Points into doc, so it is valid only while doc lives and is not changed.
    const Json* video = nullptr;
    for (const Json& s : doc["streams"]) {
        std::string type = text(s, "codec_type");
        if (type == "video" && !video) {
            // Cover art is a video stream of one still; it is not the picture.
            auto disp = s.find("disposition");
            if (disp != s.end() && disp->is_object() && integer(*disp, "attached_pic") == 1)
                continue;
            video = &s;
        } else if (type == "audio" && !info->hasAudio) {
            info->hasAudio = true;
            info->audioCodec = text(s, "codec_name");
        }
    }
    if (!video) {
        *reason = "cannot read " + path + ": no video stream";
        return false;
    }
    info->width = int(integer(*video, "width"));
    info->height = int(integer(*video, "height"));
    // The product is taken in 64 bits, so two large int sides cannot overflow before the
    // comparison. The limit is 67108864 pixels, and it bounds the frame buffer that
    // MovieReader::open allocates.
    if (info->width <= 0 || info->height <= 0 || int64_t(info->width) * info->height > kMaxMoviePixels) {
        *reason = "cannot read " + path + ": unusable size " + std::to_string(info->width) + "x" +
                  std::to_string(info->height);
        return false;
    }
    int64_t n = 0, d = 0;
    std::string rate = text(*video, "avg_frame_rate");
    // An unknown average rate reads "0/0", which rational refuses; the stream's r_frame_rate is
    // tried next, and 24 frames a second stands in if that fails too.
    if (!rational(rate, &n, &d))
        rate = text(*video, "r_frame_rate");
    if (!parseFrameRate(rate, &info->rate, &info->fps)) {
        info->rate = "24/1";
        info->fps = 24.0;
    }
    info->colorSpace = text(*video, "color_space");
    info->colorRange = text(*video, "color_range");
    info->frames = integer(*video, "nb_frames");
    if (info->frames <= 0) {
        // Matroska does not store a count: count the packets (no decoding).
        if (runCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                        "stream=nb_read_packets", "-of", "json", ffPath(path)},
                       &out, &why)) {
            Json counted = Json::parse(out, nullptr, false);
            // If the count cannot be had, frames stays at zero or below and the probe still
            // succeeds, so callers must take such a value as unknown.
            if (!counted.is_discarded() && counted.contains("streams") && counted["streams"].is_array() &&
                !counted["streams"].empty())
                info->frames = integer(counted["streams"][0], "nb_read_packets");
        }
    }
    return true;
}

// ---- reading ----------------------------------------------------------------------

bool MovieReader::open(const std::string& path, const MovieInfo& info, std::string* reason)
{
    m_path = path;
    m_info = info;
    // Any tag but "pc", an empty one included, is read as limited range.
    std::string range = info.colorRange == "pc" ? "pc" : "tv";
    std::string scale = "scale=in_color_matrix=" + matrixFor(info.colorSpace) + ":in_range=" + range +
                        ":flags=accurate_rnd+full_chroma_int";
    // Three 16-bit samples a pixel, matching the rgb48le asked of ffmpeg below; the size must stay
    // in step with that format, or frames would be cut at the wrong places.
    m_raw.resize(size_t(info.width) * size_t(info.height) * 3);
    // Passthrough hands over each decoded frame once, with none repeated or dropped to even out
    // the rate, so the frames read stay in step with those in the file.
    return m_ffmpeg.start({"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-i", ffPath(path), "-map", "0:v:0",
                           "-an", "-sn", "-dn", "-fps_mode", "passthrough", "-vf", scale, "-f", "rawvideo",
                           "-pix_fmt", "rgb48le", "pipe:1"},
                          ChildProcess::Pipe::Out, reason);
}

std::shared_ptr<host::ImageBuffer> MovieReader::next(std::string* reason)
{
    // A null image with an empty reason is the end of the movie; with text in it, a failure. After
    // either, later calls return null with an empty reason, so the failure is told just once.
    reason->clear();
    if (m_done)
        return nullptr;
    long long got = m_ffmpeg.readExact(m_raw.data(), m_raw.size() * sizeof(uint16_t));
    // Zero is an end between frames, a negative result an end inside one. ffmpeg's exit is checked
    // in both cases, as a decoder that fails exactly between two frames would otherwise look like
    // a normal end.
    if (got <= 0) {
        m_done = true;
        std::string why;
        bool ok = m_ffmpeg.wait(&why);
        if (got < 0 || !ok)
            *reason = "cannot decode " + m_path + " at frame " + std::to_string(m_position + 1) + ": " +
                      (ok ? std::string("the last frame is cut short") : why);
        return nullptr;
    }
    int w = m_info.width, h = m_info.height;
    auto img = std::make_shared<host::ImageBuffer>(OfxRectI{0, 0, w, h}, 3);
    // Maps 0 to 65535 onto 0.0 to 1.0.
    constexpr float kScale = 1.0f / 65535.0f;
    for (int r = 0; r < h; ++r) {
        // The file's top row is the image's last (rows count upwards).
        float* dst = img->row(h - 1 - r);
        const uint16_t* src = m_raw.data() + size_t(r) * size_t(w) * 3;
        for (size_t i = 0; i < size_t(w) * 3; ++i)
            dst[i] = float(src[i]) * kScale;
    }
    ++m_position;
    return img;
}

void MovieReader::close()
{
    if (!m_ffmpeg.running())
        return;
    // The pipe is closed before the wait: ffmpeg may be blocked writing a frame nobody will read,
    // and waiting first could then hang. Its complaint about the closed pipe is expected and so is
    // dropped.
    m_ffmpeg.closePipe();
    std::string ignored;
    (void)m_ffmpeg.wait(&ignored);
    m_done = true;
}

// ---- writing ----------------------------------------------------------------------

MovieCodec defaultCodecFor(const std::string& path)
{
    // Every extension but .mov gets H.264; whether the container takes it is left to
    // containerTakes.
    return lowerExt(path) == "mov" ? MovieCodec::ProRes : MovieCodec::H264;
}

// .mp4 takes H.264 and H.265 here, .mov and .mkv take all four codecs, and any other extension
// takes none, so MovieWriter::open refuses it.
bool containerTakes(const std::string& path, MovieCodec codec)
{
    std::string e = lowerExt(path);
    if (e == "mp4")
        return codec == MovieCodec::H264 || codec == MovieCodec::H265;
    return e == "mov" || e == "mkv";
}

const char* codecName(MovieCodec codec)
{
    switch (codec) {
    case MovieCodec::ProRes: return "prores";
    case MovieCodec::H264: return "h264";
    case MovieCodec::H265: return "h265";
    case MovieCodec::FFV1: return "ffv1";
    }
    return "?";
}

bool codecFromName(const std::string& name, MovieCodec* codec)
{
    // Compares with codecName's own output, so the names read and the names printed cannot drift
    // apart; "hevc" is an extra spelling for H.265.
    for (MovieCodec c : {MovieCodec::ProRes, MovieCodec::H264, MovieCodec::H265, MovieCodec::FFV1})
        if (name == codecName(c)) {
            *codec = c;
            return true;
        }
    if (name == "hevc") {
        *codec = MovieCodec::H265;
        return true;
    }
    return false;
}

namespace {
// The position in both tables is the profile number given to prores_ks, so their order must stay
// the same and match the encoder's.
const char* const kProresNames[] = {"proxy", "lt", "standard", "hq", "4444", "4444xq"};
const char* const kProresLabels[] = {"ProRes 422 Proxy", "ProRes 422 LT", "ProRes 422", "ProRes 422 HQ",
                                     "ProRes 4444", "ProRes 4444 XQ"};
} // namespace

bool proresProfileFromName(const std::string& name, int* profile)
{
    // Takes the name or the number: "hq" and "3" both give 3.
    for (int i = 0; i < 6; ++i)
        if (name == kProresNames[i] || name == std::to_string(i)) {
            *profile = i;
            return true;
        }
    return false;
}

std::string describeCodec(const MovieOptions& o)
{
    switch (o.codec) {
    // The clamp keeps an out-of-range profile from indexing past the labels.
    case MovieCodec::ProRes: return kProresLabels[std::clamp(o.proresProfile, 0, 5)];
    // A negative CRF stands for the default. The defaults here, 16 and 18, repeat those in
    // MovieWriter::open and must change with them, or the description would not match the encode.
    case MovieCodec::H264: return "H.264 CRF " + std::to_string(o.crf < 0 ? 16 : o.crf);
    case MovieCodec::H265: return "H.265 CRF " + std::to_string(o.crf < 0 ? 18 : o.crf);
    case MovieCodec::FFV1: return "FFV1 lossless";
    }
    return "?";
}

MovieWriter::~MovieWriter()
{
    if (m_finished)
        return;
    // Unfinished: stop the encoder before its file goes.
    m_ffmpeg.closePipe();
    // Closing the pipe ends the encoder's input, and the wait lets it exit before the unlink, so
    // it cannot still be creating or filling the file. m_guard is a member and outlives this body,
    // which keeps the file registered for removal on a signal until it is gone.
    if (m_ffmpeg.running()) {
        std::string ignored;
        (void)m_ffmpeg.wait(&ignored);
    }
    // Empty when open refused the job before choosing a temporary name.
    if (!m_tmp.empty())
        ::unlink(m_tmp.c_str());
}

bool MovieWriter::open(const std::string& path, int width, int height, const MovieOptions& o, std::string* reason)
{
    m_path = path;
    m_width = width;
    m_height = height;
    if (!containerTakes(path, o.codec)) {
        *reason = "cannot write " + path + ": ." + lowerExt(path) + " does not take " + codecName(o.codec);
        return false;
    }
    // 4:2:0 and 4:2:2 need even sizes.
    bool subsampled = o.codec == MovieCodec::H264 || o.codec == MovieCodec::H265 ||
                      (o.codec == MovieCodec::ProRes && o.proresProfile < 4);
    // ProRes profiles 0 to 3 are 4:2:2, while 4 and 5 are 4:4:4 and take odd sizes, as FFV1 does.
    // 1920x1081 is refused for H.264 before any process starts.
    if (subsampled && (width % 2 || height % 2)) {
        *reason = "cannot write " + path + ": " + describeCodec(o) + " needs an even width and height, not " +
                  std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    m_tmp = temporaryPathFor(path);
    // Registered before ffmpeg starts, so a signal during the encode finds the name to remove.
    m_guard = std::make_unique<TemporaryFile>(m_tmp);
    m_raw.resize(size_t(width) * size_t(height) * 3);

    // The raw frames are input 0 and the audio source, if there is one, is input 1; the -map
    // options below count on this order. Raw video has no header, so its format, size and rate
    // must be stated ahead of its -i.
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y",
                                  "-f", "rawvideo", "-pix_fmt", "rgb48le",
                                  "-video_size", std::to_string(width) + "x" + std::to_string(height),
                                  "-framerate", o.rate, "-i", "pipe:0"};
    bool audio = !o.audioFrom.empty();
    if (audio) {
        // Options placed before an -i apply to that input, so the start and duration trim the
        // audio source and leave the piped frames alone.
        if (o.audioStart > 0.0)
            args.insert(args.end(), {"-ss", std::to_string(o.audioStart)});
        if (o.audioDuration > 0.0)
            args.insert(args.end(), {"-t", std::to_string(o.audioDuration)});
        args.insert(args.end(), {"-i", "file:" + o.audioFrom});
    }
    args.insert(args.end(), {"-map", "0:v:0"});
    // The question mark makes the audio optional: a source without any does not fail the encode.
    if (audio)
        args.insert(args.end(), {"-map", "1:a?"});

    std::string pixfmt;
    std::string matrix = ":out_color_matrix=bt709:out_range=tv";
    switch (o.codec) {
    case MovieCodec::ProRes:
        pixfmt = o.proresProfile >= 4 ? "yuv444p10le" : "yuv422p10le";
        args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", std::to_string(o.proresProfile), "-vendor",
                                 "apl0"});
        break;
    case MovieCodec::H264:
        pixfmt = "yuv420p";
        args.insert(args.end(), {"-c:v", "libx264", "-crf", std::to_string(o.crf < 0 ? 16 : o.crf), "-preset",
                                 "medium"});
        break;
    case MovieCodec::H265:
        pixfmt = "yuv420p10le";
        // The hvc1 tag is the one Apple's players expect for H.265.
        args.insert(args.end(), {"-c:v", "libx265", "-crf", std::to_string(o.crf < 0 ? 18 : o.crf), "-preset",
                                 "medium", "-x265-params", "log-level=error", "-tag:v", "hvc1"});
        break;
    case MovieCodec::FFV1:
        // Lossless and still RGB: no matrix, no subsampling.
        pixfmt = "gbrp16le";
        // An empty matrix also marks the RGB case for the tags and the colour options below.
        matrix.clear();
        args.insert(args.end(), {"-c:v", "ffv1", "-level", "3"});
        break;
    }
    // Some encoders (ProRes) take the tags from the frames, others from the options:
    // both say BT.709.
    std::string tags = matrix.empty() ? "setparams=range=pc:color_primaries=bt709:color_trc=bt709:colorspace=gbr"
                                      : "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709";
    // The filters run in order: scale converts the colours, format fixes the pixel format the
    // encoder gets, and setparams then labels the frames without changing a pixel.
    args.insert(args.end(), {"-vf", "scale=flags=accurate_rnd+full_chroma_int" + matrix + ",format=" + pixfmt + "," + tags,
                             "-r", o.rate, "-color_primaries", "bt709", "-color_trc", "bt709"});
    if (!matrix.empty())
        args.insert(args.end(), {"-colorspace", "bt709", "-color_range", "tv"});
    if (audio) {
        // True when the codec name starts with "pcm_", such as "pcm_s16le". Such audio is
        // re-encoded for .mp4 and a note is left; in the other cases the stream is copied
        // untouched.
        bool pcm = o.audioCodec.rfind("pcm_", 0) == 0;
        if (pcm && lowerExt(path) == "mp4") {
            args.insert(args.end(), {"-c:a", "aac", "-b:a", "320k"});
            m_note = "audio re-encoded as AAC 320k (.mp4 does not take " + o.audioCodec + ")";
        } else {
            args.insert(args.end(), {"-c:a", "copy"});
        }
    }
    std::string ext = lowerExt(path);
    // Moves the index to the front of the file, so that playback can start before the whole file
    // has arrived.
    if (ext == "mp4")
        args.insert(args.end(), {"-movflags", "+faststart"});
    // The format is named outright rather than left to the temporary's name. containerTakes has
    // already limited ext to mov, mp4 or mkv, and only mkv goes by another name in ffmpeg.
    args.insert(args.end(), {"-f", ext == "mkv" ? "matroska" : ext, "file:" + m_tmp});
    if (!m_ffmpeg.start(args, ChildProcess::Pipe::In, reason)) {
        *reason = "cannot write " + path + ": " + *reason;
        return false;
    }
    return true;
}

bool MovieWriter::write(const host::ImageBuffer& image, std::string* reason)
{
    // The encoder was told one size at the start and cuts the stream by byte count, so a frame of
    // another size would shift every frame after it.
    if (image.width() != m_width || image.height() != m_height) {
        *reason = "cannot write " + m_path + ": a frame of " + std::to_string(image.width()) + "x" +
                  std::to_string(image.height()) + " in a movie of " + std::to_string(m_width) + "x" +
                  std::to_string(m_height);
        return false;
    }
    int comps = image.components();
    const OfxRectI& b = image.bounds();
    for (int r = 0; r < m_height; ++r) {
        // Counts down from the top of the image's bounds, which need not start at zero, so the top
        // row goes out first.
        const float* src = image.row(b.y2 - 1 - r);
        uint16_t* dst = m_raw.data() + size_t(r) * size_t(m_width) * 3;
        for (int x = 0; x < m_width; ++x, src += comps)
            for (int c = 0; c < 3; ++c) {
                // Images with fewer than three components repeat their first one as grey; a
                // fourth, such as alpha, is stepped over. After the clamp, 0.5 becomes 32767.5 and
                // rounds to 32768.
                float v = src[comps >= 3 ? c : 0];
                // NaN fails both tests and lands on 0.
                v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
                *dst++ = uint16_t(std::lround(v * 65535.0f));
            }
    }
    if (!m_ffmpeg.writeAll(m_raw.data(), m_raw.size() * sizeof(uint16_t))) {
        // A failed write usually means that ffmpeg has quit, so its own message is fetched to
        // explain why.
        std::string why;
        (void)m_ffmpeg.wait(&why);
        *reason = "cannot write " + m_path + ": " + why;
        return false;
    }
    ++m_frames;
    return true;
}

bool MovieWriter::finish(std::string* reason)
{
    std::string why;
    // The encoder must have ended well before the rename, since the container is completed at the
    // end; renaming earlier could put a broken movie under the final name.
    if (!m_ffmpeg.wait(&why)) {
        *reason = "cannot write " + m_path + ": " + why;
        return false;
    }
    // The temporary lies in the same folder, so the rename replaces an existing file in one step.
    // On failure m_finished stays false and the destructor removes the temporary.
    if (std::rename(m_tmp.c_str(), m_path.c_str()) != 0) {
        *reason = "cannot write " + m_path + ": rename failed";
        return false;
    }
    m_finished = true;
    // Released after the rename: until then a signal must still find the temporary, and afterwards
    // that name no longer exists, so a late removal cannot touch the finished movie.
    m_guard.reset();
    return true;
}

} // namespace dovedadi::cli
