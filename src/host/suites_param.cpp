// SPDX-License-Identifier: Apache-2.0
// The parameter suite. Values travel through C varargs: doubles as double and
// double*, booleans, choices and integers as int and int*, strings as char* and
// char**.
#include "host/effect_impl.h"
#include "host/host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

namespace dovedadi::host {

namespace {

// The result can be null. Callers then skip the host's fault switches and change notices, and use
// time 0.0 where they need a current time.
Effect* ownerOf(Param* p) { return static_cast<Effect*>(p->set().owner()); }

// Tells whether the host is set to fail reads of this parameter, matched by name. A parameter
// without an owning effect is not refused.
bool readRefused(Param* p)
{
    Effect* e = ownerOf(p);
    return e && e->host().faults().failingParamReads.count(p->name());
}

// Adds a parameter to a descriptor. The checks run from handle to name, target and type, so
// nothing is created unless all of them pass.
OfxStatus paramDefine(OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* props)
{
    ParamSet* set = ParamSet::fromHandle(h);
    if (!set)
        return kOfxStatErrBadHandle;
    if (!name || !*name)
        return kOfxStatErrValue;
    // Parameters can be defined on a descriptor only; an instance's set is refused.
    if (set->isInstance())
        return kOfxStatErrUnsupported;
    ParamKind kind;
    // kind has no value until this call succeeds, so an unknown type has to return before define
    // reads it.
    if (!paramKindFromType(type, &kind))
        return kOfxStatErrUnknown;
    // A null result is answered as a name that is already taken.
    Param* p = set->define(kind, name);
    if (!p)
        return kOfxStatErrExists;
    // Passes the host's refused property names to the new parameter's property set. Without an
    // owner there is no host to ask, and the step is skipped.
    if (Effect* e = static_cast<Effect*>(set->owner()))
        p->props().setRefusedNames(&e->host().faults().refusedProperties);
    // The caller may pass null when it does not want the property set.
    if (props)
        *props = p->props().handle();
    return kOfxStatOK;
}

// Looks a parameter up by name in a descriptor's or an instance's set. Both out pointers are
// optional, so a call with two nulls only tests that the name exists.
OfxStatus paramGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props)
{
    ParamSet* set = ParamSet::fromHandle(h);
    if (!set)
        return kOfxStatErrBadHandle;
    // A null name is answered like an unknown one and never reaches find.
    Param* p = name ? set->find(name) : nullptr;
    if (!p)
        return kOfxStatErrUnknown;
    // The missing-parameter switch works on instances only: the descriptor still finds the name,
    // while the instance answers as if it had never been defined.
    if (auto* e = static_cast<Effect*>(set->owner()); e && set->isInstance() && e->host().faults().missingParams.count(name))
        return kOfxStatErrUnknown;
    if (param)
        *param = p->handle();
    if (props)
        *props = p->props().handle();
    return kOfxStatOK;
}

// There is no instance check here, so the call works on a descriptor's set as well as on an
// instance's.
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

// Works on descriptors too, which is how a plug-in sets defaults and ranges after paramDefine.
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
    // Descriptors carry no values to read, and neither do kinds for which hasValue is false. Both
    // are answered as a bad handle.
    if (!p->set().isInstance() || !p->hasValue())
        return kOfxStatErrBadHandle;
    if (readRefused(p))
        return kOfxStatFailed;
    // Held until return, because the value and the string pointer are fetched through methods that
    // expect the set to be locked.
    auto lock = p->set().lock();
    // The kind alone decides which pointer type is taken from the varargs. Nothing can check what
    // the caller passed, so a wrong pointer type is undefined behaviour.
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
    case ParamKind::String:
    case ParamKind::Custom: {
        // The plug-in receives a pointer to the text instead of having a buffer filled, so it must
        // not free it.
        const char** out = va_arg(ap, const char**);
        if (!out)
            return kOfxStatErrValue;
        *out = p->stringForPluginLocked(t);
        return kOfxStatOK;
    }
    default: {
        // The 2D, 3D and colour kinds: one pointer a number, doubles or ints.
        const int n = paramComponents(p->kind());
        // Fewer than two components means the kind is none of those handled here, and no argument
        // has been taken yet.
        if (n < 2)
            return kOfxStatErrBadHandle;
        // Read once, so that all components come from the same value.
        const ParamValue v = p->valueAtLocked(t);
        if (paramKindIsDouble(p->kind())) {
            // The pointers are collected and checked before the first write, so a null in the
            // third place leaves the first two targets untouched. The array has room for four, the
            // size of an RGBA colour.
            double* out[4] = {};
            for (int i = 0; i < n; ++i)
                if (!(out[i] = va_arg(ap, double*)))
                    return kOfxStatErrValue;
            for (int i = 0; i < n; ++i)
                *out[i] = v.c[size_t(i)];
        } else {
            int* out[4] = {};
            for (int i = 0; i < n; ++i)
                if (!(out[i] = va_arg(ap, int*)))
                    return kOfxStatErrValue;
            // Components are kept as doubles for the integer kinds too. The cast cuts toward zero,
            // so 2.7 is read as 2.
            for (int i = 0; i < n; ++i)
                *out[i] = int(v.c[size_t(i)]);
        }
        return kOfxStatOK;
    }
    }
}

