// SPDX-License-Identifier: Apache-2.0
#include "probe_host.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <thread>

// The entry points of the plug-in linked into the test itself.
extern "C" int OfxGetNumberOfPlugins(void);
extern "C" OfxPlugin* OfxGetPlugin(int nth);

namespace probe {

namespace {
// The suites are plain C functions with no host argument, so they reach the image counts, CPU
// count, thread log and missing suites through this pointer. The newest Host takes it over, and
// functions that use it need a Host to be alive.
Host* g_host = nullptr;

// A handle is simply the address of the host's own object, with no lookup or type check. The
// objects must therefore stay where they are while the plug-in holds handles; clips, parameters
// and effects are each allocated on their own for that.
PropSet* ps(OfxPropertySetHandle h) { return reinterpret_cast<PropSet*>(h); }
OfxPropertySetHandle handleOf(PropSet& p) { return reinterpret_cast<OfxPropertySetHandle>(&p); }
Effect* fx(OfxImageEffectHandle h) { return reinterpret_cast<Effect*>(h); }
Param* par(OfxParamHandle h) { return reinterpret_cast<Param*>(h); }
ParamSet* pset(OfxParamSetHandle h) { return reinterpret_cast<ParamSet*>(h); }
Clip* clipOf(OfxImageClipHandle h) { return reinterpret_cast<Clip*>(h); }

// Decides how a value travels through the variadic parameter calls: kOfxParamTypeDouble as a
// double, every other type, choices and booleans included, as a single int.
bool isIntKind(const std::string& type) { return type != kOfxParamTypeDouble; }

// ---- property suite ----------------------------------------------------------------

template <class T>
OfxStatus setOne(OfxPropertySetHandle h, const char* name, int index, T v)
{
    if (!h) return kOfxStatErrBadHandle;
    // Names listed in refused fail before anything is stored, which lets a test play a host that
    // does not know a property.
    if (ps(h)->refused.count(name)) return kOfxStatErrUnknown;
    if (index < 0) return kOfxStatErrBadIndex;
    ps(h)->set(name, Value(v), index);
    return kOfxStatOK;
}

// Reads one value; on any error *v is left untouched. Unknown name, index out of range and wrong
// type each have their own status.
template <class T>
OfxStatus getOne(OfxPropertySetHandle h, const char* name, int index, T* v)
{
    if (!h) return kOfxStatErrBadHandle;
    auto it = ps(h)->values.find(name);
    if (it == ps(h)->values.end()) return kOfxStatErrUnknown;
    if (index < 0 || index >= int(it->second.size())) return kOfxStatErrBadIndex;
    const Value& val = it->second[index];
    // An int is widened when a double is asked for. This matters for gaps too: PropSet::set fills
    // skipped positions with int 0, which must still read as 0.0. The other way round is refused,
    // so a stored double read as an int gives kOfxStatErrValue.
    if constexpr (std::is_same_v<T, double>) {
        if (auto* iv = std::get_if<int>(&val)) {
            *v = *iv;
            return kOfxStatOK;
        }
    }
    if (!std::holds_alternative<T>(val)) return kOfxStatErrValue;
    *v = std::get<T>(val);
    return kOfxStatOK;
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) { return setOne(h, n, i, v); }
OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v)
{
    // std::string cannot be built from a null pointer, so null is stored as an empty string.
    return setOne(h, n, i, std::string(v ? v : ""));
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) { return setOne(h, n, i, v); }
OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) { return setOne(h, n, i, v); }
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v)
{
    // Values go in one at a time and the first error stops the loop, since kOfxStatOK is zero;
    // values already stored stay.
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = propSetPointer(h, n, i, v[i])) return st;
    return kOfxStatOK;
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = propSetString(h, n, i, v[i])) return st;
    return kOfxStatOK;
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = propSetDouble(h, n, i, v[i])) return st;
    return kOfxStatOK;
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = propSetInt(h, n, i, v[i])) return st;
    return kOfxStatOK;
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) { return getOne(h, n, i, v); }
// Hands out a pointer into the stored string, not a copy. It lasts only until that property is
// changed or reset, or its set is destroyed.
OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** v)
{
    if (!h) return kOfxStatErrBadHandle;
    auto it = ps(h)->values.find(n);
    if (it == ps(h)->values.end()) return kOfxStatErrUnknown;
    if (i < 0 || i >= int(it->second.size())) return kOfxStatErrBadIndex;
    auto* s = std::get_if<std::string>(&it->second[i]);
    if (!s) return kOfxStatErrValue;
    *v = const_cast<char*>(s->c_str());
    return kOfxStatOK;
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) { return getOne(h, n, i, v); }
OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) { return getOne(h, n, i, v); }
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v)
{
    // Asking for more values than are stored fills the ones that exist and then fails: with two
    // stored and c = 3, v[0] and v[1] are written and the answer is kOfxStatErrBadIndex.
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = propGetPointer(h, n, i, &v[i])) return st;
    return kOfxStatOK;
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = propGetString(h, n, i, &v[i])) return st;
    return kOfxStatOK;
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = propGetDouble(h, n, i, &v[i])) return st;
    return kOfxStatOK;
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = propGetInt(h, n, i, &v[i])) return st;
    return kOfxStatOK;
}
// Removes the property altogether, so a later read answers kOfxStatErrUnknown instead of a
// default. Resetting an absent name succeeds.
OfxStatus propReset(OfxPropertySetHandle h, const char* n)
{
    if (!h) return kOfxStatErrBadHandle;
    ps(h)->values.erase(n);
    return kOfxStatOK;
}
// The count is the highest index ever set plus one, including positions that were only filled in.
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* n, int* count)
{
    if (!h) return kOfxStatErrBadHandle;
    auto it = ps(h)->values.find(n);
    if (it == ps(h)->values.end()) return kOfxStatErrUnknown;
    *count = int(it->second.size());
    return kOfxStatOK;
}

