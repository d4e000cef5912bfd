// SPDX-License-Identifier: Apache-2.0
#include "host/bundle.h"

#include "host/effect_impl.h"
#include "host/host.h"
#include "host/instance.h"
#include "host/status.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace dovedadi::host {

namespace {

// Binaries stay open for the life of the process: plug-ins keep static state
// (caches, loaded GPU libraries) that must not vanish under a later reload.
std::mutex s_libsMutex;
// Keyed by the exact path string given to dlopen. Entries are never erased, so a handle found here
// is still open.
std::map<std::string, void*> s_libs;

// A failed open stores nothing, so a later call with the same path tries again. The lock is held
// across dlopen: a second thread asking for the same path waits, then finds the first one's entry.
void* openLibrary(const std::string& path, std::string* error)
{
    std::lock_guard lock(s_libsMutex);
    auto it = s_libs.find(path);
    if (it != s_libs.end())
        return it->second;
    // Clears any message left by an earlier dl call, so the text read after a failure belongs to
    // this dlopen.
    dlerror();
    // RTLD_NOW resolves undefined symbols here, so a missing one fails the open instead of a later
    // call into the plug-in. RTLD_LOCAL keeps the binary's symbols from serving libraries loaded
    // afterwards.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = dlerror();
        *error = e ? e : "dlopen failed";
        return nullptr;
    }
    s_libs[path] = lib;
    return lib;
}

// stat follows symbolic links, so a link to a folder passes; a path that stat cannot examine
// counts as no folder.
bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// ---- Plugin ------------------------------------------------------------------------

Plugin::Plugin(Host& host, const OfxPlugin* record, std::string bundlePath)
    : m_host(host), m_record(record), m_bundlePath(std::move(bundlePath)),
      m_identifier(record->pluginIdentifier ? record->pluginIdentifier : ""),
      m_versionMajor(record->pluginVersionMajor), m_versionMinor(record->pluginVersionMinor)
{
}

// The effects go first, while the plug-in is still loaded, and the unload action goes last. It is
// sent only after a successful load. m_record can still be called here because the binary is never
// closed.
Plugin::~Plugin()
{
    m_contexts.clear();
    m_descriptor.reset();
    if (m_loaded == 1)
        call(kOfxActionUnload, nullptr, nullptr, nullptr);
}

bool Plugin::hasError() const
{
    std::lock_guard lock(m_errorMutex);
    return !m_error.empty();
}

// Copy and clear happen under one lock, so a message set by another thread cannot slip in between
// and be wiped unread.
std::string Plugin::geterror(bool clear) const
{
    std::lock_guard lock(m_errorMutex);
    std::string e = m_error;
    if (clear)
        m_error.clear();
    return e;
}

// Only one message is held: a newer one replaces an older one, read or not.
void Plugin::error(std::string message) const
{
    std::lock_guard lock(m_errorMutex);
    m_error = std::move(message);
}

// A record without a main entry answers kOfxStatErrFatal, as an escaped exception does, so callers
// have just the status to test. When threads call at once, m_lastStatus holds whichever answer was
// stored last; the return value is the one that belongs to this call.
OfxStatus Plugin::call(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out)
{
    OfxStatus st;
    try {
        st = m_record->mainEntry ? m_record->mainEntry(action, handle, in, out) : kOfxStatErrFatal;
    } catch (...) {
        // The entry point is C; a C++ exception escaping it is the plug-in's fault,
        // and reporting it beats taking the host down.
        st = kOfxStatErrFatal;
        error(std::string(action ? action : "(null action)") + ": the plug-in let an exception escape");
    }
    m_lastStatus = st;
    return st;
}

// The outcome is final: after a failure m_loaded stays -1, and later calls return false without
// sending the action or setting the message again.
bool Plugin::load()
{
    if (m_loaded)
        return m_loaded == 1;
    if (!m_record->setHost || !m_record->mainEntry) {
        m_loaded = -1;
        error(m_identifier + ": the plug-in record has no setHost or main entry");
        return false;
    }
    // The host must be set before the load action, in which the plug-in may already ask it for
    // suites.
    m_record->setHost(m_host.ofxHost());
    OfxStatus st = call(kOfxActionLoad, nullptr, nullptr, nullptr);
    if (!statusSucceeded(st)) {
        m_loaded = -1;
        error(m_identifier + ": load action failed: " + statusName(st));
        return false;
    }
    m_loaded = 1;
    return true;
}

