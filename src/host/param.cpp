// SPDX-License-Identifier: Apache-2.0
#include "host/param.h"


#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace dovedadi::host {

namespace {
constexpr uint32_t kParamMagic = 0x5041524d; // "PARM"
constexpr uint32_t kSetMagic = 0x50534554;   // "PSET"
constexpr uint32_t kDead = 0xdeadbeef;
// Key times closer than this are the same key.
constexpr double kKeyEps = 1e-6;

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimNumber(double v)
{
    std::ostringstream os;
    os.precision(15);
    os << v;
    return os.str();
}
} // namespace

const char* paramKindName(ParamKind kind)
{
    switch (kind) {
    case ParamKind::Page: return "Page";
    case ParamKind::Group: return "Group";
    case ParamKind::PushButton: return "PushButton";
    case ParamKind::Boolean: return "Boolean";
    case ParamKind::Choice: return "Choice";
    case ParamKind::Integer: return "Integer";
    case ParamKind::Double: return "Double";
    case ParamKind::String: return "String";
    }
    return "?";
}

const char* paramTypeName(ParamKind kind)
{
    switch (kind) {
    case ParamKind::Page: return kOfxParamTypePage;
    case ParamKind::Group: return kOfxParamTypeGroup;
    case ParamKind::PushButton: return kOfxParamTypePushButton;
    case ParamKind::Boolean: return kOfxParamTypeBoolean;
    case ParamKind::Choice: return kOfxParamTypeChoice;
    case ParamKind::Integer: return kOfxParamTypeInteger;
    case ParamKind::Double: return kOfxParamTypeDouble;
    case ParamKind::String: return kOfxParamTypeString;
    }
    return "";
}

bool paramKindFromType(const char* type, ParamKind* kind)
{
    if (!type)
        return false;
    for (ParamKind k : {ParamKind::Page, ParamKind::Group, ParamKind::PushButton, ParamKind::Boolean,
                        ParamKind::Choice, ParamKind::Integer, ParamKind::Double, ParamKind::String})
        if (std::string(type) == paramTypeName(k)) {
            *kind = k;
            return true;
        }
    return false;
}

const char* changeReasonName(ChangeReason reason)
{
    switch (reason) {
    case ChangeReason::UserEdited: return kOfxChangeUserEdited;
    case ChangeReason::PluginEdited: return kOfxChangePluginEdited;
    case ChangeReason::Time: return kOfxChangeTime;
    }
    return "";
}

