// SPDX-License-Identifier: Apache-2.0
#include "ofx_core.h"

#include <new>

namespace OFX {

namespace {
// Holds an enum value as a plain int, so one struct and one pair of lookup templates serve three
// different enums. Each table is scanned in both directions, by nameOf and by valueOf, so a new
// row extends both conversions at once.
struct NamePair {
    int value;
    const char* name;
};
// There is no row for eContextNone, so it can come out of the string lookup as the fallback but
// cannot be turned back into a string.
constexpr NamePair kContexts[] = {
    {eContextGenerator, kOfxImageEffectContextGenerator}, {eContextFilter, kOfxImageEffectContextFilter},
    {eContextTransition, kOfxImageEffectContextTransition}, {eContextPaint, kOfxImageEffectContextPaint},
    {eContextGeneral, kOfxImageEffectContextGeneral},     {eContextRetimer, kOfxImageEffectContextRetimer},
};
constexpr NamePair kDepths[] = {
    {eBitDepthNone, kOfxBitDepthNone},   {eBitDepthUByte, kOfxBitDepthByte}, {eBitDepthUShort, kOfxBitDepthShort},
    {eBitDepthHalf, kOfxBitDepthHalf},   {eBitDepthFloat, kOfxBitDepthFloat},
};
constexpr NamePair kComponents[] = {
    {ePixelComponentNone, kOfxImageComponentNone},
    {ePixelComponentRGBA, kOfxImageComponentRGBA},
    {ePixelComponentRGB, kOfxImageComponentRGB},
    {ePixelComponentAlpha, kOfxImageComponentAlpha},
};

// Taking the array by reference lets N be deduced, so the loop covers the whole table whatever its
// length. The returned pointer refers to a constant in the table, and callers must not free it.
template <size_t N>
const char* nameOf(const NamePair (&table)[N], int v)
{
    for (const NamePair& p : table)
        if (p.value == v) return p.name;
    return nullptr;
}
// Compares string contents exactly, case included. The caller chooses the fallback, so a string
// without a row is reported as a value and not as an error.
template <size_t N>
int valueOf(const NamePair (&table)[N], const std::string& s, int fallback)
{
    for (const NamePair& p : table)
        if (s == p.name) return p.value;
    return fallback;
}
} // namespace

const char* mapContextEnumToString(ContextEnum c)
{
    const char* s = nameOf(kContexts, c);
    // The call always throws, so the return below is reached only with a non-null name.
    if (!s) throwSuiteStatusException(kOfxStatErrBadIndex);
    return s;
}
ContextEnum mapContextStringToEnum(const std::string& s)
{
    return static_cast<ContextEnum>(valueOf(kContexts, s, eContextNone));
}
const char* mapBitDepthEnumToString(BitDepthEnum d)
{
    const char* s = nameOf(kDepths, d);
    if (!s) throwSuiteStatusException(kOfxStatErrBadIndex);
    return s;
}
BitDepthEnum mapBitDepthStringToEnum(const std::string& s)
{
    // Unrecognised depths become eBitDepthCustom, which stays distinct from eBitDepthNone because
    // None has its own row. Custom has no row, so passing it to mapBitDepthEnumToString throws
    // kOfxStatErrBadIndex.
    return static_cast<BitDepthEnum>(valueOf(kDepths, s, eBitDepthCustom));
}
const char* mapPixelComponentEnumToString(PixelComponentEnum c)
{
    const char* s = nameOf(kComponents, c);
    if (!s) throwSuiteStatusException(kOfxStatErrBadIndex);
    return s;
}
PixelComponentEnum mapPixelComponentStringToEnum(const std::string& s)
{
    return static_cast<PixelComponentEnum>(valueOf(kComponents, s, ePixelComponentCustom));
}

// Multiply by bytesPerComponent to get the pixel size: RGBA at half depth is 4 * 2 = 8 bytes. None
// and custom formats give 0, so check for that before dividing by the result.
int componentCount(PixelComponentEnum c)
{
    switch (c) {
    case ePixelComponentRGBA: return 4;
    case ePixelComponentRGB: return 3;
    case ePixelComponentAlpha: return 1;
    default: return 0;
    }
}

int bytesPerComponent(BitDepthEnum d)
{
    switch (d) {
    case eBitDepthUByte: return 1;
    case eBitDepthUShort: return 2;
    case eBitDepthHalf: return 2;
    case eBitDepthFloat: return 4;
    default: return 0;
    }
}

// Never returns normally, even when given kOfxStatOK. A memory failure becomes std::bad_alloc,
// which statusOfCurrentException later turns back into kOfxStatErrMemory.
void throwSuiteStatusException(OfxStatus status)
{
    if (status == kOfxStatErrMemory) throw std::bad_alloc();
    throw Exception::Suite(status);
}

void throwOnFailedStatus(OfxStatus status)
{
    // Anything but kOfxStatOK counts as failure, including the OFX reply codes such as
    // kOfxStatReplyDefault, so use this only for calls that report success as OK.
    if (status != kOfxStatOK) throwSuiteStatusException(status);
}

// ---- property sets ----------------------------------------------------------------

namespace {
// The pointer is tested on every access because it is null before fetchSuites succeeds and again
// after releaseSuites.
const OfxPropertySuiteV1& props()
{
    if (!Private::gPropSuite) throw Exception::Suite(kOfxStatErrMissingHostFeature);
    return *Private::gPropSuite;
}

// Unlike checkSet, this ignores m_swallowRefusals: a refused read has no value to hand back, so it
// must throw.
void throwForGet(OfxStatus st)
{
    if (st == kOfxStatOK) return;
    if (st == kOfxStatErrUnknown) throw Exception::PropertyUnknownToHost();
    throwSuiteStatusException(st);
}
} // namespace

void PropertySet::checkSet(OfxStatus st) const
{
    if (st == kOfxStatOK) return;
    bool refusal = st == kOfxStatErrUnknown || st == kOfxStatErrValue || st == kOfxStatErrBadIndex ||
                   st == kOfxStatErrUnsupported;
    // Swallowing covers just the four refusal statuses above. Others, such as kOfxStatErrBadHandle
    // or kOfxStatErrMemory, still throw with the flag set.
    if (refusal && m_swallowRefusals) return;
    if (st == kOfxStatErrUnknown) throw Exception::PropertyUnknownToHost();
    if (st == kOfxStatErrValue) throw Exception::PropertyValueIllegalToHost();
    throwSuiteStatusException(st);
}

void PropertySet::propSetString(const char* name, const std::string& value, int index)
{
    // The suite takes the index before the value, the reverse of this wrapper. Passing c_str()
    // means the host sees the text only up to the first embedded null character.
    checkSet(props().propSetString(m_handle, name, index, value.c_str()));
}
void PropertySet::propSetInt(const char* name, int value, int index)
{
    checkSet(props().propSetInt(m_handle, name, index, value));
}
void PropertySet::propSetDouble(const char* name, double value, int index)
{
    checkSet(props().propSetDouble(m_handle, name, index, value));
}
void PropertySet::propSetPointer(const char* name, void* value, int index)
{
    checkSet(props().propSetPointer(m_handle, name, index, value));
}

std::string PropertySet::propGetString(const char* name, int index) const
{
    char* v = nullptr;
    throwForGet(props().propGetString(m_handle, name, index, &v));
    // The characters are copied at once, so the result does not depend on the host's buffer. A
    // null pointer returned with an OK status becomes an empty string.
    return v ? std::string(v) : std::string();
}
int PropertySet::propGetInt(const char* name, int index) const
{
    int v = 0;
    throwForGet(props().propGetInt(m_handle, name, index, &v));
    return v;
}
double PropertySet::propGetDouble(const char* name, int index) const
{
    double v = 0.0;
    throwForGet(props().propGetDouble(m_handle, name, index, &v));
    return v;
}
void* PropertySet::propGetPointer(const char* name, int index) const
{
    void* v = nullptr;
    throwForGet(props().propGetPointer(m_handle, name, index, &v));
    return v;
}
int PropertySet::propGetDimension(const char* name) const
{
    int n = 0;
    throwForGet(props().propGetDimension(m_handle, name, &n));
    return n;
}

int PropertySet::propGetIntOr(const char* name, int fallback, int index) const noexcept
{
    // Tests the pointer directly because props() would throw, and an exception leaving a noexcept
    // function terminates the process.
    if (!Private::gPropSuite) return fallback;
    int v = 0;
    // The fallback replaces failures, not zeros: with fallback 1 and a stored 0, the result is 0.
    return Private::gPropSuite->propGetInt(m_handle, name, index, &v) == kOfxStatOK ? v : fallback;
}
double PropertySet::propGetDoubleOr(const char* name, double fallback, int index) const noexcept
{
    if (!Private::gPropSuite) return fallback;
    double v = 0.0;
    return Private::gPropSuite->propGetDouble(m_handle, name, index, &v) == kOfxStatOK ? v : fallback;
}
void* PropertySet::propGetPointerOr(const char* name, void* fallback, int index) const noexcept
{
    if (!Private::gPropSuite) return fallback;
    void* v = nullptr;
    return Private::gPropSuite->propGetPointer(m_handle, name, index, &v) == kOfxStatOK ? v : fallback;
}
// Not noexcept like its siblings, since building the returned string may allocate and throw.
std::string PropertySet::propGetStringOr(const char* name, const std::string& fallback, int index) const
{
    if (!Private::gPropSuite) return fallback;
    char* v = nullptr;
    // A null string counts as a failure here and gives the fallback, whereas propGetString returns
    // an empty string for it.
    if (Private::gPropSuite->propGetString(m_handle, name, index, &v) != kOfxStatOK || !v) return fallback;
    return v;
}

// Without a host this wraps a null handle instead of throwing.
PropertySet hostProperties() { return PropertySet(Private::gHost ? Private::gHost->host : nullptr); }

// ---- suites ------------------------------------------------------------------------

namespace Private {
OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gPropSuite = nullptr;
const OfxImageEffectSuiteV1* gEffectSuite = nullptr;
const OfxParameterSuiteV1* gParamSuite = nullptr;
const OfxMultiThreadSuiteV1* gThreadSuite = nullptr;
const OfxMemorySuiteV1* gMemorySuite = nullptr;
const OfxMessageSuiteV1* gMessageSuite = nullptr;

// Must run before fetchSuites. Only the pointer is kept, so the host struct has to outlive its use
// here.
void setHost(OfxHost* host) noexcept { gHost = host; }

namespace {
// The cast is unchecked, so T must match the suite name and version requested.
template <class T>
const T* fetch(const char* name, int version)
{
    if (!gHost || !gHost->fetchSuite) return nullptr;
    return static_cast<const T*>(gHost->fetchSuite(gHost->host, name, version));
}
} // namespace

void fetchSuites()
{
    if (!gHost || !gHost->fetchSuite) throw Exception::HostInadequate("no host");
    // Results go into locals first, so if a required suite is missing the throw leaves the globals
    // as they were.
    const auto* propSuite = fetch<OfxPropertySuiteV1>(kOfxPropertySuite, 1);
    const auto* effectSuite = fetch<OfxImageEffectSuiteV1>(kOfxImageEffectSuite, 1);
    const auto* paramSuite = fetch<OfxParameterSuiteV1>(kOfxParameterSuite, 1);
    const auto* threadSuite = fetch<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1);
    if (!propSuite) throw Exception::HostInadequate(kOfxPropertySuite);
    if (!effectSuite) throw Exception::HostInadequate(kOfxImageEffectSuite);
    if (!paramSuite) throw Exception::HostInadequate(kOfxParameterSuite);
    if (!threadSuite) throw Exception::HostInadequate(kOfxMultiThreadSuite);
    gPropSuite = propSuite;
    gEffectSuite = effectSuite;
    gParamSuite = paramSuite;
    gThreadSuite = threadSuite;
    // These two suites are optional: null is stored without an error, so test them before use.
    gMemorySuite = fetch<OfxMemorySuiteV1>(kOfxMemorySuite, 1);
    gMessageSuite = fetch<OfxMessageSuiteV1>(kOfxMessageSuite, 1);
}

// gHost is kept, so fetchSuites can run again without another setHost.
void releaseSuites() noexcept
{
    gPropSuite = nullptr;
    gEffectSuite = nullptr;
    gParamSuite = nullptr;
    gThreadSuite = nullptr;
    gMemorySuite = nullptr;
    gMessageSuite = nullptr;
}

// Call this from inside a catch handler; with no exception in flight it returns kOfxStatFailed.
OfxStatus statusOfCurrentException() noexcept
{
    std::exception_ptr current = std::current_exception();
    if (!current) return kOfxStatFailed;
    try {
        // Rethrowing lets the handlers below pick a status by type, and the final catch-all keeps
        // anything from escaping this noexcept function.
        std::rethrow_exception(current);
    } catch (const Exception::Suite& e) {
        return e.status();
    } catch (const Exception::HostInadequate&) {
        return kOfxStatErrMissingHostFeature;
    } catch (const Exception::PropertyUnknownToHost&) {
        return kOfxStatErrUnknown;
    } catch (const Exception::PropertyValueIllegalToHost&) {
        return kOfxStatErrValue;
    } catch (const Exception::TypeRequest&) {
        return kOfxStatErrUnknown;
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (...) {
        return kOfxStatFailed;
    }
}
} // namespace Private

} // namespace OFX
