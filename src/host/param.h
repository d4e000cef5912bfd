// SPDX-License-Identifier: Apache-2.0
// Parameters as the host keeps them: one property set per parameter (declared with
// everything the standard lets a plug-in set), a static value, keyframes, and the
// record of changes grouped into undo steps.
#pragma once

#include "host/property_set.h"

#include <array>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dovedadi::host {

enum class ParamKind {
    Page,
    Group,
    PushButton,
    Boolean,
    Choice,
    Integer,
    Double,
    String,
    Integer2D,
    Integer3D,
    Double2D,
    Double3D,
    RGB,
    RGBA,
    Custom,
    Parametric,
};

/// "Page", "Group", "PushButton", "Boolean", "Choice", "Integer", "Double", "String",
/// "Integer2D", "Integer3D", "Double2D", "Double3D", "RGB", "RGBA", "Custom", "Parametric".
const char* paramKindName(ParamKind kind);
/// Numbers a value of the kind has: 1 for the single-valued kinds, 2 for 2D, 3 for 3D
/// and RGB, 4 for RGBA; 0 for kinds without a numeric value (strings, curves, pages).
int paramComponents(ParamKind kind);
/// Kinds whose numbers travel as doubles (Double, 2D, 3D, RGB, RGBA) or as ints
/// (Integer, 2D, 3D; booleans and choices are ints of their own).
bool paramKindIsDouble(ParamKind kind);
bool paramKindIsInteger(ParamKind kind);
/// From an OpenFX parameter type ("OfxParamTypeDouble"); false for types we do not host.
bool paramKindFromType(const char* type, ParamKind* kind);
const char* paramTypeName(ParamKind kind);

enum class ChangeReason { UserEdited, PluginEdited, Time };
const char* changeReasonName(ChangeReason reason); ///< "OfxChangeUserEdited" ...

/// One parametric curve: control points (position, value), sorted by position. No
/// points is the identity.
using ParamCurve = std::vector<std::pair<double, double>>;

/// One value of any hosted kind: doubles use d, booleans, choices and integers use i,
/// strings and custom values use s, the 2D, 3D and colour kinds use c (integers held
/// exactly as doubles), parametric parameters curves (one a dimension).
struct ParamValue {
    double d = 0.0;
    int i = 0;
    std::string s;
    std::array<double, 4> c{};
    std::vector<ParamCurve> curves;
    static ParamValue ofDouble(double v) { ParamValue p; p.d = v; return p; }
    static ParamValue ofInt(int v) { ParamValue p; p.i = v; return p; }
    static ParamValue ofString(std::string v) { ParamValue p; p.s = std::move(v); return p; }
    static ParamValue ofComponents(std::initializer_list<double> v)
    {
        ParamValue p;
        std::size_t n = 0;
        for (double x : v)
            if (n < p.c.size()) p.c[n++] = x;
        return p;
    }
};
/// Whether two values of the kind are the same value.
bool sameParamValue(ParamKind kind, const ParamValue& a, const ParamValue& b);
/// A parametric curve at a position: linear between control points, flat past the
/// first and last, the identity without points.
double evaluateCurve(const ParamCurve& curve, double position);

struct ParamChange {
    std::string param;
    ParamValue before;
    ParamValue after;
    bool keyed = false;  ///< a keyframe was set at time
    double time = 0.0;
    ChangeReason reason = ChangeReason::UserEdited;
};

/// Changes made between the outermost paramEditBegin and its paramEditEnd; a change
/// made outside any group is a group of its own with an empty name.
struct UndoGroup {
    std::string name;
    std::vector<ParamChange> changes;
    bool open = false;
};

class ParamSet;

class Param {
public:
    Param(ParamSet* set, ParamKind kind, std::string name, bool instance);

    const std::string& name() const { return m_name; }
    ParamKind kind() const { return m_kind; }
    bool hasValue() const;
    bool animates() const;
    PropertySet& props() { return m_props; }
    const PropertySet& props() const { return m_props; }
    ParamSet& set() { return *m_set; }

    std::string label() const;
    std::string hint() const;
    std::string parent() const;   ///< empty when none
    ParamValue defaultValue() const;
    double minimum() const;       ///< doubles and integers
    double maximum() const;
    /// Range of component i of a numeric kind (the 2D, 3D and colour kinds per component).
    double minimum(int component) const;
    double maximum(int component) const;
    /// Parametric: the number of curves.
    int curveCount() const;
    std::vector<std::string> options() const; ///< choices

