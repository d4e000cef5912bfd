// SPDX-License-Identifier: Apache-2.0
// Parameter descriptors (describe time) and parameter instances (per effect
// instance), over the host's parameter suite.
#pragma once

#include "ofx_core.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace OFX {

// Declared early because setParent takes a reference to it before the class is defined.
class GroupParamDescriptor;

// ---- descriptors --------------------------------------------------------------------

class ParamDescriptor {
public:
    ParamDescriptor(const std::string& name, OfxPropertySetHandle props);
    // Virtual because ParamSetDescriptor destroys the descriptors through pointers to this base.
    virtual ~ParamDescriptor() = default;
    ParamDescriptor(const ParamDescriptor&) = delete;
    ParamDescriptor& operator=(const ParamDescriptor&) = delete;

    const std::string& getName() const { return m_name; }
    // Gives access to the same m_props the setters write to, for properties that have no setter
    // here.
    PropertySet& getPropertySet() { return m_props; }
    void setLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setHint(const std::string& hint);
    void setParent(const GroupParamDescriptor& group);

protected:
    // The name the parameter was defined under; setParent and addChild use it to refer to this
    // parameter.
    std::string m_name;
    PropertySet m_props;
};

// Holds the settings that only parameters with a value have. Groups, pages and push buttons derive
// from ParamDescriptor directly, so these setters cannot be called on them.
class ValueParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    void setAnimates(bool on);
    void setEvaluateOnChange(bool on);
};

class BooleanParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(bool on);
};

// Options are numbered from 0 in the order they are appended, and the default is given as such a
// number.
class ChoiceParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    /// Adds the next option (its index is the number of options before it).
    void appendOption(const std::string& text);
    int getNOptions() const { return m_options; }
    void setDefault(int index);

private:
    // Both the number of options so far and the property index the next one will use.
    int m_options = 0;
};

// Carries two pairs of limits, the value range and the display range, which are set independently.
class DoubleParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(double v);
    void setRange(double min, double max);
    void setDisplayRange(double min, double max);
    void setIncrement(double step);
    void setDigits(int digits);
};

class GroupParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    void setOpen(bool open);
};

// Adds no settings of its own; the separate type lets definePushButtonParam return something
// distinct from the value parameters.
class PushButtonParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
};

class PageParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    /// Appends a parameter to the page's child list (display order).
    void addChild(const ParamDescriptor& p);

private:
    // Property index for the next child. It grows with each addChild, so adding the same parameter
    // twice lists it twice.
    int m_children = 0;
};

/// Defines parameters on a descriptor's parameter set; owns the descriptor objects.
class ParamSetDescriptor {
public:
    ParamSetDescriptor() = default;
    virtual ~ParamSetDescriptor() = default;
    ParamSetDescriptor(const ParamSetDescriptor&) = delete;
    ParamSetDescriptor& operator=(const ParamSetDescriptor&) = delete;

    // For this and the other define methods, the returned pointer stays owned by the set and is
    // valid as long as the set lives. A name can be used once across all kinds; a second use
    // throws kOfxStatErrExists.
    BooleanParamDescriptor* defineBooleanParam(const std::string& name);
    ChoiceParamDescriptor* defineChoiceParam(const std::string& name);
    DoubleParamDescriptor* defineDoubleParam(const std::string& name);
    GroupParamDescriptor* defineGroupParam(const std::string& name);
    PageParamDescriptor* definePageParam(const std::string& name);
    PushButtonParamDescriptor* definePushButtonParam(const std::string& name);

protected:
    // The derived class must call this before the first define, because the handle is null until
    // then and is passed to the host unchecked.
    void setParamSetHandle(OfxParamSetHandle h) { m_paramSet = h; }

private:
    // The body is in the source file, which is enough because the only callers, the public define
    // methods, are there too.
    template <class T>
    T* define(const char* type, const std::string& name);
    OfxParamSetHandle m_paramSet = nullptr;
    // Keyed by parameter name, which is how duplicates are found; the entries own the descriptors.
    std::map<std::string, std::unique_ptr<ParamDescriptor>> m_defined;
};

// ---- instances ----------------------------------------------------------------------

class Param {
public:
    Param(const std::string& name, OfxParamHandle handle, OfxPropertySetHandle props);
    virtual ~Param() = default;
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;
    const std::string& getName() const { return m_name; }
    OfxParamHandle getHandle() const { return m_handle; }
    PropertySet& getPropertySet() { return m_props; }

protected:
    std::string m_name;
    // Belongs to the host: it is stored as given, and destroying the wrapper does not release it.
    OfxParamHandle m_handle;
    PropertySet m_props;
};

// Base of the parameters that hold a value and can have keyframes.
class ValueParam : public Param {
public:
    using Param::Param;
    unsigned int getNumKeys() const;
};

// Each getter comes in two forms: one fills a reference, the other returns the value by calling
// the first. Both throw on a failed status.
class BooleanParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(bool& v) const;
    bool getValue() const;
    void getValueAtTime(double t, bool& v) const;
    bool getValueAtTime(double t) const;
    void setValue(bool v);
    void setValueAtTime(double t, bool v);
    bool getDefault() const;
};

// The value is the index of the chosen option, counted from 0, so with three options it runs from
// 0 to 2.
class ChoiceParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(int& v) const;
    int getValue() const;
    void getValueAtTime(double t, int& v) const;
    int getValueAtTime(double t) const;
    void setValue(int v);
    void setValueAtTime(double t, int v);
    int getDefault() const;
    int getNOptions() const;
};

class DoubleParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(double& v) const;
    double getValue() const;
    void getValueAtTime(double t, double& v) const;
    double getValueAtTime(double t) const;
    void setValue(double v);
    void setValueAtTime(double t, double v);
    void getDefault(double& v) const;
    double getDefault() const;
    /// The value range (not the display range).
    void getRange(double& min, double& max) const;
};

/// An instance's parameters, fetched by name once and kept for its life. Fetching is
/// safe from several threads (render threads and the unit's thread).
class ParamSet {
public:
    ParamSet() = default;
    virtual ~ParamSet() = default;
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    /// Throw Exception::Suite for an unknown name, Exception::TypeRequest for a
    /// parameter of another kind. The set owns the returned objects.
    BooleanParam* fetchBooleanParam(const std::string& name);
    ChoiceParam* fetchChoiceParam(const std::string& name);
    DoubleParam* fetchDoubleParam(const std::string& name);
    // Checks the fetched parameters first and then asks the host, without creating a wrapper.
    bool paramExists(const std::string& name) const;

    /// Opens and closes one undo group in the host.
    void beginEditBlock(const std::string& name);
    void endEditBlock();

protected:
    // Call this before any fetch and before other threads use the set: m_paramSet is written
    // without taking m_lock.
    void setParamSetHandle(OfxParamSetHandle h) { m_paramSet = h; }

private:
    template <class T>
    T* fetch(const char* type, const std::string& name);
    OfxParamSetHandle m_paramSet = nullptr;
    // Guards m_fetched. Mutable so that paramExists, which is const, can lock it.
    mutable std::mutex m_lock;
    // Entries are added but not removed or replaced, so a fetched pointer stays valid until the
    // set is destroyed, and repeated fetches of a name return the same object.
    std::map<std::string, std::unique_ptr<Param>> m_fetched;
};

} // namespace OFX
