// SPDX-License-Identifier: Apache-2.0
#include "xsession.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace panel_e2e {

using dovedadi::test::SpawnOptions;

namespace {

// Generous: only a wedged program takes this long, and the test fails rather than hangs.
constexpr auto kToolLimit = 30s;

// Splits on whitespace only, with no quoting, so one argument can never hold a space.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

} // namespace

// The process id keeps test processes running side by side apart, and the name keeps folders
// within one process apart. Two live objects with the same name would share a folder, and the
// second would wipe the first one's files.
ScratchDir::ScratchDir(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path() / ("dovedadi_panel_" + std::to_string(::getpid()) + "_" + name);
    // An earlier process that had the same id may have left a folder behind.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    m_path = dir.string();
}

ScratchDir::~ScratchDir()
{
    // The error_code form reports failure without throwing a filesystem error, which would end the
    // program if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// A missing file and an empty one both give an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Tests cond at least once, even with a zero limit. The limit is looked at between polls, so a
// slow cond can overrun it.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                const std::function<bool()>& alive)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // One last look: cond may have come true between the test above and the end of what alive
        // watches.
        if (alive && !alive())
            return cond();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// ---- the unit's window -----------------------------------------------------------------

bool UnitWindow::find(pid_t pid, int frameW, int frameH, const std::function<bool()>& alive)
{
    // The geometry covers the whole virtual screen, so frameW and frameH must match the frame the
    // unit was given, or screenAt points at the wrong pixels.
    m_g = q9::unitGeometry(q9::Rect{0, 0, double(Xvfb::kWidth), double(Xvfb::kHeight)}, frameW, frameH);
    m_id.clear();
    return eventually(
        [&] {
            // Each poll asks xdotool afresh and keeps the first id it prints; no output leaves
            // m_id empty and the wait goes on.
            std::istringstream ids(xdoOutput("search --onlyvisible --pid " + std::to_string(pid)));
            ids >> m_id;
            return !m_id.empty();
        },
        60000ms, alive);
}

bool UnitWindow::visible() const
{
    std::string out;
    dovedadi::test::run({"xdotool", "search", "--onlyvisible", "--name", "^Dovedadi$"}, kToolLimit, &out);
    return out.find(m_id) != std::string::npos;
}

// Asks xdotool each time, so a moved window is followed. Without a "Position:" line in the output
// the answer is (-1, -1).
std::pair<int, int> UnitWindow::position() const
{
    std::string out = xdoOutput("getwindowgeometry " + m_id);
    int x = -1, y = -1;
    auto at = out.find("Position: ");
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at, "Position: %d,%d", &x, &y);
    return {x, y};
}

// Gives (-1, -1) when the output has no "Geometry:" line.
std::pair<int, int> UnitWindow::size() const
{
    std::string out = xdoOutput("getwindowgeometry " + m_id);
    int w = -1, h = -1;
    auto at = out.find("Geometry: ");
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at, "Geometry: %dx%d", &w, &h);
    return {w, h};
}

// Window corner plus surface offset plus scaled layout point, rounded. With the window at (100,
// 50), the surface at (10, 20) and s = 0.5, layout point (400, 700) is pixel (310, 420).
std::pair<int, int> UnitWindow::screenAt(double lx, double ly) const
{
    auto [wx, wy] = position();
    return {int(std::lround(wx + m_g.surface.x + lx * m_g.s)), int(std::lround(wy + m_g.surface.y + ly * m_g.s))};
}

bool UnitWindow::xdo(const std::string& args)
{
    std::vector<std::string> argv = words(args);
    argv.insert(argv.begin(), "xdotool");
    return dovedadi::test::run(argv, kToolLimit) == 0;
}

// The exit status is dropped, so callers judge success from the text alone.
std::string UnitWindow::xdoOutput(const std::string& args)
{
    std::vector<std::string> argv = words(args);
    argv.insert(argv.begin(), "xdotool");
    std::string out;
    dovedadi::test::run(argv, kToolLimit, &out);
    return out;
}

namespace {
std::string at(std::pair<int, int> p) { return std::to_string(p.first) + " " + std::to_string(p.second); }
} // namespace

bool UnitWindow::click(double lx, double ly) { return xdo("mousemove --sync " + at(screenAt(lx, ly)) + " click 1"); }

// Screen y grows downwards, so moving up subtracts. For upPixels = 41 the stops are 20 and 41
// pixels above the press.
bool UnitWindow::dragUp(double lx, double ly, int upPixels)
{
    auto p = screenAt(lx, ly);
    auto mid = std::make_pair(p.first, p.second - upPixels / 2);
    auto end = std::make_pair(p.first, p.second - upPixels);
    // One command carries the whole gesture, so the button stays down across both moves.
    return xdo("mousemove --sync " + at(p) + " mousedown 1 mousemove --sync " + at(mid) + " mousemove --sync " +
               at(end) + " mouseup 1");
}

bool UnitWindow::escape() { return xdo("mousemove --sync " + at(screenAt(400, 700)) + " key Escape"); }

bool UnitWindow::shoot(const std::string& png) const
{
    return dovedadi::test::run({"import", "-window", m_id, png}, kToolLimit) == 0;
}

// ---- the log -------------------------------------------------------------------------

LogTail::LogTail(std::string path) : m_path(std::move(path)) { mark(); }

// A log that does not exist yet counts as length 0, so all that is written to it later is new.
void LogTail::mark()
{
    struct stat st {};
    m_start = ::lstat(m_path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

// Does not move the mark: repeated calls return everything since mark(), not just the newest part.
std::string LogTail::appended() const
{
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return "";
    in.seekg(0, std::ios::end);
    long long end = in.tellg();
    // Covers both an unchanged log and one now shorter than at the mark.
    if (end <= m_start)
        return "";
    in.seekg(m_start);
    std::string s(size_t(end - m_start), '\0');
    in.read(s.data(), std::streamsize(s.size()));
    return s;
}

int threadCount()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    // The number starts after the 8 characters of "Threads:", and atoi skips the blank before it.
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

} // namespace panel_e2e
