// SPDX-License-Identifier: Apache-2.0
// A small OpenFX host for the plug-in's tests that can misbehave on purpose: refuse
// properties, lack suites, abort renders, hand over odd images, refuse undo groups.
// It loads the real bundle with dlopen and talks to it only through the C interface.
#pragma once

#include "ofx_capi.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace probe {

using Value = std::variant<int, double, std::string, void*>;

struct PropSet {
    std::map<std::string, std::vector<Value>> values;
    std::set<std::string> refused; // set calls on these answer kOfxStatErrUnknown

    bool has(const std::string& n) const { return values.count(n) != 0; }
    int dim(const std::string& n) const { return has(n) ? int(values.at(n).size()) : 0; }
    int i(const std::string& n, int idx = 0) const { return std::get<int>(values.at(n).at(idx)); }
    double d(const std::string& n, int idx = 0) const { return std::get<double>(values.at(n).at(idx)); }
    std::string s(const std::string& n, int idx = 0) const { return std::get<std::string>(values.at(n).at(idx)); }
    void* p(const std::string& n, int idx = 0) const { return std::get<void*>(values.at(n).at(idx)); }
    std::vector<std::string> strings(const std::string& n) const;
    void set(const std::string& n, Value v, int idx = 0);
};

struct Param {
    std::string name;
    std::string type;
    PropSet props;
    double value = 0.0;              // every kind keeps its value as a double here
    std::map<double, double> keys;   // time -> value; linear in between for doubles
    double valueAt(double t) const;
};

struct ParamSet {
    std::vector<std::unique_ptr<Param>> params; // definition order
    Param* find(const std::string& name) const;
    std::vector<std::string> editLog; // "begin <name>" / "end"
    bool refuseEdits = false;
};

/// Pixels the host hands over; rows bottom-up, any origin.
struct HostImage {
    OfxRectI bounds{0, 0, 0, 0};
    std::string components = kOfxImageComponentRGBA;
    std::string depth = kOfxBitDepthFloat;
    std::vector<float> pixels; // sized from bounds and components
    int componentCount() const;
    float* at(int x, int y);
    static HostImage make(OfxRectI bounds, int components);
};

struct Clip {
    std::string name;
    PropSet props;
    std::shared_ptr<HostImage> image; // null: no image at any time
};

struct Effect {
    PropSet props;
    ParamSet params;
    std::map<std::string, std::unique_ptr<Clip>> clips;
    std::vector<std::string> clipOrder;
    std::atomic<int> abortAfter{-1}; // abort() answers true once called this many times
    std::atomic<int> abortCalls{0};
};

class Host {
public:
    Host();
    ~Host();

    // Host behaviour switches, set before load.
    std::set<std::string> missingSuites;
    std::set<std::string> refusedDescriptorProps; // refused on the effect descriptor
    unsigned int cpus = 4;

    /// dlopen (or, for an empty path, the plug-in linked into this program) + the two
    /// entry points + setHost + load. Returns the load status.
    OfxStatus load(const std::string& bundleBinary);
    int pluginCount() const;
    const OfxPlugin* plugin() const { return m_plugin; }
    OfxStatus action(const char* action, const void* handle, PropSet* in = nullptr, PropSet* out = nullptr);

    OfxStatus describe();
    /// Describes in the context and returns the descriptor (clips, params).
    OfxStatus describeInContext(const char* context, Effect** out);
    /// A new instance from the last context description; null on failure.
    Effect* createInstance(const char* context, OfxStatus* status = nullptr);
    OfxStatus destroyInstance(Effect* e);

    struct RenderFlags {
        bool draft = false;
        bool openCL = false;
        bool cuda = false;
        bool metal = false;
    };
    OfxStatus render(Effect* e, double time, OfxRectI window, RenderFlags flags);
    OfxStatus render(Effect* e, double time, OfxRectI window) { return render(e, time, window, RenderFlags{}); }
    OfxStatus isIdentity(Effect* e, double time, OfxRectI window, std::string* clip, double* identityTime);
    OfxStatus regionsOfInterest(Effect* e, double time, OfxRectD region, PropSet* out);
    OfxStatus instanceChanged(Effect* e, const std::string& param, const char* reason, double time);
    OfxStatus beginInstanceEdit(Effect* e);
    OfxStatus endInstanceEdit(Effect* e);

    Effect& descriptor() { return *m_descriptor; }
    Effect* contextDescriptor() { return m_contextDescriptor.get(); }

    // What the plug-in did.
    std::atomic<int> imagesOut{0};       // fetched and not yet released
    std::atomic<int> imagesFetched{0};
    std::vector<unsigned int> multiThreadCalls; // thread counts asked for
    std::mutex lock;

    static Host* current();
    /// What the plug-in stored as the instance's private pointer.
    static void* instanceData(Effect* e);

private:
    void* m_lib = nullptr;
    const OfxPlugin* m_plugin = nullptr;
    int (*m_count)() = nullptr;
    OfxHost m_ofxHost{};
    PropSet m_hostProps;
    std::unique_ptr<Effect> m_descriptor;
    std::unique_ptr<Effect> m_contextDescriptor;
    std::vector<std::unique_ptr<Effect>> m_instances;
};

} // namespace probe
