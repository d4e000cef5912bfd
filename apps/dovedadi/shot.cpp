// SPDX-License-Identifier: Apache-2.0
// A shot's plan: what renders, into what, and whether it may.
#include "shot.h"

#include "file_identity.h"
#include "image_io.h"
#include "image_read.h"
#include "interrupt.h"
#include "memory_budget.h"
#include "text.h"

#include "host/opencl_device.h"
#include "host/thread_pool.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dovedadi::cli {

namespace {

using Media = Shot::Media;

// Only the path text decides the kind; nothing is opened. The movie test comes first, so a movie
// name that also holds a frame token still counts as a movie.
Media mediaOf(const std::string& path)
{
    if (isMoviePath(path))
        return Media::Movie;
    return FramePattern::hasToken(path) ? Media::Sequence : Media::Still;
}

// Follows symbolic links and takes a folder for a file that exists. Any failure of stat, a refused
// permission included, counts as not there.
bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Frames as short runs for messages: "1003, 1007-1009".
std::string runs(const std::vector<int64_t>& frames, size_t limit = 6)
{
    // The limit counts runs, not frames: 1, 3, 5, 7, 9, 11, 13 gives six entries and then ", ...".
    // Frames must come in ascending order to join; a repeated number starts a new run.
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
        // j is the last frame of the run, so the next one starts just after it. The loop header
        // steps only shown.
        i = j + 1;
    }
    return out;
}

} // namespace

// Hands back a copy, and with clear set empties the stored reason, so a second call returns an
// empty string and hasError() turns false. m_error is mutable, which lets a const method do this.
std::string Shot::geterror(bool clear) const
{
    std::string e = m_error;
    if (clear)
        m_error.clear();
    return e;
}

// Stores the reason, replacing an earlier one, and always returns false, so a check can end with
// "return fail(...)".
bool Shot::fail(std::string reason) const
{
    m_error = std::move(reason);
    return false;
}

// Looks only at the options and the two media kinds, so a contradictory command line is refused
// before a pattern is scanned or a movie probed. m_inMedia and m_outMedia must be set first.
bool Shot::checkOptionsApply()
{
    bool movieOut = m_outMedia == Media::Movie;
    if (!movieOut && (m_opt.movie.codecGiven || !m_opt.quality.empty() || !m_opt.crfText.empty() || m_opt.fpsGiven))
        return fail("--codec, --quality, --crf and --fps apply to a movie OUT");
    if (m_opt.timeGiven && m_inMedia != Media::Still)
        return fail("--time applies to a single image; a sequence or movie renders each frame at its number");
    if (m_opt.timeGiven && m_opt.framesGiven)
        return fail("--time and --frames exclude each other: a frame renders at its number");
    if (movieOut && (m_opt.outputGiven || m_opt.output.alpha))
        return fail("--depth, --compression and --alpha apply to image OUT; a movie's codec decides "
                    "(--codec, --quality)");
    if (movieOut && (m_opt.chunkGiven || m_opt.skipExisting))
        return fail("--chunk and --skip-existing need an image sequence OUT: a movie is one file");
    if (!m_opt.read.part.empty() && m_inMedia == Media::Movie)
        return fail("--part applies to image files, not a movie IN");
    return true;
}

