// SPDX-License-Identifier: Apache-2.0
#include "host/status.h"

#include <cstdio>
#include <cstdlib>

namespace dovedadi::host {

// Translates OpenFX status codes between number, symbolic name and a sentence for the user. The
// switch in statusName is the base: statusFromName finds a code by comparing the given text with
// what statusName returns, so names survive the round trip, and numbered codes are written and
// parsed in the same "kOfxStat(N)" form. statusMeaning stands apart and returns null where there
// is no failure to explain. A new code needs a case in both switches and an entry in the list of
// statusFromName.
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
    // The text says GPU where the constant says GL, and statusFromName matches against this text,
    // so the GPU spelling is the one it recognises.
    case kOfxStatGLOutOfMemory: return "kOfxStatGPUOutOfMemory";
    case kOfxStatGLRenderFailed: return "kOfxStatGPURenderFailed";
    default: break;
    }
    // Unknown codes share one buffer per thread; good enough for a message.
    thread_local char buf[32];
    // The longest 32-bit value takes 11 characters, so the result needs at most 22 bytes with its
    // terminator. The next unknown code on the same thread overwrites the text; copy it to keep
    // it.
    std::snprintf(buf, sizeof buf, "kOfxStat(%d)", status);
    return buf;
}

// Returns string literals, so the pointer stays valid. Callers must test for null before printing;
// a code without a case still gets a sentence.
const char* statusMeaning(OfxStatus status)
{
    switch (status) {
    case kOfxStatOK:
    case kOfxStatReplyYes:
    case kOfxStatReplyNo:
    case kOfxStatReplyDefault: return nullptr;
    case kOfxStatFailed: return "the plug-in failed";
    case kOfxStatErrFatal: return "the plug-in hit a fatal error";
    case kOfxStatErrUnknown: return "the plug-in failed for a reason it does not name";
    case kOfxStatErrMissingHostFeature: return "the plug-in needs something this host does not offer";
    case kOfxStatErrUnsupported:
        return "the plug-in does not support what it was asked (its pixel depth, channels or render path)";
    case kOfxStatErrExists: return "it exists already";
    case kOfxStatErrFormat: return "the plug-in cannot use that format";
    case kOfxStatErrMemory: return "the plug-in ran out of memory";
    case kOfxStatErrBadHandle: return "the plug-in was handed something invalid";
    case kOfxStatErrBadIndex: return "an index was out of range";
    case kOfxStatErrValue: return "a value was refused";
    case kOfxStatErrImageFormat: return "the plug-in cannot use the image's format";
    case kOfxStatGLOutOfMemory: return "the GPU ran out of memory";
    case kOfxStatGLRenderFailed: return "the GPU render failed";
    default: return "the plug-in answered with a status the standard does not name";
    }
}

// Tries the named codes first, then the numeric form. On false, *status is left untouched.
bool statusFromName(const std::string& name, OfxStatus* status)
{
    for (OfxStatus s : {kOfxStatOK, kOfxStatFailed, kOfxStatErrFatal, kOfxStatErrUnknown,
                        kOfxStatErrMissingHostFeature, kOfxStatErrUnsupported, kOfxStatErrExists, kOfxStatErrFormat,
                        kOfxStatErrMemory, kOfxStatErrBadHandle, kOfxStatErrBadIndex, kOfxStatErrValue,
                        kOfxStatReplyYes, kOfxStatReplyNo, kOfxStatReplyDefault, kOfxStatErrImageFormat,
                        kOfxStatGLOutOfMemory, kOfxStatGLRenderFailed})
        if (name == statusName(s)) {
            *status = s;
            return true;
        }
    // "kOfxStat(N)" for codes without a name.
    const std::string head = "kOfxStat(";
    // The length test demands at least one character between the parentheses. Without it
    // "kOfxStat()" would pass the check below as 0, because strtol converts nothing and leaves end
    // on the ')'.
    if (name.size() > head.size() + 1 && name.compare(0, head.size(), head) == 0 && name.back() == ')') {
        char* end = nullptr;
        long v = std::strtol(name.c_str() + head.size(), &end, 10);
        // Parsing has to stop exactly on the final ')'. "kOfxStat(7)" has 11 characters and stops
        // at index 10, so it gives 7; "kOfxStat(7x)" stops at the x and is rejected.
        if (end == name.c_str() + name.size() - 1) {
            *status = OfxStatus(v);
            return true;
        }
    }
    return false;
}

} // namespace dovedadi::host
