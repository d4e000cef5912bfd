// SPDX-License-Identifier: Apache-2.0
// Text from the command line and from files, read strictly and shown safely: whole
// numbers that never wrap or clamp silently, and any bytes shown in a message as
// readable text (a NUL or an escape sequence from a file never reaches the terminal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dovedadi::cli {

/// An optional sign and decimal digits, nothing else, within 64 bits. False for
/// anything else, an overflow included.
[[nodiscard]] bool parseWholeNumber(std::string_view text, long long* out);

/// The text with control bytes (NUL, escape, newline, DEL...) and bytes that are not
/// UTF-8 written as \xNN, and backslashes doubled.
std::string printable(std::string_view text);

} // namespace dovedadi::cli