// The frames to render and their names; false with a reason.
bool Shot::planFrames()
{
    if (m_inMedia == Media::Sequence) {
        std::string reason;
        if (!FramePattern::parse(m_opt.in, &m_inPattern, &reason))
            return fail(reason);
        if (!m_opt.framesGiven) {
            // Without --frames, the files found on disk define the shot, so gaps in the numbering
            // are not reported as missing. With --frames, checkMissing() finds them.
            m_opt.frames = m_inPattern.scan();
            if (m_opt.frames.empty())
                return fail("no frames match " + m_opt.in);
        }
    } else if (m_inMedia == Media::Movie) {
        std::string reason;
        if (!probeMovie(m_opt.in, &m_inMovie, &reason))
            return fail(reason);
        if (!m_opt.framesGiven) {
            // The count can be unknown. An explicit --frames still works then, and readInput()
            // finds the end of the movie while decoding.
            if (m_inMovie.frames <= 0)
                return fail("cannot count the frames of " + m_opt.in + "; give --frames");
            for (int64_t f = 1; f <= m_inMovie.frames; ++f)
                m_opt.frames.push_back(f);
        }
        // Only the first entry is tested, which relies on the frames being in ascending order.
        if (!m_opt.frames.empty() && m_opt.frames.front() < 1)
            return fail("--frames: a movie's frames are numbered from 1");
    } else if (!m_opt.framesGiven) {
        if (m_outMedia != Media::Still)
            return fail("--frames is needed to render one image into a sequence or movie");
        // The plain case of one image into one image: a single job with frame number 0, and the
        // only one that renders at --time. With --frames the jobs are built below instead.
        m_queue.push_back({0, m_opt.time});
        return true;
    }
    // A frame's render time is its number: frame 1003 renders at time 1003.0.
    for (int64_t f : m_opt.frames)
        m_queue.push_back({f, double(f)});
    // Every job would get the same output path, so each frame would replace the one before. A
    // single frame is accepted.
    if (m_outMedia == Media::Still && m_queue.size() > 1)
        return fail("OUT names one image but there are " + std::to_string(m_queue.size()) +
                    " frames; give it a frame number (out.%04d.exr or out.####.exr)");
    // outputPath() needs this pattern, so it has to be parsed before planShare() asks which
    // outputs exist.
    if (m_outMedia == Media::Sequence) {
        std::string reason;
        if (!FramePattern::parse(m_opt.out, &m_outPattern, &reason))
            return fail(reason);
    }
    return true;
}

// This task's share of the frames (--chunk), and what an earlier run already wrote
// (--skip-existing); an empty share is no error.
bool Shot::planShare()
{
    // Taken before the queue shrinks, as shareText() reports the chunk against the whole shot.
    m_framesInShot = m_queue.size();
    if (m_opt.chunkGiven) {
        if (m_outMedia == Media::Still && m_opt.chunk.count > 1)
            return fail("--chunk splits the frames of a sequence OUT; " + m_opt.out + " is one image");
        std::vector<int64_t> frames;
        for (const Job& j : m_queue)
            frames.push_back(j.frame);
        // The chunk is cut from the full frame list, before existing files are dropped. What other
        // tasks have already written therefore doesn't shift which frames belong to this one.
        std::vector<int64_t> mine = framesOfChunk(frames, m_opt.chunk);
        std::vector<Job> kept;
        // binary_search needs mine in ascending order. Filtering the queue keeps its order and
        // each job's time.
        for (const Job& j : m_queue)
            if (std::binary_search(mine.begin(), mine.end(), j.frame))
                kept.push_back(j);
        m_queue = std::move(kept);
    }
    if (m_opt.skipExisting) {
        std::vector<Job> kept;
        for (const Job& j : m_queue) {
            // Existence is the whole test: the content of the file isn't looked at. The frames
            // dropped here are kept in m_existing for shareText().
            if (fileExists(outputPath(j)))
                m_existing.push_back(j.frame);
            else
                kept.push_back(j);
        }
        m_queue = std::move(kept);
    }
    return true;
}

// Joins the parts that apply, for example "chunk 2/4 of 100 frames, 3 existing (1001-1003) left
// alone". Empty when neither a chunk nor an existing file plays a part.
std::string Shot::shareText() const
{
    std::string s;
    if (m_opt.chunkGiven)
        s = "chunk " + std::to_string(m_opt.chunk.index) + "/" + std::to_string(m_opt.chunk.count) + " of " +
            std::to_string(m_framesInShot) + " frame" + (m_framesInShot == 1 ? "" : "s");
    if (!m_existing.empty())
        s += std::string(s.empty() ? "" : ", ") + std::to_string(m_existing.size()) + " existing (" +
             runs(m_existing) + ") left alone";
    return s;
}