    /// The value at time t: linear between keys for doubles (integers rounded), the
    /// earlier key's value for booleans, choices and strings, the first or last key's
    /// value outside the keys, the static value without keys.
    ParamValue valueAt(double t) const;
    ParamValue staticValue() const;
    std::vector<double> keyTimes() const;
    /// Slope of a double's curve at t (0 without keys or outside them).
    double derivative(double t) const;
    /// Component i of a double kind's slope and integral (the 2D, 3D and colour kinds).
    double derivative(double t, int component) const;
    double integral(double t1, double t2, int component) const;
    /// Integral of a double's curve over [t1, t2].
    double integral(double t1, double t2) const;

    /// Text to value: a boolean takes on/off/true/false/yes/no/1/0, a choice its
    /// option text or index, numbers must lie in the range; the 2D, 3D and colour
    /// kinds take their numbers separated by commas ("0.2,0.4"), a custom parameter
    /// any text, a parametric one its curves' control points as position:value pairs,
    /// separated by commas, one curve after another separated by ';'
    /// ("0:0,1:0.5;0:0,1:1"). False with a reason naming the parameter otherwise.
    [[nodiscard]] bool parse(const std::string& text, ParamValue* value, std::string* reason) const;
    /// Checks a value against the parameter's kind and range.
    [[nodiscard]] bool validate(const ParamValue& value, std::string* reason) const;
    std::string format(const ParamValue& value) const;

    // Mutations. Callers hold the set's lock (ParamSet::lock()).
    void initValueFromDefault();
    /// A plain set: the static value without keys; with keys, the key at time now
    /// (created if missing), as a host's auto-key does.
    ParamChange setPlainLocked(const ParamValue& v, double now, ChangeReason reason);
    ParamChange setKeyLocked(double t, const ParamValue& v, ChangeReason reason);
    bool deleteKeyLocked(double t);
    void deleteAllKeysLocked();
    ParamValue valueAtLocked(double t) const;
    const std::map<double, ParamValue>& keysLocked() const { return m_keys; }
    /// Key index at t: exact (direction 0), last before (-1), first after (1); -1 if none.
    int keyIndexLocked(double t, int direction) const;
    /// Copies value and keys from another parameter of the same kind.
    void copyFromLocked(const Param& other, double offset, const OfxRangeD* range);
    /// Strings handed to the plug-in stay valid until the value changes.
    const char* stringForPluginLocked(double t);
    /// Parametric: the curves as they are now (they do not animate here), and the
    /// host's own edits and the plug-in's through the parametric suite.
    std::vector<ParamCurve>& curvesLocked() { return m_value.curves; }
    /// An instance's default curves: its descriptor's control points when it was made.
    void setDefaultCurvesLocked(std::vector<ParamCurve> curves) { m_defaultCurves = std::move(curves); }

    OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
    static Param* fromHandle(OfxParamHandle handle);

private:
    std::map<double, ParamValue>::const_iterator findKey(double t) const;
    void updateAnimatingLocked();

    uint32_t m_magic;
    ParamSet* m_set;
    ParamKind m_kind;
    std::string m_name;
    PropertySet m_props;
    ParamValue m_value;
    std::map<double, ParamValue> m_keys;
    std::string m_stringOut;
    std::vector<ParamCurve> m_defaultCurves;
};

class ParamSet {
public:
    /// owner is the effect's internal object; the suites reach it through here.
    explicit ParamSet(void* owner, bool instance);
    ~ParamSet();

    Param* find(const std::string& name);
    const Param* find(const std::string& name) const;
    /// Definition order.
    const std::vector<std::unique_ptr<Param>>& params() const { return m_params; }
    Param* define(ParamKind kind, const std::string& name); ///< null if the name exists
    PropertySet& props() { return m_props; }
    bool isInstance() const { return m_instance; }
    void* owner() const { return m_owner; }

    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(m_mutex); }

    // Undo record.
    void record(const ParamChange& change);
    /// Opens a group (nested calls join the outermost one).
    void beginGroup(const std::string& name);
    /// False when no group is open.
    bool endGroup();
    int groupDepth() const;
    std::vector<UndoGroup> undoGroups() const;
    void clearUndo();

    OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
    static ParamSet* fromHandle(OfxParamSetHandle handle);

private:
    uint32_t m_magic;
    void* m_owner;
    bool m_instance;
    PropertySet m_props;
    std::vector<std::unique_ptr<Param>> m_params;
    std::map<std::string, Param*> m_byName;
    std::vector<UndoGroup> m_undo;
    int m_depth = 0;
    mutable std::recursive_mutex m_mutex;
};


} // namespace dovedadi::host
