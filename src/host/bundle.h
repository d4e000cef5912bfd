// SPDX-License-Identifier: Apache-2.0
// Loading a bundle the way hosts do, and the effect plug-ins it holds.
//
//   Host host;
//   Bundle bundle(host);
//   if (!bundle.open("/usr/OFX/Plugins/Dovedadi.ofx.bundle"))
//       fail(bundle.geterror());
//   auto plugin = bundle.plugin(0);
//   auto instance = plugin->createInstance(kOfxImageEffectContextFilter);
#pragma once

#include "host/param.h"
#include "host/property_set.h"

#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace dovedadi::host {

class Host;
class Instance;
class Effect;

/// One image-effect plug-in of a bundle. Loaded (setHost, load action) when the
/// bundle opens, described on first need, unloaded when the last owner lets go.
class Plugin : public std::enable_shared_from_this<Plugin> {
public:
    Plugin(Host& host, const OfxPlugin* record, std::string bundlePath);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& identifier() const { return m_identifier; }
    unsigned versionMajor() const { return m_versionMajor; }
    unsigned versionMinor() const { return m_versionMinor; }
    const std::string& bundlePath() const { return m_bundlePath; }
    /// The handle the describe action had (null before it): instances carry it.
    const void* descriptorHandle() const;
    Host& host() { return m_host; }

    /// Sends the load action once; later calls answer the first result.
    [[nodiscard]] bool load();
    /// Sends the describe action once.
    [[nodiscard]] bool describe();
    /// The described effect's properties (labels, contexts, depths, flags).
    const PropertySet* description() const;
    std::vector<std::string> contexts() const;
    /// Sends describe-in-context once per context (after describe).
    [[nodiscard]] bool describeInContext(const std::string& context);
    /// The descriptor's parameters in that context, in definition order (null before).
    const ParamSet* paramDescriptors(const std::string& context) const;
    /// Clip names in definition order, and a clip descriptor's properties.
    std::vector<std::string> clipNames(const std::string& context) const;
    const PropertySet* clipDescriptor(const std::string& context, const std::string& clip) const;

    /// A new instance (create-instance action), or null with the reason kept here.
    std::unique_ptr<Instance> createInstance(const std::string& context);

    /// Calls the plug-in's main entry, from any thread (hosts render many instances
    /// at once). The answer is also kept as lastStatus().
    OfxStatus call(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out);
    OfxStatus lastStatus() const { return m_lastStatus.load(); }

    bool hasError() const;
    /// The pending error message; reading it clears it unless clear is false.
    std::string geterror(bool clear = true) const;
    void error(std::string message) const;

private:
    Host& m_host;
    const OfxPlugin* m_record;
    std::string m_bundlePath;
    std::string m_identifier;
    unsigned m_versionMajor;
    unsigned m_versionMinor;
    int m_loaded = 0;     ///< 0 not tried, 1 loaded, -1 failed
    int m_described = 0;
    std::unique_ptr<Effect> m_descriptor;
    std::map<std::string, std::unique_ptr<Effect>> m_contexts;
    std::atomic<OfxStatus> m_lastStatus{kOfxStatOK};
    mutable std::mutex m_errorMutex;
    mutable std::string m_error;
};

/// A bundle folder: finds the binary under Contents/Linux-x86-64/, opens it (once per
/// process: a binary is never closed, as its static state may outlive unload) and
/// lists the image-effect plug-ins it exports.
class Bundle {
public:
    explicit Bundle(Host& host);
    ~Bundle();

    /// False with a reason for a missing folder, a missing binary, a file that is not
    /// a plug-in, or a binary without image-effect plug-ins.
    [[nodiscard]] bool open(const std::string& bundlePath);
    const std::string& path() const { return m_path; }
    int pluginCount() const { return int(m_plugins.size()); }
    std::shared_ptr<Plugin> plugin(int index) const;
    std::shared_ptr<Plugin> findPlugin(const std::string& identifier) const;

    /// <bundle>/Contents/Linux-x86-64/<bundle name without ".bundle">.
    static std::string binaryPath(const std::string& bundlePath);

    bool hasError() const { return !m_error.empty(); }
    std::string geterror(bool clear = true) const;

private:
    bool fail(std::string message);
    Host& m_host;
    std::string m_path;
    std::vector<std::shared_ptr<Plugin>> m_plugins;
    mutable std::string m_error;
};

} // namespace dovedadi::host
