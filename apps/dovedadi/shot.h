// SPDX-License-Identifier: Apache-2.0
// A shot through the plug-in: a still, an image sequence or a movie into a still, a
// sequence or a movie. plan() checks everything that can be checked before a frame
// renders (frames, outputs, OUT-is-IN, memory); render() opens the instances and
// renders the frames on worker threads, writing each as it comes. Errors stay on the
// object (geterror()); dovedadi render maps its options to ShotOptions.
#pragma once

#include "colour.h"
#include "farm.h"
#include "frames.h"
#include "image_format.h"
#include "keys.h"
#include "movie.h"
#include "preset.h"
#include "progress.h"

#include "host/host.h"
#include "host/instance.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dovedadi::cli {

/// What the user asked of a shot, as the render command's options say it.
struct ShotOptions {
    std::string in, out;
    std::vector<std::string> sets; ///< NAME=VALUE, in order
    std::vector<KeySpec> keys;
    std::string presetIn, presetOut;
    std::vector<int64_t> frames;
    bool framesGiven = false;
    bool skipMissing = false;
    unsigned jobs = 0; ///< 0: chosen
    double time = 0.0;
    bool timeGiven = false;
    bool draft = false;
    std::optional<OfxRectI> window;
    bool openCL = false;
    ColourOptions colour;
    MovieOptions movie;
    bool fpsGiven = false;
    std::string quality, crfText;
    OutputOptions output;
    bool outputGiven = false;
    ReadOptions read;
    bool quiet = false;
    Chunk chunk;
    bool chunkGiven = false;
    bool skipExisting = false;
};

/// What a shot needs of the tool around it: the plug-in, and the tool's voice.
class ShotSession {
public:
    virtual ~ShotSession() = default;
    /// The command whose lines these are ("render").
    virtual std::string commandName() const = 0;
    virtual bool openPlugin(std::string* reason) = 0;
    virtual host::Host& host() = 0;
    /// An instance in the filter context; null with the reason.
    virtual std::unique_ptr<host::Instance> createInstance(std::string* reason) = 0;
    /// NAME=VALUE settings as user edits; notes as Command::applySettings gives them.
    virtual bool applySettings(host::Instance& instance, const std::vector<std::string>& settings,
                               std::vector<std::string>* notes, std::string* reason) = 0;
    /// One progress line on standard error.
    virtual void progress(const std::string& line) = 0;
    /// Removes the temporaries of killed runs in folder, saying how many went.
    virtual void removeLitter(const std::string& folder) = 0;
};

class Shot {
public:
    enum class Media { Still, Sequence, Movie };

    Shot(ShotOptions options, ShotSession& session) : m_opt(std::move(options)), m_session(session) {}
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;

    /// plan() then render().
    [[nodiscard]] bool run();
    /// Every check that needs no plug-in, in the order the user's mistakes are most
    /// plainly told; nothing is written but the litter of killed runs removed.
    [[nodiscard]] bool plan();
    /// Renders the planned frames (none: nothing to do).
    [[nodiscard]] bool render();

    bool hasError() const { return !m_error.empty(); }
    std::string geterror(bool clear = true) const;

private:
    struct Job {
        int64_t frame = 0; ///< frame number (sequences, movies) or 0 for a single still
        double time = 0.0;
    };
    /// The run's state shared by the worker threads.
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

    bool fail(std::string reason) const;

    // ---- planning (shot.cpp) ----
    bool checkOptionsApply();
    bool planFrames();
    bool planShare();
    std::string shareText() const;
    std::string inputPath(const Job& j) const;
    std::string outputPath(const Job& j) const;
    bool checkOutput();
    bool planMovieOptions();
    bool checkNothingReadIsWritten();
    bool checkMissing();
    bool planMemory();
    int64_t framePixels();
    void removeAllLitter();
    static std::string folderOf(const std::string& path);
    void rateFromFirstFrame();
    bool planImageOutput();
    unsigned chooseJobs();
    static const char* describeMedia(Media m);

    // ---- rendering (shot_render.cpp) ----
    bool openPlugin();
    std::unique_ptr<host::Instance> createInstance();
    bool openInstances(std::vector<std::unique_ptr<host::Instance>>* instances);
    bool setUp(host::Instance& instance, bool first);
    void viewWarnings(host::Instance& instance);
    void startProgress(bool single);
    bool finish(const Shared& shared, bool single);
    std::string summaryLine(const Shared& s) const;
    std::string renderPathLabel() const;

    // ---- the worker threads (shot_frames.cpp) ----
    void worker(Shared& s, host::Instance& instance);
    void frames(Shared& s, host::Instance& instance);
    void stopWith(Shared& s, const std::string& error);
    bool stopped(Shared& s);
    bool awaitTurn(Shared& s, std::unique_lock<std::mutex>& lock, size_t index);
    void passTurn(Shared& s);
    std::shared_ptr<host::ImageBuffer> readInput(const Job& job, bool* missing, std::shared_ptr<ImageLayout>* layout,
                                                 std::string* reason);
    std::shared_ptr<host::ImageBuffer> renderFrame(size_t index, const Job& job,
                                                   std::shared_ptr<host::ImageBuffer> source,
                                                   host::Instance& instance, std::string* reason);
    bool writeFrame(const std::string& path, const host::ImageBuffer& result, const ImageLayout* layout,
                    int sourceComponents, std::string* reason);
    bool openWriter(const host::ImageBuffer& first, std::string* reason);
    void noteOnce(const std::string& text);
    void layoutNotes(const ImageLayout& layout);

    // What a frame costs to render: the input and the output as float RGBA, and the
    // plug-in's packed copies of the input (measured: see RELIABILITY.md), and each
    // channel passed through besides. Frames at once are as many as the memory
    // budget holds.
    static constexpr uint64_t kRenderBytesPerPixel = 56;

    ShotOptions m_opt; ///< as asked, then as planned (codec, rate, audio)
    ShotSession& m_session;
    mutable std::string m_error;
    bool m_planned = false;

    Media m_inMedia = Media::Still, m_outMedia = Media::Still;
    Preset m_preset;
    unsigned m_jobCount = 1;
    unsigned m_maxJobs = 16;
    std::string m_frameSize;
    int m_frameChannels = 4;
    std::string m_openCLDevice;
    ColourPipeline m_colourPipe;

    FramePattern m_inPattern, m_outPattern;
    MovieInfo m_inMovie;
    MovieReader m_reader;
    std::unique_ptr<MovieWriter> m_writer;
    std::shared_ptr<host::ImageBuffer> m_stillInput;
    std::shared_ptr<ImageLayout> m_stillLayout;
    std::vector<Job> m_queue;
    std::unique_ptr<Progress> m_progress;

    size_t m_framesInShot = 0;
    std::vector<int64_t> m_existing;
    std::mutex m_noteMutex;
    std::set<std::string> m_notesSaid;
    std::vector<std::string> m_earlyNotes;
};

} // namespace dovedadi::cli
