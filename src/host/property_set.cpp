// SPDX-License-Identifier: Apache-2.0
#include "host/property_set.h"

#include <algorithm>

namespace dovedadi::host {

namespace {
// Keeps named, typed arrays of values and serves them to two sides: host code through the get and
// set methods, plug-ins through the C function table at the end. A table call turns its handle
// back into a PropertySet and forwards to a plug method, which takes the mutex, finds the property
// and moves values through store or load. A name must be declared with an add method before it can
// be set. Declarations are kept twice, as current and as initial value, so a reset can go back.
// Successful plug-in writes are also noted in m_written; the host's own setters leave no such
// note.
constexpr uint32_t kMagic = 0x50524f50; // "PROP"
// The destructor puts this in m_magic; it must differ from kMagic, the one value fromHandle
// accepts.
constexpr uint32_t kDead = 0xdeadbeef;
} // namespace

// Only the vector that matches the type counts; the zero at the end covers a type value outside
// the four cases.
size_t PropertySet::Property::size() const
{
    switch (type) {
    case PropType::Int: return ints.size();
    case PropType::Double: return doubles.size();
    case PropType::String: return strings.size();
    case PropType::Pointer: return pointers.size();
    }
    return 0;
}

// Growing fills the new slots with 0, 0.0, an empty string or a null pointer; shrinking drops the
// tail.
void PropertySet::Property::resize(size_t n)
{
    switch (type) {
    case PropType::Int: ints.resize(n, 0); break;
    case PropType::Double: doubles.resize(n, 0.0); break;
    case PropType::String: strings.resize(n); break;
    case PropType::Pointer: pointers.resize(n, nullptr); break;
    }
}

PropertySet::PropertySet(std::string kind) : m_magic(kMagic), m_kind(std::move(kind)) {}

// The members are assigned in the body, not in the initializer list, because other's mutex has to
// be held while they are read. The refused-names pointer and the list of unknown names are not
// carried over.
PropertySet::PropertySet(const PropertySet& other) : m_magic(kMagic)
{
    std::lock_guard lock(other.m_mutex);
    m_kind = other.m_kind;
    m_props = other.m_props;
    m_initial = other.m_initial;
    m_written = other.m_written;
}

PropertySet& PropertySet::operator=(const PropertySet& other)
{
    // Self-assignment has to leave here, before the same mutex would be handed to scoped_lock
    // twice.
    if (this == &other)
        return *this;
    // Taking both mutexes in one scoped_lock avoids a deadlock when two threads assign the same
    // two sets in opposite directions. The target keeps its own refused-names pointer and unknown
    // names.
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_kind = other.m_kind;
    m_props = other.m_props;
    m_initial = other.m_initial;
    m_written = other.m_written;
    return *this;
}

PropertySet::~PropertySet() { m_magic = kDead; }

// Null for a null handle or a magic that does not match; the suite functions below turn that into
// kOfxStatErrBadHandle.
PropertySet* PropertySet::fromHandle(OfxPropertySetHandle handle)
{
    auto* p = reinterpret_cast<PropertySet*>(handle);
    return (p && p->m_magic == kMagic) ? p : nullptr;
}

// Declares the property, or replaces an earlier declaration of the same name, current and initial
// value alike. The number of values given becomes its dimension, which stays fixed unless variable
// is true. Returning *this lets declarations be chained.
PropertySet& PropertySet::addInt(const char* name, std::initializer_list<int> values, bool variable)
{
    Property p;
    p.type = PropType::Int;
    p.variable = variable;
    p.ints.assign(values.begin(), values.end());
    std::lock_guard lock(m_mutex);
    m_props[name] = p;
    m_initial[name] = p;
    return *this;
}

PropertySet& PropertySet::addDouble(const char* name, std::initializer_list<double> values, bool variable)
{
    Property p;
    p.type = PropType::Double;
    p.variable = variable;
    p.doubles.assign(values.begin(), values.end());
    std::lock_guard lock(m_mutex);
    m_props[name] = p;
    m_initial[name] = p;
    return *this;
}

PropertySet& PropertySet::addString(const char* name, std::initializer_list<const char*> values, bool variable)
{
    Property p;
    p.type = PropType::String;
    p.variable = variable;
    // A null entry becomes an empty string, since std::string cannot be built from a null pointer.
    for (const char* v : values)
        p.strings.emplace_back(v ? v : "");
    std::lock_guard lock(m_mutex);
    m_props[name] = p;
    m_initial[name] = p;
    return *this;
}

// Declares exactly one slot, even when the value is null, so the dimension is 1.
PropertySet& PropertySet::addPointer(const char* name, void* value)
{
    Property p;
    p.type = PropType::Pointer;
    p.pointers.push_back(value);
    std::lock_guard lock(m_mutex);
    m_props[name] = p;
    m_initial[name] = p;
    return *this;
}

// Takes no lock: the caller holds m_mutex and keeps holding it while it uses the returned pointer,
// which points into m_props.
PropertySet::Property* PropertySet::find(const std::string& name)
{
    auto it = m_props.find(name);
    return it == m_props.end() ? nullptr : &it->second;
}

const PropertySet::Property* PropertySet::find(const std::string& name) const
{
    auto it = m_props.find(name);
    return it == m_props.end() ? nullptr : &it->second;
}

bool PropertySet::has(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    return find(name) != nullptr;
}

std::vector<PropertySet::Declaration> PropertySet::declarations() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Declaration> out;
    for (const auto& [name, prop] : m_props)
        out.push_back({name, prop.type, prop.variable, int(prop.size())});
    return out;
}