// A movie or a single image gives the same path for every job; only a sequence puts the frame
// number in.
std::string Shot::inputPath(const Job& j) const
{
    return m_inMedia == Media::Sequence ? m_inPattern.path(j.frame) : m_opt.in;
}

std::string Shot::outputPath(const Job& j) const
{
    return m_outMedia == Media::Sequence ? m_outPattern.path(j.frame) : m_opt.out;
}

// Needs a queue that isn't empty. For images only the first frame's path is tried, so a later
// frame can still fail in writeFrame(). For a movie the folder is checked, then the codec
// settings.
bool Shot::checkOutput()
{
    std::string reason;
    if (m_outMedia == Media::Movie) {
        if (!checkFolderFor(m_opt.out, &reason))
            return fail(reason);
        return planMovieOptions();
    }
    if (!checkWritable(outputPath(m_queue.front()), &reason))
        return fail(reason);
    return true;
}

bool Shot::planMovieOptions()
{
    // The codec has to be settled first, since the meaning of --quality, the use of --crf and the
    // container check all depend on it.
    if (!m_opt.movie.codecGiven)
        m_opt.movie.codec = defaultCodecFor(m_opt.out);
    bool x26x = m_opt.movie.codec == MovieCodec::H264 || m_opt.movie.codec == MovieCodec::H265;
    std::string crf = m_opt.crfText;
    if (!m_opt.quality.empty()) {
        if (m_opt.movie.codec == MovieCodec::ProRes) {
            if (!proresProfileFromName(m_opt.quality, &m_opt.movie.proresProfile))
                return fail("--quality for prores takes proxy, lt, standard, hq, 4444 or 4444xq, got '" +
                            m_opt.quality + "'");
        } else if (x26x) {
            // --quality is another way to give the CRF for h264 and h265. Both may be given if
            // their text is identical: "18" with "18" passes, "18" with "018" does not.
            if (!crf.empty() && crf != m_opt.quality)
                return fail("--quality and --crf say different things");
            crf = m_opt.quality;
        } else {
            return fail(std::string("--quality does not apply to ") + codecName(m_opt.movie.codec));
        }
    }
    if (!crf.empty()) {
        if (!x26x)
            return fail(std::string("--crf applies to h264 and h265, not ") + codecName(m_opt.movie.codec));
        char* end = nullptr;
        long v = std::strtol(crf.c_str(), &end, 10);
        // *end catches trailing text such as "18x". A number too large for long comes back from
        // strtol as the largest long and fails the upper limit.
        if (!end || *end || v < 0 || v > 51)
            return fail("--crf takes a whole number from 0 to 51, got '" + crf + "'");
        m_opt.movie.crf = int(v);
    }
    if (!containerTakes(m_opt.out, m_opt.movie.codec))
        return fail("cannot write " + m_opt.out + ": a " + m_opt.out.substr(m_opt.out.find_last_of('.')) + " file does not take " +
                    codecName(m_opt.movie.codec) + " (use .mov or .mkv)");
    return true;
}

