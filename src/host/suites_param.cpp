// SPDX-License-Identifier: Apache-2.0
// The parameter suite. Values travel through C varargs: doubles as double and
// double*, booleans, choices and integers as int and int*, strings as char* and
// char**.
#include "host/effect_impl.h"
#include "host/host.h"

#include <cstdarg>

namespace dovedadi::host {

namespace {

Effect* ownerOf(Param* p) { return static_cast<Effect*>(p->set().owner()); }

bool readRefused(Param* p)
{
    Effect* e = ownerOf(p);
    return e && e->host().faults().failingParamReads.count(p->name());
}

OfxStatus paramDefine(OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* props)
{
    ParamSet* set = ParamSet::fromHandle(h);
    if (!set)
        return kOfxStatErrBadHandle;
    if (!name || !*name)
        return kOfxStatErrValue;
    if (set->isInstance())
        return kOfxStatErrUnsupported;
    ParamKind kind;
    if (!paramKindFromType(type, &kind))
        return kOfxStatErrUnknown;
    Param* p = set->define(kind, name);
    if (!p)
        return kOfxStatErrExists;
    if (Effect* e = static_cast<Effect*>(set->owner()))
        p->props().setRefusedNames(&e->host().faults().refusedProperties);
    if (props)
        *props = p->props().handle();
    return kOfxStatOK;
}

OfxStatus paramGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props)
{
    ParamSet* set = ParamSet::fromHandle(h);
    if (!set)
        return kOfxStatErrBadHandle;
    Param* p = name ? set->find(name) : nullptr;
    if (!p)
        return kOfxStatErrUnknown;
    if (auto* e = static_cast<Effect*>(set->owner()); e && set->isInstance() && e->host().faults().missingParams.count(name))
        return kOfxStatErrUnknown;
    if (param)
        *param = p->handle();
    if (props)
        *props = p->props().handle();
    return kOfxStatOK;
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle h, OfxPropertySetHandle* props)
{
    ParamSet* set = ParamSet::fromHandle(h);
    if (!set)
        return kOfxStatErrBadHandle;
    if (!props)
        return kOfxStatErrValue;
    *props = set->props().handle();
    return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle h, OfxPropertySetHandle* props)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    if (!props)
        return kOfxStatErrValue;
    *props = p->props().handle();
    return kOfxStatOK;
}

// Reads the value at t into the caller's pointer(s).
OfxStatus readValue(Param* p, double t, va_list ap)
{
    if (!p->set().isInstance() || !p->hasValue())
        return kOfxStatErrBadHandle;
    if (readRefused(p))
        return kOfxStatFailed;
    auto lock = p->set().lock();
    switch (p->kind()) {
    case ParamKind::Double: {
        double* out = va_arg(ap, double*);
        if (!out)
            return kOfxStatErrValue;
        *out = p->valueAtLocked(t).d;
        return kOfxStatOK;
    }
    case ParamKind::Boolean:
    case ParamKind::Choice:
    case ParamKind::Integer: {
        int* out = va_arg(ap, int*);
        if (!out)
            return kOfxStatErrValue;
        *out = p->valueAtLocked(t).i;
        return kOfxStatOK;
    }
    case ParamKind::String: {
        const char** out = va_arg(ap, const char**);
        if (!out)
            return kOfxStatErrValue;
        *out = p->stringForPluginLocked(t);
        return kOfxStatOK;
    }
    default: return kOfxStatErrBadHandle;
    }
}

bool takeValue(Param* p, va_list ap, ParamValue* v)
{
    switch (p->kind()) {
    case ParamKind::Double: *v = ParamValue::ofDouble(va_arg(ap, double)); return true;
    case ParamKind::Boolean:
    case ParamKind::Choice:
    case ParamKind::Integer: *v = ParamValue::ofInt(va_arg(ap, int)); return true;
    case ParamKind::String: {
        const char* s = va_arg(ap, const char*);
        *v = ParamValue::ofString(s ? s : "");
        return true;
    }
    default: return false;
    }
}

