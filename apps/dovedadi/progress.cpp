// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace dovedadi::cli {

namespace {
// Counts frames and rows reported by several threads and prints them to standard error as a live
// bar or as log lines. Each frame goes through started(), rows() and done() under one index, which
// keys both the running frames and the finished lines waiting their turn. One mutex covers this
// state and the output; the methods ending in Locked expect the caller to hold it, and it is not
// recursive. m_lastDraw paces both the bar and the row lines, and finish() ends the live display.
constexpr int kBarWidth = 28;

double intervalFor(bool terminal)
{
    // The whole text must parse as a number from 0 up to, but not including, 1e6; anything else,
    // NaN included, falls back to the default. 0 turns the pacing off.
    if (const char* env = std::getenv("DOVEDADI_PROGRESS_SECONDS")) {
        char* end = nullptr;
        double v = std::strtod(env, &end);
        if (*env && end && !*end && v >= 0.0 && v < 1e6)
            return v;
    }
    return terminal ? 0.1 : 10.0;
}
} // namespace

Progress::Progress(std::string command, size_t total, Mode mode, bool single)
    : m_prefix("dovedadi: " + std::move(command) + ": "), m_total(total), m_terminal(mode == Mode::Bar),
      m_quiet(mode == Mode::Quiet), m_single(single), m_interval(intervalFor(mode == Mode::Bar)),
      m_start(std::chrono::steady_clock::now()), m_lastDraw(m_start)
{
}

// Rounds before splitting, so 59.6 gives "1:00" and not "0:60"; 3661 gives "1:01:01". Negative or
// non-finite input shows as "0:00".
std::string Progress::clock(double s)
{
    if (!std::isfinite(s) || s < 0)
        s = 0;
    long t = std::lround(s);
    char b[32];
    if (t >= 3600)
        std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", t / 3600, (t / 60) % 60, t % 60);
    else
        std::snprintf(b, sizeof b, "%ld:%02ld", t / 60, t % 60);
    return b;
}

std::string Progress::liveText(const Live& v, int width)
{
    // The clamp keeps filled within 0 to width, so neither string length below can wrap.
    // Truncation leaves the last cell open until share reaches 1: 0.99 of 28 cells fills 27.
    double share = std::fmin(std::fmax(v.share, 0.0), 1.0);
    int filled = int(share * width);
    std::string line = "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]";
    char b[160];
    if (!v.single) {
        std::snprintf(b, sizeof b, " %zu/%zu frames", v.done, v.total);
        line += b;
        if (v.frame >= 0)
            line += "  frame " + std::to_string(v.frame);
    }
    if (v.rowsTotal > 0 && (v.single || v.frame >= 0)) {
        std::snprintf(b, sizeof b, "%srows %ld/%ld", v.single ? " " : "  ", std::min(v.rows, v.rowsTotal), v.rowsTotal);
        line += b;
    }
    if (!v.single) {
        std::snprintf(b, sizeof b, "  %.1f fps", v.seconds > 0 ? double(v.done) / v.seconds : 0.0);
        line += b;
    }
    // Assumes the rest runs at the average pace so far: 30 s at a share of 0.25 leaves 30 * 0.75 /
    // 0.25 = 90 s, "1:30". A share of 0 has no estimate.
    std::string left = share > 0 && v.seconds > 0 ? clock(v.seconds * (1.0 - share) / share) : "?";
    return line + "  " + left + " left";
}

std::string Progress::barText(size_t done, size_t total, double seconds, int width)
{
    Live v;
    v.done = done;
    v.total = total;
    v.share = total ? double(done) / double(total) : 1.0;
    v.seconds = seconds;
    return liveText(v, width);
}

// Needs no lock, as m_start does not change after construction; liveLocked() can therefore call it
// with the mutex held.
double Progress::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

size_t Progress::framesDone() const
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

size_t Progress::framesSkipped() const
{
    std::lock_guard lock(m_mutex);
    return m_skipped;
}

Progress::Live Progress::liveLocked() const
{
    Live v;
    v.done = m_done;
    v.total = m_total;
    v.seconds = seconds();
    v.single = m_single;
    double partial = 0.0;
    // The frame shown is the earliest under way; its rows with it.
    for (auto& [index, r] : m_running) {
        // Each running frame adds its finished fraction: with 3 of 10 frames done and two half
        // rendered, share is 0.4. A frame without a row count adds nothing.
        if (r.rowsTotal > 0)
            partial += double(std::min(r.rows, r.rowsTotal)) / double(r.rowsTotal);
        if (v.frame < 0) {
            v.frame = r.frame;
            v.rows = r.rows;
            v.rowsTotal = r.rowsTotal;
        }
    }
    v.share = m_total ? (double(m_done) + partial) / double(m_total) : 1.0;
    return v;
}