// Filled by position, so the order must follow the fields of OfxPropertySuiteV1. The same holds
// for the other suite tables below.
const OfxPropertySuiteV1 kPropSuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,    propSetPointerN,  propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString, propGetDouble,    propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,   propReset,        propGetDimension,
};

// ---- image effect suite --------------------------------------------------------------

OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* out)
{
    if (!h) return kOfxStatErrBadHandle;
    *out = handleOf(fx(h)->props);
    return kOfxStatOK;
}
// The parameter set is a member of the effect, so its handle lives exactly as long as the effect.
OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* out)
{
    if (!h) return kOfxStatErrBadHandle;
    *out = reinterpret_cast<OfxParamSetHandle>(&fx(h)->params);
    return kOfxStatOK;
}
OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out)
{
    Effect* e = fx(h);
    // A second definition under the same name would replace the clip and leave the first handle
    // dangling.
    if (e->clips.count(name)) return kOfxStatErrExists;
    auto c = std::make_unique<Clip>();
    c->name = name;
    c->props.set(kOfxPropName, std::string(name));
    *out = handleOf(c->props);
    // clipOrder remembers the order of definition, which createInstance follows. Moving the
    // unique_ptr into the map does not move the clip, so the handle given out stays valid.
    e->clipOrder.push_back(name);
    e->clips[name] = std::move(c);
    return kOfxStatOK;
}
OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip, OfxPropertySetHandle* props)
{
    Effect* e = fx(h);
    auto it = e->clips.find(name);
    if (it == e->clips.end()) return kOfxStatErrUnknown;
    *clip = reinterpret_cast<OfxImageClipHandle>(it->second.get());
    // The caller may pass null when it wants only the clip.
    if (props) *props = handleOf(it->second->props);
    return kOfxStatOK;
}
OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* props)
{
    *props = handleOf(clipOf(clip)->props);
    return kOfxStatOK;
}
// Time and region are ignored: each fetch gives the clip's one whole image. The pixels are not
// copied, so the plug-in sees the test's own buffer. The property set is new each time and must
// come back through clipReleaseImage. A 16 pixel wide RGBA image reports 16 * 4 * 4 = 256 bytes a
// row.
OfxStatus clipGetImage(OfxImageClipHandle clip, OfxTime, const OfxRectD*, OfxPropertySetHandle* out)
{
    Clip* c = clipOf(clip);
    if (!c->image) return kOfxStatFailed;
    auto* img = new PropSet();
    HostImage& hi = *c->image;
    img->set(kOfxImagePropData, static_cast<void*>(hi.pixels.data()));
    // Indices 0 to 3 stand for x1, y1, x2, y2, the order OpenFX uses for rectangles.
    for (int i = 0; i < 4; ++i) {
        img->set(kOfxImagePropBounds, (&hi.bounds.x1)[i], i);
        img->set(kOfxImagePropRegionOfDefinition, (&hi.bounds.x1)[i], i);
    }
    // Bounds may claim more than the buffer holds (tests of refusals); the row size
    // then wraps, as a careless host's would.
    img->set(kOfxImagePropRowBytes,
             int(std::int64_t(hi.bounds.x2 - hi.bounds.x1) * hi.componentCount() * std::int64_t(sizeof(float))));
    img->set(kOfxImageEffectPropPixelDepth, hi.depth);
    img->set(kOfxImageEffectPropComponents, hi.components);
    *out = handleOf(*img);
    // imagesOut falls again on release, so a value above zero after a render shows an image still
    // held; imagesFetched only grows.
    ++g_host->imagesOut;
    ++g_host->imagesFetched;
    return kOfxStatOK;
}
// Frees the property set made by clipGetImage and leaves the pixels with the clip. Each fetched
// handle may be released only once, as the set is gone afterwards.
OfxStatus clipReleaseImage(OfxPropertySetHandle h)
{
    if (!h) return kOfxStatErrBadHandle;
    delete ps(h);
    --g_host->imagesOut;
    return kOfxStatOK;
}
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime, OfxRectD* rod)
{
    Clip* c = clipOf(clip);
    // A clip without an image reports an empty region instead of an error.
    OfxRectI b = c->image ? c->image->bounds : OfxRectI{0, 0, 0, 0};
    *rod = OfxRectD{double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
    return kOfxStatOK;
}
int abortFn(OfxImageEffectHandle h)
{
    Effect* e = fx(h);
    // Uses the count before this call. With abortAfter = 2 the first two calls answer 0 and the
    // third and later ones 1; with 0 the very first aborts; a negative value never does.
    int n = e->abortCalls++;
    int after = e->abortAfter.load();
    return after >= 0 && n >= after ? 1 : 0;
}
// The host offers no image memory, so a plug-in has to cope with kOfxStatErrUnsupported or
// allocate its own.
OfxStatus memAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) { return kOfxStatErrUnsupported; }
OfxStatus memFree(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }
OfxStatus memLock(OfxImageMemoryHandle, void**) { return kOfxStatErrUnsupported; }
OfxStatus memUnlock(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }

