// SPDX-License-Identifier: Apache-2.0
// Progress of a shot on standard error: on a terminal one live line redrawn in place
// (a bar, frames done, the frame rendering, rows of a large frame, frames per
// second, time left); otherwise one line per frame, in frame order, for logs, and a
// line about the rows of a frame that takes long. Safe to call from several render
// threads, and from the plug-in's own threads for rows.
//
// DOVEDADI_PROGRESS_SECONDS sets the least time between two redraws of the live
// line (default 0.1 s) and between two row lines in a log (default 10 s).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace dovedadi::cli {

class Progress {
public:
    enum class Mode {
        Bar,   ///< a terminal: the live line
        Lines, ///< a log: a line per frame
        Quiet, ///< notes only (--quiet)
    };
    /// command prefixes every line ("dovedadi: render: "); total frames to go. single:
    /// one image, whose progress is its rows (no frame lines).
    Progress(std::string command, size_t total, Mode mode, bool single = false);

    /// Frame index (0-based, in render order) starts: its number and the rows it renders.
    void started(size_t index, int64_t frame, long rows);
    /// Rows of frame index started so far (the plug-in's heartbeat).
    void rows(size_t index, long done);
    /// Frame index finished; line describes it ("frame 1001 -> out.1001.exr"). Lines
    /// print in index order.
    void done(size_t index, const std::string& line, bool skipped = false);
    /// A message that must not be mixed into the bar (warnings).
    void note(const std::string& line);
    /// Clears the bar; after it, plain lines again.
    void finish();

    size_t framesDone() const;
    size_t framesSkipped() const;
    double seconds() const;

    /// "0:07", "1:02:03".
    static std::string clock(double seconds);
    /// The bar line without the carriage return, for tests.
    static std::string barText(size_t done, size_t total, double seconds, int width);

    /// What the live line shows.
    struct Live {
        size_t done = 0, total = 0;
        double share = 0.0; ///< of the whole run, rows of frames under way included
        double seconds = 0.0;
        int64_t frame = -1; ///< the frame rendering, -1 for none
        long rows = 0, rowsTotal = 0;
        bool single = false;
    };
    static std::string liveText(const Live& live, int width);

private:
    void drawLocked(bool force);
    Live liveLocked() const;

    struct Running {
        int64_t frame = 0;
        long rows = 0;
        long rowsTotal = 0;
    };

    std::string m_prefix;
    size_t m_total;
    bool m_terminal;
    bool m_quiet;
    bool m_single;
    double m_interval; ///< seconds between redraws (bar) or row lines (log)
    mutable std::mutex m_mutex;
    std::map<size_t, std::pair<std::string, bool>> m_pending; ///< finished out of order
    std::map<size_t, Running> m_running;
    size_t m_nextLine = 0;
    size_t m_done = 0;
    size_t m_skipped = 0;
    bool m_barShown = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

} // namespace dovedadi::cli