void declareParamProps(PropertySet& p, ParamKind kind, const std::string& name, bool instance)
{
    const char* n = name.c_str();
    p.addString(kOfxPropType, {instance ? kOfxTypeParameterInstance : kOfxTypeParameter});
    p.addString(kOfxPropName, {n});
    p.addString(kOfxPropLabel, {n});
    p.addString(kOfxPropShortLabel, {n});
    p.addString(kOfxPropLongLabel, {n});
    p.addString(kOfxParamPropType, {paramTypeName(kind)});
    p.addString(kOfxParamPropScriptName, {n});
    p.addString(kOfxParamPropHint, {""});
    p.addString(kOfxParamPropParent, {""});
    p.addInt(kOfxParamPropSecret, {0});
    p.addInt(kOfxParamPropEnabled, {1});
    p.addPointer(kOfxParamPropDataPtr);
    p.addString(kOfxPropIcon, {"", ""});
    p.addInt(kOfxParamPropCanUndo, {1});
    p.addString(kOfxParamPropInteractV1, {""}); // a pointer in the standard; never used here
    p.addDouble(kOfxParamPropInteractSize, {0.0, 0.0});
    p.addDouble(kOfxParamPropInteractSizeAspect, {1.0});
    p.addInt(kOfxParamPropInteractMinimumSize, {10, 10});
    p.addInt(kOfxParamPropInteractPreferedSize, {10, 10});
    p.addInt(kOfxParamPropLayoutHint, {0});

    const bool valued = kind == ParamKind::Boolean || kind == ParamKind::Choice || kind == ParamKind::Integer ||
                        kind == ParamKind::Double || kind == ParamKind::String;
    if (valued) {
        p.addInt(kOfxParamPropAnimates, {kind == ParamKind::String ? 0 : 1});
        p.addInt(kOfxParamPropIsAnimating, {0});
        p.addInt(kOfxParamPropIsAutoKeying, {0});
        p.addInt(kOfxParamPropPersistant, {1});
        p.addInt(kOfxParamPropEvaluateOnChange, {1});
        p.addInt(kOfxParamPropPluginMayWrite, {0});
        p.addString(kOfxParamPropCacheInvalidation, {kOfxParamInvalidateValueChange});
    }
    switch (kind) {
    case ParamKind::Page:
        p.addString(kOfxParamPropPageChild, {}, true);
        break;
    case ParamKind::Group:
        p.addInt(kOfxParamPropGroupOpen, {1});
        break;
    case ParamKind::PushButton:
        p.addInt(kOfxParamPropEvaluateOnChange, {0});
        break;
    case ParamKind::Boolean:
        p.addInt(kOfxParamPropDefault, {0});
        break;
    case ParamKind::Choice:
        p.addInt(kOfxParamPropDefault, {0});
        p.addString(kOfxParamPropChoiceOption, {}, true);
        p.addInt(kOfxParamPropChoiceOrder, {}, true);
        break;
    case ParamKind::Integer:
        p.addInt(kOfxParamPropDefault, {0});
        p.addInt(kOfxParamPropMin, {INT_MIN});
        p.addInt(kOfxParamPropMax, {INT_MAX});
        p.addInt(kOfxParamPropDisplayMin, {INT_MIN});
        p.addInt(kOfxParamPropDisplayMax, {INT_MAX});
        break;
    case ParamKind::Double:
        p.addDouble(kOfxParamPropDefault, {0.0});
        p.addDouble(kOfxParamPropMin, {-DBL_MAX});
        p.addDouble(kOfxParamPropMax, {DBL_MAX});
        p.addDouble(kOfxParamPropDisplayMin, {-DBL_MAX});
        p.addDouble(kOfxParamPropDisplayMax, {DBL_MAX});
        p.addDouble(kOfxParamPropIncrement, {1.0});
        p.addInt(kOfxParamPropDigits, {2});
        p.addString(kOfxParamPropDoubleType, {kOfxParamDoubleTypePlain});
        p.addString(kOfxParamPropDefaultCoordinateSystem, {kOfxParamCoordinatesCanonical});
        p.addInt(kOfxParamPropShowTimeMarker, {0});
        break;
    case ParamKind::String:
        p.addString(kOfxParamPropDefault, {""});
        p.addString(kOfxParamPropStringMode, {kOfxParamStringIsSingleLine});
        p.addInt(kOfxParamPropStringFilePathExists, {1});
        break;
    }
}

// ---- Param -------------------------------------------------------------------------

Param::Param(ParamSet* set, ParamKind kind, std::string name, bool instance)
    : m_magic(kParamMagic), m_set(set), m_kind(kind), m_name(std::move(name)),
      m_props(instance ? "parameter" : "parameter descriptor")
{
    declareParamProps(m_props, kind, m_name, instance);
}

Param* Param::fromHandle(OfxParamHandle handle)
{
    auto* p = reinterpret_cast<Param*>(handle);
    return (p && p->m_magic == kParamMagic) ? p : nullptr;
}

bool Param::hasValue() const
{
    return m_kind != ParamKind::Page && m_kind != ParamKind::Group && m_kind != ParamKind::PushButton;
}

bool Param::animates() const { return hasValue() && m_props.getInt(kOfxParamPropAnimates, 0, 0) != 0; }

std::string Param::label() const { return m_props.getString(kOfxPropLabel); }
std::string Param::hint() const { return m_props.getString(kOfxParamPropHint); }
std::string Param::parent() const { return m_props.getString(kOfxParamPropParent); }

ParamValue Param::defaultValue() const
{
    switch (m_kind) {
    case ParamKind::Double: return ParamValue::ofDouble(m_props.getDouble(kOfxParamPropDefault));
    case ParamKind::Boolean:
    case ParamKind::Choice:
    case ParamKind::Integer: return ParamValue::ofInt(m_props.getInt(kOfxParamPropDefault));
    case ParamKind::String: return ParamValue::ofString(m_props.getString(kOfxParamPropDefault));
    default: return {};
    }
}

