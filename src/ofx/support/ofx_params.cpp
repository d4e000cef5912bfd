// SPDX-License-Identifier: Apache-2.0
#include "ofx_params.h"

namespace OFX {

namespace {
// The suite calls below go through this check, so a host without the parameter suite gives an
// exception instead of a null dereference.
const OfxParameterSuiteV1& paramSuite()
{
    if (!Private::gParamSuite) throw Exception::Suite(kOfxStatErrMissingHostFeature);
    return *Private::gParamSuite;
}
} // namespace

// ---- descriptors --------------------------------------------------------------------

ParamDescriptor::ParamDescriptor(const std::string& name, OfxPropertySetHandle props)
    : m_name(name), m_props(props)
{
    // Describe time: a property this host does not know is left out, not fatal.
    m_props.setSwallowRefusals(true);
}

void ParamDescriptor::setLabel(const std::string& label) { m_props.propSetString(kOfxPropLabel, label); }

// Writes three separate properties. A later setLabel replaces only the first, leaving the short
// and long labels as they were.
void ParamDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                const std::string& longLabel)
{
    m_props.propSetString(kOfxPropLabel, label);
    m_props.propSetString(kOfxPropShortLabel, shortLabel);
    m_props.propSetString(kOfxPropLongLabel, longLabel);
}

void ParamDescriptor::setHint(const std::string& hint) { m_props.propSetString(kOfxParamPropHint, hint); }

// The link is made by name: only the group's name is handed to the property set, and no reference
// to the descriptor is kept.
void ParamDescriptor::setParent(const GroupParamDescriptor& group)
{
    m_props.propSetString(kOfxParamPropParent, group.getName());
}

void ValueParamDescriptor::setAnimates(bool on) { m_props.propSetInt(kOfxParamPropAnimates, on ? 1 : 0); }

void ValueParamDescriptor::setEvaluateOnChange(bool on)
{
    m_props.propSetInt(kOfxParamPropEvaluateOnChange, on ? 1 : 0);
}

void BooleanParamDescriptor::setDefault(bool on) { m_props.propSetInt(kOfxParamPropDefault, on ? 1 : 0); }

void ChoiceParamDescriptor::appendOption(const std::string& text)
{
    // The running count is the index to write: the first option goes to index 0, the second to 1,
    // so the options keep the order of the calls.
    m_props.propSetString(kOfxParamPropChoiceOption, text, m_options);
    // Advances only if the write did not throw, so the next option takes the following index.
    ++m_options;
}

// The index is passed on as given, without comparing it to m_options; 0 is the first option
// appended.
void ChoiceParamDescriptor::setDefault(int index) { m_props.propSetInt(kOfxParamPropDefault, index); }

void DoubleParamDescriptor::setDefault(double v) { m_props.propSetDouble(kOfxParamPropDefault, v); }

void DoubleParamDescriptor::setRange(double min, double max)
{
    m_props.propSetDouble(kOfxParamPropMin, min);
    m_props.propSetDouble(kOfxParamPropMax, max);
}

// Kept apart from setRange: these are other properties, and neither call adjusts the other's
// limits.
void DoubleParamDescriptor::setDisplayRange(double min, double max)
{
    m_props.propSetDouble(kOfxParamPropDisplayMin, min);
    m_props.propSetDouble(kOfxParamPropDisplayMax, max);
}

void DoubleParamDescriptor::setIncrement(double step) { m_props.propSetDouble(kOfxParamPropIncrement, step); }

void DoubleParamDescriptor::setDigits(int digits) { m_props.propSetInt(kOfxParamPropDigits, digits); }

void GroupParamDescriptor::setOpen(bool open) { m_props.propSetInt(kOfxParamPropGroupOpen, open ? 1 : 0); }

// The page lists its children by name, one property index each, so the third child added is
// written at index 2.
void PageParamDescriptor::addChild(const ParamDescriptor& p)
{
    m_props.propSetString(kOfxParamPropPageChild, p.getName(), m_children);
    ++m_children;
}

// The type string tells the host what to create and T is the matching wrapper. The compiler cannot
// check that the two agree, so the public define methods below pair them in one place.
template <class T>
T* ParamSetDescriptor::define(const char* type, const std::string& name)
{
    // A repeated name is refused before the host is asked, so the first descriptor and the
    // pointers to it stay valid.
    if (m_defined.count(name)) throw Exception::Suite(kOfxStatErrExists);
    OfxPropertySetHandle props = nullptr;
    // A host failure throws here, before anything is stored, so m_defined holds only parameters
    // the host accepted.
    throwOnFailedStatus(paramSuite().paramDefine(m_paramSet, type, name.c_str(), &props));
    auto desc = std::make_unique<T>(name, props);
    // Taken before the move empties desc; the object itself stays at the same address inside the
    // map.
    T* raw = desc.get();
    m_defined.emplace(name, std::move(desc));
    return raw;
}