// Gives 0 both for an undeclared name and for a declared property without values; has() tells the
// two apart.
int PropertySet::dimension(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const Property* p = find(name);
    return p ? int(p->size()) : 0;
}

// The fallback covers an undeclared name, an index out of range and a string or pointer property,
// so a caller cannot tell these cases apart.
int PropertySet::getInt(const std::string& name, int index, int fallback) const
{
    std::lock_guard lock(m_mutex);
    const Property* p = find(name);
    if (!p || index < 0 || size_t(index) >= p->size())
        return fallback;
    if (p->type == PropType::Int)
        return p->ints[size_t(index)];
    // The conversion cuts toward zero: 2.9 reads as 2 and -2.9 as -2.
    if (p->type == PropType::Double)
        return int(p->doubles[size_t(index)]);
    return fallback;
}

double PropertySet::getDouble(const std::string& name, int index, double fallback) const
{
    std::lock_guard lock(m_mutex);
    const Property* p = find(name);
    if (!p || index < 0 || size_t(index) >= p->size())
        return fallback;
    if (p->type == PropType::Double)
        return p->doubles[size_t(index)];
    if (p->type == PropType::Int)
        return p->ints[size_t(index)];
    return fallback;
}

std::string PropertySet::getString(const std::string& name, int index, const std::string& fallback) const
{
    std::lock_guard lock(m_mutex);
    const Property* p = find(name);
    if (!p || p->type != PropType::String || index < 0 || size_t(index) >= p->size())
        return fallback;
    return p->strings[size_t(index)];
}

void* PropertySet::getPointer(const std::string& name, int index) const
{
    std::lock_guard lock(m_mutex);
    const Property* p = find(name);
    if (!p || p->type != PropType::Pointer || index < 0 || size_t(index) >= p->size())
        return nullptr;
    return p->pointers[size_t(index)];
}

std::vector<std::string> PropertySet::getStrings(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const Property* p = find(name);
    if (!p || p->type != PropType::String)
        return {};
    return {p->strings.begin(), p->strings.end()};
}

// Int properties are widened to doubles here, while getInts below does not convert the other way
// and returns an empty vector for a double property.
std::vector<double> PropertySet::getDoubles(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const Property* p = find(name);
    if (!p)
        return {};
    if (p->type == PropType::Int)
        return {p->ints.begin(), p->ints.end()};
    if (p->type != PropType::Double)
        return {};
    return p->doubles;
}

std::vector<int> PropertySet::getInts(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const Property* p = find(name);
    if (!p || p->type != PropType::Int)
        return {};
    return p->ints;
}

// Goes through store, so it follows the same rules as a plug-in write: an index past the end grows
// a variable property, and an int may go into a double property (3 is kept as 3.0). It skips the
// refused names, which bind plug-in writes only. An undeclared name or a negative index gives
// false.
bool PropertySet::setInt(const std::string& name, int value, int index)
{
    std::lock_guard lock(m_mutex);
    Property* p = find(name);
    return p && index >= 0 && store(*p, size_t(index), PropType::Int, &value) == kOfxStatOK;
}