const OfxImageEffectSuiteV1 kEffectSuite = {
    getPropertySet,   getParamSet,      clipDefine,        clipGetHandle,         clipGetPropertySet,
    clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition, abortFn,       memAlloc,
    memFree,          memLock,          memUnlock,
};

// ---- parameter suite -------------------------------------------------------------------

OfxStatus paramDefine(OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* props)
{
    ParamSet* s = pset(h);
    // Names are unique within a set, because find() returns the first match and a second entry
    // could never be reached.
    if (s->find(name)) return kOfxStatErrExists;
    auto p = std::make_unique<Param>();
    p->name = name;
    p->type = type;
    p->props.set(kOfxParamPropType, std::string(type));
    p->props.set(kOfxPropName, std::string(name));
    // The handle points into the heap object, so it survives the move into the vector and the
    // vector's later growth.
    if (props) *props = handleOf(p->props);
    s->params.push_back(std::move(p));
    return kOfxStatOK;
}
OfxStatus paramGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props)
{
    Param* p = pset(h)->find(name);
    if (!p) return kOfxStatErrUnknown;
    *param = reinterpret_cast<OfxParamHandle>(p);
    if (props) *props = handleOf(p->props);
    return kOfxStatOK;
}
OfxStatus paramSetGetPropertySet(OfxParamSetHandle, OfxPropertySetHandle*) { return kOfxStatErrUnsupported; }
OfxStatus paramGetPropertySet(OfxParamHandle h, OfxPropertySetHandle* props)
{
    *props = handleOf(par(h)->props);
    return kOfxStatOK;
}
// The pointer type taken from ap must match what the plug-in passed for this parameter, or the
// behaviour is undefined; the type string settles it. Int kinds lose their fraction, so 2.7 is
// written as 2.
void writeOut(Param* p, double v, va_list ap)
{
    if (isIntKind(p->type))
        *va_arg(ap, int*) = int(v);
    else
        *va_arg(ap, double*) = v;
}
// The setter's counterpart: the value itself is in the argument list, not a pointer to it.
double readIn(Param* p, va_list ap) { return isIntKind(p->type) ? double(va_arg(ap, int)) : va_arg(ap, double); }
OfxStatus paramGetValue(OfxParamHandle h, ...)
{
    va_list ap;
    va_start(ap, h);
    // Without a time the value at 0 is given, so an animated parameter answers from its keys and
    // not from its plain value.
    writeOut(par(h), par(h)->valueAt(0.0), ap);
    va_end(ap);
    return kOfxStatOK;
}
OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime t, ...)
{
    va_list ap;
    va_start(ap, t);
    writeOut(par(h), par(h)->valueAt(t), ap);
    va_end(ap);
    return kOfxStatOK;
}
// Derivatives and integrals are not worked out; the caller gets a status and its output is not
// written.
OfxStatus paramGetDerivative(OfxParamHandle, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus paramGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus paramSetValue(OfxParamHandle h, ...)
{
    va_list ap;
    va_start(ap, h);
    // Changes only the plain value. If the parameter has keys, reads keep following them, since
    // valueAt looks at keys first.
    par(h)->value = readIn(par(h), ap);
    va_end(ap);
    return kOfxStatOK;
}
OfxStatus paramSetValueAtTime(OfxParamHandle h, OfxTime t, ...)
{
    va_list ap;
    va_start(ap, t);
    // A key already at exactly this time is overwritten; otherwise a new one is added.
    par(h)->keys[t] = readIn(par(h), ap);
    va_end(ap);
    return kOfxStatOK;
}
OfxStatus paramGetNumKeys(OfxParamHandle h, unsigned int* n)
{
    *n = unsigned(par(h)->keys.size());
    return kOfxStatOK;
}
// Keys can be counted but not looked up, deleted or copied through this suite; these calls answer
// unsupported and change nothing.
OfxStatus paramGetKeyTime(OfxParamHandle, unsigned int, OfxTime*) { return kOfxStatErrUnsupported; }
OfxStatus paramGetKeyIndex(OfxParamHandle, OfxTime, int, int*) { return kOfxStatErrUnsupported; }
OfxStatus paramDeleteKey(OfxParamHandle, OfxTime) { return kOfxStatErrUnsupported; }
OfxStatus paramDeleteAllKeys(OfxParamHandle) { return kOfxStatErrUnsupported; }
OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) { return kOfxStatErrUnsupported; }
// Logged even when the edit is refused, so a test can check the pairing of begin and end either
// way. refuseEdits changes just the status.
OfxStatus paramEditBegin(OfxParamSetHandle h, const char* name)
{
    pset(h)->editLog.push_back(std::string("begin ") + name);
    return pset(h)->refuseEdits ? kOfxStatFailed : kOfxStatOK;
}
OfxStatus paramEditEnd(OfxParamSetHandle h)
{
    pset(h)->editLog.push_back("end");
    return pset(h)->refuseEdits ? kOfxStatFailed : kOfxStatOK;
}

