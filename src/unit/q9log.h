// SPDX-License-Identifier: Apache-2.0
// The unit's append-only diagnostic log, "/tmp/dovedadi.log".
#pragma once

/// A string property a host may add to its own description to have the log written
/// elsewhere: the plug-in reads it when it loads, and the units it opens log there.
/// Our tool sets it (panel --log FILE), and tests so that runs side by side keep
/// their lines apart; other hosts never do.
inline constexpr const char* kQ9LogPathHostProp = "com.dovedadi.lens.LogPath";

/// Appends "<media clock %.3f> <message>\n" to the log. The line is dropped when the
/// file cannot be opened safely (a symbolic link, not a regular file, another owner).
void q9log(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Seconds on the media clock (CLOCK_MONOTONIC); the time base of log lines.
double q9MediaClock();
/// Seconds since the Unix epoch (CLOCK_REALTIME); read-outs expire by it.
double q9WallClock();

/// Where lines go from now on, under the same rules: the host's choice or a test's
/// own file; null or empty restores "/tmp/dovedadi.log".
void q9logSetPath(const char* path);
