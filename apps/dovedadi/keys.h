// SPDX-License-Identifier: Apache-2.0
// --key NAME=V@T[,V@T...]: keyframes on a double parameter, set through the host's
// keys so the plug-in reads the curve at each frame's time (a rack focus on
// defocus, an aperture pull on tstop). Between keys the value is linear; before the
// first and after the last it holds.
#pragma once

#include "host/instance.h"

#include <string>
#include <utility>
#include <vector>

namespace dovedadi::cli {

struct KeySpec {
    std::string name;
    std::vector<std::pair<double, double>> keys; ///< (time, value), in the order given
};

/// Syntax only; false with a reason quoting the text.
[[nodiscard]] bool parseKeySpec(const std::string& text, KeySpec* out, std::string* reason);
/// Checks the parameter (known, a double, each value in range) before setting any
/// key, then sets them as user edits. False with a reason naming the parameter.
[[nodiscard]] bool applyKeys(host::Instance& instance, const KeySpec& spec, std::string* reason);

} // namespace dovedadi::cli