const OfxParameterSuiteV1 kParamSuite = {
    paramDefine,        paramGetHandle,  paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,   paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,    paramGetKeyTime, paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,          paramEditBegin,  paramEditEnd,
};

// ---- multi-thread suite ----------------------------------------------------------------

OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg)
{
    {
        // The lock covers only the log entry and is released before any thread starts, so a func
        // that calls multiThread itself does not deadlock here.
        std::lock_guard<std::mutex> hold(g_host->lock);
        g_host->multiThreadCalls.push_back(n);
    }
    std::vector<std::thread> threads;
    // With n = 4, func runs once each with index 0 to 3 and a total of 4. All calls run on new
    // threads while the caller waits; n = 0 runs nothing and still succeeds.
    for (unsigned int i = 0; i < n; ++i) threads.emplace_back([=] { func(i, n, arg); });
    // All threads finish before the return, so arg may point at the caller's stack.
    for (auto& t : threads) t.join();
    return kOfxStatOK;
}
OfxStatus numCPUs(unsigned int* n)
{
    *n = g_host->cpus;
    return kOfxStatOK;
}
// Answers 0 on whatever thread asks; the index that tells threads apart is the one passed to func.
OfxStatus threadIndex(unsigned int* i)
{
    *i = 0;
    return kOfxStatOK;
}
int isSpawned() { return 0; }
OfxStatus mutexCreate(OfxMutexHandle*, int) { return kOfxStatErrUnsupported; }
OfxStatus mutexOp(const OfxMutexHandle) { return kOfxStatErrUnsupported; }

