// SPDX-License-Identifier: Apache-2.0
#include "text.h"

#include <charconv>

namespace dovedadi::cli {

// Reads whole numbers strictly and turns raw bytes into text for messages. parseWholeNumber()
// checks the form first and leaves the range to from_chars, writing *out only on success.
// printable() walks the bytes once, using utf8Length() to decide how many to copy together.
bool parseWholeNumber(std::string_view text, long long* out)
{
    if (text.empty())
        return false;
    std::string_view digits = text.substr(text[0] == '+' || text[0] == '-' ? 1 : 0);
    // A lone sign leaves no digits, and "+-5" leaves "-5", so both are refused here.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    // from_chars takes no '+'; it reports an overflow instead of clamping.
    std::string_view number = text[0] == '+' ? digits : text;
    long long v = 0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != number.data() + number.size())
        return false;
    *out = v;
    return true;
}

namespace {
// Length of the UTF-8 sequence starting at s[i], 0 when it is not a valid one.
size_t utf8Length(std::string_view s, size_t i)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    // Each following byte must have the form 10xxxxxx; the size check above keeps these reads
    // inside the text.
    for (size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return n;
}
} // namespace

std::string printable(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // Doubled so that a literal \x1b in the text stays distinct from an escaped byte.
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
        } else if (size_t n = c >= 0x80 ? utf8Length(text, i) : 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // Byte 0x1B becomes \x1b, from its high half 1 and low half 11. Only one byte is
            // consumed, so the next is judged afresh.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        }
    }
    return out;
}

} // namespace dovedadi::cli
