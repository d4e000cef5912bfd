// SPDX-License-Identifier: Apache-2.0
// Parameters as the host keeps them: one property set per parameter (declared with
// everything the standard lets a plug-in set), a static value, keyframes, and the
// record of changes grouped into undo steps.
#pragma once

#include "host/property_set.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dovedadi::host {

enum class ParamKind { Page, Group, PushButton, Boolean, Choice, Integer, Double, String };

/// "Page", "Group", "PushButton", "Boolean", "Choice", "Integer", "Double", "String".
const char* paramKindName(ParamKind kind);
/// From an OpenFX parameter type ("OfxParamTypeDouble"); false for types we do not host.
bool paramKindFromType(const char* type, ParamKind* kind);
const char* paramTypeName(ParamKind kind);

enum class ChangeReason { UserEdited, PluginEdited, Time };
const char* changeReasonName(ChangeReason reason); ///< "OfxChangeUserEdited" ...

/// One value of any hosted kind: doubles use d, booleans, choices and integers use i,
/// strings use s.
struct ParamValue {
    double d = 0.0;
    int i = 0;
    std::string s;
    static ParamValue ofDouble(double v) { ParamValue p; p.d = v; return p; }
    static ParamValue ofInt(int v) { ParamValue p; p.i = v; return p; }
    static ParamValue ofString(std::string v) { ParamValue p; p.s = std::move(v); return p; }
};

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
    std::vector<std::string> options() const; ///< choices

    /// The value at time t: linear between keys for doubles (integers rounded), the
    /// earlier key's value for booleans, choices and strings, the first or last key's
    /// value outside the keys, the static value without keys.
    ParamValue valueAt(double t) const;
    ParamValue staticValue() const;
    std::vector<double> keyTimes() const;
    /// Slope of a double's curve at t (0 without keys or outside them).
    double derivative(double t) const;
    /// Integral of a double's curve over [t1, t2].
    double integral(double t1, double t2) const;

    /// Text to value: a boolean takes on/off/true/false/yes/no/1/0, a choice its
    /// option text or index, numbers must lie in the range. False with a reason
    /// naming the parameter otherwise.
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

/// Declares the properties of a parameter of the kind (descriptor or instance).
void declareParamProps(PropertySet& props, ParamKind kind, const std::string& name, bool instance);

} // namespace dovedadi::host
