// SPDX-License-Identifier: Apache-2.0
// OpenFX status codes by name, for messages that people read.
#pragma once

#include "ofx_capi.h"

#include <string>

namespace dovedadi::host {

/// "kOfxStatFailed" for 1 and so on; "kOfxStat(N)" for a code the standard does not name.
const char* statusName(OfxStatus status);

/// What a failure status means, in words for the person who sees it ("the plug-in does
/// not support ..."); null for the answers that are no failure (OK, yes, no, default).
const char* statusMeaning(OfxStatus status);
/// The status a name of statusName stands for ("kOfxStatFailed", "kOfxStat(7)");
/// false for any other text.
bool statusFromName(const std::string& name, OfxStatus* status);

/// OK and the "reply default" answer both mean the action did what was asked.
inline bool statusSucceeded(OfxStatus status) { return status == kOfxStatOK || status == kOfxStatReplyDefault; }

} // namespace dovedadi::host