OfxStatus writeValue(Param* p, std::optional<double> t, va_list ap)
{
    if (!p->set().isInstance() || !p->hasValue())
        return kOfxStatErrBadHandle;
    ParamValue v;
    if (!takeValue(p, ap, &v))
        return kOfxStatErrBadHandle;
    if (t && !p->animates())
        return kOfxStatErrValue;
    Effect* e = ownerOf(p);
    {
        auto lock = p->set().lock();
        ParamChange c = t ? p->setKeyLocked(*t, v, ChangeReason::PluginEdited)
                          : p->setPlainLocked(v, e ? e->currentTime.load() : 0.0, ChangeReason::PluginEdited);
        p->set().record(c);
    }
    if (e)
        e->queuePluginChange(p->name());
    return kOfxStatOK;
}

OfxStatus paramGetValue(OfxParamHandle h, ...)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    Effect* e = ownerOf(p);
    va_list ap;
    va_start(ap, h);
    OfxStatus st = readValue(p, e ? e->currentTime.load() : 0.0, ap);
    va_end(ap);
    return st;
}

OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime t, ...)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    va_list ap;
    va_start(ap, t);
    OfxStatus st = readValue(p, t, ap);
    va_end(ap);
    return st;
}

OfxStatus paramGetDerivative(OfxParamHandle h, OfxTime t, ...)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    if (p->kind() != ParamKind::Double || !p->set().isInstance())
        return kOfxStatErrUnsupported;
    if (readRefused(p))
        return kOfxStatFailed;
    va_list ap;
    va_start(ap, t);
    double* out = va_arg(ap, double*);
    va_end(ap);
    if (!out)
        return kOfxStatErrValue;
    *out = p->derivative(t);
    return kOfxStatOK;
}

OfxStatus paramGetIntegral(OfxParamHandle h, OfxTime t1, OfxTime t2, ...)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    if (p->kind() != ParamKind::Double || !p->set().isInstance())
        return kOfxStatErrUnsupported;
    if (readRefused(p))
        return kOfxStatFailed;
    va_list ap;
    va_start(ap, t2);
    double* out = va_arg(ap, double*);
    va_end(ap);
    if (!out)
        return kOfxStatErrValue;
    *out = p->integral(t1, t2);
    return kOfxStatOK;
}

OfxStatus paramSetValue(OfxParamHandle h, ...)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    va_list ap;
    va_start(ap, h);
    OfxStatus st = writeValue(p, std::nullopt, ap);
    va_end(ap);
    return st;
}

OfxStatus paramSetValueAtTime(OfxParamHandle h, OfxTime t, ...)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    va_list ap;
    va_start(ap, t);
    OfxStatus st = writeValue(p, t, ap);
    va_end(ap);
    return st;
}

OfxStatus paramGetNumKeys(OfxParamHandle h, unsigned* n)
{
    Param* p = Param::fromHandle(h);
    if (!p || !p->set().isInstance())
        return kOfxStatErrBadHandle;
    if (!n)
        return kOfxStatErrValue;
    auto lock = p->set().lock();
    *n = unsigned(p->keysLocked().size());
    return kOfxStatOK;
}

OfxStatus paramGetKeyTime(OfxParamHandle h, unsigned nth, OfxTime* t)
{
    Param* p = Param::fromHandle(h);
    if (!p || !p->set().isInstance())
        return kOfxStatErrBadHandle;
    if (!t)
        return kOfxStatErrValue;
    auto lock = p->set().lock();
    const auto& keys = p->keysLocked();
    if (nth >= keys.size())
        return kOfxStatErrBadIndex;
    *t = std::next(keys.begin(), long(nth))->first;
    return kOfxStatOK;
}