// There is no conversion in this direction: a double offered to an int property makes store report
// a value error, and the result is false.
bool PropertySet::setDouble(const std::string& name, double value, int index)
{
    std::lock_guard lock(m_mutex);
    Property* p = find(name);
    return p && index >= 0 && store(*p, size_t(index), PropType::Double, &value) == kOfxStatOK;
}

bool PropertySet::setString(const std::string& name, const std::string& value, int index)
{
    std::lock_guard lock(m_mutex);
    Property* p = find(name);
    // store expects the address of a C string pointer, the form the suite passes, so the pointer
    // needs a variable of its own. It stays valid through the call because value outlives it.
    const char* s = value.c_str();
    return p && index >= 0 && store(*p, size_t(index), PropType::String, &s) == kOfxStatOK;
}

bool PropertySet::setPointer(const std::string& name, void* value, int index)
{
    std::lock_guard lock(m_mutex);
    Property* p = find(name);
    return p && index >= 0 && store(*p, size_t(index), PropType::Pointer, &value) == kOfxStatOK;
}

// Replaces the whole array at once. A property of fixed dimension takes only exactly as many
// values as it has; a variable one takes any number, none included. The type must match exactly,
// without store's int to double conversion.
bool PropertySet::setInts(const std::string& name, const std::vector<int>& values)
{
    std::lock_guard lock(m_mutex);
    Property* p = find(name);
    if (!p || p->type != PropType::Int || (!p->variable && values.size() != p->size()))
        return false;
    p->ints = values;
    return true;
}

bool PropertySet::setDoubles(const std::string& name, const std::vector<double>& values)
{
    std::lock_guard lock(m_mutex);
    Property* p = find(name);
    if (!p || p->type != PropType::Double || (!p->variable && values.size() != p->size()))
        return false;
    p->doubles = values;
    return true;
}

bool PropertySet::setStrings(const std::string& name, const std::vector<std::string>& values)
{
    std::lock_guard lock(m_mutex);
    Property* p = find(name);
    if (!p || p->type != PropType::String || (!p->variable && values.size() != p->size()))
        return false;
    p->strings.assign(values.begin(), values.end());
    return true;
}

// Keeps the pointer, not a copy, so the set of names must outlive its use here; null lifts the
// refusal. Refused names fail in plugSet and plugSetN but can still be read.
void PropertySet::setRefusedNames(const std::set<std::string>* names)
{
    std::lock_guard lock(m_mutex);
    m_refused = names;
}

std::vector<std::string> PropertySet::unknownNames() const
{
    std::lock_guard lock(m_mutex);
    return m_unknown;
}

std::vector<std::string> PropertySet::writtenNames() const
{
    std::lock_guard lock(m_mutex);
    return {m_written.begin(), m_written.end()};
}

// Called with m_mutex held. Each name is noted once, in the order first met, however often the
// plug-in asks for it; refused writes end up in the same list as undeclared names.
OfxStatus PropertySet::unknown(const char* name)
{
    if (std::find(m_unknown.begin(), m_unknown.end(), name) == m_unknown.end())
        m_unknown.emplace_back(name);
    return kOfxStatErrUnknown;
}

// Called with m_mutex held. value points to one element of the given type, so for strings it is
// the address of a const char* and for pointers the address of a void*.
OfxStatus PropertySet::store(Property& p, size_t index, PropType type, const void* value)
{
    if (index >= p.size()) {
        if (!p.variable)
            return kOfxStatErrBadIndex;
        // Slots skipped over get the default of their type: writing index 4 of a variable property
        // with 2 values makes it 5 long, with 2 and 3 at their defaults.
        p.resize(index + 1);
    }
    // An int written to a double property is converted, as hosts commonly allow;
    // every other mismatch is a value error.
    if (p.type == PropType::Double && type == PropType::Int) {
        p.doubles[index] = *static_cast<const int*>(value);
        return kOfxStatOK;
    }
    if (p.type != type)
        return kOfxStatErrValue;
    switch (type) {
    case PropType::Int: p.ints[index] = *static_cast<const int*>(value); break;
    case PropType::Double: p.doubles[index] = *static_cast<const double*>(value); break;
    case PropType::String: {
        const char* s = *static_cast<const char* const*>(value);
        p.strings[index] = s ? s : "";
        break;
    }
    case PropType::Pointer: p.pointers[index] = *static_cast<void* const*>(value); break;
    }
    return kOfxStatOK;
}