// The last four entries, for destroying, locking, unlocking and trying a mutex, share one function
// because they have the same signature and are equally unsupported.
const OfxMultiThreadSuiteV1 kThreadSuite = {multiThread, numCPUs, threadIndex, isSpawned, mutexCreate,
                                            mutexOp,     mutexOp, mutexOp,     mutexOp};

const void* fetchSuite(OfxPropertySetHandle, const char* name, int version)
{
    // Withholding a suite by name lets a test see how the plug-in manages without it. Any version
    // but 1 is treated as missing too.
    if (g_host->missingSuites.count(name) || version != 1) return nullptr;
    // As a std::string the name is compared by its text; comparing the char pointers would fail
    // for a name from another binary.
    std::string n = name;
    if (n == kOfxPropertySuite) return &kPropSuite;
    if (n == kOfxImageEffectSuite) return &kEffectSuite;
    if (n == kOfxParameterSuite) return &kParamSuite;
    if (n == kOfxMultiThreadSuite) return &kThreadSuite;
    return nullptr;
}

// Replaces properties of the same name and leaves others in place. The refused list is not copied,
// so refusals stay with the set they were given to.
void copyProps(const PropSet& from, PropSet& to)
{
    for (auto& [k, v] : from.values) to.values[k] = v;
}
} // namespace

// ---- data types ----------------------------------------------------------------------

std::vector<std::string> PropSet::strings(const std::string& n) const
{
    std::vector<std::string> out;
    // An absent property gives an empty list; a value that is not a string makes std::get throw.
    if (!has(n)) return out;
    for (const Value& v : values.at(n)) out.push_back(std::get<std::string>(v));
    return out;
}

void PropSet::set(const std::string& n, Value v, int idx)
{
    auto& vec = values[n];
    // Grows the list as needed, filling with int 0: setting index 2 of a new property leaves three
    // values, the first two 0. It never shrinks, so writing index 0 keeps any later values.
    if (int(vec.size()) <= idx) vec.resize(idx + 1, Value(0));
    vec[idx] = std::move(v);
}

