// SPDX-License-Identifier: Apache-2.0
// The unit's append-only diagnostic log, "/tmp/dovedadi.log".
#pragma once

/// Appends "<media clock %.3f> <message>\n" to the log. The line is dropped when the
/// file cannot be opened safely (a symbolic link, not a regular file, another owner).
void q9log(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Seconds on the media clock (CLOCK_MONOTONIC); the time base of log lines.
double q9MediaClock();
/// Seconds since the Unix epoch (CLOCK_REALTIME); read-outs expire by it.
double q9WallClock();

/// Tests only: writes go to path instead (null restores the default).
void q9logSetPathForTesting(const char* path);
