// SPDX-License-Identifier: Apache-2.0
#include "farm.h"

#include <cstddef>
#include <cstdio>

namespace dovedadi::cli {

// Reads an I/N argument into a Chunk and cuts a frame list by it. framesOfChunk divides by count
// and takes one from index, so it relies on the ranges parseChunk enforces.
bool parseChunk(const std::string& text, Chunk* chunk, std::string* reason)
{
    unsigned i = 0, n = 0;
    char tail = 0;
    // The %c catches trailing text: "3/10x" converts three items, not two.
    if (std::sscanf(text.c_str(), "%u/%u%c", &i, &n, &tail) != 2 || text.find_first_of("+- ") != std::string::npos ||
        n < 1 || n > 100000 || i < 1 || i > n) {
        *reason = "--chunk needs I/N with 1 <= I <= N (the I-th of N parts, e.g. 3/10), got '" + text + "'";
        return false;
    }
    chunk->index = i;
    chunk->count = n;
    return true;
}

std::vector<int64_t> framesOfChunk(const std::vector<int64_t>& frames, const Chunk& chunk)
{
    const size_t n = chunk.count, len = frames.size();
    // 10 frames in 3 chunks: base 3, extra 1, so sizes 4, 3, 3.
    const size_t base = len / n, extra = len % n;
    const size_t k = chunk.index - 1;
    // Chunks before k: k of them at base, min(k, extra) of them one longer.
    const size_t first = k * base + (k < extra ? k : extra);
    const size_t size = base + (k < extra ? 1 : 0);
    return {frames.begin() + std::ptrdiff_t(first), frames.begin() + std::ptrdiff_t(first + size)};
}

} // namespace dovedadi::cli