double Param::valueAt(double t) const
{
    if (keys.empty()) return value;
    // Finds the first key at or after t, so the begin case covers times up to and including the
    // first key.
    auto hi = keys.lower_bound(t);
    if (hi == keys.begin()) return hi->second;
    if (hi == keys.end()) return std::prev(hi)->second;
    // Needed for int kinds: without it a time exactly on a key would still give the previous key's
    // value.
    if (hi->first == t) return hi->second;
    auto lo = std::prev(hi);
    if (isIntKind(type)) return lo->second;
    double f = (t - lo->first) / (hi->first - lo->first);
    return lo->second + (hi->second - lo->second) * f;
}

// Returns null for an unknown name. The pointer stays good when more parameters are added, because
// each has its own allocation.
Param* ParamSet::find(const std::string& name) const
{
    for (auto& p : params)
        if (p->name == name) return p.get();
    return nullptr;
}

// Anything that is neither RGBA nor RGB counts as one component, alpha included.
int HostImage::componentCount() const
{
    if (components == kOfxImageComponentRGBA) return 4;
    if (components == kOfxImageComponentRGB) return 3;
    return 1;
}

// Coordinates are in image space, not counted from the buffer's start, and rows are packed. With
// bounds x1 = -2, x2 = 14, y1 = 3 and RGBA, at(0, 4) is float (1 * 16 + 2) * 4 = 72. There is no
// range check, so stay inside the bounds.
float* HostImage::at(int x, int y)
{
    std::size_t w = std::size_t(bounds.x2 - bounds.x1);
    return pixels.data() + (std::size_t(y - bounds.y1) * w + std::size_t(x - bounds.x1)) * componentCount();
}

// Makes a zeroed image. Pass 4, 3 or 1 components: the label is chosen from the count, and
// componentCount() later goes by the label.
HostImage HostImage::make(OfxRectI b, int components)
{
    HostImage img;
    img.bounds = b;
    img.components = components == 4 ? kOfxImageComponentRGBA : components == 3 ? kOfxImageComponentRGB
                                                                                : kOfxImageComponentAlpha;
    img.pixels.assign(std::size_t(b.x2 - b.x1) * std::size_t(b.y2 - b.y1) * components, 0.0f);
    return img;
}

// ---- host ------------------------------------------------------------------------------

Host::Host()
{
    g_host = this;
    m_hostProps.set(kOfxPropName, std::string("probe"));
    m_ofxHost.host = handleOf(m_hostProps);
    // The plug-in is given the address of m_ofxHost in load(), so this Host must stay in place for
    // as long as the plug-in may call back.
    m_ofxHost.fetchSuite = fetchSuite;
}

Host::~Host()
{
    // Instances are destroyed through the plug-in while the host pointer is still set, because the
    // plug-in may use the suites during the action. Slots emptied by destroyInstance are skipped.
    for (auto& e : m_instances)
        if (e) action(kOfxActionDestroyInstance, e.get());
    // A newer Host may have taken over, and its pointer must not be cleared.
    if (g_host == this) g_host = nullptr;
}

Host* Host::current() { return g_host; }

// Null for a null effect, or when the plug-in has not stored any data.
void* Host::instanceData(Effect* e)
{
    return e && e->props.has(kOfxPropInstanceData) ? e->props.p(kOfxPropInstanceData) : nullptr;
}

OfxStatus Host::load(const std::string& bundleBinary)
{
    // The same file maps once per process: globals of the plug-in carry over between
    // hosts, as they do in a real host that reloads a bundle.
    OfxPlugin* (*get)(int) = nullptr;
    // An empty path selects the plug-in linked into the test, through the same steps as a bundle
    // from here on.
    if (bundleBinary.empty()) {
        m_count = &OfxGetNumberOfPlugins;
        get = &OfxGetPlugin;
    } else {
        // RTLD_LOCAL keeps the bundle's symbols out of the lookup for libraries loaded later.
        // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test.
        m_lib = dlopen(bundleBinary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_lib) return kOfxStatErrFatal;
        m_count = reinterpret_cast<int (*)()>(dlsym(m_lib, "OfxGetNumberOfPlugins"));
        get = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(m_lib, "OfxGetPlugin"));
    }
    // dlsym gives null for a missing symbol, so both entry points are checked before either is
    // called.
    if (!m_count || !get || m_count() < 1) return kOfxStatErrFatal;
    m_plugin = get(0);
    if (!m_plugin) return kOfxStatErrFatal;
    // Must come before the first action, since the plug-in fetches its suites through this host
    // structure.
    m_plugin->setHost(&m_ofxHost);
    return action(kOfxActionLoad, nullptr);
}