// Stricter than the host's getters: no conversion takes place, so reading an int property as
// double is a value error here although getDouble allows it.
OfxStatus PropertySet::load(const Property& p, size_t index, PropType type, void* value)
{
    if (index >= p.size())
        return kOfxStatErrBadIndex;
    if (p.type != type)
        return kOfxStatErrValue;
    switch (type) {
    case PropType::Int: *static_cast<int*>(value) = p.ints[index]; break;
    case PropType::Double: *static_cast<double*>(value) = p.doubles[index]; break;
    // Hands out a pointer into the stored string, not a copy. It outlasts the lock, but holds only
    // until that string is changed, reset or destroyed with its set.
    case PropType::String: *static_cast<const char**>(value) = p.strings[index].c_str(); break;
    case PropType::Pointer: *static_cast<void**>(value) = p.pointers[index]; break;
    }
    return kOfxStatOK;
}

OfxStatus PropertySet::plugSet(const char* name, int index, PropType type, const void* value)
{
    if (!name)
        return kOfxStatErrUnknown;
    std::lock_guard lock(m_mutex);
    Property* p = find(name);
    // The refusal is looked up on every write, so a change through setRefusedNames applies from
    // the next call on.
    if (!p || (m_refused && m_refused->count(name)))
        return unknown(name);
    if (index < 0)
        return kOfxStatErrBadIndex;
    OfxStatus st = store(*p, size_t(index), type, value);
    // Only a write that succeeded counts, so writtenNames does not list properties a plug-in
    // merely tried to set.
    if (st == kOfxStatOK)
        m_written.insert(name);
    return st;
}

OfxStatus PropertySet::plugSetN(const char* name, int count, PropType type, const void* values)
{
    if (!name)
        return kOfxStatErrUnknown;
    std::lock_guard lock(m_mutex);
    Property* p = find(name);
    if (!p || (m_refused && m_refused->count(name)))
        return unknown(name);
    // A fixed property may get fewer values than it has: with 3 values and a count of 1, the first
    // is replaced and the other two stay.
    if (count < 0 || (!p->variable && size_t(count) > p->size()))
        return kOfxStatErrBadIndex;
    // Tested before the resize below, so that a call with the wrong type leaves the property's
    // length and values as they were. The exception mirrors the int to double conversion in store.
    if (p->type != type && !(p->type == PropType::Double && type == PropType::Int))
        return kOfxStatErrValue;
    // A variable property takes on exactly the given count, shrinking too: 3 values set with a
    // count of 1 leave one, and a count of 0 leaves it empty.
    if (p->variable)
        p->resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        // A void pointer cannot be stepped, so it is cast to its element type first to reach
        // element i.
        const void* v = nullptr;
        switch (type) {
        case PropType::Int: v = static_cast<const int*>(values) + i; break;
        case PropType::Double: v = static_cast<const double*>(values) + i; break;
        case PropType::String: v = static_cast<const char* const*>(values) + i; break;
        case PropType::Pointer: v = static_cast<void* const*>(values) + i; break;
        }
        OfxStatus st = store(*p, size_t(i), type, v);
        if (st != kOfxStatOK)
            return st;
    }
    m_written.insert(name);
    return kOfxStatOK;
}

OfxStatus PropertySet::plugGet(const char* name, int index, PropType type, void* value)
{
    // A missing name is reported as unknown and a missing output pointer as a value error; with
    // both missing, the name decides.
    if (!name || !value)
        return name ? kOfxStatErrValue : kOfxStatErrUnknown;
    std::lock_guard lock(m_mutex);
    const Property* p = find(name);
    if (!p)
        return unknown(name);
    if (index < 0)
        return kOfxStatErrBadIndex;
    return load(*p, size_t(index), type, value);
}

OfxStatus PropertySet::plugGetN(const char* name, int count, PropType type, void* values)
{
    if (!name || !values)
        return name ? kOfxStatErrValue : kOfxStatErrUnknown;
    std::lock_guard lock(m_mutex);
    const Property* p = find(name);
    if (!p)
        return unknown(name);
    // Asking for fewer values than the property has is allowed and fills only the first count
    // slots; asking for more fails before anything is written to the output.
    if (count < 0 || size_t(count) > p->size())
        return kOfxStatErrBadIndex;
    for (int i = 0; i < count; ++i) {
        void* v = nullptr;
        switch (type) {
        case PropType::Int: v = static_cast<int*>(values) + i; break;
        case PropType::Double: v = static_cast<double*>(values) + i; break;
        case PropType::String: v = static_cast<const char**>(values) + i; break;
        case PropType::Pointer: v = static_cast<void**>(values) + i; break;
        }
        OfxStatus st = load(*p, size_t(i), type, v);
        if (st != kOfxStatOK)
            return st;
    }
    return kOfxStatOK;
}

