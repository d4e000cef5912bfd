// SPDX-License-Identifier: Apache-2.0
// dovedadi render IN OUT: a still, an image sequence or a movie through the plug-in
// into a still, a sequence or a movie. Each frame renders at its frame number as
// the time, so grain and keys move as they do in a host.
#include "colour.h"
#include "command.h"
#include "farm.h"
#include "file_identity.h"
#include "frames.h"
#include "image_io.h"
#include "image_read.h"
#include "interrupt.h"
#include "keys.h"
#include "memory_budget.h"
#include "movie.h"
#include "preset.h"
#include "progress.h"
#include "text.h"

#include "host/opencl_device.h"
#include "host/thread_pool.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dovedadi::cli {

namespace {

enum class Media { Still, Sequence, Movie };

Media mediaOf(const std::string& path)
{
    if (isMoviePath(path))
        return Media::Movie;
    return FramePattern::hasToken(path) ? Media::Sequence : Media::Still;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Frames as short runs for messages: "1003, 1007-1009".
std::string runs(const std::vector<int64_t>& frames, size_t limit = 6)
{
    std::string out;
    size_t shown = 0;
    for (size_t i = 0; i < frames.size(); ++shown) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1)
            ++j;
        if (shown == limit) {
            out += ", ...";
            break;
        }
        out += (out.empty() ? "" : ", ") + std::to_string(frames[i]) +
               (j > i ? "-" + std::to_string(frames[j]) : std::string());
        i = j + 1;
    }
    return out;
}

std::string rectText(const OfxRectI& r)
{
    return std::to_string(r.x1) + "," + std::to_string(r.y1) + "," + std::to_string(r.x2) + "," + std::to_string(r.y2);
}

struct Job {
    int64_t frame = 0; ///< frame number (sequences, movies) or 0 for a single still
    double time = 0.0;
};

class RenderCommand : public Command {
public:
    RenderCommand()
    {
        addPositional("IN", "input: an image (EXR, TIFF, PNG, DPX...), a sequence shot.%04d.exr or shot.####.exr, "
                            "or a movie (.mov, .mp4, .mkv)",
                      &m_in);
        addPositional("OUT", "output: an image, a sequence (same frame numbers as IN) or a movie", &m_out);
        addOption(
            "--set", "NAME=VALUE",
            "set a parameter (choice: index or option text; boolean: on/off), in order; stock=K brings the "
            "stock's preset (lens, look, grade, film values) as a host's panel does, so set those after it",
            [this](const std::string& v) {
                m_sets.push_back(v);
                return true;
            },
            true);
        addOption(
            "--key", "NAME=V@T,...", "keys on a double parameter at frame times, e.g. defocus=0@1001,1.2@1048",
            [this](const std::string& v) {
                KeySpec k;
                std::string reason;
                if (!parseKeySpec(v, &k, &reason))
                    return fail(reason);
                m_keys.push_back(std::move(k));
                return true;
            },
            true);
        addOption("--preset", "FILE", "load a preset first (JSON by script name); --set and --key come after it",
                  [this](const std::string& v) { return setText(&m_presetIn, "--preset", v); });
        addOption("--save-preset", "FILE", "save every parameter (values and keys) as a preset before rendering",
                  [this](const std::string& v) { return setText(&m_presetOut, "--save-preset", v); });
        addOption("--frames", "RANGE", "frames to render: 1001-1100, 1001, 1-99x2, 1,5,9 (default: every frame found)",
                  [this](const std::string& v) {
                      std::string reason;
                      m_framesGiven = true;
                      return parseFrameRange(v, &m_frames, &reason) || fail(reason);
                  });
        addOption("--on-missing", "stop|skip", "a missing input frame stops the run (default) or is skipped",
                  [this](const std::string& v) {
                      if (v != "stop" && v != "skip")
                          return fail("--on-missing takes stop or skip, got '" + v + "'");
                      m_skipMissing = v == "skip";
                      return true;
                  });
        addOption("--jobs", "N",
                  "frames rendered at once, 1 to 16 (default 2; 1 above 16 megapixels; fewer where the memory "
                  "budget says so)",
                  [this](const std::string& v) { return parseCount("--jobs", v, &m_jobs, 16); });
        addOption("--time", "T", "render time of a single image (default 0); frames render at their numbers",
                  [this](const std::string& v) {
                      m_timeGiven = true;
                      return parseNumber("--time", v, &m_time);
                  });
        addFlag("--draft", "ask for a draft-quality render", &m_draft);
        addOption("--window", "X1,Y1,X2,Y2",
                  "render window in pixels, y up from the bottom row (default: all; cut to the image)",
                  [this](const std::string& v) { return parseWindow(v); });
        addOption("--gpu", "API", "render on the GPU: opencl (the first OpenCL device)",
                  [this](const std::string& v) {
                      if (v != "opencl")
                          return fail("--gpu takes opencl, got '" + v + "'");
                      m_openCL = true;
                      return true;
                  });
        addOption("--from", "SPACE",
                  "input colour space, converted to the effect's Rec.709 gamma 2.4 (\"Gamma2.4\"): linear, sRGB, "
                  "Rec709, GammaX.Y or a space of --ocio; a scene-linear input gets the highlight roll-off",
                  [this](const std::string& v) { return setText(&m_colour.from, "--from", v); });
        addOption("--to", "SPACE", "output colour space, converted from Gamma2.4 (the roll-off undone for linear)",
                  [this](const std::string& v) { return setText(&m_colour.to, "--to", v); });
        addOption("--ocio", "CONFIG", "an OpenColorIO config for --from and --to (default: $OCIO, else built-ins)",
                  [this](const std::string& v) { return setText(&m_colour.ocioConfig, "--ocio", v); });
        addOption("--ocio-linear", "SPACE",
                  "the config's linear space with Rec.709 primaries (default: its scene_linear role)",
                  [this](const std::string& v) { return setText(&m_colour.linearSpace, "--ocio-linear", v); });
        addOption("--rolloff", "auto|off|K",
                  "highlight roll-off before the 2.4 encode: y = x up to the knee K (default 0.8), then "
                  "K + (1-K)(1 - exp(-(x-K)/(1-K))), approaching 1; auto: for scene-linear spaces only",
                  [this](const std::string& v) { return setText(&m_colour.rolloff, "--rolloff", v); });
        addOption("--codec", "NAME", "movie codec: prores (.mov default), h264 (.mp4/.mkv default), h265, ffv1",
                  [this](const std::string& v) {
                      m_movie.codecGiven = true;
                      return codecFromName(v, &m_movie.codec) ||
                             fail("--codec takes prores, h264, h265 or ffv1, got '" + v + "'");
                  });
        addOption("--quality", "Q", "ProRes profile: proxy, lt, standard, hq (default), 4444, 4444xq; "
                                    "for h264/h265 the same as --crf",
                  [this](const std::string& v) { return setText(&m_quality, "--quality", v); });
        addOption("--crf", "N", "H.264 / H.265 constant rate factor, 0 (lossless) to 51 (default 16 / 18)",
                  [this](const std::string& v) { return setText(&m_crfText, "--crf", v); });
        addOption("--depth", "D", "output samples: 8, 10, 12, 16 (integer), half or float (default: the input's, "
                                  "or the nearest the output format holds)",
                  [this](const std::string& v) {
                      m_outputGiven = true;
                      return parseSampleDepth(v, &m_output.depth) ||
                             fail("--depth takes 8, 10, 12, 16, half or float, got '" + v + "'");
                  });
        addOption("--compression", "NAME",
                  "output compression: zip, piz, dwaa:45... for OpenEXR, lzw, zip for TIFF, zip:LEVEL for PNG "
                  "(default: the input's when the format is the same)",
                  [this](const std::string& v) {
                      m_outputGiven = true;
                      return setText(&m_output.compression, "--compression", v);
                  });
        addFlag("--alpha", "write an alpha channel for an input without one (1 where the effect keeps it)",
                &m_output.alpha);
        addOption("--part", "NAME|N", "the part of a multi-part OpenEXR (its name or number from 0) to render",
                  [this](const std::string& v) { return setText(&m_read.part, "--part", v); });
        addOption("--chunk", "I/N", "render the I-th of N equal parts of the frames (a farm task; see docs/FARM.md)",
                  [this](const std::string& v) {
                      std::string reason;
                      m_chunkGiven = true;
                      return parseChunk(v, &m_chunk, &reason) || fail(reason);
                  });
        addFlag("--skip-existing", "leave frames whose output file exists alone (finished by an earlier run)",
                &m_skipExisting);
        addFlag("--quiet", "no plan, progress or summary; warnings and errors only", &m_quiet);
        addOption("--fps", "RATE", "frame rate of a movie made from images: 24, 25, 23.976, 30000/1001 "
                                   "(default: the first frame's FramesPerSecond, else 24)",
                  [this](const std::string& v) {
                      double fps = 0;
                      m_fpsGiven = true;
                      return parseFrameRate(v, &m_movie.rate, &fps) ||
                             fail("--fps needs a rate from 1 to 1000 (24, 23.976, 30000/1001), got '" + v + "'");
                  });
        addMemoryOption();
    }

