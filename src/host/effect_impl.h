// SPDX-License-Identifier: Apache-2.0
// The objects behind image-effect, clip and image handles. Private to the host
// library: the suites and Instance work on them, nobody else.
#pragma once

#include "host/image.h"
#include "host/instance.h"
#include "host/param.h"
#include "host/property_set.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dovedadi::host {

class Host;
class Plugin;
class Effect;

class Clip {
public:
    Clip(Effect* effect, std::string name, bool instance);
    const std::string& name() const { return m_name; }
    Effect& effect() { return *m_effect; }
    PropertySet& props() { return m_props; }
    bool isOutput() const { return m_name == kOfxImageEffectOutputClipName; }
    /// Adds the instance-only properties to a copy of a descriptor's.
    void becomeInstance();

    std::shared_ptr<ImageBuffer> image; ///< what an input clip delivers

    OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
    static Clip* fromHandle(OfxImageClipHandle handle);

private:
    uint32_t m_magic;
    Effect* m_effect;
    std::string m_name;
    PropertySet m_props;
};

/// A fetched image: its property set is the handle the plug-in holds.
struct LiveImage {
    PropertySet props{"image"};
    std::shared_ptr<ImageBuffer> buffer;
    std::string clip;
    double time = 0.0;
    std::string id;
    std::vector<unsigned char> topDown; ///< the rows in reverse order, when handed over so
};

/// An effect descriptor (describe, describe-in-context) or instance.
class Effect {
public:
    Effect(Host& host, Plugin* plugin, bool instance, std::string context);
    ~Effect();

    Host& host() { return *m_host; }
    Plugin* plugin() { return m_plugin; }
    bool isInstance() const { return m_instance; }
    const std::string& context() const { return m_context; }
    PropertySet& props() { return m_props; }
    ParamSet& params() { return m_params; }

    Clip* defineClip(const std::string& name); ///< null if it exists
    Clip* findClip(const std::string& name);
    const std::vector<std::unique_ptr<Clip>>& clips() const { return m_clips; }

    /// Makes this descriptor's properties refuse the fault switch's names.
    void refuseDescriptorProperties(const std::set<std::string>* names);
    /// A copy of a descriptor (its properties, parameters and clips) as a new descriptor
    /// or as an instance.
    void copyFrom(Effect& descriptor);

    // ---- instance state ----
    std::atomic<double> currentTime{0.0};
    std::atomic<bool> abortRequested{false};
    std::atomic<long> abortChecks{0};
    /// The render's heartbeat (RenderRequest::onAbortCheck), set for one render action.
    std::function<void(long)> onAbortCheck;
    std::atomic<int> actionDepth{0};
    std::shared_ptr<ImageBuffer> output; ///< the Output clip's image during a render

    /// During an OpenCL render: the buffer objects the clips' images are handed over
    /// as, by the image they copy (set and cleared by the render, under the image lock).
    void setDeviceImages(std::map<const ImageBuffer*, void*> images);

    /// The plug-in set a value: instance-changed goes out once its current action ends.
    void queuePluginChange(const std::string& name);
    std::vector<std::string> takePluginChanges();

    OfxPropertySetHandle fetchImage(Clip& clip, double t, OfxStatus* status);
    /// Releases an image of any instance; a handle that is not a live image (released
    /// twice, or never fetched) is kOfxStatErrBadHandle and counted.
    static OfxStatus releaseAnyImage(OfxPropertySetHandle handle);
    /// Bad releases process-wide.
    static uint64_t badReleases();
    std::vector<HeldImage> heldImages() const;
    ImageCounts imageCounts() const;

    void log(std::string line);
    std::vector<std::string> actionLog() const;
    void clearLog();

    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
    static Effect* fromHandle(const void* handle);

private:
    uint32_t m_magic;
    Host* m_host;
    Plugin* m_plugin;
    bool m_instance;
    std::string m_context;
    PropertySet m_props;
    ParamSet m_params;
    std::vector<std::unique_ptr<Clip>> m_clips;

    mutable std::mutex m_mutex; ///< images, pending changes, log
    std::map<OfxPropertySetHandle, std::unique_ptr<LiveImage>> m_images;
    std::map<const ImageBuffer*, void*> m_deviceImages;
    ImageCounts m_counts;
    uint64_t m_nextImageId = 1;
    std::vector<std::string> m_pending;
    std::vector<std::string> m_log;
};

/// Property schemas shared by the effect code.

} // namespace dovedadi::host