// Nothing the run reads is written, compared as files, not names: every output
// (each frame's, or the movie) against every input (each frame's or the movie,
// the preset, the colour configuration), and --save-preset against both. All
// before anything is written.
bool Shot::checkNothingReadIsWritten()
{
    // Built from the queue as it stands after planShare(), so only frames this run reads and
    // writes are compared.
    ReadSet reads;
    if (m_inMedia == Media::Sequence) {
        for (const Job& j : m_queue)
            reads.add(inputPath(j));
    } else {
        reads.add(m_opt.in);
    }
    if (!m_opt.presetIn.empty())
        reads.add(m_opt.presetIn);
    if (!m_opt.colour.ocioConfig.empty())
        reads.add(m_opt.colour.ocioConfig);
    std::vector<std::string> outputs;
    if (m_outMedia == Media::Sequence) {
        for (const Job& j : m_queue)
            outputs.push_back(outputPath(j));
    } else {
        outputs.push_back(m_opt.out);
    }
    // Collects the outputs that passed, so that --save-preset can be held against them as well as
    // against the inputs.
    ReadSet written;
    for (const std::string& out : outputs) {
        std::string in = reads.clash(out);
        if (!in.empty())
            return fail("OUT is IN: writing " + out + " would overwrite the input " + in +
                        "; the tool never writes over its input");
        written.add(out);
    }
    if (!m_opt.presetOut.empty()) {
        std::string in = reads.clash(m_opt.presetOut);
        if (!in.empty())
            return fail("--save-preset " + m_opt.presetOut + " would overwrite " + in +
                        ", which this run reads; the tool never writes over its input");
        std::string out = written.clash(m_opt.presetOut);
        if (!out.empty())
            return fail("--save-preset " + m_opt.presetOut + " is the output " + out +
                        "; the render would write over the preset");
    }
    return true;
}

// With --on-missing stop, every missing input frame is named before anything renders.
bool Shot::checkMissing()
{
    std::vector<int64_t> missing;
    if (m_inMedia == Media::Sequence) {
        for (const Job& j : m_queue)
            if (!fileExists(inputPath(j)))
                missing.push_back(j.frame);
    } else if (m_inMedia == Media::Movie && m_inMovie.frames > 0) {
        // Movie frames count from 1, so in a movie of 100 frames number 100 is present and 101 is
        // missing. With an unknown length nothing can be said here.
        for (const Job& j : m_queue)
            if (j.frame > m_inMovie.frames)
                missing.push_back(j.frame);
    }
    if (missing.empty())
        return true;
    // Skipping is accepted as long as one frame is left to render. Later steps then look for the
    // first input that exists.
    if (m_opt.skipMissing) {
        if (missing.size() == m_queue.size())
            return fail("every input frame is missing (" + runs(missing) + ")");
        return true;
    }
    std::string what = m_inMedia == Media::Sequence ? m_inPattern.path(missing.front()) : m_opt.in + " frame " +
                                                                                           std::to_string(missing.front());
    std::string more = missing.size() > 1 ? " (" + std::to_string(missing.size()) + " missing: " + runs(missing) + ")"
                                          : "";
    return fail("missing input frame " + what + more + "; --on-missing skip renders the others");
}

bool Shot::planMemory()
{
    // Must run before the sums below, as it also sets m_frameChannels and m_frameSize. When no
    // size could be read, the check is passed over and m_maxJobs keeps its default.
    int64_t pixels = framePixels();
    if (pixels <= 0)
        return true;
    uint64_t perFrame = 0, budget = memoryBudget();
    // The fixed cost per pixel covers RGBA; each further channel adds one float. Six channels give
    // 56 + 2 * 4 = 64 bytes per pixel.
    const int64_t extra = std::max(0, m_frameChannels - 4);
    // A product that multiplySize() rejects is refused just like a frame larger than the budget.
    if (!multiplySize(pixels, int64_t(kRenderBytesPerPixel) + extra * int64_t(sizeof(float)), 1, 1, &perFrame) ||
        perFrame > budget)
        return fail("a frame of " + m_frameSize +
                    (extra > 0 ? " with " + std::to_string(m_frameChannels) + " channels" : std::string()) +
                    " needs about " + formatBytes(perFrame) + " to render, more than the memory budget of " +
                    formatBytes(budget) + " (--max-memory)");
    // A 1920 x 1080 RGBA frame needs 2073600 * 56 = 116121600 bytes, so a budget of 1 GiB holds 9
    // at once. The result stays between 1 and 16.
    m_maxJobs = unsigned(std::min<uint64_t>(16, std::max<uint64_t>(1, budget / perFrame)));
    return true;
}