    const char* name() const override { return "render"; }
    const char* summary() const override { return "render images, sequences or movies through the plug-in"; }

    std::string notes() const override
    {
        return R"(Frames render with their frame number as the time, so grain and keys move as in a
host. Movies go through ffmpeg; their frames are numbered from 1 and their sound is
copied. Several frames render at once when that is faster; names and order stay.

Files keep their form: channels (R, G, B and A by name; others such as Z pass
through where the output format holds them), bit depth and kind, the compression
of the same format, metadata, and OpenEXR data and display windows (the effect
renders the data window). A multi-part OpenEXR renders its first part unless
--part names another. Without --from an OpenEXR is taken as display values.

On a farm, each task renders --chunk I/N of the shot with --skip-existing; the
chunks' frames equal a single run's, bit for bit (docs/FARM.md).

Colour: the effect takes Rec.709 display values with a pure 2.4 power (BT.1886 with
black at 0), which OpenImageIO calls "Gamma2.4" (its "Rec709" is the 0.45 camera
curve). --from converts SPACE to linear with OpenImageIO; for a scene-linear SPACE the
highlights then roll off above the knee K (default 0.8),
    y = x                                          for x <= K
    y = K + (1 - K) (1 - exp(-(x - K) / (1 - K)))  above (1.0 -> 0.926, 2.0 -> 0.9995)
and v = y^(1/2.4) goes to the effect. --to undoes the 2.4 power and, for a linear
SPACE, the roll-off (values come back up to K + 8 (1 - K), 2.4 at the default knee).

Examples:
  dovedadi render plate.%04d.exr graded.%04d.exr --frames 1001-1100 --from linear --to linear
  dovedadi render camera.mov graded.mov --preset look.json --key defocus=0@1,1.2@48
  dovedadi render plate.%04d.exr review.mp4 --from linear --fps 24 --crf 18
  dovedadi render scan.%04d.dpx graded.%04d.dpx --depth 10 --chunk 3/8 --skip-existing
  dovedadi render beauty.exr graded.exr --part beauty --compression dwaa:45
)";
    }

protected:
    /// How frames are rendered, for the summary.
    virtual std::string renderPathLabel() const
    {
        if (m_openCL)
            return "OpenCL on " + m_openCLDevice + (m_jobCount > 1 ? ", " + std::to_string(m_jobCount) +
                                                                      " frames at once" : "");
        unsigned threads = host::ThreadPool::shared().threadCount();
        std::string s = "CPU, " + std::to_string(threads) + " thread" + (threads == 1 ? "" : "s");
        if (m_jobCount > 1)
            s += ", " + std::to_string(m_jobCount) + " frames at once";
        return s;
    }