// Goes back to the property as last declared by an add method. The host's setters do not touch
// m_initial, so values the host set since then are undone as well, and a variable property gets
// its declared length back.
OfxStatus PropertySet::plugReset(const char* name)
{
    if (!name)
        return kOfxStatErrUnknown;
    std::lock_guard lock(m_mutex);
    auto it = m_initial.find(name);
    if (it == m_initial.end())
        return unknown(name);
    m_props[name] = it->second;
    // After a reset the value is the declared one again, so the name no longer counts as written
    // by the plug-in.
    m_written.erase(name);
    return kOfxStatOK;
}

OfxStatus PropertySet::plugDimension(const char* name, int* count)
{
    if (!name || !count)
        return name ? kOfxStatErrValue : kOfxStatErrUnknown;
    std::lock_guard lock(m_mutex);
    const Property* p = find(name);
    if (!p)
        return unknown(name);
    *count = int(p->size());
    return kOfxStatOK;
}

// ---- the suite -------------------------------------------------------------------

namespace {

// The value arrives by copy and its address is passed on, which gives plugSet the pointer to one
// element that store expects, for strings a pointer to a const char*.
template <PropType T, typename V>
OfxStatus setOne(OfxPropertySetHandle h, const char* name, int index, V value)
{
    PropertySet* ps = PropertySet::fromHandle(h);
    return ps ? ps->plugSet(name, index, T, &value) : kOfxStatErrBadHandle;
}

// values is already a pointer to the first element, so it goes on as it is, without the address-of
// that setOne needs.
template <PropType T, typename V>
OfxStatus setMany(OfxPropertySetHandle h, const char* name, int count, V values)
{
    PropertySet* ps = PropertySet::fromHandle(h);
    return ps ? ps->plugSetN(name, count, T, values) : kOfxStatErrBadHandle;
}

// For strings V is char*, as the suite's signature has it, and load writes a const char* through
// the same address; the text still belongs to the property set.
template <PropType T, typename V>
OfxStatus getOne(OfxPropertySetHandle h, const char* name, int index, V* value)
{
    PropertySet* ps = PropertySet::fromHandle(h);
    return ps ? ps->plugGet(name, index, T, value) : kOfxStatErrBadHandle;
}

template <PropType T, typename V>
OfxStatus getMany(OfxPropertySetHandle h, const char* name, int count, V* values)
{
    PropertySet* ps = PropertySet::fromHandle(h);
    return ps ? ps->plugGetN(name, count, T, values) : kOfxStatErrBadHandle;
}

OfxStatus propReset(OfxPropertySetHandle h, const char* name)
{
    PropertySet* ps = PropertySet::fromHandle(h);
    return ps ? ps->plugReset(name) : kOfxStatErrBadHandle;
}

OfxStatus propGetDimension(OfxPropertySetHandle h, const char* name, int* count)
{
    PropertySet* ps = PropertySet::fromHandle(h);
    return ps ? ps->plugDimension(name, count) : kOfxStatErrBadHandle;
}

// Filled by position, so the order must follow the members of OfxPropertySuiteV1: set, set N, get
// and get N, each as pointer, string, double, int, then reset and dimension.
const OfxPropertySuiteV1 s_propertySuite = {
    setOne<PropType::Pointer, void*>,
    setOne<PropType::String, const char*>,
    setOne<PropType::Double, double>,
    setOne<PropType::Int, int>,
    setMany<PropType::Pointer, void* const*>,
    setMany<PropType::String, const char* const*>,
    setMany<PropType::Double, const double*>,
    setMany<PropType::Int, const int*>,
    getOne<PropType::Pointer, void*>,
    getOne<PropType::String, char*>,
    getOne<PropType::Double, double>,
    getOne<PropType::Int, int>,
    getMany<PropType::Pointer, void*>,
    getMany<PropType::String, char*>,
    getMany<PropType::Double, double>,
    getMany<PropType::Int, int>,
    propReset,
    propGetDimension,
};

} // namespace

// The table is a constant with static lifetime, so callers may keep the pointer and must not free
// it.
const OfxPropertySuiteV1* propertySuiteV1() { return &s_propertySuite; }

} // namespace dovedadi::host