const void* Plugin::descriptorHandle() const { return m_descriptor ? m_descriptor->handle() : nullptr; }

// A failed describe action is remembered as -1 and not sent again. A failed load leaves
// m_described at 0, since load() remembers that result itself.
bool Plugin::describe()
{
    if (m_described)
        return m_described == 1;
    if (!load())
        return false;
    // The empty context makes this the general descriptor: it gets no context property, and
    // describeInContext copies it for each context.
    m_descriptor = std::make_unique<Effect>(m_host, this, false, "");
    m_descriptor->refuseDescriptorProperties(&m_host.faults().refusedProperties);
    OfxStatus st = call(kOfxActionDescribe, m_descriptor->handle(), nullptr, nullptr);
    if (!statusSucceeded(st)) {
        m_described = -1;
        error(m_identifier + ": describe action failed: " + statusName(st));
        return false;
    }
    m_descriptor->refuseDescriptorProperties(nullptr);
    m_described = 1;
    return true;
}

const PropertySet* Plugin::description() const { return m_descriptor ? &m_descriptor->props() : nullptr; }

std::vector<std::string> Plugin::contexts() const
{
    return m_descriptor ? m_descriptor->props().getStrings(kOfxImageEffectPropSupportedContexts)
                        : std::vector<std::string>{};
}

// Only success is remembered. After a failure m_contexts has no entry, so the next call sends the
// action again.
bool Plugin::describeInContext(const std::string& context)
{
    if (m_contexts.count(context))
        return true;
    if (!describe())
        return false;
    auto ctx = contexts();
    // The list is what the plug-in wrote during describe, so describe() has to succeed before this
    // check.
    if (std::find(ctx.begin(), ctx.end(), context) == ctx.end()) {
        error(m_identifier + " does not support the context " + context);
        return false;
    }
    auto d = std::make_unique<Effect>(m_host, this, false, context);
    d->copyFrom(*m_descriptor);
    d->refuseDescriptorProperties(&m_host.faults().refusedProperties);
    PropertySet in("describe in context arguments");
    in.addString(kOfxImageEffectPropContext, {context.c_str()});
    OfxStatus st = call(kOfxImageEffectActionDescribeInContext, d->handle(), in.handle(), nullptr);
    d->refuseDescriptorProperties(nullptr);
    // Clips and parameters have property sets of their own, which clearing the effect's refused
    // names does not reach.
    for (auto& c : d->clips())
        c->props().setRefusedNames(nullptr);
    for (auto& p : d->params().params())
        p->props().setRefusedNames(nullptr);
    if (!statusSucceeded(st)) {
        error(m_identifier + ": describe in context " + context + " failed: " + statusName(st));
        return false;
    }
    // Stored last, so an entry in m_contexts means the action succeeded for that context.
    m_contexts[context] = std::move(d);
    return true;
}

// Only looks up: no action is sent, so the context must have been described before. The result
// belongs to this plug-in and must not outlive it.
const ParamSet* Plugin::paramDescriptors(const std::string& context) const
{
    auto it = m_contexts.find(context);
    return it == m_contexts.end() ? nullptr : &it->second->params();
}

std::vector<std::string> Plugin::clipNames(const std::string& context) const
{
    std::vector<std::string> out;
    auto it = m_contexts.find(context);
    if (it != m_contexts.end())
        for (auto& c : it->second->clips())
            out.push_back(c->name());
    return out;
}

const PropertySet* Plugin::clipDescriptor(const std::string& context, const std::string& clip) const
{
    auto it = m_contexts.find(context);
    if (it == m_contexts.end())
        return nullptr;
    Clip* c = it->second->findClip(clip);
    return c ? &c->props() : nullptr;
}

