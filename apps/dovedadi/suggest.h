// SPDX-License-Identifier: Apache-2.0
// "Did you mean": the nearest of a list of names to a misspelled one, for options,
// commands, parameters and choice options.
#pragma once

#include "host/instance.h"

#include <string>
#include <vector>

namespace dovedadi::cli {

/// The candidate nearest word (case-insensitive, a swap of two neighbours counting as
/// one edit) when it is near enough to be a slip: at most one edit in three letters,
/// or the only candidate word begins. Empty when none is.
std::string nearestName(const std::string& word, const std::vector<std::string>& candidates);

/// " (did you mean 'gain'?)", or "" when nothing is near; quote surrounds the name.
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates,
                       const std::string& quote = "'");

/// "unknown parameter 'gian' (did you mean 'gain'?)", among the instance's parameters
/// that hold a value.
std::string unknownParameter(host::Instance& instance, const std::string& name);

} // namespace dovedadi::cli