void Progress::drawLocked(bool force)
{
    auto now = std::chrono::steady_clock::now();
    if (!force && std::chrono::duration<double>(now - m_lastDraw).count() < m_interval)
        return;
    m_lastDraw = now;
    // Returns to the first column and erases to the end of the line, so a shorter text leaves no
    // remains of a longer one.
    std::cerr << "\r\033[K" << m_prefix << liveText(liveLocked(), kBarWidth) << std::flush;
    m_barShown = true;
}

void Progress::started(size_t index, int64_t frame, long rows)
{
    std::lock_guard lock(m_mutex);
    m_running[index] = {frame, 0, rows};
    if (m_terminal)
        drawLocked(false);
}

void Progress::rows(size_t index, long done)
{
    std::lock_guard lock(m_mutex);
    auto it = m_running.find(index);
    // A row report that arrives after done() has erased the frame is dropped here.
    if (it == m_running.end() || m_quiet)
        return;
    // Reports from different threads may arrive out of order; the maximum keeps the count from
    // going back.
    it->second.rows = std::max(it->second.rows, done);
    if (m_terminal) {
        drawLocked(false);
        return;
    }
    // A log hears about a frame's rows only when the frame takes a while.
    auto now = std::chrono::steady_clock::now();
    // The pacing is shared by all running frames, so a log gets at most one row line per interval,
    // not one per frame.
    if (std::chrono::duration<double>(now - m_lastDraw).count() < m_interval)
        return;
    m_lastDraw = now;
    const Running& r = it->second;
    long shown = std::min(r.rows, r.rowsTotal);
    std::cerr << m_prefix << (m_single ? std::string() : "frame " + std::to_string(r.frame) + ": ") << "rows " << shown
              << "/" << r.rowsTotal << " (" << (r.rowsTotal ? shown * 100 / r.rowsTotal : 0) << "%)" << std::endl;
}

void Progress::done(size_t index, const std::string& line, bool skipped)
{
    std::lock_guard lock(m_mutex);
    ++m_done;
    if (skipped)
        ++m_skipped;
    // Erased before any redraw; otherwise the frame would count in m_done and again as a partial
    // share.
    m_running.erase(index);
    if (m_quiet)
        return;
    if (m_single)
        return; // its rows said it all; finish() clears the line
    if (m_terminal) {
        if (skipped) {
            std::cerr << "\r\033[K" << m_prefix << line << "\n";
            m_barShown = false;
        }
        // The last frame is drawn regardless of pacing so the bar reaches its end, and a skipped
        // one because its message has just replaced the bar.
        drawLocked(m_done == m_total || skipped);
        return;
    }
    // Lines wait until all lower indices have printed: if 0, 2, 1 finish in that order, 2 is held
    // and follows 1. A skipped frame must pass here too, or later lines would stay held until
    // finish().
    m_pending[index] = {line, skipped};
    while (!m_pending.empty() && m_pending.begin()->first == m_nextLine) {
        char count[48];
        std::snprintf(count, sizeof count, " (%zu/%zu)", m_nextLine + 1, m_total);
        std::cerr << m_prefix << m_pending.begin()->second.first << count << "\n";
        m_pending.erase(m_pending.begin());
        ++m_nextLine;
    }
    std::cerr << std::flush;
}

void Progress::note(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    if (m_terminal && m_barShown)
        std::cerr << "\r\033[K";
    std::cerr << m_prefix << line << "\n";
    // Redrawn at once, since the bar was erased for the message and the next paced redraw may be a
    // while off.
    if (m_terminal && m_barShown)
        drawLocked(true);
    std::cerr << std::flush;
}

void Progress::finish()
{
    std::lock_guard lock(m_mutex);
    // Lines still waiting for an earlier frame (a run that stopped early).
    for (auto& [i, entry] : m_pending)
        std::cerr << m_prefix << entry.first << "\n";
    m_pending.clear();
    m_running.clear();
    if (m_terminal && m_barShown)
        std::cerr << "\r\033[K";
    m_barShown = false;
    // From here on the object behaves as for a log, so a later note() no longer touches the bar.
    m_terminal = false;
    std::cerr << std::flush;
}

} // namespace dovedadi::cli
