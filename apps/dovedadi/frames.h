// SPDX-License-Identifier: Apache-2.0
// Image sequences: a file name with one frame-number token, and frame ranges.
//
//   shot.%04d.exr   shot.####.exr   four digits, zero padded (1001 -> shot.1001.exr)
//   shot.%d.exr     shot.#.exr      no padding (7 -> shot.7.exr)
//
// One '#' is one digit of padding, as in compositing packages; a number longer than
// the padding keeps all its digits. Frame numbers are 0 or more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dovedadi::cli {

class FramePattern {
public:
    /// False when the name has no frame token; reason set (and false) when it has
    /// more than one, or a token in a folder name.
    [[nodiscard]] static bool parse(const std::string& path, FramePattern* out, std::string* reason);
    /// True when the name carries a frame token.
    static bool hasToken(const std::string& path);

    std::string path(int64_t frame) const;
    /// Frames on disk that match, ascending.
    std::vector<int64_t> scan() const;
    const std::string& text() const { return m_text; }
    int padding() const { return m_padding; }

private:
    std::string m_text;
    std::string m_prefix; ///< folder included
    std::string m_suffix;
    int m_padding = 0;
};

/// The largest frame list a range may name.
inline constexpr size_t kMaxFrames = 1000000;

/// "1001-1100", "1001", "1-99x2" (every second frame), and lists of these joined by
/// commas ("1,5,10-12"); ascending order, repeats dropped. False with a reason.
[[nodiscard]] bool parseFrameRange(const std::string& text, std::vector<int64_t>* frames, std::string* reason);

} // namespace dovedadi::cli
