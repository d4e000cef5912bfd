// SPDX-License-Identifier: Apache-2.0
// Linked as an object, so that it is part of the program whether or not anything
// refers to it. The log's state lives in function statics: safe this early.
#include "discard_log.h"

#include "q9log.h"

namespace {
[[maybe_unused]] const bool s_discarded = (q9logSetPath(dovedadi::test::kDiscardedLog), true);
} // namespace
