// SPDX-License-Identifier: Apache-2.0
// Property sets as the host keeps them: every set is declared by the host with the
// properties it knows (type, dimension, defaults); the plug-in reads and writes them
// through the property suite. A name the set does not know is answered the way hosts
// answer it: kOfxStatErrUnknown, and the set remembers the name for diagnostics.
#pragma once

#include "ofx_capi.h"

#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dovedadi::host {

enum class PropType { Int, Double, String, Pointer };

class PropertySet {
public:
    /// kind names the set in messages ("effect descriptor", "render arguments").
    explicit PropertySet(std::string kind = "properties");
    PropertySet(const PropertySet& other);
    PropertySet& operator=(const PropertySet& other);
    ~PropertySet();

    // Declaring, host side. Fixed sets have exactly the given dimension; variable
    // ones (supported contexts, choice options, page children) grow as set.
    PropertySet& addInt(const char* name, std::initializer_list<int> values, bool variable = false);
    PropertySet& addDouble(const char* name, std::initializer_list<double> values, bool variable = false);
    PropertySet& addString(const char* name, std::initializer_list<const char*> values, bool variable = false);
    PropertySet& addPointer(const char* name, void* value = nullptr);

    // Host-side access; a missing property or index reads the fallback.
    bool has(const std::string& name) const;
    /// Every declared name, sorted, with its type and whether it is variable.
    struct Declaration {
        std::string name;
        PropType type;
        bool variable;
        int dimension;
    };
    std::vector<Declaration> declarations() const;
    int dimension(const std::string& name) const;
    int getInt(const std::string& name, int index = 0, int fallback = 0) const;
    double getDouble(const std::string& name, int index = 0, double fallback = 0.0) const;
    std::string getString(const std::string& name, int index = 0, const std::string& fallback = {}) const;
    void* getPointer(const std::string& name, int index = 0) const;
    std::vector<std::string> getStrings(const std::string& name) const;
    std::vector<double> getDoubles(const std::string& name) const;
    std::vector<int> getInts(const std::string& name) const;
    // Host-side writes to declared properties; false when the name is not declared.
    bool setInt(const std::string& name, int value, int index = 0);
    bool setDouble(const std::string& name, double value, int index = 0);
    bool setString(const std::string& name, const std::string& value, int index = 0);
    bool setPointer(const std::string& name, void* value, int index = 0);
    bool setInts(const std::string& name, const std::vector<int>& values);
    bool setDoubles(const std::string& name, const std::vector<double>& values);
    bool setStrings(const std::string& name, const std::vector<std::string>& values);

    /// Names the plug-in set while this is non-null and that are in it are refused
    /// with kOfxStatErrUnknown, as by a host that does not know them.
    void setRefusedNames(const std::set<std::string>* names);
    /// Names the plug-in asked for or set that this set did not know or refused.
    std::vector<std::string> unknownNames() const;
    /// Names the plug-in has set (and not reset), sorted: what it said, apart from
    /// what the host declared.
    std::vector<std::string> writtenNames() const;

    const std::string& kind() const { return m_kind; }
    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    /// Null for a null or foreign handle.
    static PropertySet* fromHandle(OfxPropertySetHandle handle);

    // The suite's side: OpenFX status answers.
    OfxStatus plugSet(const char* name, int index, PropType type, const void* value);
    OfxStatus plugSetN(const char* name, int count, PropType type, const void* values);
    OfxStatus plugGet(const char* name, int index, PropType type, void* value);
    OfxStatus plugGetN(const char* name, int count, PropType type, void* values);
    OfxStatus plugReset(const char* name);
    OfxStatus plugDimension(const char* name, int* count);

private:
    struct Property {
        PropType type = PropType::Int;
        bool variable = false;
        std::vector<int> ints;
        std::vector<double> doubles;
        // A deque keeps each string where it is, so pointers handed to the plug-in
        // stay valid while other entries are added.
        std::deque<std::string> strings;
        std::vector<void*> pointers;
        size_t size() const;
        void resize(size_t n);
    };
    struct Declared {
        Property initial;
    };
    Property* find(const std::string& name);
    const Property* find(const std::string& name) const;
    OfxStatus unknown(const char* name);
    static OfxStatus store(Property& p, size_t index, PropType type, const void* value);
    static OfxStatus load(const Property& p, size_t index, PropType type, void* value);

    uint32_t m_magic;
    std::string m_kind;
    std::map<std::string, Property> m_props;
    std::map<std::string, Property> m_initial;
    const std::set<std::string>* m_refused = nullptr;
    std::vector<std::string> m_unknown;
    std::set<std::string> m_written;
    mutable std::mutex m_mutex;
};

/// The property suite, version 1.
const OfxPropertySuiteV1* propertySuiteV1();

} // namespace dovedadi::host