// The writing counterpart of readValue: takes the new value from the varargs by kind, one argument
// for scalars and strings, one per component otherwise. Returns false, with no argument taken, for
// kinds that fit neither.
bool takeValue(Param* p, va_list ap, ParamValue* v)
{
    switch (p->kind()) {
    case ParamKind::Double: *v = ParamValue::ofDouble(va_arg(ap, double)); return true;
    case ParamKind::Boolean:
    case ParamKind::Choice:
    case ParamKind::Integer: *v = ParamValue::ofInt(va_arg(ap, int)); return true;
    case ParamKind::String:
    case ParamKind::Custom: {
        // A null string is stored as an empty one.
        const char* s = va_arg(ap, const char*);
        *v = ParamValue::ofString(s ? s : "");
        return true;
    }
    default: {
        const int n = paramComponents(p->kind());
        if (n < 2)
            return false;
        *v = ParamValue{};
        // C promotes float to double and bool to int in varargs, so double and int are the only
        // types to ask for. The loop takes the arguments in component order: red, green, blue for
        // an RGB colour.
        for (int i = 0; i < n; ++i)
            v->c[size_t(i)] = paramKindIsDouble(p->kind()) ? va_arg(ap, double) : double(va_arg(ap, int));
        return true;
    }
    }
}

// Shared by both setters. With no time it sets the plain value; with a time it sets a key there.
OfxStatus writeValue(Param* p, std::optional<double> t, va_list ap)
{
    if (!p->set().isInstance() || !p->hasValue())
        return kOfxStatErrBadHandle;
    ParamValue v;
    if (!takeValue(p, ap, &v))
        return kOfxStatErrBadHandle;
    // A key can be set only on a parameter that animates; otherwise the value stays as it was.
    if (t && !p->animates())
        return kOfxStatErrValue;
    Effect* e = ownerOf(p);
    {
        // The change and its record are made under one lock, so another thread cannot slip an edit
        // in between them.
        auto lock = p->set().lock();
        // The plain write is also given the effect's current time, or 0.0 without an owner.
        ParamChange c = t ? p->setKeyLocked(*t, v, ChangeReason::PluginEdited)
                          : p->setPlainLocked(v, e ? e->currentTime.load() : 0.0, ChangeReason::PluginEdited);
        p->set().record(c);
    }
    // Queued once the block above has released the set's lock.
    if (e)
        e->queuePluginChange(p->name());
    return kOfxStatOK;
}

// Reads at the effect's current time, so the answer for an animated parameter depends on where the
// host stands. Without an owner the time is 0.0.
OfxStatus paramGetValue(OfxParamHandle h, ...)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    Effect* e = ownerOf(p);
    va_list ap;
    // va_start must name the last fixed argument: h here, t or t2 in the functions that also take
    // times.
    va_start(ap, h);
    OfxStatus st = readValue(p, e ? e->currentTime.load() : 0.0, ap);
    va_end(ap);
    return st;
}

// As paramGetValue, but at the time given, whatever the effect's current time is.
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

// Writes the rate of change at t, one double for each component. Integer, string and other kinds
// not held as doubles are answered as unsupported, and so are descriptors.
OfxStatus paramGetDerivative(OfxParamHandle h, OfxTime t, ...)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    // Doubles and colours: one double* a component.
    if (!paramKindIsDouble(p->kind()) || !p->set().isInstance())
        return kOfxStatErrUnsupported;
    if (readRefused(p))
        return kOfxStatFailed;
    const int n = paramComponents(p->kind());
    double* out[4] = {};
    va_list ap;
    va_start(ap, t);
    // Takes all pointers first and checks them in a second loop, so that va_end runs on every path
    // and a null pointer stops the call before anything is written.
    for (int i = 0; i < n; ++i)
        out[i] = va_arg(ap, double*);
    va_end(ap);
    for (int i = 0; i < n; ++i)
        if (!out[i])
            return kOfxStatErrValue;
    for (int i = 0; i < n; ++i)
        *out[i] = p->derivative(t, i);
    return kOfxStatOK;
}