// Describes the context if needed, copies its descriptor into an instance effect, lets the plug-in
// set that up, then wraps it in an Instance. A null return leaves the reason in m_error.
std::unique_ptr<Instance> Plugin::createInstance(const std::string& context)
{
    if (!describeInContext(context))
        return nullptr;
    auto effect = std::make_unique<Effect>(m_host, this, true, context);
    // The entry is sure to exist, because describeInContext just returned true.
    effect->copyFrom(*m_contexts[context]);
    Effect* raw = effect.get();
    // The raised depth marks the effect as inside an action for the length of the call.
    ++raw->actionDepth;
    OfxStatus st = call(kOfxActionCreateInstance, raw->handle(), nullptr, nullptr);
    --raw->actionDepth;
    raw->log(kOfxActionCreateInstance);
    if (!statusSucceeded(st)) {
        error(m_identifier + ": create instance failed: " + statusName(st));
        // Hosts do not send destroy-instance for an instance that was never created.
        return nullptr;
    }
    // shared_from_this() needs this plug-in to be held by a shared_ptr already, as Bundle::open
    // does with make_shared.
    auto instance = std::make_unique<Instance>(shared_from_this(), std::move(effect));
    // Handles changes the plug-in queued during create-instance, now that the action is over.
    if (!instance->flushPluginChanges()) {
        error(m_identifier + ": " + instance->geterror());
        return nullptr;
    }
    return instance;
}

// ---- Bundle ------------------------------------------------------------------------

Bundle::Bundle(Host& host) : m_host(host) {}
Bundle::~Bundle() = default;

std::string Bundle::geterror(bool clear) const
{
    std::string e = m_error;
    if (clear)
        m_error.clear();
    return e;
}

bool Bundle::fail(std::string message)
{
    m_error = std::move(message);
    return false;
}

// For "/x/Foo.ofx.bundle/" the slash goes, the name becomes "Foo.ofx", and the result is
// "/x/Foo.ofx.bundle/Contents/Linux-x86-64/Foo.ofx". A folder named just ".bundle" keeps its name,
// as the rest would be empty.
std::string Bundle::binaryPath(const std::string& bundlePath)
{
    std::string dir = bundlePath;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::string name = dir.substr(dir.find_last_of('/') + 1);
    const std::string suffix = ".bundle";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return dir + "/Contents/Linux-x86-64/" + name;
}

bool Bundle::open(const std::string& bundlePath)
{
    m_plugins.clear();
    m_path = bundlePath;
    if (!isDirectory(bundlePath))
        return fail("no plug-in bundle at " + bundlePath);
    std::string binary = binaryPath(bundlePath);
    if (!isFile(binary))
        return fail(bundlePath + " is not an OpenFX bundle (no " + binary.substr(bundlePath.size() + 1) + ")");
    std::string why;
    void* lib = openLibrary(binary, &why);
    if (!lib)
        return fail("cannot load " + binary + ": " + why);
    auto count = reinterpret_cast<OfxGetNumberOfPluginsFn>(dlsym(lib, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxGetPluginFn>(dlsym(lib, "OfxGetPlugin"));
    if (!count || !get)
        return fail(binary + " is not an OpenFX plug-in (OfxGetNumberOfPlugins or OfxGetPlugin missing)");
    int n = count();
    for (int i = 0; i < n; ++i) {
        const OfxPlugin* record = get(i);
        // Skipped records take no index: if the second of three is skipped, plugin(1) is the
        // third.
        if (!record || !record->pluginApi || std::string(record->pluginApi) != kOfxImageEffectPluginApi ||
            record->apiVersion < 1 || !record->pluginIdentifier)
            continue;
        auto plugin = std::make_shared<Plugin>(m_host, record, bundlePath);
        // One plug-in that fails to load fails the whole open.
        if (!plugin->load())
            return fail(plugin->geterror());
        m_plugins.push_back(plugin);
    }
    if (m_plugins.empty())
        return fail(binary + " holds no image-effect plug-in");
    return true;
}

std::shared_ptr<Plugin> Bundle::plugin(int index) const
{
    return (index >= 0 && size_t(index) < m_plugins.size()) ? m_plugins[size_t(index)] : nullptr;
}

// The first match in export order wins; another plug-in with the same identifier can be reached
// only by index.
std::shared_ptr<Plugin> Bundle::findPlugin(const std::string& identifier) const
{
    for (auto& p : m_plugins)
        if (p->identifier() == identifier)
            return p;
    return nullptr;
}

} // namespace dovedadi::host
