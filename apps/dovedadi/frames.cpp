// SPDX-License-Identifier: Apache-2.0
#include "frames.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dirent.h>

namespace dovedadi::cli {

namespace {

// Handles numbered file names and frame lists. FramePattern::parse splits a name around its single
// token into prefix, padding and suffix; path joins them again around a number, and scan reverses
// that over a folder, using path to check each candidate. parseFrameRange is separate and expands
// range text into a sorted list. Both directions read numbers through parseNumber, which keeps
// them within this limit.
constexpr int64_t kMaxFrameNumber = 999999999;

struct Token {
    size_t at = std::string::npos;
    size_t length = 0;
    int padding = 0;
};

// Tokens in text from start: "%d", "%0Nd", and runs of '#'.
std::vector<Token> findTokens(const std::string& s)
{
    std::vector<Token> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '#') {
            size_t j = i;
            while (j < s.size() && s[j] == '#')
                ++j;
            // "shot.####.exr" gives at 5, length 4, padding 4. i stops on the last '#' because the
            // loop adds one.
            out.push_back({i, j - i, int(j - i)});
            i = j - 1;
        } else if (s[i] == '%') {
            size_t j = i + 1;
            int pad = 0;
            if (j < s.size() && s[j] == '0') {
                ++j;
                size_t digits = j;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
                    pad = pad * 10 + (s[j++] - '0');
                // "%0d" and a padding above 9 are not tokens; the search goes on after the '%'.
                if (j == digits || pad > 9)
                    continue;
            }
            if (j < s.size() && s[j] == 'd') {
                out.push_back({i, j + 1 - i, pad});
                i = j;
            }
        }
    }
    return out;
}

bool allDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool parseNumber(const std::string& s, int64_t* out)
{
    // Nine digits at most, so the value cannot pass kMaxFrameNumber and stoll cannot overflow.
    if (!allDigits(s) || s.size() > 9)
        return false;
    *out = std::stoll(s);
    return true;
}

} // namespace

bool FramePattern::hasToken(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return !findTokens(slash == std::string::npos ? path : path.substr(slash + 1)).empty();
}

bool FramePattern::parse(const std::string& path, FramePattern* out, std::string* reason)
{
    size_t slash = path.find_last_of('/');
    size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    // The prefix keeps the folder as it stands, so a token there would never be filled in.
    if (nameAt > 0 && !findTokens(path.substr(0, nameAt)).empty()) {
        *reason = path + ": a frame number belongs in the file name, not in a folder name";
        return false;
    }
    auto tokens = findTokens(path.substr(nameAt));
    if (tokens.empty())
        return false;
    if (tokens.size() > 1) {
        *reason = path + ": one frame number per name (found " + std::to_string(tokens.size()) + ")";
        return false;
    }
    const Token& t = tokens[0];
    out->m_text = path;
    out->m_prefix = path.substr(0, nameAt + t.at);
    out->m_suffix = path.substr(nameAt + t.at + t.length);
    out->m_padding = t.padding;
    return true;
}

std::string FramePattern::path(int64_t frame) const
{
    char digits[32];
    // Padding is a minimum width: at 4, frame 7 gives 0007 and 12345 keeps its five digits. At 0
    // nothing is padded.
    std::snprintf(digits, sizeof digits, "%0*lld", m_padding, static_cast<long long>(frame));
    return m_prefix + digits + m_suffix;
}

std::vector<int64_t> FramePattern::scan() const
{
    std::vector<int64_t> frames;
    size_t slash = m_prefix.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : m_prefix.substr(0, slash));
    std::string head = slash == std::string::npos ? m_prefix : m_prefix.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return frames;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // The name must be longer than both ends together, which leaves at least one character for
        // the number and stops them overlapping: "a.exr" does not match "a." plus ".exr".
        if (name.size() <= head.size() + m_suffix.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - m_suffix.size(), m_suffix.size(), m_suffix) != 0)
            continue;
        std::string digits = name.substr(head.size(), name.size() - head.size() - m_suffix.size());
        int64_t frame = 0;
        if (!parseNumber(digits, &frame))
            continue;
        // Only names this pattern would write: shot.0007.exr, not shot.07.exr.
        if (path(frame) != m_prefix + digits + m_suffix)
            continue;
        frames.push_back(frame);
    }
    ::closedir(d);
    // readdir promises no order.
    std::sort(frames.begin(), frames.end());
    return frames;
}

bool parseFrameRange(const std::string& text, std::vector<int64_t>* frames, std::string* reason)
{
    frames->clear();
    auto bad = [&](const std::string& part) {
        *reason = "--frames: '" + part + "' is not a frame, a range A-B or A-BxSTEP (frames 0 to " +
                  std::to_string(kMaxFrameNumber) + ")";
        return false;
    };
    if (text.empty())
        return bad(text);
    size_t start = 0;
    // The <= lets a trailing comma produce an empty last part, so "1," is refused instead of read
    // as "1".
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int64_t first = 0, last = 0, step = 1;
        size_t dash = part.find('-');
        size_t x = part.find('x');
        if (dash == std::string::npos) {
            if (x != std::string::npos || !parseNumber(part, &first))
                return bad(part);
            last = first;
        } else {
            std::string tail = part.substr(dash + 1);
            std::string lastText = x == std::string::npos ? tail : part.substr(dash + 1, x - dash - 1);
            // An 'x' before the dash is refused here, and so is a step of 0, which would keep the
            // loop below from ending.
            if (x != std::string::npos && (x < dash || !parseNumber(part.substr(x + 1), &step) || step < 1))
                return bad(part);
            if (!parseNumber(part.substr(0, dash), &first) || !parseNumber(lastText, &last))
                return bad(part);
            if (last < first) {
                *reason = "--frames: " + part + " ends before it starts";
                return false;
            }
        }
        // The last frame need not be hit: 1-10x4 gives 1, 5, 9.
        for (int64_t f = first; f <= last; f += step) {
            // Counted before repeats are dropped, so memory stays bounded however many parts
            // overlap.
            if (frames->size() >= kMaxFrames) {
                *reason = "--frames: more than " + std::to_string(kMaxFrames) + " frames";
                return false;
            }
            frames->push_back(f);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // unique drops only neighbours, so the sort comes first: "5,1-5x2" ends as 1, 3, 5.
    std::sort(frames->begin(), frames->end());
    frames->erase(std::unique(frames->begin(), frames->end()), frames->end());
    return true;
}

} // namespace dovedadi::cli
