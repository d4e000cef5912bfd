// SPDX-License-Identifier: Apache-2.0
#include "host/param.h"

#include "host/offered_props.h"


#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace dovedadi::host {

namespace {
// Keeps a plug-in's parameters: their values, animation keys, text forms and undo records.
// ParamSet owns the Params, finds them by name and holds the lock they share. A Param has one
// plain value and a map of keys by time; once there are keys, they decide the value and the plain
// one rests. Default, range and options are read from the property set filled by
// declareParamProps. Methods ending in Locked take no lock themselves, so the caller must hold the
// set's. The setters return a ParamChange, the form that ParamSet::record takes for undo.
constexpr uint32_t kParamMagic = 0x5041524d; // "PARM"
constexpr uint32_t kSetMagic = 0x50534554;   // "PSET"
// Overwrites the mark of a ParamSet when it is destroyed.
constexpr uint32_t kDead = 0xdeadbeef;
// Key times closer than this are the same key.
constexpr double kKeyEps = 1e-6;

std::string lower(std::string s)
{
    // The cast matters: tolower is undefined for negative values, which bytes above 127 are where
    // char is signed.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Fifteen digits give the short form people write: 0.1 stays "0.1" and 2.0 becomes "2", where 17
// digits would show 0.10000000000000001. Doubles that differ only beyond that print alike.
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
    case ParamKind::Integer2D: return "Integer2D";
    case ParamKind::Integer3D: return "Integer3D";
    case ParamKind::Double2D: return "Double2D";
    case ParamKind::Double3D: return "Double3D";
    case ParamKind::RGB: return "RGB";
    case ParamKind::RGBA: return "RGBA";
    case ParamKind::Custom: return "Custom";
    case ParamKind::Parametric: return "Parametric";
    }
    return "?";
}

// The standard's type string for a kind. paramKindFromType searches these strings, so the two
// directions cannot drift apart.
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
    case ParamKind::Integer2D: return kOfxParamTypeInteger2D;
    case ParamKind::Integer3D: return kOfxParamTypeInteger3D;
    case ParamKind::Double2D: return kOfxParamTypeDouble2D;
    case ParamKind::Double3D: return kOfxParamTypeDouble3D;
    case ParamKind::RGB: return kOfxParamTypeRGB;
    case ParamKind::RGBA: return kOfxParamTypeRGBA;
    case ParamKind::Custom: return kOfxParamTypeCustom;
    case ParamKind::Parametric: return kOfxParamTypeParametric;
    }
    return "";
}

