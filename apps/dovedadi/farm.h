// SPDX-License-Identifier: Apache-2.0
// Splitting a shot between machines: --chunk I/N renders the I-th of N equal runs
// of the frame list (the first len % N chunks one frame longer), so a render manager
// only numbers its tasks; --skip-existing leaves frames already written alone, so a
// task that runs again (a requeue, a retry) finishes what is missing. Frames render
// at their own numbers, so chunks give the frames a single run gives, bit for bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dovedadi::cli {

struct Chunk {
    unsigned index = 1; ///< from 1
    unsigned count = 1;
};

/// "I/N" with 1 <= I <= N <= 100000. False with a reason quoting the text.
[[nodiscard]] bool parseChunk(const std::string& text, Chunk* chunk, std::string* reason);

/// The chunk's frames, in order: contiguous, and the N chunks together are frames.
std::vector<int64_t> framesOfChunk(const std::vector<int64_t>& frames, const Chunk& chunk);

} // namespace dovedadi::cli