double Param::minimum() const
{
    if (m_kind == ParamKind::Double)
        return m_props.getDouble(kOfxParamPropMin, 0, -DBL_MAX);
    if (m_kind == ParamKind::Integer)
        return m_props.getInt(kOfxParamPropMin, 0, INT_MIN);
    if (m_kind == ParamKind::Choice)
        return 0;
    return 0;
}

double Param::maximum() const
{
    if (m_kind == ParamKind::Double)
        return m_props.getDouble(kOfxParamPropMax, 0, DBL_MAX);
    if (m_kind == ParamKind::Integer)
        return m_props.getInt(kOfxParamPropMax, 0, INT_MAX);
    if (m_kind == ParamKind::Choice)
        return double(options().size()) - 1;
    if (m_kind == ParamKind::Boolean)
        return 1;
    return 0;
}

std::vector<std::string> Param::options() const { return m_props.getStrings(kOfxParamPropChoiceOption); }

void Param::initValueFromDefault()
{
    m_value = defaultValue();
    m_keys.clear();
    updateAnimatingLocked();
}

std::map<double, ParamValue>::const_iterator Param::findKey(double t) const
{
    auto it = m_keys.lower_bound(t - kKeyEps);
    if (it != m_keys.end() && std::fabs(it->first - t) <= kKeyEps)
        return it;
    return m_keys.end();
}

ParamValue Param::valueAtLocked(double t) const
{
    if (m_keys.empty())
        return m_value;
    if (t <= m_keys.begin()->first)
        return m_keys.begin()->second;
    if (t >= m_keys.rbegin()->first)
        return m_keys.rbegin()->second;
    auto hi = m_keys.upper_bound(t);
    auto lo = std::prev(hi);
    if (m_kind != ParamKind::Double && m_kind != ParamKind::Integer)
        return lo->second;
    double u = (t - lo->first) / (hi->first - lo->first);
    if (m_kind == ParamKind::Double)
        return ParamValue::ofDouble(lo->second.d + (hi->second.d - lo->second.d) * u);
    return ParamValue::ofInt(int(std::lround(lo->second.i + (hi->second.i - lo->second.i) * u)));
}

ParamValue Param::valueAt(double t) const
{
    auto lock = m_set->lock();
    return valueAtLocked(t);
}

ParamValue Param::staticValue() const
{
    auto lock = m_set->lock();
    return m_value;
}

std::vector<double> Param::keyTimes() const
{
    auto lock = m_set->lock();
    std::vector<double> out;
    for (auto& [t, v] : m_keys)
        out.push_back(t);
    return out;
}

double Param::derivative(double t) const
{
    auto lock = m_set->lock();
    if (m_kind != ParamKind::Double || m_keys.size() < 2 || t < m_keys.begin()->first ||
        t >= m_keys.rbegin()->first)
        return 0.0;
    auto hi = m_keys.upper_bound(t);
    auto lo = std::prev(hi);
    return (hi->second.d - lo->second.d) / (hi->first - lo->first);
}

double Param::integral(double t1, double t2) const
{
    auto lock = m_set->lock();
    if (m_kind != ParamKind::Double)
        return 0.0;
    double sign = 1.0;
    if (t2 < t1) {
        std::swap(t1, t2);
        sign = -1.0;
    }
    // The curve is piecewise linear: integrate trapezoids between breakpoints.
    std::vector<double> points{t1};
    for (auto& [t, v] : m_keys)
        if (t > t1 && t < t2)
            points.push_back(t);
    points.push_back(t2);
    double sum = 0.0;
    for (size_t i = 1; i < points.size(); ++i)
        sum += 0.5 * (valueAtLocked(points[i - 1]).d + valueAtLocked(points[i]).d) * (points[i] - points[i - 1]);
    return sign * sum;
}

void Param::updateAnimatingLocked() { m_props.setInt(kOfxParamPropIsAnimating, m_keys.empty() ? 0 : 1); }

ParamChange Param::setPlainLocked(const ParamValue& v, double now, ChangeReason reason)
{
    if (!m_keys.empty())
        return setKeyLocked(now, v, reason);
    ParamChange c{m_name, m_value, v, false, now, reason};
    m_value = v;
    return c;
}

