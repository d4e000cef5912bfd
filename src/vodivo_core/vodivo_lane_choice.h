// SPDX-License-Identifier: Apache-2.0
// Which CPU build of the lens model runs: the scalar build, eight lanes (AVX2)
// or sixteen (AVX-512). The widest the processor runs, unless the environment
// variable DOVEDADI_LANES names another (for tests and benchmarks). Shared by
// the CPU build, which chooses once when the plug-in is loaded, and the tool,
// which shows that choice.
#pragma once

#include <string>

namespace vodivo_cpu {

enum class VodivoLanes { Scalar, Avx2, Avx512 };

/// "scalar", "avx2" or "avx512": the names DOVEDADI_LANES takes.
const char* vodivoLanesName(VodivoLanes lanes);

/// Floats a register holds in that build: 1, 8 or 16.
int vodivoLanesWidth(VodivoLanes lanes);

/// Whether this processor runs the build: AVX2 and FMA for avx2; for avx512
/// those and AVX-512F, with the system saving the AVX-512 registers (XCR0).
bool vodivoLanesRunHere(VodivoLanes lanes);

struct VodivoLanesChoice {
    VodivoLanes lanes = VodivoLanes::Scalar;
    /// Empty when the request was followed (or there was none); else the one
    /// line that says what was asked and what runs instead.
    std::string note;
};

/// The build a DOVEDADI_LANES value asks for (null or empty: none) on a
/// processor that runs avx2 and avx512 or not. No request: the widest that
/// runs. A name that does not run here: the widest below it that runs. Any
/// other value: the widest that runs. The last two with a note.
VodivoLanesChoice vodivoChooseLanes(const char* request, bool runsAvx2, bool runsAvx512);

/// vodivoChooseLanes for this process: DOVEDADI_LANES and this processor.
VodivoLanesChoice vodivoLanesFromEnvironment();

} // namespace vodivo_cpu
