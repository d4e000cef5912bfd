// SPDX-License-Identifier: Apache-2.0
// The memory and message suites.
#include "host/effect_impl.h"
#include "host/host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace dovedadi::host {

namespace {

// Gives plug-ins heap memory and a way to send messages to the host. Every block handed out is
// recorded in one process-wide set under this mutex, which lets memoryFree recognise its own
// pointers and lets the host count what is still outstanding. Messages are formatted printf-style
// and passed to the host that owns the effect, or to the active host when the handle is no effect.
std::mutex s_memMutex;
// Blocks handed out and not yet freed; touch it only while holding s_memMutex.
std::set<void*> s_blocks;

// The size is rounded up to a multiple of 16, as aligned_alloc expects: 17 becomes 32, and 0
// becomes 16, so an empty request still gets a pointer of its own.
OfxStatus memoryAlloc(void*, size_t n, void** out)
{
    if (!out)
        return kOfxStatErrValue;
    // 16-byte alignment suits SIMD loads of float4 pixels.
    void* p = std::aligned_alloc(16, ((n ? n : 1) + 15) / 16 * 16);
    if (!p)
        return kOfxStatErrMemory;
    std::lock_guard lock(s_memMutex);
    s_blocks.insert(p);
    *out = p;
    return kOfxStatOK;
}

// The entry is erased before the memory is freed. The other way round, another thread could be
// given the same address in between and have its new entry erased. Null is never in the set and
// answers kOfxStatErrBadHandle.
OfxStatus memoryFree(void* p)
{
    {
        std::lock_guard lock(s_memMutex);
        if (!s_blocks.erase(p))
            return kOfxStatErrBadHandle;
    }
    std::free(p);
    return kOfxStatOK;
}

const OfxMemorySuiteV1 s_memory = {memoryAlloc, memoryFree};

std::string formatText(const char* format, va_list ap)
{
    if (!format)
        return {};
    // Measuring consumes an argument list, so the first pass uses a copy and leaves ap for the
    // second.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return format;
    // vsnprintf also writes a terminator: a text of 5 characters needs 6 bytes, and the resize
    // below drops the extra one.
    std::string out(size_t(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, ap);
    out.resize(size_t(n));
    return out;
}

// Shared by both message calls. It consumes ap, but va_end remains the caller's job.
OfxStatus post(void* handle, const char* type, const char* id, const char* format, va_list ap, bool persistent)
{
    Effect* e = Effect::fromHandle(handle);
    Host* host = e ? &e->host() : Host::active();
    if (!host)
        return kOfxStatFailed;
    HostMessage m;
    m.type = type ? type : "";
    m.id = id ? id : "";
    m.text = formatText(format, ap);
    m.persistent = persistent;
    // Set only when the handle resolved to an effect, so a message sent through the active host
    // carries null.
    m.effect = e ? handle : nullptr;
    host->addMessage(std::move(m));
    // Nobody can answer a question here: take the default.
    return (type && std::string(type) == kOfxMessageQuestion) ? kOfxStatReplyDefault : kOfxStatOK;
}

OfxStatus message(void* handle, const char* type, const char* id, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    OfxStatus st = post(handle, type, id, format, ap, false);
    va_end(ap);
    return st;
}

OfxStatus setPersistentMessage(void* handle, const char* type, const char* id, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    OfxStatus st = post(handle, type, id, format, ap, true);
    va_end(ap);
    return st;
}

// Clearing travels the same path as a message: a persistent entry of type "clear" with no text,
// which the host has to recognise.
OfxStatus clearPersistentMessage(void* handle)
{
    Effect* e = Effect::fromHandle(handle);
    Host* host = e ? &e->host() : Host::active();
    if (!host)
        return kOfxStatFailed;
    HostMessage m;
    m.type = "clear";
    m.persistent = true;
    m.effect = e ? handle : nullptr;
    host->addMessage(std::move(m));
    return kOfxStatOK;
}

const OfxMessageSuiteV1 s_messageV1 = {message};
const OfxMessageSuiteV2 s_messageV2 = {message, setPersistentMessage, clearPersistentMessage};

} // namespace

// Counts blocks of the memory suite only; those from imageMemoryAlloc are not in this set.
int64_t Host::memoryBlocksOutstanding()
{
    std::lock_guard lock(s_memMutex);
    return int64_t(s_blocks.size());
}

const OfxMemorySuiteV1* memorySuiteV1() { return &s_memory; }
const OfxMessageSuiteV1* messageSuiteV1() { return &s_messageV1; }
const OfxMessageSuiteV2* messageSuiteV2() { return &s_messageV2; }

} // namespace dovedadi::host