ParamChange Param::setKeyLocked(double t, const ParamValue& v, ChangeReason reason)
{
    ParamChange c{m_name, valueAtLocked(t), v, true, t, reason};
    auto it = findKey(t);
    if (it != m_keys.end())
        m_keys.erase(it);
    m_keys[t] = v;
    updateAnimatingLocked();
    return c;
}

bool Param::deleteKeyLocked(double t)
{
    auto it = findKey(t);
    if (it == m_keys.end())
        return false;
    // The last key gone, the parameter keeps that key's value.
    if (m_keys.size() == 1)
        m_value = it->second;
    m_keys.erase(it);
    updateAnimatingLocked();
    return true;
}

void Param::deleteAllKeysLocked()
{
    if (m_keys.empty())
        return;
    m_value = m_keys.begin()->second;
    m_keys.clear();
    updateAnimatingLocked();
}

int Param::keyIndexLocked(double t, int direction) const
{
    int i = 0;
    int before = -1;
    for (auto& [kt, v] : m_keys) {
        if (std::fabs(kt - t) <= kKeyEps) {
            if (direction == 0)
                return i;
        } else if (kt < t) {
            before = i;
        } else if (direction > 0) {
            return i;
        }
        ++i;
    }
    return direction < 0 ? before : -1;
}

void Param::copyFromLocked(const Param& other, double offset, const OfxRangeD* range)
{
    m_value = other.m_value;
    m_keys.clear();
    for (auto& [t, v] : other.m_keys)
        if (!range || (t >= range->min && t <= range->max))
            m_keys[t + offset] = v;
    updateAnimatingLocked();
}

const char* Param::stringForPluginLocked(double t)
{
    m_stringOut = valueAtLocked(t).s;
    return m_stringOut.c_str();
}

bool Param::validate(const ParamValue& v, std::string* reason) const
{
    switch (m_kind) {
    case ParamKind::Double: {
        double lo = minimum(), hi = maximum();
        if (!std::isfinite(v.d)) {
            *reason = m_name + ": " + trimNumber(v.d) + " is not a finite number";
            return false;
        }
        if (v.d < lo || v.d > hi) {
            *reason = m_name + ": " + trimNumber(v.d) + " is outside its range " + trimNumber(lo) + " to " +
                      trimNumber(hi);
            return false;
        }
        return true;
    }
    case ParamKind::Integer:
        if (v.i < minimum() || v.i > maximum()) {
            *reason = m_name + ": " + std::to_string(v.i) + " is outside its range " + trimNumber(minimum()) +
                      " to " + trimNumber(maximum());
            return false;
        }
        return true;
    case ParamKind::Choice: {
        int n = int(options().size());
        if (v.i < 0 || v.i >= n) {
            *reason = m_name + ": index " + std::to_string(v.i) + " is outside 0 to " + std::to_string(n - 1);
            return false;
        }
        return true;
    }
    case ParamKind::Boolean:
        if (v.i != 0 && v.i != 1) {
            *reason = m_name + ": a boolean is 0 or 1";
            return false;
        }
        return true;
    case ParamKind::String: return true;
    default:
        *reason = m_name + " is a " + paramKindName(m_kind) + " and has no value";
        return false;
    }
}

