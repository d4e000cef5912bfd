// SPDX-License-Identifier: Apache-2.0
// Progress of a shot on standard error: on a terminal one bar redrawn in place
// (frames done, frames per second, time left); otherwise one line per frame, in
// frame order, for logs. Safe to call from several render threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace dovedadi::cli {

class Progress {
public:
    enum class Mode { Bar, Lines, Silent };
    /// command prefixes every line ("dovedadi: render: "); total frames to go.
    /// Silent prints notes only (a single image needs no progress).
    Progress(std::string command, size_t total, Mode mode);

    /// Frame number index (0-based, in render order) finished; line describes it
    /// ("frame 1001 -> out.1001.exr"). Lines print in index order.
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

private:
    void drawLocked(bool force);

    std::string m_prefix;
    size_t m_total;
    bool m_terminal;
    bool m_silent;
    mutable std::mutex m_mutex;
    std::map<size_t, std::pair<std::string, bool>> m_pending; ///< finished out of order
    size_t m_nextLine = 0;
    size_t m_done = 0;
    size_t m_skipped = 0;
    bool m_barShown = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

} // namespace dovedadi::cli