int Host::pluginCount() const { return m_count ? m_count() : 0; }

// All actions pass through here. A property set that was not given is passed as a null handle.
// load() must have found the plug-in first.
OfxStatus Host::action(const char* a, const void* handle, PropSet* in, PropSet* out)
{
    return m_plugin->mainEntry(a, handle, in ? handleOf(*in) : nullptr, out ? handleOf(*out) : nullptr);
}

OfxStatus Host::describe()
{
    m_descriptor = std::make_unique<Effect>();
    // Set before the action, so that the refusals are already in force while the plug-in describes
    // itself.
    m_descriptor->props.refused = refusedDescriptorProps;
    return action(kOfxActionDescribe, m_descriptor.get());
}

// Needs describe() first: its properties are copied in as the starting point. The descriptor is
// handed back whatever the status, stays owned by the host and is replaced by the next call.
OfxStatus Host::describeInContext(const char* context, Effect** out)
{
    m_contextDescriptor = std::make_unique<Effect>();
    copyProps(m_descriptor->props, m_contextDescriptor->props);
    PropSet in;
    in.set(kOfxImageEffectPropContext, std::string(context));
    OfxStatus st = action(kOfxImageEffectActionDescribeInContext, m_contextDescriptor.get(), &in);
    if (out) *out = m_contextDescriptor.get();
    return st;
}

// Builds the instance from the latest context descriptor, so describeInContext() must come first.
// Clips and parameters get their own copies of the properties, and changes to an instance do not
// reach the descriptor. Returns null if the plug-in refuses.
Effect* Host::createInstance(const char* context, OfxStatus* status)
{
    auto e = std::make_unique<Effect>();
    e->props.set(kOfxImageEffectPropContext, std::string(context));
    e->props.set(kOfxPropType, std::string(kOfxTypeImageEffectInstance));
    for (const std::string& name : m_contextDescriptor->clipOrder) {
        auto c = std::make_unique<Clip>();
        c->name = name;
        copyProps(m_contextDescriptor->clips.at(name)->props, c->props);
        // Every clip is marked connected, but it holds no image until the test gives it one; until
        // then clipGetImage fails.
        c->props.set(kOfxImageClipPropConnected, 1);
        e->clipOrder.push_back(name);
        e->clips[name] = std::move(c);
    }
    for (auto& d : m_contextDescriptor->params.params) {
        auto p = std::make_unique<Param>();
        p->name = d->name;
        p->type = d->type;
        copyProps(d->props, p->props);
        if (p->props.has(kOfxParamPropDefault)) {
            const Value& v = p->props.values[kOfxParamPropDefault][0];
            // Value is kept as a double for all kinds, so an int default is widened. The default
            // has to be an int or a double, as std::get throws for anything else.
            p->value = std::holds_alternative<int>(v) ? double(std::get<int>(v)) : std::get<double>(v);
        }
        e->params.params.push_back(std::move(p));
    }
    OfxStatus st = action(kOfxActionCreateInstance, e.get());
    if (status) *status = st;
    // A refused instance is freed here and never enters m_instances, so it gets no destroy action
    // later.
    if (st != kOfxStatOK) return nullptr;
    m_instances.push_back(std::move(e));
    return m_instances.back().get();
}

OfxStatus Host::destroyInstance(Effect* e)
{
    // The action runs while the effect still exists. Its slot is then emptied but kept, and the
    // plug-in's status is returned although the effect is gone in either case.
    OfxStatus st = action(kOfxActionDestroyInstance, e);
    for (auto& owned : m_instances)
        if (owned.get() == e) owned.reset();
    return st;
}