OfxStatus paramGetKeyIndex(OfxParamHandle h, OfxTime t, int direction, int* index)
{
    Param* p = Param::fromHandle(h);
    if (!p || !p->set().isInstance())
        return kOfxStatErrBadHandle;
    if (!index)
        return kOfxStatErrValue;
    auto lock = p->set().lock();
    int i = p->keyIndexLocked(t, direction);
    if (i < 0)
        return kOfxStatFailed;
    *index = i;
    return kOfxStatOK;
}

OfxStatus paramDeleteKey(OfxParamHandle h, OfxTime t)
{
    Param* p = Param::fromHandle(h);
    if (!p || !p->set().isInstance())
        return kOfxStatErrBadHandle;
    {
        auto lock = p->set().lock();
        ParamValue before = p->valueAtLocked(t);
        if (!p->deleteKeyLocked(t))
            return kOfxStatErrBadIndex;
        p->set().record({p->name(), before, p->valueAtLocked(t), true, t, ChangeReason::PluginEdited});
    }
    if (Effect* e = ownerOf(p))
        e->queuePluginChange(p->name());
    return kOfxStatOK;
}

OfxStatus paramDeleteAllKeys(OfxParamHandle h)
{
    Param* p = Param::fromHandle(h);
    if (!p || !p->set().isInstance())
        return kOfxStatErrBadHandle;
    Effect* e = ownerOf(p);
    {
        auto lock = p->set().lock();
        if (p->keysLocked().empty())
            return kOfxStatOK;
        double now = e ? e->currentTime.load() : 0.0;
        ParamValue before = p->valueAtLocked(now);
        p->deleteAllKeysLocked();
        p->set().record({p->name(), before, p->valueAtLocked(now), true, now, ChangeReason::PluginEdited});
    }
    if (e)
        e->queuePluginChange(p->name());
    return kOfxStatOK;
}

OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime offset, const OfxRangeD* range)
{
    Param* dst = Param::fromHandle(to);
    Param* src = Param::fromHandle(from);
    if (!dst || !src || !dst->set().isInstance() || !src->set().isInstance())
        return kOfxStatErrBadHandle;
    if (dst->kind() != src->kind() || !dst->hasValue())
        return kOfxStatErrValue;
    {
        // Both parameters belong to one instance's set, so one lock covers them.
        auto lock = dst->set().lock();
        auto lock2 = src->set().lock();
        ParamValue before = dst->staticValue();
        dst->copyFromLocked(*src, offset, range);
        dst->set().record({dst->name(), before, dst->staticValue(), false, 0.0, ChangeReason::PluginEdited});
    }
    if (Effect* e = ownerOf(dst))
        e->queuePluginChange(dst->name());
    return kOfxStatOK;
}

OfxStatus paramEditBegin(OfxParamSetHandle h, const char* name)
{
    ParamSet* set = ParamSet::fromHandle(h);
    if (!set || !set->isInstance())
        return kOfxStatErrBadHandle;
    Effect* e = static_cast<Effect*>(set->owner());
    if (e && e->host().faults().refuseUndoGroups)
        return kOfxStatFailed;
    set->beginGroup(name ? name : "");
    return kOfxStatOK;
}

OfxStatus paramEditEnd(OfxParamSetHandle h)
{
    ParamSet* set = ParamSet::fromHandle(h);
    if (!set || !set->isInstance())
        return kOfxStatErrBadHandle;
    Effect* e = static_cast<Effect*>(set->owner());
    if (e && e->host().faults().refuseUndoGroups)
        return kOfxStatFailed;
    return set->endGroup() ? kOfxStatOK : kOfxStatFailed;
}

const OfxParameterSuiteV1 s_suite = {
    paramDefine,       paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,     paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,   paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,         paramEditBegin,     paramEditEnd,
};

} // namespace

const OfxParameterSuiteV1* parameterSuiteV1() { return &s_suite; }

} // namespace dovedadi::host
