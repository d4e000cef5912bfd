// SPDX-License-Identifier: Apache-2.0
#include "host/status.h"

#include <cstdio>

namespace dovedadi::host {

const char* statusName(OfxStatus status)
{
    switch (status) {
    case kOfxStatOK: return "kOfxStatOK";
    case kOfxStatFailed: return "kOfxStatFailed";
    case kOfxStatErrFatal: return "kOfxStatErrFatal";
    case kOfxStatErrUnknown: return "kOfxStatErrUnknown";
    case kOfxStatErrMissingHostFeature: return "kOfxStatErrMissingHostFeature";
    case kOfxStatErrUnsupported: return "kOfxStatErrUnsupported";
    case kOfxStatErrExists: return "kOfxStatErrExists";
    case kOfxStatErrFormat: return "kOfxStatErrFormat";
    case kOfxStatErrMemory: return "kOfxStatErrMemory";
    case kOfxStatErrBadHandle: return "kOfxStatErrBadHandle";
    case kOfxStatErrBadIndex: return "kOfxStatErrBadIndex";
    case kOfxStatErrValue: return "kOfxStatErrValue";
    case kOfxStatReplyYes: return "kOfxStatReplyYes";
    case kOfxStatReplyNo: return "kOfxStatReplyNo";
    case kOfxStatReplyDefault: return "kOfxStatReplyDefault";
    case kOfxStatErrImageFormat: return "kOfxStatErrImageFormat";
    case kOfxStatGLOutOfMemory: return "kOfxStatGPUOutOfMemory";
    case kOfxStatGLRenderFailed: return "kOfxStatGPURenderFailed";
    default: break;
    }
    // Unknown codes share one buffer per thread; good enough for a message.
    thread_local char buf[32];
    std::snprintf(buf, sizeof buf, "kOfxStat(%d)", status);
    return buf;
}

} // namespace dovedadi::host