private:
    bool setText(std::string* target, const std::string& flag, const std::string& v)
    {
        if (v.empty())
            return fail(flag + " needs a value");
        *target = v;
        return true;
    }

    bool parseWindow(const std::string& v)
    {
        int r[4];
        size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            size_t comma = i < 3 ? v.find(',', at) : v.size();
            if (comma == std::string::npos)
                return fail("--window needs X1,Y1,X2,Y2, got '" + v + "'");
            std::string part = v.substr(at, comma - at);
            std::string digits = part.substr(!part.empty() && (part[0] == '-' || part[0] == '+') ? 1 : 0);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                return fail("--window needs X1,Y1,X2,Y2, got '" + v + "'");
            long long n = 0;
            if (!parseWholeNumber(part, &n) || n < INT32_MIN || n > INT32_MAX)
                return fail("--window " + v + ": " + part + " is out of range (pixel coordinates run from " +
                            std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX) + ")");
            r[i] = int(n);
            at = comma + 1;
        }
        m_window = OfxRectI{r[0], r[1], r[2], r[3]};
        if (host::rectEmpty(*m_window))
            return fail("--window " + v + " is empty");
        return true;
    }

    // ---- planning ------------------------------------------------------------------

    bool planMovieOptions()
    {
        if (!m_movie.codecGiven)
            m_movie.codec = defaultCodecFor(m_out);
        bool x26x = m_movie.codec == MovieCodec::H264 || m_movie.codec == MovieCodec::H265;
        std::string crf = m_crfText;
        if (!m_quality.empty()) {
            if (m_movie.codec == MovieCodec::ProRes) {
                if (!proresProfileFromName(m_quality, &m_movie.proresProfile))
                    return fail("--quality for prores takes proxy, lt, standard, hq, 4444 or 4444xq, got '" +
                                m_quality + "'");
            } else if (x26x) {
                if (!crf.empty() && crf != m_quality)
                    return fail("--quality and --crf say different things");
                crf = m_quality;
            } else {
                return fail(std::string("--quality does not apply to ") + codecName(m_movie.codec));
            }
        }
        if (!crf.empty()) {
            if (!x26x)
                return fail(std::string("--crf applies to h264 and h265, not ") + codecName(m_movie.codec));
            char* end = nullptr;
            long v = std::strtol(crf.c_str(), &end, 10);
            if (!end || *end || v < 0 || v > 51)
                return fail("--crf takes a whole number from 0 to 51, got '" + crf + "'");
            m_movie.crf = int(v);
        }
        if (!containerTakes(m_out, m_movie.codec))
            return fail("cannot write " + m_out + ": a " + m_out.substr(m_out.find_last_of('.')) + " file does not take " +
                        codecName(m_movie.codec) + " (use .mov or .mkv)");
        return true;
    }

    bool checkOptionsApply()
    {
        bool movieOut = m_outMedia == Media::Movie;
        if (!movieOut && (m_movie.codecGiven || !m_quality.empty() || !m_crfText.empty() || m_fpsGiven))
            return fail("--codec, --quality, --crf and --fps apply to a movie OUT");
        if (m_timeGiven && m_inMedia != Media::Still)
            return fail("--time applies to a single image; a sequence or movie renders each frame at its number");
        if (m_timeGiven && m_framesGiven)
            return fail("--time and --frames exclude each other: a frame renders at its number");
        if (movieOut && (m_outputGiven || m_output.alpha))
            return fail("--depth, --compression and --alpha apply to image OUT; a movie's codec decides "
                        "(--codec, --quality)");
        if (movieOut && (m_chunkGiven || m_skipExisting))
            return fail("--chunk and --skip-existing need an image sequence OUT: a movie is one file");
        if (!m_read.part.empty() && m_inMedia == Media::Movie)
            return fail("--part applies to image files, not a movie IN");
        return true;
    }

    // This task's share of the frames (--chunk), and what an earlier run already wrote
    // (--skip-existing); an empty share is no error.
    bool planShare()
    {
        m_framesInShot = m_queue.size();
        if (m_chunkGiven) {
            if (m_outMedia == Media::Still && m_chunk.count > 1)
                return fail("--chunk splits the frames of a sequence OUT; " + m_out + " is one image");
            std::vector<int64_t> frames;
            for (const Job& j : m_queue)
                frames.push_back(j.frame);
            std::vector<int64_t> mine = framesOfChunk(frames, m_chunk);
            std::vector<Job> kept;
            for (const Job& j : m_queue)
                if (std::binary_search(mine.begin(), mine.end(), j.frame))
                    kept.push_back(j);
            m_queue = std::move(kept);
        }
        if (m_skipExisting) {
            std::vector<Job> kept;
            for (const Job& j : m_queue) {
                if (fileExists(outputPath(j)))
                    m_existing.push_back(j.frame);
                else
                    kept.push_back(j);
            }
            m_queue = std::move(kept);
        }
        return true;
    }

    std::string shareText() const
    {
        std::string s;
        if (m_chunkGiven)
            s = "chunk " + std::to_string(m_chunk.index) + "/" + std::to_string(m_chunk.count) + " of " +
                std::to_string(m_framesInShot) + " frame" + (m_framesInShot == 1 ? "" : "s");
        if (!m_existing.empty())
            s += std::string(s.empty() ? "" : ", ") + std::to_string(m_existing.size()) + " existing (" +
                 runs(m_existing) + ") left alone";
        return s;
    }

    // The frames to render and their names; false with a reason.
    bool planFrames()
    {
        if (m_inMedia == Media::Sequence) {
            std::string reason;
            if (!FramePattern::parse(m_in, &m_inPattern, &reason))
                return fail(reason);
            if (!m_framesGiven) {
                m_frames = m_inPattern.scan();
                if (m_frames.empty())
                    return fail("no frames match " + m_in);
            }
        } else if (m_inMedia == Media::Movie) {
            std::string reason;
            if (!probeMovie(m_in, &m_inMovie, &reason))
                return fail(reason);
            if (!m_framesGiven) {
                if (m_inMovie.frames <= 0)
                    return fail("cannot count the frames of " + m_in + "; give --frames");
                for (int64_t f = 1; f <= m_inMovie.frames; ++f)
                    m_frames.push_back(f);
            }
            if (!m_frames.empty() && m_frames.front() < 1)
                return fail("--frames: a movie's frames are numbered from 1");
        } else if (!m_framesGiven) {
            if (m_outMedia != Media::Still)
                return fail("--frames is needed to render one image into a sequence or movie");
            m_queue.push_back({0, m_time});
            return true;
        }
        for (int64_t f : m_frames)
            m_queue.push_back({f, double(f)});
        if (m_outMedia == Media::Still && m_queue.size() > 1)
            return fail("OUT names one image but there are " + std::to_string(m_queue.size()) +
                        " frames; give it a frame number (out.%04d.exr or out.####.exr)");
        if (m_outMedia == Media::Sequence) {
            std::string reason;
            if (!FramePattern::parse(m_out, &m_outPattern, &reason))
                return fail(reason);
        }
        return true;
    }

    std::string inputPath(const Job& j) const
    {
        return m_inMedia == Media::Sequence ? m_inPattern.path(j.frame) : m_in;
    }
    std::string outputPath(const Job& j) const
    {
        return m_outMedia == Media::Sequence ? m_outPattern.path(j.frame) : m_out;
    }

    bool checkOutput()
    {
        std::string reason;
        if (m_outMedia == Media::Movie) {
            if (!checkFolderFor(m_out, &reason))
                return fail(reason);
            return planMovieOptions();
        }
        if (!checkWritable(outputPath(m_queue.front()), &reason))
            return fail(reason);
        return true;
    }

    // Nothing the run reads is written, compared as files, not names: every output
    // (each frame's, or the movie) against every input (each frame's or the movie,
    // the preset, the colour configuration), and --save-preset against both. All
    // before anything is written.
    bool checkNothingReadIsWritten()
    {
        ReadSet reads;
        if (m_inMedia == Media::Sequence) {
            for (const Job& j : m_queue)
                reads.add(inputPath(j));
        } else {
            reads.add(m_in);
        }
        if (!m_presetIn.empty())
            reads.add(m_presetIn);
        if (!m_colour.ocioConfig.empty())
            reads.add(m_colour.ocioConfig);
        std::vector<std::string> outputs;
        if (m_outMedia == Media::Sequence) {
            for (const Job& j : m_queue)
                outputs.push_back(outputPath(j));
        } else {
            outputs.push_back(m_out);
        }
        ReadSet written;
        for (const std::string& out : outputs) {
            std::string in = reads.clash(out);
            if (!in.empty())
                return fail("OUT is IN: writing " + out + " would overwrite the input " + in +
                            "; the tool never writes over its input");
            written.add(out);
        }
        if (!m_presetOut.empty()) {
            std::string in = reads.clash(m_presetOut);
            if (!in.empty())
                return fail("--save-preset " + m_presetOut + " would overwrite " + in +
                            ", which this run reads; the tool never writes over its input");
            std::string out = written.clash(m_presetOut);
            if (!out.empty())
                return fail("--save-preset " + m_presetOut + " is the output " + out +
                            "; the render would write over the preset");
        }
        return true;
    }

    // Temporaries that runs killed outright left in the folders this run writes to.
    void removeAllLitter()
    {
        std::vector<std::string> folders = {folderOf(m_outMedia == Media::Sequence ? outputPath(m_queue.front()) : m_out)};
        if (!m_presetOut.empty())
            folders.push_back(folderOf(m_presetOut));
        std::set<std::string> seen;
        for (const std::string& f : folders) {
            std::string real = identify(f + "/.").canonical;
            if (seen.insert(real.empty() ? f : real).second)
                removeLitter(f);
        }
    }

    static std::string folderOf(const std::string& path)
    {
        size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }

    // What a frame costs to render: the input and the output as float RGBA, and the
    // plug-in's packed copies of the input (measured: see RELIABILITY.md), and each
    // channel passed through besides. Frames at once are as many as the memory
    // budget holds.
    static constexpr uint64_t kRenderBytesPerPixel = 56;

    bool planMemory()
    {
        int64_t pixels = framePixels();
        if (pixels <= 0)
            return true;
        uint64_t perFrame = 0, budget = memoryBudget();
        const int64_t extra = std::max(0, m_frameChannels - 4);
        if (!multiplySize(pixels, int64_t(kRenderBytesPerPixel) + extra * int64_t(sizeof(float)), 1, 1, &perFrame) ||
            perFrame > budget)
            return fail("a frame of " + m_frameSize +
                        (extra > 0 ? " with " + std::to_string(m_frameChannels) + " channels" : std::string()) +
                        " needs about " + formatBytes(perFrame) + " to render, more than the memory budget of " +
                        formatBytes(budget) + " (--max-memory)");
        m_maxJobs = unsigned(std::min<uint64_t>(16, std::max<uint64_t>(1, budget / perFrame)));
        return true;
    }

    // With --on-missing stop, every missing input frame is named before anything renders.
    bool checkMissing()
    {
        std::vector<int64_t> missing;
        if (m_inMedia == Media::Sequence) {
            for (const Job& j : m_queue)
                if (!fileExists(inputPath(j)))
                    missing.push_back(j.frame);
        } else if (m_inMedia == Media::Movie && m_inMovie.frames > 0) {
            for (const Job& j : m_queue)
                if (j.frame > m_inMovie.frames)
                    missing.push_back(j.frame);
        }
        if (missing.empty())
            return true;
        if (m_skipMissing) {
            if (missing.size() == m_queue.size())
                return fail("every input frame is missing (" + runs(missing) + ")");
            return true;
        }
        std::string what = m_inMedia == Media::Sequence ? m_inPattern.path(missing.front()) : m_in + " frame " +
                                                                                               std::to_string(missing.front());
        std::string more = missing.size() > 1 ? " (" + std::to_string(missing.size()) + " missing: " + runs(missing) + ")"
                                              : "";
        return fail("missing input frame " + what + more + "; --on-missing skip renders the others");
    }

    // Frame size for choosing how many frames go at once.
    int64_t framePixels()
    {
        int64_t w = 0, h = 0;
        if (m_inMedia == Media::Movie) {
            w = m_inMovie.width;
            h = m_inMovie.height;
        } else {
            for (const Job& j : m_queue) {
                std::string p = inputPath(j);
                if (!fileExists(p))
                    continue;
                std::string reason;
                auto in = openImageFile(p, &reason);
                if (in) {
                    w = std::max(in->spec().width, 0);
                    h = std::max(in->spec().height, 0);
                    m_frameChannels = std::max(in->spec().nchannels, 0);
                }
                break;
            }
        }
        m_frameSize = std::to_string(w) + " x " + std::to_string(h);
        return w * h;
    }

    // The first frame's own rate, for a movie made from images.
    void rateFromFirstFrame()
    {
        for (const Job& j : m_queue) {
            std::string p = inputPath(j);
            if (!fileExists(p))
                continue;
            std::string reason;
            auto in = openImageFile(p, &reason);
            if (!in)
                return;
            OIIO::TypeDesc type = in->spec().getattributetype("FramesPerSecond");
            int r[2] = {0, 0};
            std::string rate;
            double fps = 0;
            if (type == OIIO::TypeRational && in->spec().getattribute("FramesPerSecond", type, r) && r[0] > 0 &&
                r[1] > 0 && parseFrameRate(std::to_string(r[0]) + "/" + std::to_string(r[1]), &rate, &fps))
                m_movie.rate = rate;
            return;
        }
    }

    // ---- instances -------------------------------------------------------------------

    bool setUp(host::Instance& instance, bool first)
    {
        // Edits happen with the host's time at the first frame, as in a host's viewer.
        if (!instance.setTime(m_queue.front().time))
            return fail(instance.geterror());
        std::string reason;
        if (!m_presetIn.empty() && !applyPreset(instance, m_preset, &reason))
            return fail("preset " + m_presetIn + ": " + reason);
        std::vector<std::string> notes;
        if (!applySettings(instance, m_sets, &notes))
            return false;
        for (const KeySpec& k : m_keys)
            if (!applyKeys(instance, k, &reason))
                return fail(reason);
        if (first) {
            for (const std::string& n : notes)
                noteOnce(n);
            viewWarnings(instance);
        }
        return true;
    }

    // ---- the render loop -------------------------------------------------------------

    struct Shared {
        std::mutex claimMutex; ///< frame claims, and the movie decoder
        size_t nextClaim = 0;
        std::mutex mutex;      ///< the rest
        std::condition_variable turn;
        size_t nextWrite = 0;  ///< movie OUT: frames go in order
        bool stop = false;
        std::string error;
        int64_t pixels = 0;
    };

    void stopWith(Shared& s, const std::string& error)
    {
        std::lock_guard lock(s.mutex);
        if (!s.stop)
            s.error = error;
        s.stop = true;
        s.turn.notify_all();
    }

    bool stopped(Shared& s)
    {
        std::lock_guard lock(s.mutex);
        return s.stop;
    }

    // Waits for index's turn at the movie writer; false when the run stopped.
    bool awaitTurn(Shared& s, std::unique_lock<std::mutex>& lock, size_t index)
    {
        s.turn.wait(lock, [&] { return s.stop || s.nextWrite == index; });
        return !s.stop;
    }

    void passTurn(Shared& s)
    {
        ++s.nextWrite;
        s.turn.notify_all();
    }

    // Reads the input of a claimed frame: null with missing set when it is not there.
    // layout gets the file's (null for a movie frame).
    std::shared_ptr<host::ImageBuffer> readInput(const Job& job, bool* missing, std::shared_ptr<ImageLayout>* layout,
                                                 std::string* reason)
    {
        *missing = false;
        layout->reset();
        if (m_inMedia == Media::Movie) {
            // Called under the claim lock: frames come off the decoder in order.
            while (m_reader.position() < job.frame - 1) {
                if (!m_reader.next(reason)) {
                    *missing = reason->empty();
                    return nullptr;
                }
            }
            auto img = m_reader.next(reason);
            *missing = !img && reason->empty();
            return img;
        }
        std::string path = inputPath(job);
        if (m_inMedia == Media::Sequence && !fileExists(path)) {
            *missing = true;
            return nullptr;
        }
        if (m_inMedia == Media::Still && m_stillInput) {
            *layout = m_stillLayout;
            // One frame takes the picture read at the start; several take copies, as
            // colour converts in place.
            if (m_queue.size() == 1)
                return std::move(m_stillInput);
            return m_stillInput->converted(host::PixelDepth::Float);
        }
        auto fileLayout = std::make_shared<ImageLayout>();
        auto img = readImage(path, m_read, fileLayout.get(), reason);
        *layout = fileLayout;
        return img;
    }

    // A frame's failure of any kind stops the run with its reason; nothing leaves
    // the thread as an exception (that would abort the tool).
    void worker(Shared& s, host::Instance& instance)
    {
        try {
            frames(s, instance);
        } catch (const std::bad_alloc&) {
            stopWith(s, "out of memory while rendering (--max-memory sets what a run may use)");
        } catch (const std::exception& e) {
            stopWith(s, std::string("internal error: ") + e.what());
        }
    }

    void frames(Shared& s, host::Instance& instance)
    {
        while (true) {
            size_t index;
            std::shared_ptr<host::ImageBuffer> source;
            std::shared_ptr<ImageLayout> layout;
            bool missing = false;
            std::string reason;
            {
                std::lock_guard claim(s.claimMutex);
                if (stopped(s) || s.nextClaim >= m_queue.size())
                    return;
                index = s.nextClaim++;
                if (m_inMedia == Media::Movie)
                    source = readInput(m_queue[index], &missing, &layout, &reason);
            }
            const Job& job = m_queue[index];
            if (m_inMedia != Media::Movie)
                source = readInput(job, &missing, &layout, &reason);
            if (missing) {
                std::string what = m_inMedia == Media::Sequence ? inputPath(job)
                                                                : m_in + " frame " + std::to_string(job.frame);
                if (!m_skipMissing)
                    return stopWith(s, "missing input frame " + what);
                if (m_outMedia == Media::Movie) {
                    std::unique_lock lock(s.mutex);
                    if (!awaitTurn(s, lock, index))
                        return;
                    passTurn(s);
                }
                m_progress->done(index, "frame " + std::to_string(job.frame) + " skipped: missing " + what, true);
                continue;
            }
            if (!source)
                return stopWith(s, reason);
            if (layout)
                layoutNotes(*layout);
            int sourceComponents = source ? source->components() : 3;
            std::shared_ptr<host::ImageBuffer> result = renderFrame(index, job, source, instance, &reason);
            if (!result)
                return stopWith(s, reason);
            if (m_outMedia == Media::Movie) {
                std::unique_lock lock(s.mutex);
                if (!awaitTurn(s, lock, index))
                    return;
                bool ok = (m_writer || openWriter(*result, &reason)) && m_writer->write(*result, &reason);
                if (!ok) {
                    lock.unlock();
                    return stopWith(s, reason);
                }
                passTurn(s);
            } else if (!writeFrame(outputPath(job), *result, layout.get(), sourceComponents, &reason)) {
                return stopWith(s, reason);
            }
            {
                std::lock_guard lock(s.mutex);
                s.pixels += int64_t(result->width()) * result->height();
            }
            std::string line = (m_inMedia == Media::Still && !m_framesGiven)
                                   ? m_out
                                   : "frame " + std::to_string(job.frame) + " -> " +
                                         (m_outMedia == Media::Movie ? m_out : outputPath(job));
            m_progress->done(index, line);
        }
    }

    std::shared_ptr<host::ImageBuffer> renderFrame(size_t index, const Job& job,
                                                   std::shared_ptr<host::ImageBuffer> source,
                                                   host::Instance& instance, std::string* reason)
    {
        // A window reaching past the image is cut to it; one missing it is an error.
        std::optional<OfxRectI> window = m_window;
        const OfxRectI b = source->bounds();
        if (window && !host::rectContains(b, *window)) {
            const OfxRectI w = *window;
            OfxRectI cut{std::max(w.x1, b.x1), std::max(w.y1, b.y1), std::min(w.x2, b.x2), std::min(w.y2, b.y2)};
            if (host::rectEmpty(cut)) {
                *reason = "--window " + rectText(w) + " lies outside the image " + rectText(b);
                return nullptr;
            }
            noteOnce("--window " + rectText(w) + " reaches past the image " + rectText(b) + ": cut to " +
                     rectText(cut));
            window = cut;
        }
        // The GPU path takes RGBA only: an RGB plate goes over with alpha 1 and its
        // file comes back RGB.
        if (m_openCL && source->components() == 3)
            source = source->withComponents(4);
        if (!m_colourPipe.toEffect(*source, reason))
            return nullptr;
        if (!instance.setInput(kOfxImageEffectSimpleSourceClipName, source) || !instance.setTime(job.time)) {
            *reason = instance.geterror();
            return nullptr;
        }
        host::RenderRequest request;
        request.time = job.time;
        request.draft = m_draft;
        request.window = window;
        request.gpu.openCL = m_openCL;
        const OfxRectI rendered = window.value_or(source->bounds());
        m_progress->started(index, job.frame, host::rectHeight(rendered));
        request.onAbortCheck = [this, index](long checks) { m_progress->rows(index, checks); };
        // Not renderInstance(): several frames may render at once, and it keeps its
        // reason in the command.
        if (!instance.render(request)) {
            *reason = renderFailureReason(instance.geterror());
            return nullptr;
        }
        auto held = instance.heldImages();
        if (!held.empty())
            m_progress->note("warning: the plug-in kept " + std::to_string(held.size()) + " image(s) after frame " +
                             std::to_string(job.frame));
        auto out = instance.output();
        if (!m_colourPipe.fromEffect(*out, reason))
            return nullptr;
        return out;
    }

    // A note said once per run, whichever frame finds it first; --quiet keeps the
    // warnings only.
    void noteOnce(const std::string& text)
    {
        if (m_quiet && text.rfind("warning: ", 0) != 0)
            return;
        std::lock_guard lock(m_noteMutex);
        if (!m_notesSaid.insert(text).second)
            return;
        if (m_progress)
            m_progress->note(text);
        else
            m_earlyNotes.push_back(text);
    }

    // What reading a file chose that the user should know.
    void layoutNotes(const ImageLayout& layout)
    {
        for (const std::string& n : layout.notes)
            noteOnce(m_in + ": " + n);
        if (layout.partNames.size() > 1) {
            std::string list;
            for (size_t p = 0; p < layout.partNames.size() && p < 8; ++p)
                list += (p ? ", " : "") + std::to_string(p) +
                        (layout.partNames[p].empty() ? "" : " \"" + layout.partNames[p] + "\"");
            if (layout.partNames.size() > 8)
                list += ", ...";
            if (m_read.part.empty())
                noteOnce(m_in + " has " + std::to_string(layout.partNames.size()) + " parts (" + list +
                         "): rendering " + layout.partLabel() + "; --part NAME|N renders another");
            else
                noteOnce(m_in + ": rendering " + layout.partLabel() + " of " + std::to_string(layout.partNames.size()));
        }
        if (layout.format == "openexr" && m_colour.from.empty())
            noteOnce(m_in + " is OpenEXR: its values are taken as Rec.709 gamma 2.4 display values; if it holds "
                            "scene-linear light, give --from linear (or its colour space, with --ocio)");
    }

    bool writeFrame(const std::string& path, const host::ImageBuffer& result, const ImageLayout* layout,
                    int sourceComponents, std::string* reason)
    {
        OutputPlan plan;
        if (!planOutput(path, layout, sourceComponents, m_output, &plan, reason))
            return false;
        for (const std::string& n : plan.notes)
            noteOnce(m_out + ": " + n);
        return writeImage(path, result, layout, plan, reason);
    }

    // Before anything renders: the output can hold what is asked, and the notes the
    // first frame brings are said.
    bool planImageOutput()
    {
        m_output.colourConverted = m_colourPipe.convertsInput() || m_colourPipe.convertsOutput();
        std::shared_ptr<ImageLayout> first = m_stillLayout;
        std::string reason;
        if (m_inMedia == Media::Sequence) {
            for (const Job& j : m_queue) {
                if (!fileExists(inputPath(j)))
                    continue;
                first = std::make_shared<ImageLayout>();
                if (!readLayout(inputPath(j), m_read, first.get(), &reason))
                    return fail(reason);
                break;
            }
        }
        if (first)
            layoutNotes(*first);
        if (m_outMedia == Media::Movie)
            return true;
        int components = first ? (first->alpha >= 0 ? 4 : 3) : 3;
        OutputPlan plan;
        if (!planOutput(outputPath(m_queue.front()), first.get(), components, m_output, &plan, &reason))
            return fail(reason);
        for (const std::string& n : plan.notes)
            noteOnce(m_out + ": " + n);
        return true;
    }

    // Settings that make every frame something other than the look: said once.
    void viewWarnings(host::Instance& instance)
    {
        host::Param* view = instance.param("viewMode");
        if (!view || view->kind() != host::ParamKind::Choice)
            return;
        std::vector<double> times = view->keyTimes();
        times.push_back(instance.time());
        for (double t : times) {
            std::string shown = view->format(view->valueAt(t));
            if (shown == "Split") {
                noteOnce("warning: Split view is on: half of each frame is ungraded (--set viewMode=Result)");
                return;
            }
            if (shown != "Result" && !shown.empty()) {
                noteOnce("warning: the view is \"" + shown + "\", not \"Result\": each frame shows it over the look "
                         "(--set viewMode=Result)");
                return;
            }
        }
    }

    bool openWriter(const host::ImageBuffer& first, std::string* reason)
    {
        auto w = std::make_unique<MovieWriter>();
        if (!w->open(m_out, first.width(), first.height(), m_movie, reason))
            return false;
        m_writer = std::move(w);
        return true;
    }

    unsigned chooseJobs()
    {
        if (m_jobs > 0) {
            if (m_jobs > m_maxJobs)
                progress("--jobs " + std::to_string(m_jobs) + " lowered to " + std::to_string(m_maxJobs) +
                         ": more frames of " + m_frameSize + " at once would pass the memory budget");
            return std::min({m_jobs, m_maxJobs, unsigned(m_queue.size())});
        }
        // Reading and writing a file is one thread per frame while the render uses
        // them all: two frames at once overlap the two (measured: 1080p EXR 1.6x,
        // 192x108 1.2x; four at once was no faster). Above 16 megapixels memory wins.
        unsigned n = 2;
        if (m_inMedia == Media::Still || framePixels() > 16000000)
            n = 1;
        return std::max(1u, std::min({n, m_maxJobs, unsigned(m_queue.size())}));
    }

    static const char* describeMedia(Media m)
    {
        return m == Media::Movie ? "movie" : m == Media::Sequence ? "sequence" : "image";
    }

    bool execute() override
    {
        installInterruptHandlers(name());
        m_inMedia = mediaOf(m_in);
        m_outMedia = mediaOf(m_out);
        if (!checkOptionsApply() || !planFrames() || !planShare())
            return false;
        if (m_queue.empty()) {
            // A chunk past the end of a short shot, or a shot already written.
            if (!m_quiet)
                progress("nothing to render: " + shareText());
            return true;
        }
        if (!checkOutput() || !checkNothingReadIsWritten() || !checkMissing() || !planMemory())
            return false;
        removeAllLitter();
        std::string reason;
        if (!m_presetIn.empty() && !readPresetFile(m_presetIn, &m_preset, &reason))
            return fail(reason);
        if (!m_colourPipe.init(m_colour, &reason))
            return fail(reason);
        if (m_outMedia == Media::Movie) {
            if (m_inMedia == Media::Movie) {
                m_movie.rate = m_inMovie.rate;
                if (m_inMovie.hasAudio) {
                    m_movie.audioFrom = m_in;
                    m_movie.audioCodec = m_inMovie.audioCodec;
                    // Audio follows the frames rendered: from the first, for as many.
                    int64_t first = m_queue.front().frame;
                    int64_t last = m_queue.back().frame;
                    if (first > 1 || (m_inMovie.frames > 0 && last < m_inMovie.frames)) {
                        m_movie.audioStart = double(first - 1) / m_inMovie.fps;
                        m_movie.audioDuration = double(last - first + 1) / m_inMovie.fps;
                    }
                }
            } else if (!m_fpsGiven) {
                rateFromFirstFrame();
            }
        }
        if (m_inMedia == Media::Still) {
            m_stillLayout = std::make_shared<ImageLayout>();
            m_stillInput = readImage(m_in, m_read, m_stillLayout.get(), &reason);
            if (!m_stillInput)
                return fail(reason);
        }
        if (!planImageOutput())
            return false;

        m_jobCount = chooseJobs();
        if (!openPlugin())
            return false;
        if (m_openCL) {
            // Before any frame: a machine without a device says so once, plainly.
            const host::OpenCLDevice* device = host().openCL(&reason);
            if (!device)
                return fail("--gpu opencl: " + reason);
            m_openCLDevice = device->name();
        }
        std::vector<std::unique_ptr<host::Instance>> instances;
        for (unsigned i = 0; i < m_jobCount; ++i) {
            auto instance = createInstance();
            if (!instance || !setUp(*instance, i == 0))
                return false;
            instances.push_back(std::move(instance));
        }
        if (!m_presetOut.empty() && !writePresetFile(m_presetOut, capturePreset(*instances.front()), &reason))
            return fail(reason);
        if (m_inMedia == Media::Movie && !m_reader.open(m_in, m_inMovie, &reason))
            return fail(reason);

        bool single = m_queue.size() == 1 && m_inMedia == Media::Still;
        {
            std::lock_guard lock(m_noteMutex);
            m_progress = std::make_unique<Progress>(name(), m_queue.size(),
                                                    m_quiet       ? Progress::Mode::Quiet
                                                    : ::isatty(2) ? Progress::Mode::Bar
                                                                  : Progress::Mode::Lines,
                                                    single);
        }
        if (!single && !m_quiet) {
            std::string plan = std::to_string(m_queue.size()) + " frame" + (m_queue.size() == 1 ? "" : "s") +
                               ", " + describeMedia(m_inMedia) + " " + m_in + " -> " +
                               describeMedia(m_outMedia) + " " + m_out;
            if (m_outMedia == Media::Movie)
                plan += " (" + describeCodec(m_movie) + ", " + m_movie.rate + " fps)";
            if (!shareText().empty())
                plan += " (" + shareText() + ")";
            m_progress->note(plan);
            if (!m_colourPipe.describe().empty())
                m_progress->note("colour: " + m_colourPipe.describe());
        }
        for (const std::string& n : m_earlyNotes)
            m_progress->note(n);
        m_earlyNotes.clear();

        Shared shared;
        std::vector<std::thread> threads;
        for (unsigned i = 1; i < m_jobCount; ++i)
            threads.emplace_back([&, i] { worker(shared, *instances[i]); });
        worker(shared, *instances[0]);
        for (auto& t : threads)
            t.join();
        m_reader.close();
        m_progress->finish();
        if (shared.stop)
            return fail(shared.error);
        if (m_outMedia == Media::Movie) {
            if (!m_writer)
                return fail("no frame to write into " + m_out);
            if (!m_writer->finish(&reason))
                return fail(reason);
            if (!m_writer->note().empty())
                progress(m_writer->note());
        }
        if (!single && !m_quiet)
            progress(summaryLine(shared));
        return true;
    }

    std::string summaryLine(const Shared& s) const
    {
        double seconds = m_progress->seconds();
        size_t skipped = m_progress->framesSkipped();
        size_t rendered = m_progress->framesDone() - skipped;
        char b[256];
        std::snprintf(b, sizeof b, "done: %zu frame%s in %s (%.2f s), %.1f fps, %.2f megapixels/s", rendered,
                      rendered == 1 ? "" : "s", Progress::clock(seconds).c_str(), seconds,
                      seconds > 0 ? double(rendered) / seconds : 0.0,
                      seconds > 0 ? double(s.pixels) / 1e6 / seconds : 0.0);
        std::string line = b;
        if (skipped)
            line += ", " + std::to_string(skipped) + " missing skipped";
        return line + "; " + renderPathLabel();
    }

    std::string m_in, m_out;
    Media m_inMedia = Media::Still, m_outMedia = Media::Still;
    std::vector<std::string> m_sets;
    std::vector<KeySpec> m_keys;
    std::string m_presetIn, m_presetOut;
    Preset m_preset;
    std::vector<int64_t> m_frames;
    bool m_framesGiven = false;
    bool m_skipMissing = false;
    unsigned m_jobs = 0;
    unsigned m_jobCount = 1;
    unsigned m_maxJobs = 16;
    std::string m_frameSize;
    int m_frameChannels = 4;
    double m_time = 0.0;
    bool m_timeGiven = false;
    bool m_draft = false;
    std::optional<OfxRectI> m_window;
    bool m_openCL = false;
    std::string m_openCLDevice;
    ColourOptions m_colour;
    ColourPipeline m_colourPipe;
    MovieOptions m_movie;
    std::string m_quality, m_crfText;
    bool m_fpsGiven = false;

    FramePattern m_inPattern, m_outPattern;
    MovieInfo m_inMovie;
    MovieReader m_reader;
    std::unique_ptr<MovieWriter> m_writer;
    std::shared_ptr<host::ImageBuffer> m_stillInput;
    std::shared_ptr<ImageLayout> m_stillLayout;
    std::vector<Job> m_queue;
    std::unique_ptr<Progress> m_progress;

    OutputOptions m_output;
    bool m_outputGiven = false;
    ReadOptions m_read;
    bool m_quiet = false;
    Chunk m_chunk;
    bool m_chunkGiven = false;
    bool m_skipExisting = false;
    size_t m_framesInShot = 0;
    std::vector<int64_t> m_existing;
    std::mutex m_noteMutex;
    std::set<std::string> m_notesSaid;
    std::vector<std::string> m_earlyNotes;
};

} // namespace

std::unique_ptr<Command> makeRenderCommand() { return std::make_unique<RenderCommand>(); }

} // namespace dovedadi::cli