// Frame size for choosing how many frames go at once.
int64_t Shot::framePixels()
{
    int64_t w = 0, h = 0;
    if (m_inMedia == Media::Movie) {
        w = m_inMovie.width;
        h = m_inMovie.height;
    } else {
        // The first input that exists stands for the whole shot; frames of another size further on
        // don't count. If it can't be opened the size stays 0 x 0, and the error is left to the
        // code that reads the image.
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

// Temporaries that runs killed outright left in the folders this run writes to.
void Shot::removeAllLitter()
{
    // For a sequence only the first frame's folder is taken, so the queue must not be empty.
    std::vector<std::string> folders = {folderOf(m_outMedia == Media::Sequence ? outputPath(m_queue.front()) : m_opt.out)};
    if (!m_opt.presetOut.empty())
        folders.push_back(folderOf(m_opt.presetOut));
    std::set<std::string> seen;
    for (const std::string& f : folders) {
        // Two spellings of one folder, such as "out" and "./out", resolve to one canonical path
        // and are cleaned once. If that path is empty, the name as written serves as the key.
        std::string real = identify(f + "/.").canonical;
        if (seen.insert(real.empty() ? f : real).second)
            m_session.removeLitter(f);
    }
}

// "a/b.exr" gives "a", "/b.exr" gives "/", and a bare "b.exr" gives ".".
std::string Shot::folderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The first frame's own rate, for a movie made from images.
void Shot::rateFromFirstFrame()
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
        // The rate is taken only from a true rational with both parts positive, and goes on as
        // text such as "24000/1001", so it isn't rounded. Otherwise m_opt.movie.rate stays as it
        // was.
        if (type == OIIO::TypeRational && in->spec().getattribute("FramesPerSecond", type, r) && r[0] > 0 &&
            r[1] > 0 && parseFrameRate(std::to_string(r[0]) + "/" + std::to_string(r[1]), &rate, &fps))
            m_opt.movie.rate = rate;
        // Only the first input that exists is asked, whether or not it carried a rate.
        return;
    }
}

// Before anything renders: the output can hold what is asked, and the notes the
// first frame brings are said.
bool Shot::planImageOutput()
{
    // planOutput() receives this inside m_opt.output, both here and for each frame in
    // writeFrame(), so the colour pipeline must be initialised before this point.
    m_opt.output.colourConverted = m_colourPipe.convertsInput() || m_colourPipe.convertsOutput();
    std::shared_ptr<ImageLayout> first = m_stillLayout;
    std::string reason;
    if (m_inMedia == Media::Sequence) {
        for (const Job& j : m_queue) {
            if (!fileExists(inputPath(j)))
                continue;
            first = std::make_shared<ImageLayout>();
            if (!readLayout(inputPath(j), m_opt.read, first.get(), &reason))
                return fail(reason);
            break;
        }
    }
    // Notes said while m_progress is still unset are held in m_earlyNotes. noteOnce() remembers
    // them, so a worker that meets the same note again stays silent.
    if (first)
        layoutNotes(*first);
    if (m_outMedia == Media::Movie)
        return true;
    // Without a layout, as with a movie IN, three components are assumed.
    int components = first ? (first->alpha >= 0 ? 4 : 3) : 3;
    // This plan serves only to find errors and notes early; writeFrame() makes its own for each
    // frame.
    OutputPlan plan;
    if (!planOutput(outputPath(m_queue.front()), first.get(), components, m_opt.output, &plan, &reason))
        return fail(reason);
    for (const std::string& n : plan.notes)
        noteOnce(m_opt.out + ": " + n);
    return true;
}