// Sends the render action alone, at full scale and without asking isIdentity first. The window is
// passed on unchecked, so a test may ask for one that does not fit the images.
OfxStatus Host::render(Effect* e, double time, OfxRectI window, RenderFlags flags)
{
    PropSet in;
    in.set(kOfxPropTime, time);
    for (int i = 0; i < 4; ++i) in.set(kOfxImageEffectPropRenderWindow, (&window.x1)[i], i);
    in.set(kOfxImageEffectPropRenderScale, 1.0, 0);
    in.set(kOfxImageEffectPropRenderScale, 1.0, 1);
    in.set(kOfxImageEffectPropFieldToRender, std::string(kOfxImageFieldNone));
    in.set(kOfxImageEffectPropRenderQualityDraft, flags.draft ? 1 : 0);
    in.set(kOfxImageEffectPropOpenCLEnabled, flags.openCL ? 1 : 0);
    in.set(kOfxImageEffectPropCudaEnabled, flags.cuda ? 1 : 0);
    in.set(kOfxImageEffectPropMetalEnabled, flags.metal ? 1 : 0);
    return action(kOfxImageEffectActionRender, e, &in);
}

OfxStatus Host::isIdentity(Effect* e, double time, OfxRectI window, std::string* clip, double* identityTime)
{
    PropSet in;
    PropSet out;
    in.set(kOfxPropTime, time);
    for (int i = 0; i < 4; ++i) in.set(kOfxImageEffectPropRenderWindow, (&window.x1)[i], i);
    in.set(kOfxImageEffectPropRenderScale, 1.0, 0);
    in.set(kOfxImageEffectPropRenderScale, 1.0, 1);
    out.set(kOfxPropName, std::string());
    // Starts as the requested time, so a plug-in that names a clip but sets no time means the same
    // frame. Both outputs are copied whatever the status, so read the status first.
    out.set(kOfxPropTime, time);
    OfxStatus st = action(kOfxImageEffectActionIsIdentity, e, &in, &out);
    if (clip) *clip = out.s(kOfxPropName);
    if (identityTime) *identityTime = out.d(kOfxPropTime);
    return st;
}

// The caller supplies out, and the plug-in writes the regions it wants there; nothing is preset.
OfxStatus Host::regionsOfInterest(Effect* e, double time, OfxRectD region, PropSet* out)
{
    PropSet in;
    in.set(kOfxPropTime, time);
    in.set(kOfxImageEffectPropRenderScale, 1.0, 0);
    in.set(kOfxImageEffectPropRenderScale, 1.0, 1);
    for (int i = 0; i < 4; ++i) in.set(kOfxImageEffectPropRegionOfInterest, (&region.x1)[i], i);
    return action(kOfxImageEffectActionGetRegionsOfInterest, e, &in, out);
}

// Only tells the plug-in about a change; it does not make one. Set the parameter's value first, so
// the plug-in reads the new one. The reason tells it who made the change, such as a user's edit or
// the plug-in itself.
OfxStatus Host::instanceChanged(Effect* e, const std::string& param, const char* reason, double time)
{
    PropSet in;
    in.set(kOfxPropType, std::string(kOfxTypeParameter));
    in.set(kOfxPropName, param);
    in.set(kOfxPropChangeReason, std::string(reason));
    in.set(kOfxPropTime, time);
    in.set(kOfxImageEffectPropRenderScale, 1.0, 0);
    in.set(kOfxImageEffectPropRenderScale, 1.0, 1);
    return action(kOfxActionInstanceChanged, e, &in);
}

OfxStatus Host::beginInstanceEdit(Effect* e) { return action(kOfxActionBeginInstanceEdit, e); }
OfxStatus Host::endInstanceEdit(Effect* e) { return action(kOfxActionEndInstanceEdit, e); }

} // namespace probe