BooleanParamDescriptor* ParamSetDescriptor::defineBooleanParam(const std::string& name)
{
    return define<BooleanParamDescriptor>(kOfxParamTypeBoolean, name);
}
ChoiceParamDescriptor* ParamSetDescriptor::defineChoiceParam(const std::string& name)
{
    return define<ChoiceParamDescriptor>(kOfxParamTypeChoice, name);
}
DoubleParamDescriptor* ParamSetDescriptor::defineDoubleParam(const std::string& name)
{
    return define<DoubleParamDescriptor>(kOfxParamTypeDouble, name);
}
GroupParamDescriptor* ParamSetDescriptor::defineGroupParam(const std::string& name)
{
    return define<GroupParamDescriptor>(kOfxParamTypeGroup, name);
}
PageParamDescriptor* ParamSetDescriptor::definePageParam(const std::string& name)
{
    return define<PageParamDescriptor>(kOfxParamTypePage, name);
}
PushButtonParamDescriptor* ParamSetDescriptor::definePushButtonParam(const std::string& name)
{
    return define<PushButtonParamDescriptor>(kOfxParamTypePushButton, name);
}

// ---- instances ----------------------------------------------------------------------

Param::Param(const std::string& name, OfxParamHandle handle, OfxPropertySetHandle props)
    : m_name(name), m_handle(handle), m_props(props)
{
}

unsigned int ValueParam::getNumKeys() const
{
    unsigned int n = 0;
    throwOnFailedStatus(paramSuite().paramGetNumKeys(m_handle, &n));
    return n;
}

// Booleans and choices travel as int through the suite's varargs, doubles as double.

void BooleanParam::getValue(bool& v) const
{
    // The suite writes an int through this pointer, which may be wider than a bool, so v's own
    // address must not be passed.
    int i = 0;
    throwOnFailedStatus(paramSuite().paramGetValue(m_handle, &i));
    // Any non-zero value counts as true, so 2 reads as true. A failed call throws before this,
    // leaving v unchanged.
    v = i != 0;
}
// A failure leaves as an exception from the other overload; it is never reported as false.
bool BooleanParam::getValue() const
{
    bool v = false;
    getValue(v);
    return v;
}
void BooleanParam::getValueAtTime(double t, bool& v) const
{
    int i = 0;
    throwOnFailedStatus(paramSuite().paramGetValueAtTime(m_handle, t, &i));
    v = i != 0;
}
bool BooleanParam::getValueAtTime(double t) const
{
    bool v = false;
    getValueAtTime(t, v);
    return v;
}
void BooleanParam::setValue(bool v) { throwOnFailedStatus(paramSuite().paramSetValue(m_handle, v ? 1 : 0)); }
void BooleanParam::setValueAtTime(double t, bool v)
{
    throwOnFailedStatus(paramSuite().paramSetValueAtTime(m_handle, t, v ? 1 : 0));
}
// Reads the default from the property set, not through the suite, so the current value plays no
// part.
bool BooleanParam::getDefault() const { return m_props.propGetInt(kOfxParamPropDefault) != 0; }

// The caller's int already has the type the suite writes, so it is passed directly, with no
// temporary as for booleans.
void ChoiceParam::getValue(int& v) const { throwOnFailedStatus(paramSuite().paramGetValue(m_handle, &v)); }
int ChoiceParam::getValue() const
{
    int v = 0;
    getValue(v);
    return v;
}
void ChoiceParam::getValueAtTime(double t, int& v) const
{
    throwOnFailedStatus(paramSuite().paramGetValueAtTime(m_handle, t, &v));
}
int ChoiceParam::getValueAtTime(double t) const
{
    int v = 0;
    getValueAtTime(t, v);
    return v;
}
void ChoiceParam::setValue(int v) { throwOnFailedStatus(paramSuite().paramSetValue(m_handle, v)); }
void ChoiceParam::setValueAtTime(double t, int v)
{
    throwOnFailedStatus(paramSuite().paramSetValueAtTime(m_handle, t, v));
}
int ChoiceParam::getDefault() const { return m_props.propGetInt(kOfxParamPropDefault); }
// Each option occupies one index of this property, so its dimension is the number of options:
// three options give 3.
int ChoiceParam::getNOptions() const { return m_props.propGetDimension(kOfxParamPropChoiceOption); }