// Needs planMemory() to have set m_maxJobs. An explicit --jobs is bounded by that and by the queue
// length, not by the pixel limit below: --jobs 4 with room for 9 and 3 frames queued gives 3.
unsigned Shot::chooseJobs()
{
    if (m_opt.jobs > 0) {
        if (m_opt.jobs > m_maxJobs)
            m_session.progress("--jobs " + std::to_string(m_opt.jobs) + " lowered to " + std::to_string(m_maxJobs) +
                     ": more frames of " + m_frameSize + " at once would pass the memory budget");
        return std::min({m_opt.jobs, m_maxJobs, unsigned(m_queue.size())});
    }
    // Reading and writing a file is one thread per frame while the render uses
    // them all: two frames at once overlap the two (measured: 1080p EXR 1.6x,
    // 192x108 1.2x; four at once was no faster). Above 16 megapixels memory wins.
    unsigned n = 2;
    // A 3840 x 2160 frame has 8294400 pixels and keeps two jobs; 5000 x 4000 has 20000000 and gets
    // one.
    if (m_inMedia == Media::Still || framePixels() > 16000000)
        n = 1;
    return std::max(1u, std::min({n, m_maxJobs, unsigned(m_queue.size())}));
}

const char* Shot::describeMedia(Media m)
{
    return m == Media::Movie ? "movie" : m == Media::Sequence ? "sequence" : "image";
}

// render() is not reached when plan() fails; the reason then waits in geterror().
bool Shot::run() { return plan() && render(); }

// Settles the media kinds, then the frames, then this task's share, and each later step works on
// that queue. The checks that only look come before the litter is removed and the preset, colour
// setup and still image are loaded. The first failure ends the plan with its reason, and m_planned
// becomes true only on success.
bool Shot::plan()
{
    m_planned = false;
    m_inMedia = mediaOf(m_opt.in);
    m_outMedia = mediaOf(m_opt.out);
    if (!checkOptionsApply() || !planFrames() || !planShare())
        return false;
    // An empty queue counts as success and must return here, because the steps below use
    // m_queue.front().
    if (m_queue.empty()) {
        // A chunk past the end of a short shot, or a shot already written.
        if (!m_opt.quiet)
            m_session.progress("nothing to render: " + shareText());
        m_planned = true;
        return true;
    }
    // The clash first: the output's writability is tried by making a file beside it.
    if (!checkNothingReadIsWritten() || !checkOutput() || !checkMissing() || !planMemory())
        return false;
    removeAllLitter();
    std::string reason;
    if (!m_opt.presetIn.empty() && !readPresetFile(m_opt.presetIn, &m_preset, &reason))
        return fail(reason);
    if (!m_colourPipe.init(m_opt.colour, &reason))
        return fail(reason);
    if (m_outMedia == Media::Movie) {
        if (m_inMedia == Media::Movie) {
            m_opt.movie.rate = m_inMovie.rate;
            if (m_inMovie.hasAudio) {
                m_opt.movie.audioFrom = m_opt.in;
                m_opt.movie.audioCodec = m_inMovie.audioCodec;
                // Audio follows the frames rendered: from the first, for as many.
                int64_t first = m_queue.front().frame;
                int64_t last = m_queue.back().frame;
                if (first > 1 || (m_inMovie.frames > 0 && last < m_inMovie.frames)) {
                    // Frame 1 sits at time 0. Frames 25 to 48 at 24 fps give a start of 24 / 24 =
                    // 1 second and a duration of 24 / 24 = 1 second. When the whole movie is
                    // rendered, both fields are left alone.
                    m_opt.movie.audioStart = double(first - 1) / m_inMovie.fps;
                    m_opt.movie.audioDuration = double(last - first + 1) / m_inMovie.fps;
                }
            }
        } else if (!m_opt.fpsGiven) {
            rateFromFirstFrame();
        }
    }
    // A single input image is read once, here, and readInput() hands it to the workers. It has to
    // come before planImageOutput(), which uses its layout.
    if (m_inMedia == Media::Still) {
        m_stillLayout = std::make_shared<ImageLayout>();
        m_stillInput = readImage(m_opt.in, m_opt.read, m_stillLayout.get(), &reason);
        if (!m_stillInput)
            return fail(reason);
    }
    if (!planImageOutput())
        return false;

    m_jobCount = chooseJobs();
    m_planned = true;
    return true;
}

} // namespace dovedadi::cli
