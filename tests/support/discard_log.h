// SPDX-License-Identifier: Apache-2.0
// The unit's log in test programs. "/tmp/dovedadi.log" is the machine's, shared by
// every run of every suite and every unit open on it, so a test program never logs
// there: it starts logging nowhere (discard_log.cpp, linked into every program that
// runs the unit in-process), a test that reads the log gives it a file of its own,
// and returns to nowhere when it ends (lines the unit's threads write after that are
// dropped). Only the real path's own test (RealLogPath) uses the default.
#pragma once

namespace dovedadi::test {

/// In a folder that does not exist: lines sent there are dropped.
inline constexpr const char* kDiscardedLog = "/nonexistent/dovedadi-test.log";

} // namespace dovedadi::test