void DoubleParam::getValue(double& v) const { throwOnFailedStatus(paramSuite().paramGetValue(m_handle, &v)); }
double DoubleParam::getValue() const
{
    double v = 0.0;
    getValue(v);
    return v;
}
void DoubleParam::getValueAtTime(double t, double& v) const
{
    throwOnFailedStatus(paramSuite().paramGetValueAtTime(m_handle, t, &v));
}
double DoubleParam::getValueAtTime(double t) const
{
    double v = 0.0;
    getValueAtTime(t, v);
    return v;
}
// Varargs do no conversion to the expected type, so the double parameter matters: setValue(1) is
// converted to 1.0 before it reaches the suite.
void DoubleParam::setValue(double v) { throwOnFailedStatus(paramSuite().paramSetValue(m_handle, v)); }
void DoubleParam::setValueAtTime(double t, double v)
{
    throwOnFailedStatus(paramSuite().paramSetValueAtTime(m_handle, t, v));
}
void DoubleParam::getDefault(double& v) const { v = m_props.propGetDouble(kOfxParamPropDefault); }
double DoubleParam::getDefault() const { return m_props.propGetDouble(kOfxParamPropDefault); }
// Two separate reads: if the second throws, min has already been overwritten.
void DoubleParam::getRange(double& min, double& max) const
{
    min = m_props.propGetDouble(kOfxParamPropMin);
    max = m_props.propGetDouble(kOfxParamPropMax);
}

// Returns the cached object if the name was fetched before; otherwise asks the host, checks the
// type and stores a new wrapper. A failure on the way stores nothing, so a later call asks the
// host again.
template <class T>
T* ParamSet::fetch(const char* type, const std::string& name)
{
    // Held over lookup, host call and insertion, so two threads asking for the same new name
    // cannot both create a wrapper; the second finds the first one's.
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_fetched.find(name);
    if (it != m_fetched.end()) {
        // The cache is keyed by name alone. A name fetched as a boolean and then asked for as a
        // double gives null here, hence the exception.
        T* known = dynamic_cast<T*>(it->second.get());
        if (!known) throw Exception::TypeRequest();
        return known;
    }
    OfxParamHandle handle = nullptr;
    OfxPropertySetHandle props = nullptr;
    throwOnFailedStatus(paramSuite().paramGetHandle(m_paramSet, name.c_str(), &handle, &props));
    // A success status with no handle is treated as a failure too, so no wrapper is built around
    // null.
    if (!handle) throw Exception::Suite(kOfxStatErrBadHandle);
    // The type must be settled before wrapping: the value getters pass an untyped pointer through
    // varargs, and a wrong T would have the host write the wrong kind of value into it.
    if (PropertySet(props).propGetString(kOfxParamPropType) != type) throw Exception::TypeRequest();
    auto param = std::make_unique<T>(name, handle, props);
    T* raw = param.get();
    m_fetched.emplace(name, std::move(param));
    return raw;
}

BooleanParam* ParamSet::fetchBooleanParam(const std::string& name)
{
    return fetch<BooleanParam>(kOfxParamTypeBoolean, name);
}
ChoiceParam* ParamSet::fetchChoiceParam(const std::string& name)
{
    return fetch<ChoiceParam>(kOfxParamTypeChoice, name);
}
DoubleParam* ParamSet::fetchDoubleParam(const std::string& name)
{
    return fetch<DoubleParam>(kOfxParamTypeDouble, name);
}

// Asks by name only and stores nothing. True says nothing of the kind, so a fetch of the wrong
// type can still throw.
bool ParamSet::paramExists(const std::string& name) const
{
    {
        // The inner scope releases the lock before the host is called, since only the map lookup
        // needs it.
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_fetched.count(name)) return true;
    }
    OfxParamHandle handle = nullptr;
    OfxPropertySetHandle props = nullptr;
    // A failed status means false here instead of an exception; only a missing suite still throws.
    return paramSuite().paramGetHandle(m_paramSet, name.c_str(), &handle, &props) == kOfxStatOK && handle;
}

// Nothing here closes the block when an exception passes, so the caller must see that endEditBlock
// follows on every path.
void ParamSet::beginEditBlock(const std::string& name)
{
    throwOnFailedStatus(paramSuite().paramEditBegin(m_paramSet, name.c_str()));
}

void ParamSet::endEditBlock() { throwOnFailedStatus(paramSuite().paramEditEnd(m_paramSet)); }

} // namespace OFX
