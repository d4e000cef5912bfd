// SPDX-License-Identifier: Apache-2.0
// Parameter edits and the time as a host makes them, each with its instance-changed
// actions and the changes the plug-in makes in answer.
#include "host/effect_impl.h"
#include "host/instance_operation.h"

#include "host/bundle.h"
#include "host/host.h"
#include "host/status.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace dovedadi::host {

// A host edit is written to the parameter first and then announced by sendChanged, which wraps the
// changed actions in a begin and an end. What the plug-in sets in answer waits in m_effect until
// flushPluginChanges takes it and announces it in turn. Edits, presses and the begin and end of
// editing flush before and after their own step, so that older changes are reported first; a time
// move flushes only afterwards. sendChanged opens no Operation, so its callers hold one, and
// flushPluginChanges opens its own inside theirs.
bool Instance::sendChanged(const std::vector<std::string>& names, ChangeReason reason, double t)
{
    const char* why = changeReasonName(reason);
    PropertySet around("instance changed arguments");
    around.addString(kOfxPropChangeReason, {why});
    bool ok = callAction(kOfxActionBeginInstanceChanged, why, around.handle(), nullptr);
    for (const std::string& name : names) {
        if (!ok)
            break;
        PropertySet in("instance changed arguments");
        Clip* clip = m_effect->findClip(name);
        // A name that matches no clip goes out as a parameter; nothing here checks that one
        // exists.
        in.addString(kOfxPropType, {clip ? kOfxTypeClip : kOfxTypeParameter});
        in.addString(kOfxPropName, {name.c_str()});
        in.addString(kOfxPropChangeReason, {why});
        in.addDouble(kOfxPropTime, {t});
        in.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
        ok = callAction(kOfxActionInstanceChanged, name + " " + why, in.handle(), nullptr);
    }
    // The end action is sent even when the begin or a change failed, and it can set m_error
    // itself, so the text of the first failure is kept and put back.
    std::string saved = m_error;
    bool endOk = callAction(kOfxActionEndInstanceChanged, why, around.handle(), nullptr);
    if (!ok)
        m_error = saved;
    return ok && endOk;
}

bool Instance::flushPluginChanges()
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    // A plug-in answering its own change with another one would loop for ever;
    // a few rounds are plenty for presets and linked controls.
    for (int round = 0; round < 16; ++round) {
        // Names the plug-in adds while sendChanged runs are met by the next round. Success needs a
        // take that comes back empty, so at most 15 batches can go out before a good return.
        auto names = m_effect->takePluginChanges();
        if (names.empty())
            return true;
        if (!sendChanged(names, ChangeReason::PluginEdited, time()))
            return false;
    }
    return fail("the plug-in kept changing its own parameters");
}

bool Instance::setTime(double t, bool notify)
{
    // Stored before the notify test, so a silent call moves the time as well.
    m_effect->currentTime = t;
    if (!notify)
        return true;
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    std::vector<std::string> animated;
    for (auto& p : params().params())
        if (p->hasValue() && !p->keyTimes().empty())
            animated.push_back(p->name());
    // With nothing animated no action is sent, and changes the plug-in has pending stay queued for
    // a later flush.
    if (animated.empty())
        return true;
    return sendChanged(animated, ChangeReason::Time, t) && flushPluginChanges();
}

// Name, value and animation are all checked before anything is written, so a refused edit leaves
// the parameter as it was.
bool Instance::userSet(const std::string& name, const ParamValue& value, std::optional<double> keyTime)
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    Param* p = param(name);
    if (!p)
        return fail("unknown parameter '" + name + "'");
    std::string reason;
    if (!p->validate(value, &reason))
        return fail(reason);
    if (keyTime && !p->animates())
        return fail(name + " does not animate");
    if (!flushPluginChanges())
        return false;
    {
        // Setting and recording share one lock, so no other holder of it gets between the new
        // value and its record. The block ends before sendChanged, so this lock is not held while
        // the plug-in answers.
        auto lock = params().lock();
        ParamChange c = keyTime ? p->setKeyLocked(*keyTime, value, ChangeReason::UserEdited)
                                : p->setPlainLocked(value, time(), ChangeReason::UserEdited);
        params().record(c);
    }
    // A key is announced at its own time, not the current one: setKey at 12 sends 12 even when the
    // time stands at 3.
    return sendChanged({name}, ChangeReason::UserEdited, keyTime.value_or(time())) && flushPluginChanges();
}

bool Instance::setValue(const std::string& name, const ParamValue& value) { return userSet(name, value, {}); }

bool Instance::setKey(const std::string& name, double t, const ParamValue& value) { return userSet(name, value, t); }

bool Instance::setValueText(const std::string& name, const std::string& text)
{
    Param* p = param(name);
    if (!p)
        return fail("unknown parameter '" + name + "'");
    ParamValue v;
    std::string reason;
    if (!p->parse(text, &v, &reason))
        return fail(reason);
    return setValue(name, v);
}

bool Instance::press(const std::string& name)
{
    Param* p = param(name);
    if (!p)
        return fail("unknown parameter '" + name + "'");
    if (p->kind() != ParamKind::PushButton)
        return fail(name + " is not a push button");
    return paramChanged(name, ChangeReason::UserEdited, time());
}

// Announces a change without writing a value, which is what press needs, since a push button has
// nothing to store.
bool Instance::paramChanged(const std::string& name, ChangeReason reason, double t)
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    return flushPluginChanges() && sendChanged({name}, reason, t) && flushPluginChanges();
}

// Nothing here notes that editing has begun, so pairing it with endEdit is up to the caller.
bool Instance::beginEdit()
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    return flushPluginChanges() && callAction(kOfxActionBeginInstanceEdit, "", nullptr, nullptr) &&
           flushPluginChanges();
}

bool Instance::endEdit()
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    return flushPluginChanges() && callAction(kOfxActionEndInstanceEdit, "", nullptr, nullptr) &&
           flushPluginChanges();
}

} // namespace dovedadi::host
