// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace dovedadi::cli {

namespace {
constexpr int kBarWidth = 28;
constexpr auto kRedraw = std::chrono::milliseconds(100);
} // namespace

Progress::Progress(std::string command, size_t total, Mode mode)
    : m_prefix("dovedadi: " + std::move(command) + ": "), m_total(total), m_terminal(mode == Mode::Bar),
      m_silent(mode == Mode::Silent),
      m_start(std::chrono::steady_clock::now()), m_lastDraw(m_start)
{
}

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

std::string Progress::barText(size_t done, size_t total, double seconds, int width)
{
    double share = total ? double(done) / double(total) : 1.0;
    int filled = int(share * width);
    std::string bar = "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]";
    char tail[96];
    double fps = seconds > 0 ? double(done) / seconds : 0.0;
    std::string left = done > 0 && fps > 0 ? clock(double(total - done) / fps) : "?";
    std::snprintf(tail, sizeof tail, " %zu/%zu frames  %.1f fps  %s left", done, total, fps, left.c_str());
    return bar + tail;
}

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

void Progress::drawLocked(bool force)
{
    auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastDraw < kRedraw)
        return;
    m_lastDraw = now;
    std::cerr << "\r\033[K" << m_prefix << barText(m_done, m_total, seconds(), kBarWidth) << std::flush;
    m_barShown = true;
}

void Progress::done(size_t index, const std::string& line, bool skipped)
{
    std::lock_guard lock(m_mutex);
    ++m_done;
    if (skipped)
        ++m_skipped;
    if (m_silent)
        return;
    if (m_terminal) {
        if (skipped) {
            std::cerr << "\r\033[K" << m_prefix << line << "\n";
            m_barShown = false;
        }
        drawLocked(m_done == m_total || skipped);
        return;
    }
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
    if (m_terminal && m_barShown)
        std::cerr << "\r\033[K";
    m_barShown = false;
    m_terminal = false;
    std::cerr << std::flush;
}

} // namespace dovedadi::cli
