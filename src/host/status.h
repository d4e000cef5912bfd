// SPDX-License-Identifier: Apache-2.0
// OpenFX status codes by name, for messages that people read.
#pragma once

#include "ofx_capi.h"

namespace dovedadi::host {

/// "kOfxStatFailed" for 1 and so on; "kOfxStat(N)" for a code the standard does not name.
const char* statusName(OfxStatus status);

/// OK and the "reply default" answer both mean the action did what was asked.
inline bool statusSucceeded(OfxStatus status) { return status == kOfxStatOK || status == kOfxStatReplyDefault; }

} // namespace dovedadi::host