// Writes the integral between t1 and t2 for each component, with the same checks and order as
// paramGetDerivative. The two times are passed on as given, without checking which comes first.
OfxStatus paramGetIntegral(OfxParamHandle h, OfxTime t1, OfxTime t2, ...)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    if (!paramKindIsDouble(p->kind()) || !p->set().isInstance())
        return kOfxStatErrUnsupported;
    if (readRefused(p))
        return kOfxStatFailed;
    const int n = paramComponents(p->kind());
    double* out[4] = {};
    va_list ap;
    va_start(ap, t2);
    for (int i = 0; i < n; ++i)
        out[i] = va_arg(ap, double*);
    va_end(ap);
    for (int i = 0; i < n; ++i)
        if (!out[i])
            return kOfxStatErrValue;
    for (int i = 0; i < n; ++i)
        *out[i] = p->integral(t1, t2, i);
    return kOfxStatOK;
}

// Sets the value without naming a time; writeValue does the checks, the record and the notice.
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

// Passing a time makes writeValue set a key, which fails for parameters that do not animate.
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

// A parameter without keys answers 0 and succeeds.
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

// Keys are numbered from 0. With three keys, 0 to 2 are valid and 3 is a bad index; without keys
// every index is.
OfxStatus paramGetKeyTime(OfxParamHandle h, unsigned nth, OfxTime* t)
{
    Param* p = Param::fromHandle(h);
    if (!p || !p->set().isInstance())
        return kOfxStatErrBadHandle;
    if (!t)
        return kOfxStatErrValue;
    // The reference to the keys below is used under this lock, since an edit on another thread
    // could change the container during the walk.
    auto lock = p->set().lock();
    const auto& keys = p->keysLocked();
    if (nth >= keys.size())
        return kOfxStatErrBadIndex;
    *t = std::next(keys.begin(), long(nth))->first;
    return kOfxStatOK;
}

// Finds a key's number from a time and a search direction. When no key fits, the call fails and
// leaves the caller's index as it was.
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

// Removes the key at t, records the change and queues the notice. Without a key at t it answers a
// bad index and records nothing.
OfxStatus paramDeleteKey(OfxParamHandle h, OfxTime t)
{
    Param* p = Param::fromHandle(h);
    if (!p || !p->set().isInstance())
        return kOfxStatErrBadHandle;
    {
        auto lock = p->set().lock();
        // Read before the deletion, because afterwards the old value at t may no longer be
        // obtainable.
        ParamValue before = p->valueAtLocked(t);
        if (!p->deleteKeyLocked(t))
            return kOfxStatErrBadIndex;
        // The second read gives the value at t with the key gone, so the record holds both sides.
        p->set().record({p->name(), before, p->valueAtLocked(t), true, t, ChangeReason::PluginEdited});
    }
    if (Effect* e = ownerOf(p))
        e->queuePluginChange(p->name());
    return kOfxStatOK;
}

// Removes every key and records the change as seen at the effect's current time.
OfxStatus paramDeleteAllKeys(OfxParamHandle h)
{
    Param* p = Param::fromHandle(h);
    if (!p || !p->set().isInstance())
        return kOfxStatErrBadHandle;
    Effect* e = ownerOf(p);
    {
        auto lock = p->set().lock();
        // Nothing to remove counts as success, with no record and no notice.
        if (p->keysLocked().empty())
            return kOfxStatOK;
        // Taken once, so that the before and after values are compared at the same time even if
        // the effect's current time moves.
        double now = e ? e->currentTime.load() : 0.0;
        ParamValue before = p->valueAtLocked(now);
        p->deleteAllKeysLocked();
        p->set().record({p->name(), before, p->valueAtLocked(now), true, now, ChangeReason::PluginEdited});
    }
    if (e)
        e->queuePluginChange(p->name());
    return kOfxStatOK;
}

// Copies src into dst, with the time offset and optional range passed on to copyFromLocked. The
// record holds dst's static value before and after.
OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime offset, const OfxRangeD* range)
{
    Param* dst = Param::fromHandle(to);
    Param* src = Param::fromHandle(from);
    if (!dst || !src || !dst->set().isInstance() || !src->set().isInstance())
        return kOfxStatErrBadHandle;
    // The kinds must be equal, so testing hasValue on the target covers the source as well.
    if (dst->kind() != src->kind() || !dst->hasValue())
        return kOfxStatErrValue;
    {
        // Both parameters belong to one instance's set, so one lock covers them.
        auto lock = dst->set().lock();
        // With both parameters in one set this locks the same set a second time, so the code
        // relies on that lock being reentrant.
        auto lock2 = src->set().lock();
        ParamValue before = dst->staticValue();
        dst->copyFromLocked(*src, offset, range);
        dst->set().record({dst->name(), before, dst->staticValue(), false, 0.0, ChangeReason::PluginEdited});
    }
    if (Effect* e = ownerOf(dst))
        e->queuePluginChange(dst->name());
    return kOfxStatOK;
}