// Returns false for null or an unknown type and then leaves *kind as it was. A new kind must also
// be added to the list below, or its type string will not be recognised.
bool paramKindFromType(const char* type, ParamKind* kind)
{
    if (!type)
        return false;
    for (ParamKind k : {ParamKind::Page, ParamKind::Group, ParamKind::PushButton, ParamKind::Boolean,
                        ParamKind::Choice, ParamKind::Integer, ParamKind::Double, ParamKind::String,
                        ParamKind::Integer2D, ParamKind::Integer3D, ParamKind::Double2D, ParamKind::Double3D,
                        ParamKind::RGB, ParamKind::RGBA, ParamKind::Custom, ParamKind::Parametric})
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

// How many numbers a value of the kind has. Strings, custom and parametric values give 0, as do
// the kinds without a value.
int paramComponents(ParamKind kind)
{
    switch (kind) {
    case ParamKind::Boolean:
    case ParamKind::Choice:
    case ParamKind::Integer:
    case ParamKind::Double: return 1;
    case ParamKind::Integer2D:
    case ParamKind::Double2D: return 2;
    case ParamKind::Integer3D:
    case ParamKind::Double3D:
    case ParamKind::RGB: return 3;
    case ParamKind::RGBA: return 4;
    default: return 0;
    }
}

bool paramKindIsDouble(ParamKind kind)
{
    return kind == ParamKind::Double || kind == ParamKind::Double2D || kind == ParamKind::Double3D ||
           kind == ParamKind::RGB || kind == ParamKind::RGBA;
}

bool paramKindIsInteger(ParamKind kind)
{
    return kind == ParamKind::Integer || kind == ParamKind::Integer2D || kind == ParamKind::Integer3D;
}

namespace {
// The 2D, 3D and colour kinds keep their numbers in ParamValue::c.
bool multi(ParamKind kind) { return paramComponents(kind) > 1; }
} // namespace

// Compares only the member that the kind uses. Numbers must be exactly equal, with no tolerance as
// there is for key times.
bool sameParamValue(ParamKind kind, const ParamValue& a, const ParamValue& b)
{
    if (kind == ParamKind::Double) return a.d == b.d;
    if (kind == ParamKind::String || kind == ParamKind::Custom) return a.s == b.s;
    if (kind == ParamKind::Parametric) return a.curves == b.curves;
    if (multi(kind)) return a.c == b.c;
    return a.i == b.i;
}

// Linear between control points and flat outside them. An empty curve is the identity and returns
// x. The points must be in rising order, which Param::validate checks, because the search is
// binary. For 0:0, 0.5:1 and x = 0.25 the result is 0 + 1 x 0.25 / 0.5 = 0.5.
double evaluateCurve(const ParamCurve& curve, double x)
{
    if (curve.empty()) return x;
    if (x <= curve.front().first) return curve.front().second;
    if (x >= curve.back().first) return curve.back().second;
    // The first point past x. The two tests above have dealt with both ends, so there is always a
    // point before it and it is never end(). If points share a position inside the curve, the last
    // of them counts at that position.
    auto hi = std::upper_bound(curve.begin(), curve.end(), x,
                               [](double v, const std::pair<double, double>& p) { return v < p.first; });
    auto lo = std::prev(hi);
    const double span = hi->first - lo->first;
    if (span <= 0.0) return hi->second;
    return lo->second + (hi->second - lo->second) * (x - lo->first) / span;
}

// ---- Param -------------------------------------------------------------------------

Param::Param(ParamSet* set, ParamKind kind, std::string name, bool instance)
    : m_magic(kParamMagic), m_set(set), m_kind(kind), m_name(std::move(name)),
      m_props(instance ? "parameter" : "parameter descriptor")
{
    // Uses m_name, because the name argument has already been moved from.
    declareParamProps(m_props, kind, m_name, instance);
}

// Gives null for a null handle or an object without the Param mark, which lets callers turn down a
// handle of another kind. The mark is read through the pointer, so the handle must point to
// readable memory.
Param* Param::fromHandle(OfxParamHandle handle)
{
    auto* p = reinterpret_cast<Param*>(handle);
    return (p && p->m_magic == kParamMagic) ? p : nullptr;
}

// Must name the same kinds as valued in declareParamProps.
bool Param::hasValue() const
{
    return m_kind != ParamKind::Page && m_kind != ParamKind::Group && m_kind != ParamKind::PushButton;
}

bool Param::animates() const { return hasValue() && m_props.getInt(kOfxParamPropAnimates, 0, 0) != 0; }

std::string Param::label() const { return m_props.getString(kOfxPropLabel); }
std::string Param::hint() const { return m_props.getString(kOfxParamPropHint); }
std::string Param::parent() const { return m_props.getString(kOfxParamPropParent); }

// Built from the properties on each call, so a default that is changed later is seen. Parametric
// kinds are the exception: their default is a list of control points kept in this object. Kinds
// without a value give an empty ParamValue.
ParamValue Param::defaultValue() const
{
    switch (m_kind) {
    case ParamKind::Double: return ParamValue::ofDouble(m_props.getDouble(kOfxParamPropDefault));
    case ParamKind::Boolean:
    case ParamKind::Choice:
    case ParamKind::Integer: return ParamValue::ofInt(m_props.getInt(kOfxParamPropDefault));
    case ParamKind::String:
    case ParamKind::Custom: return ParamValue::ofString(m_props.getString(kOfxParamPropDefault));
    case ParamKind::Parametric: {
        // A descriptor's own control points; an instance's copy of them.
        ParamValue v;
        auto lock = m_set->lock();
        // On a descriptor the current curves are the default. An instance's current curves may
        // have been edited, so it keeps its default apart.
        v.curves = m_set->isInstance() ? m_defaultCurves : m_value.curves;
        // Brings the list to the declared number of curves: with three declared and one given, two
        // empty ones are added, which evaluateCurve treats as the identity. Extra curves are
        // dropped.
        v.curves.resize(size_t(curveCount()));
        return v;
    }
    default: {
        if (!multi(m_kind)) return {};
        ParamValue v;
        // Integer2D and Integer3D also store their components as doubles in c, hence the
        // conversion.
        for (int i = 0; i < paramComponents(m_kind); ++i)
            v.c[size_t(i)] = paramKindIsDouble(m_kind) ? m_props.getDouble(kOfxParamPropDefault, i)
                                                       : double(m_props.getInt(kOfxParamPropDefault, i));
        return v;
    }
    }
}

// The limit of one component. Kinds that are neither double nor integer go on to the version
// without an index.
double Param::minimum(int i) const
{
    if (paramKindIsDouble(m_kind)) return m_props.getDouble(kOfxParamPropMin, i, -DBL_MAX);
    if (paramKindIsInteger(m_kind)) return m_props.getInt(kOfxParamPropMin, i, INT_MIN);
    return minimum();
}

double Param::maximum(int i) const
{
    if (paramKindIsDouble(m_kind)) return m_props.getDouble(kOfxParamPropMax, i, DBL_MAX);
    if (paramKindIsInteger(m_kind)) return m_props.getInt(kOfxParamPropMax, i, INT_MAX);
    return maximum();
}

int Param::curveCount() const
{
    if (m_kind != ParamKind::Parametric) return 0;
    // Counts as 1 if the property has no value. The clamp keeps a negative or huge number from
    // reaching the resize in defaultValue.
    return std::clamp(m_props.getInt(kOfxParamPropParametricDimension, 0, 1), 0, 64);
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
    // The last valid index. Without options this is -1, below the minimum of 0, so the range is
    // empty.
    if (m_kind == ParamKind::Choice)
        return double(options().size()) - 1;
    if (m_kind == ParamKind::Boolean)
        return 1;
    return 0;
}

std::vector<std::string> Param::options() const { return m_props.getStrings(kOfxParamPropChoiceOption); }

// Puts the parameter back to an unanimated state: the default becomes the plain value and all keys
// go, so the animating flag has to be refreshed too.
void Param::initValueFromDefault()
{
    m_value = defaultValue();
    m_keys.clear();
    updateAnimatingLocked();
}

std::map<double, ParamValue>::const_iterator Param::findKey(double t) const
{
    // The search starts a tolerance early, so a key slightly before t is found too. With a key at
    // 1.0 and t = 1.0000005 it starts at 0.9999995, lands on 1.0, and the distance of 0.0000005 is
    // within the 0.000001 allowed.
    auto it = m_keys.lower_bound(t - kKeyEps);
    if (it != m_keys.end() && std::fabs(it->first - t) <= kKeyEps)
        return it;
    return m_keys.end();
}

// Without keys this is the plain value. With keys the first and last are held outside their span,
// and numbers are linear in between: keys 0 to 0 and 10 to 5 give 2 at t = 4.
ParamValue Param::valueAtLocked(double t) const
{
    if (m_keys.empty())
        return m_value;
    if (t <= m_keys.begin()->first)
        return m_keys.begin()->second;
    if (t >= m_keys.rbegin()->first)
        return m_keys.rbegin()->second;
    // t lies strictly between the first and last key here, so hi exists and has a key before it.
    auto hi = m_keys.upper_bound(t);
    auto lo = std::prev(hi);
    // Booleans, choices, strings, custom and parametric values cannot be blended, so the earlier
    // key holds until the next one.
    if (!paramKindIsDouble(m_kind) && !paramKindIsInteger(m_kind))
        return lo->second;
    double u = (t - lo->first) / (hi->first - lo->first);
    if (m_kind == ParamKind::Double)
        return ParamValue::ofDouble(lo->second.d + (hi->second.d - lo->second.d) * u);
    // Rounds to the nearest integer and halves away from zero: halfway from 0 to 5 is 2.5 and
    // gives 3.
    if (m_kind == ParamKind::Integer)
        return ParamValue::ofInt(int(std::lround(lo->second.i + (hi->second.i - lo->second.i) * u)));
    ParamValue v;
    for (size_t i = 0; i < v.c.size(); ++i) {
        v.c[i] = lo->second.c[i] + (hi->second.c[i] - lo->second.c[i]) * u;
        // Integer2D and Integer3D must stay whole, as validate refuses fractions for them.
        if (paramKindIsInteger(m_kind)) v.c[i] = std::round(v.c[i]);
    }
    return v;
}

ParamValue Param::valueAt(double t) const
{
    auto lock = m_set->lock();
    return valueAtLocked(t);
}

// The plain value alone. While there are keys, valueAt does not use it.
ParamValue Param::staticValue() const
{
    auto lock = m_set->lock();
    return m_value;
}

// In rising order, as the map is sorted by time.
std::vector<double> Param::keyTimes() const
{
    auto lock = m_set->lock();
    std::vector<double> out;
    for (auto& [t, v] : m_keys)
        out.push_back(t);
    return out;
}

namespace {
// Component i of a double kind's value (the single double is component 0).
double component(ParamKind kind, const ParamValue& v, int i) { return kind == ParamKind::Double ? v.d : v.c[size_t(i)]; }
} // namespace

double Param::derivative(double t) const { return derivative(t, 0); }

// The slope of the segment that t lies in, per unit of time. At a key it is the slope of the
// segment that follows. It is 0 before the first key, from the last key on, with fewer than two
// keys and for kinds that are not double. Keys 0 to 0 and 10 to 5 give 0.5 at t = 4.
double Param::derivative(double t, int i) const
{
    auto lock = m_set->lock();
    if (!paramKindIsDouble(m_kind) || m_keys.size() < 2 || t < m_keys.begin()->first || t >= m_keys.rbegin()->first)
        return 0.0;
    auto hi = m_keys.upper_bound(t);
    auto lo = std::prev(hi);
    return (component(m_kind, hi->second, i) - component(m_kind, lo->second, i)) / (hi->first - lo->first);
}

double Param::integral(double t1, double t2) const { return integral(t1, t2, 0); }

// The area under component i from t1 to t2, with held values outside the keys. Reversed limits
// give the negative area. Kinds that are not double give 0.
double Param::integral(double t1, double t2, int i) const
{
    auto lock = m_set->lock();
    if (!paramKindIsDouble(m_kind))
        return 0.0;
    double sign = 1.0;
    if (t2 < t1) {
        std::swap(t1, t2);
        sign = -1.0;
    }
    // The curve is piecewise linear: integrate trapezoids between breakpoints.
    std::vector<double> points{t1};
    // Keys between the limits must be corners of the trapezoids. With keys 0 to 0 and 10 to 10,
    // the integral from 0 to 20 is 50 + 100 = 150; without the corner at 10 it would come out as
    // 100. Keys on a limit are left out, as the limits are already in the list.
    for (auto& [t, v] : m_keys)
        if (t > t1 && t < t2)
            points.push_back(t);
    points.push_back(t2);
    double sum = 0.0;
    for (size_t k = 1; k < points.size(); ++k)
        sum += 0.5 *
               (component(m_kind, valueAtLocked(points[k - 1]), i) + component(m_kind, valueAtLocked(points[k]), i)) *
               (points[k] - points[k - 1]);
    return sign * sum;
}

// Copies whether there are keys into the property a plug-in reads. It has to follow each change of
// m_keys.
void Param::updateAnimatingLocked() { m_props.setInt(kOfxParamPropIsAnimating, m_keys.empty() ? 0 : 1); }

// Setting a value without naming a time. On an animated parameter it sets a key at now, because a
// new plain value would have no effect while keys exist.
ParamChange Param::setPlainLocked(const ParamValue& v, double now, ChangeReason reason)
{
    if (!m_keys.empty())
        return setKeyLocked(now, v, reason);
    // Built before the assignment, so that the record holds the old value.
    ParamChange c{m_name, m_value, v, false, now, reason};
    m_value = v;
    return c;
}

// Sets or replaces the key at t. The old value in the record is what the parameter had at t, which
// may be interpolated if there was no key. The plain value is left alone.
ParamChange Param::setKeyLocked(double t, const ParamValue& v, ChangeReason reason)
{
    ParamChange c{m_name, valueAtLocked(t), v, true, t, reason};
    auto it = findKey(t);
    // A key within the tolerance is removed first. Otherwise the map, which compares times
    // exactly, could end up with two keys for what counts as one time.
    if (it != m_keys.end())
        m_keys.erase(it);
    m_keys[t] = v;
    updateAnimatingLocked();
    return c;
}

// Returns false if there is no key at t. The value of a last key is saved before the erase, which
// would make the iterator invalid.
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
    // The earliest key's value becomes the plain one. It has to be copied before the keys are
    // cleared.
    m_value = m_keys.begin()->second;
    m_keys.clear();
    updateAnimatingLocked();
}