bool Param::parse(const std::string& text, ParamValue* out, std::string* reason) const
{
    switch (m_kind) {
    case ParamKind::Boolean: {
        std::string t = lower(text);
        if (t == "on" || t == "true" || t == "yes" || t == "1") {
            *out = ParamValue::ofInt(1);
            return true;
        }
        if (t == "off" || t == "false" || t == "no" || t == "0") {
            *out = ParamValue::ofInt(0);
            return true;
        }
        *reason = m_name + ": '" + text + "' is not a boolean (on, off, true, false, 1 or 0)";
        return false;
    }
    case ParamKind::Choice: {
        auto opts = options();
        for (size_t i = 0; i < opts.size(); ++i)
            if (opts[i] == text) {
                *out = ParamValue::ofInt(int(i));
                return true;
            }
        for (size_t i = 0; i < opts.size(); ++i)
            if (lower(opts[i]) == lower(text)) {
                *out = ParamValue::ofInt(int(i));
                return true;
            }
        char* end = nullptr;
        errno = 0;
        long long idx = std::strtoll(text.c_str(), &end, 10);
        if (!text.empty() && end && *end == '\0') {
            // An index past int is still said as written, never as a clamped number.
            if (errno == ERANGE || idx < INT_MIN || idx > INT_MAX) {
                *reason = m_name + ": index " + text + " is outside 0 to " + std::to_string(int(opts.size()) - 1);
                return false;
            }
            *out = ParamValue::ofInt(int(idx));
            return validate(*out, reason);
        }
        std::string list;
        for (size_t i = 0; i < opts.size(); ++i)
            list += (i ? ", \"" : "\"") + opts[i] + "\"";
        *reason = m_name + ": '" + text + "' is not one of " + list + " or an index 0 to " +
                  std::to_string(int(opts.size()) - 1);
        return false;
    }
    case ParamKind::Integer: {
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || !end || *end != '\0') {
            *reason = m_name + ": '" + text + "' is not a whole number";
            return false;
        }
        if (errno == ERANGE || v < INT_MIN || v > INT_MAX) {
            *reason = m_name + ": " + text + " is outside its range " + trimNumber(minimum()) + " to " +
                      trimNumber(maximum());
            return false;
        }
        *out = ParamValue::ofInt(int(v));
        return validate(*out, reason);
    }
    case ParamKind::Double: {
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        if (text.empty() || !end || *end != '\0') {
            *reason = m_name + ": '" + text + "' is not a number";
            return false;
        }
        *out = ParamValue::ofDouble(v);
        return validate(*out, reason);
    }
    case ParamKind::String: *out = ParamValue::ofString(text); return true;
    default:
        *reason = m_name + " is a " + paramKindName(m_kind) + " and has no value";
        return false;
    }
}

std::string Param::format(const ParamValue& v) const
{
    switch (m_kind) {
    case ParamKind::Double: return trimNumber(v.d);
    case ParamKind::Integer: return std::to_string(v.i);
    case ParamKind::Boolean: return v.i ? "on" : "off";
    case ParamKind::Choice: {
        auto opts = options();
        return (v.i >= 0 && size_t(v.i) < opts.size()) ? opts[size_t(v.i)] : std::to_string(v.i);
    }
    case ParamKind::String: return v.s;
    default: return "";
    }
}

// ---- ParamSet ----------------------------------------------------------------------

ParamSet::ParamSet(void* owner, bool instance)
    : m_magic(kSetMagic), m_owner(owner), m_instance(instance), m_props("parameter set")
{
    m_props.addInt(kOfxPropParamSetNeedsSyncing, {0});
}

ParamSet::~ParamSet() { m_magic = kDead; }

ParamSet* ParamSet::fromHandle(OfxParamSetHandle handle)
{
    auto* p = reinterpret_cast<ParamSet*>(handle);
    return (p && p->m_magic == kSetMagic) ? p : nullptr;
}

Param* ParamSet::find(const std::string& name)
{
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

const Param* ParamSet::find(const std::string& name) const
{
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

Param* ParamSet::define(ParamKind kind, const std::string& name)
{
    auto lk = lock();
    if (m_byName.count(name))
        return nullptr;
    m_params.push_back(std::make_unique<Param>(this, kind, name, m_instance));
    Param* p = m_params.back().get();
    m_byName[name] = p;
    return p;
}

void ParamSet::record(const ParamChange& change)
{
    auto lk = lock();
    if (m_depth > 0 && !m_undo.empty() && m_undo.back().open) {
        m_undo.back().changes.push_back(change);
        return;
    }
    m_undo.push_back(UndoGroup{"", {change}, false});
}

void ParamSet::beginGroup(const std::string& name)
{
    auto lk = lock();
    if (m_depth++ == 0)
        m_undo.push_back(UndoGroup{name, {}, true});
}

bool ParamSet::endGroup()
{
    auto lk = lock();
    if (m_depth == 0)
        return false;
    if (--m_depth == 0 && !m_undo.empty())
        m_undo.back().open = false;
    return true;
}

int ParamSet::groupDepth() const
{
    auto lk = lock();
    return m_depth;
}

std::vector<UndoGroup> ParamSet::undoGroups() const
{
    auto lk = lock();
    return m_undo;
}

void ParamSet::clearUndo()
{
    auto lk = lock();
    m_undo.clear();
}

} // namespace dovedadi::host