// Opens a named group of edits on an instance; paramEditEnd must close it. A null name becomes an
// empty one.
OfxStatus paramEditBegin(OfxParamSetHandle h, const char* name)
{
    ParamSet* set = ParamSet::fromHandle(h);
    if (!set || !set->isInstance())
        return kOfxStatErrBadHandle;
    Effect* e = static_cast<Effect*>(set->owner());
    // The host can be set to refuse groups. Both calls test the switch, so a refused begin is
    // matched by a refused end.
    if (e && e->host().faults().refuseUndoGroups)
        return kOfxStatFailed;
    set->beginGroup(name ? name : "");
    return kOfxStatOK;
}

// Closes the group opened by paramEditBegin, and fails when endGroup reports false.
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

// Filled by position, so the order must follow OfxParameterSuiteV1. The compiler would not notice
// paramGetValue and paramSetValue changing places, since their signatures are the same.
const OfxParameterSuiteV1 s_suite = {
    paramDefine,       paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,     paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,   paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,         paramEditBegin,     paramEditEnd,
};

// ---- parametric parameters -----------------------------------------------------------
// Curves live on descriptors (the plug-in's defaults) and on instances (the values).
// They do not animate here: times are taken and not used.

/// The curve, or null with the status to answer.
ParamCurve* curveOf(OfxParamHandle h, int index, OfxStatus* st)
{
    // Callers have already resolved the handle to take the set's lock. It is resolved again here
    // together with the test of the kind.
    Param* p = Param::fromHandle(h);
    if (!p || p->kind() != ParamKind::Parametric) {
        *st = kOfxStatErrBadHandle;
        return nullptr;
    }
    // The caller must hold the set's lock, for this access and for the resize below.
    std::vector<ParamCurve>& curves = p->curvesLocked();
    // The dimension may be set after the parameter is defined.
    if (int(curves.size()) != p->curveCount())
        curves.resize(size_t(p->curveCount()));
    // Tested after the resize: if the dimension went from 1 to 3, index 2 is valid at once and
    // names an empty curve.
    if (index < 0 || index >= int(curves.size())) {
        *st = kOfxStatErrBadIndex;
        return nullptr;
    }
    // Points into the vector, so it may be used only while the lock is held; a later resize can
    // move the curves.
    return &curves[size_t(index)];
}

// Orders the points by position. The stable sort keeps points at equal positions in the order they
// had.
void sortCurve(ParamCurve& c)
{
    std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

/// After a plug-in's edit of an instance's curves: the undo record and instance-changed.
void recordCurveEdit(Param* p, const ParamValue& before)
{
    // Edits on a descriptor shape the defaults, so they leave no undo record and send no notice.
    if (!p->set().isInstance())
        return;
    // Must run after the curve has changed, because staticValue gives the after side here. The
    // caller takes the before side ahead of its edit.
    p->set().record({p->name(), before, p->staticValue(), false, 0.0, ChangeReason::PluginEdited});
    if (Effect* e = ownerOf(p))
        e->queuePluginChange(p->name());
}

// Evaluates one curve at a position. The set is locked before curveOf because even a read may
// resize the curves.
OfxStatus parametricGetValue(OfxParamHandle h, int curve, OfxTime, double position, double* out)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    auto lock = p->set().lock();
    OfxStatus st = kOfxStatOK;
    ParamCurve* c = curveOf(h, curve, &st);
    if (!c)
        return st;
    if (!out)
        return kOfxStatErrValue;
    *out = evaluateCurve(*c, position);
    return kOfxStatOK;
}

// Counts a curve's points. An empty curve answers 0 and is not an error.
OfxStatus parametricGetNControlPoints(OfxParamHandle h, int curve, double, int* out)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    auto lock = p->set().lock();
    OfxStatus st = kOfxStatOK;
    ParamCurve* c = curveOf(h, curve, &st);
    if (!c)
        return st;
    if (!out)
        return kOfxStatErrValue;
    *out = int(c->size());
    return kOfxStatOK;
}