// Index of the key at t for direction 0, of the next key for a positive and the previous for a
// negative direction, or -1. With keys at 0, 10 and 20 and t = 10 that gives 1, 2 and 0. A key
// within the tolerance of t counts as being at t, so it is neither next nor previous.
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

// Takes over the plain value and the keys, not the properties. The range is tested on other's
// times, before the offset: a key at 5 with range 0 to 10 and offset 100 arrives at 105. Both
// range ends are included, and a null range takes every key. other must be a different Param, as
// this one's keys are cleared before other's are read.
void Param::copyFromLocked(const Param& other, double offset, const OfxRangeD* range)
{
    m_value = other.m_value;
    m_keys.clear();
    for (auto& [t, v] : other.m_keys)
        if (!range || (t >= range->min && t <= range->max))
            m_keys[t + offset] = v;
    updateAnimatingLocked();
}

// The text is kept in m_stringOut so that the pointer outlives this call. The next call on the
// same parameter replaces it, so earlier pointers must not be used after that.
const char* Param::stringForPluginLocked(double t)
{
    m_stringOut = valueAtLocked(t).s;
    return m_stringOut.c_str();
}

// Checks a value against the kind and the declared range, not the display range. reason is written
// only when the value is refused, and it must not be null then.
bool Param::validate(const ParamValue& v, std::string* reason) const
{
    switch (m_kind) {
    case ParamKind::Double: {
        double lo = minimum(), hi = maximum();
        // Has to come before the range test: comparisons with NaN are false, so NaN would pass as
        // being in range.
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
        // The limits arrive as doubles, which hold every 32-bit int exactly.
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
    case ParamKind::String:
    case ParamKind::Custom: return true;
    case ParamKind::Parametric: {
        // The number of curves must match exactly, though any of them may be empty.
        if (int(v.curves.size()) != curveCount()) {
            *reason = m_name + ": " + std::to_string(curveCount()) + " curve(s) expected, not " +
                      std::to_string(v.curves.size());
            return false;
        }
        for (const ParamCurve& curve : v.curves)
            for (size_t i = 0; i < curve.size(); ++i) {
                if (!std::isfinite(curve[i].first) || !std::isfinite(curve[i].second)) {
                    *reason = m_name + ": a control point is not a pair of finite numbers";
                    return false;
                }
                // Only a step backwards is refused. Equal positions pass and make a jump in the
                // curve, as in 0:0, 0.5:0, 0.5:1, 1:1.
                if (i > 0 && curve[i].first < curve[i - 1].first) {
                    *reason = m_name + ": control points must be in increasing position";
                    return false;
                }
            }
        return true;
    }
    default:
        if (multi(m_kind)) {
            for (int i = 0; i < paramComponents(m_kind); ++i) {
                const double x = v.c[size_t(i)];
                // Whole-number kinds keep their components as doubles, so a fraction such as 1.5
                // has to be caught here.
                if (!std::isfinite(x) || (paramKindIsInteger(m_kind) && x != std::round(x))) {
                    *reason = m_name + ": " + trimNumber(x) + " is not a " +
                              (paramKindIsInteger(m_kind) ? "whole number" : "finite number");
                    return false;
                }
                if (x < minimum(i) || x > maximum(i)) {
                    *reason = m_name + ": " + trimNumber(x) + " (value " + std::to_string(i + 1) +
                              ") is outside its range " + trimNumber(minimum(i)) + " to " + trimNumber(maximum(i));
                    return false;
                }
            }
            return true;
        }
        *reason = m_name + " is a " + paramKindName(m_kind) + " and has no value";
        return false;
    }
}

namespace {
// Text split at sep, each piece kept (empty ones too).
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        // Without a further separator the rest is the last piece. "a,,b" gives three pieces, the
        // middle one empty, and an empty text gives one empty piece.
        size_t next = text.find(sep, at);
        parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) return parts;
        at = next + 1;
    }
}

