// SPDX-License-Identifier: Apache-2.0
// How much memory the tool lets a run take, and sizes that cannot overflow. A file's
// header says how big its picture is; the tool believes it only as far as the budget
// (--max-memory, by default half the machine's memory or of the limit it runs
// under), so a hostile or damaged header gets a message, not an abort.
#pragma once

#include <cstdint>
#include <string>

namespace dovedadi::cli {

/// The budget in bytes for this process (set once from --max-memory, or the default).
uint64_t memoryBudget();
void setMemoryBudget(uint64_t bytes);
/// Half of the physical memory, or of the control group's limit where lower.
uint64_t defaultMemoryBudget();

/// "8G", "512M", "1.5GiB", "2000000000": bytes; K, M, G, T count in 1024s. False
/// with a reason for anything else, zero, or more than 2^63 bytes.
[[nodiscard]] bool parseMemorySize(const std::string& text, uint64_t* bytes, std::string* reason);
/// "1.5 GiB", "512 MiB", "700 bytes".
std::string formatBytes(uint64_t bytes);

/// a x b x c x d, false when it does not fit in 64 bits (any negative factor too).
[[nodiscard]] bool multiplySize(int64_t a, int64_t b, int64_t c, int64_t d, uint64_t* out);

} // namespace dovedadi::cli