// Reads one point, counted from 0 in order of position. Both out pointers are required.
OfxStatus parametricGetNthControlPoint(OfxParamHandle h, int curve, double, int nth, double* key, double* value)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    auto lock = p->set().lock();
    OfxStatus st = kOfxStatOK;
    ParamCurve* c = curveOf(h, curve, &st);
    if (!c)
        return st;
    if (nth < 0 || nth >= int(c->size()))
        return kOfxStatErrBadIndex;
    if (!key || !value)
        return kOfxStatErrValue;
    *key = (*c)[size_t(nth)].first;
    *value = (*c)[size_t(nth)].second;
    return kOfxStatOK;
}

// Replaces point nth, position included, then sorts, so the point can change its number. With
// points at 0, 0.5 and 1, moving point 0 to 0.7 gives 0.5, 0.7 and 1, and the moved point is now
// number 1.
OfxStatus parametricSetNthControlPoint(OfxParamHandle h, int curve, double, int nth, double key, double value, bool)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    {
        auto lock = p->set().lock();
        OfxStatus st = kOfxStatOK;
        ParamCurve* c = curveOf(h, curve, &st);
        if (!c)
            return st;
        if (nth < 0 || nth >= int(c->size()))
            return kOfxStatErrBadIndex;
        // A NaN compares false with everything, which would break the ordering that the sort
        // needs.
        if (!std::isfinite(key) || !std::isfinite(value))
            return kOfxStatErrValue;
        // Taken before the edit, for the undo record.
        const ParamValue before = p->staticValue();
        (*c)[size_t(nth)] = {key, value};
        sortCurve(*c);
        recordCurveEdit(p, before);
    }
    return kOfxStatOK;
}

// Adds a point, or changes the value of one already at that position, so repeating a call does not
// pile up points.
OfxStatus parametricAddControlPoint(OfxParamHandle h, int curve, double, double key, double value, bool)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    {
        auto lock = p->set().lock();
        OfxStatus st = kOfxStatOK;
        ParamCurve* c = curveOf(h, curve, &st);
        if (!c)
            return st;
        if (!std::isfinite(key) || !std::isfinite(value))
            return kOfxStatErrValue;
        const ParamValue before = p->staticValue();
        // A point at (almost) the same position is replaced.
        auto same = std::find_if(c->begin(), c->end(), [&](const auto& pt) { return std::fabs(pt.first - key) < 1e-9; });
        // Only the value is replaced and the old position stays: adding at 0.5000000001 beside a
        // point at 0.5 changes the value at 0.5.
        if (same != c->end())
            same->second = value;
        else
            c->emplace_back(key, value);
        // A new point was appended at the end, so the order by position has to be restored before
        // the lock is released.
        sortCurve(*c);
        recordCurveEdit(p, before);
    }
    return kOfxStatOK;
}

// Removes one point; those after it move down by one number. No sort is needed, as erasing keeps
// the order.
OfxStatus parametricDeleteControlPoint(OfxParamHandle h, int curve, int nth)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    auto lock = p->set().lock();
    OfxStatus st = kOfxStatOK;
    ParamCurve* c = curveOf(h, curve, &st);
    if (!c)
        return st;
    if (nth < 0 || nth >= int(c->size()))
        return kOfxStatErrBadIndex;
    const ParamValue before = p->staticValue();
    c->erase(c->begin() + nth);
    recordCurveEdit(p, before);
    return kOfxStatOK;
}

// Empties the curve but keeps its place, so the other curves keep their index. An edit is recorded
// even when the curve was already empty.
OfxStatus parametricDeleteAllControlPoints(OfxParamHandle h, int curve)
{
    Param* p = Param::fromHandle(h);
    if (!p)
        return kOfxStatErrBadHandle;
    auto lock = p->set().lock();
    OfxStatus st = kOfxStatOK;
    ParamCurve* c = curveOf(h, curve, &st);
    if (!c)
        return st;
    const ParamValue before = p->staticValue();
    c->clear();
    recordCurveEdit(p, before);
    return kOfxStatOK;
}

// Filled by position, in the member order of OfxParametricParameterSuiteV1.
const OfxParametricParameterSuiteV1 s_parametric = {
    parametricGetValue,           parametricGetNControlPoints,  parametricGetNthControlPoint,
    parametricSetNthControlPoint, parametricAddControlPoint,    parametricDeleteControlPoint,
    parametricDeleteAllControlPoints,
};

} // namespace

// The tables have static storage, so a plug-in may keep these pointers for as long as the host is
// loaded.
const OfxParameterSuiteV1* parameterSuiteV1() { return &s_suite; }
const OfxParametricParameterSuiteV1* parametricParameterSuiteV1() { return &s_parametric; }

} // namespace dovedadi::host