// Reads one number with blanks or tabs around it: " 1.5 " is accepted, "1.5x" and a blank text are
// not. strtod also takes "inf" and "nan", which validate refuses later.
bool number(const std::string& text, double* v)
{
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    const std::string t = text.substr(b, e - b + 1);
    char* end = nullptr;
    *v = std::strtod(t.c_str(), &end);
    return end && *end == '\0';
}
} // namespace

// Turns text into a value and, for kinds with limits, passes it through validate. *out may already
// be written when validate refuses, so it counts only if the result is true.
bool Param::parse(const std::string& text, ParamValue* out, std::string* reason) const
{
    switch (m_kind) {
    case ParamKind::Boolean: {
        // Upper and lower case are treated alike.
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
        // An exact label is tried first, then one that ignores case, and an index last. So options
        // "Low" and "low" can both be reached, and an option labelled "2" wins over the option at
        // index 2.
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
        // strtoll sets errno on failure but does not clear it, so an old ERANGE would be mistaken
        // for a new one.
        errno = 0;
        long long idx = std::strtoll(text.c_str(), &end, 10);
        // The test for empty text is needed because strtoll then stops at once on the final zero,
        // which looks like a complete number.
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
        // Read as long long so that 3000000000 is reported as out of range, not as something that
        // is no number.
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
    // Taken exactly as given, with blanks, and not checked any further.
    case ParamKind::String:
    case ParamKind::Custom: *out = ParamValue::ofString(text); return true;
    case ParamKind::Parametric: {
        ParamValue v;
        // Curves are separated by ';', points by ',' and position and value by ':'. "0:0,1:1;"
        // makes two curves, the second without points.
        const std::vector<std::string> curves = split(text, ';');
        for (const std::string& c : curves) {
            ParamCurve curve;
            // A blank piece is an empty curve. Without this test split would return one empty
            // point, which would be refused.
            if (c.find_first_not_of(" \t") != std::string::npos)
                for (const std::string& point : split(c, ',')) {
                    const std::vector<std::string> kv = split(point, ':');
                    double key = 0.0, value = 0.0;
                    if (kv.size() != 2 || !number(kv[0], &key) || !number(kv[1], &value)) {
                        *reason = m_name + ": '" + point +
                                  "' is not a control point position:value (curves as \"0:0,1:1\", one after "
                                  "another separated by ';')";
                        return false;
                    }
                    curve.emplace_back(key, value);
                }
            v.curves.push_back(std::move(curve));
        }
        *out = std::move(v);
        return validate(*out, reason);
    }
    default: {
        if (multi(m_kind)) {
            const std::vector<std::string> parts = split(text, ',');
            const int n = paramComponents(m_kind);
            ParamValue v;
            bool ok = int(parts.size()) == n;
            // Stops at the first piece that is not a number. "0.5, 1" works for two components,
            // because number trims the blanks.
            for (int i = 0; ok && i < n; ++i) ok = number(parts[size_t(i)], &v.c[size_t(i)]);
            if (!ok) {
                *reason = m_name + ": '" + text + "' is not " + std::to_string(n) +
                          (paramKindIsInteger(m_kind) ? " whole numbers" : " numbers") + " separated by commas";
                return false;
            }
            *out = v;
            return validate(*out, reason);
        }
        *reason = m_name + " is a " + paramKindName(m_kind) + " and has no value";
        return false;
    }
    }
}

// Writes a value in the form that parse reads. Doubles come back with the 15 digits of trimNumber,
// and a kind without a value gives an empty text.
std::string Param::format(const ParamValue& v) const
{
    switch (m_kind) {
    case ParamKind::Double: return trimNumber(v.d);
    case ParamKind::Integer: return std::to_string(v.i);
    case ParamKind::Boolean: return v.i ? "on" : "off";
    case ParamKind::Choice: {
        auto opts = options();
        // An index without an option is shown as a number, so there is never an access outside the
        // list.
        return (v.i >= 0 && size_t(v.i) < opts.size()) ? opts[size_t(v.i)] : std::to_string(v.i);
    }
    case ParamKind::String:
    case ParamKind::Custom: return v.s;
    case ParamKind::Parametric: {
        std::string out;
        for (size_t c = 0; c < v.curves.size(); ++c) {
            if (c) out += ";";
            for (size_t i = 0; i < v.curves[c].size(); ++i)
                out += (i ? "," : "") + trimNumber(v.curves[c][i].first) + ":" + trimNumber(v.curves[c][i].second);
        }
        return out;
    }
    default: {
        std::string out;
        for (int i = 0; i < paramComponents(m_kind) && multi(m_kind); ++i)
            out += (i ? "," : "") + trimNumber(v.c[size_t(i)]);
        return out;
    }
    }
}

// ---- ParamSet ----------------------------------------------------------------------

ParamSet::ParamSet(void* owner, bool instance)
    : m_magic(kSetMagic), m_owner(owner), m_instance(instance), m_props("parameter set")
{
    m_props.addInt(kOfxPropParamSetNeedsSyncing, {0});
}

ParamSet::~ParamSet() { m_magic = kDead; }

// The counterpart of Param::fromHandle with its own mark, so a parameter handle passed by mistake
// gives null.
ParamSet* ParamSet::fromHandle(OfxParamSetHandle handle)
{
    auto* p = reinterpret_cast<ParamSet*>(handle);
    return (p && p->m_magic == kSetMagic) ? p : nullptr;
}

// Null if the name is unknown. The set keeps ownership of the result.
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

// Adds a parameter whose properties start from the defaults of its kind. A name that is already
// taken gives null and changes nothing.
Param* ParamSet::define(ParamKind kind, const std::string& name)
{
    auto lk = lock();
    if (m_byName.count(name))
        return nullptr;
    // Each Param is allocated on its own, so pointers to it, in m_byName or held as handles, stay
    // valid when the vector grows.
    m_params.push_back(std::make_unique<Param>(this, kind, name, m_instance));
    Param* p = m_params.back().get();
    m_byName[name] = p;
    return p;
}

// Adds the change to the open group, or makes a closed group without a name for this one change.
// Two changes between beginGroup and endGroup are thus one undo step, and outside a group they are
// two.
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
    // Only the outermost call opens a group. Inner calls just raise the depth, and their names are
    // not kept.
    if (m_depth++ == 0)
        m_undo.push_back(UndoGroup{name, {}, true});
}

// Returns false for a call without a matching beginGroup. The group stays open until the outermost
// call ends it, and a group without changes remains in the list.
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

// A copy, so the caller can go through it without holding the lock.
std::vector<UndoGroup> ParamSet::undoGroups() const
{
    auto lk = lock();
    return m_undo;
}

// Leaves the depth as it is, so a group begun before still needs its endGroup. Changes recorded
// until then become groups of their own, as there is no open group left.
void ParamSet::clearUndo()
{
    auto lk = lock();
    m_undo.clear();
}

} // namespace dovedadi::host
