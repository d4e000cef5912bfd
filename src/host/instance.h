// SPDX-License-Identifier: Apache-2.0
// An effect instance as a host drives it: parameter edits with their instance-changed
// actions, input images, renders, and the bookkeeping tests need (images held,
// actions sent, undo groups).
#pragma once

#include "host/image.h"
#include "host/param.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dovedadi::host {

class Clip;
class Effect;
class Plugin;

struct RenderRequest {
    double time = 0.0;
    /// Defaults to the whole output (the region of definition).
    std::optional<OfxRectI> window;
    /// Sets "OfxImageEffectPropRenderQualityDraft".
    bool draft = false;
    /// Ask is-identity first and copy the identity clip instead of rendering, as hosts do.
    bool honourIdentity = true;
    /// Called on the plug-in's threads each time it asks whether to abort, with the
    /// count so far in this render: the plug-in's heartbeat, which a host can show as
    /// progress (Dovedadi Lens asks once per row it starts).
    std::function<void(long checks)> onAbortCheck;

    /// A render through the GPU render extension (the plug-in must declare support).
    struct Gpu {
        /// This host's OpenCL: the first OpenCL device, the images as cl_mem buffers
        /// with packed rows, the output read back after the queue has finished.
        bool openCL = false;
        /// Switched on with the handle given. This host has no Metal or CUDA of its own:
        /// without openCL the images stay in host memory, for stand-in back-ends in tests.
        bool metal = false;
        void* metalQueue = nullptr;
        bool cuda = false;
        void* cudaStream = nullptr;

        bool any() const { return openCL || metal || cuda; }
    } gpu;
};

struct RenderResult {
    OfxRectI outputBounds{0, 0, 0, 0};
    OfxRectI window{0, 0, 0, 0};
    bool identity = false;
    std::string identityClip;
    double identityTime = 0.0;
    std::map<std::string, OfxRectD> regionsOfInterest;
};

struct HeldImage {
    std::string id;      ///< the image's unique identifier
    std::string clip;
    double time = 0.0;
};

struct ImageCounts {
    uint64_t fetched = 0;
    uint64_t released = 0;
    uint64_t badReleases = 0; ///< releases of handles that were not live images, process-wide
};

class Instance {
public:
    Instance(std::shared_ptr<Plugin> plugin, std::unique_ptr<Effect> effect);
    /// Destroys (see destroy()) and waits until every action of the instance has
    /// returned and the destroy-instance action has gone out.
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    Plugin& plugin() { return *m_plugin; }
    const std::string& context() const;
    ParamSet& params();
    Param* param(const std::string& name);
    PropertySet& props();
    /// A clip's instance properties (components, depth...), null for an unknown clip.
    PropertySet* clipProps(const std::string& clip);

    /// The host's current time: plain sets on animated parameters key here.
    double time() const;
    /// Moves the current time; with notify, animated parameters get instance-changed
    /// with reason "OfxChangeTime".
    [[nodiscard]] bool setTime(double t, bool notify = false);

    /// A user edit: plain set, then instance-changed ("OfxChangeUserEdited") wrapped in
    /// begin/end instance-changed, then any changes the plug-in made in answer.
    [[nodiscard]] bool setValue(const std::string& name, const ParamValue& value);
    /// Parses text for the parameter (see Param::parse), then setValue.
    [[nodiscard]] bool setValueText(const std::string& name, const std::string& text);
    /// A user edit that sets a key at time t.
    [[nodiscard]] bool setKey(const std::string& name, double t, const ParamValue& value);
    /// A push-button press: instance-changed for the button.
    [[nodiscard]] bool press(const std::string& name);
    /// Instance-changed for a parameter, as sent by a host for the reason given.
    [[nodiscard]] bool paramChanged(const std::string& name, ChangeReason reason, double t);
    /// Delivers instance-changed ("OfxChangePluginEdited") for values the plug-in set.
    [[nodiscard]] bool flushPluginChanges();

    /// The host is done with the instance, as when the user deletes the effect: no
    /// action starts after this (they fail with "the instance was destroyed"). The
    /// destroy-instance action goes out now when no action of the instance is
    /// running, else from the thread of the last one to return (a render on another
    /// thread, a button whose handler waits on the user): the plug-in never has its
    /// instance freed under a running action. False only when the action was sent
    /// here and failed. The fault destroyWhileActionsRun sends it at once regardless.
    [[nodiscard]] bool destroy();
    bool destroyed() const { return m_destroyed.load(); }
    /// Whether the destroy-instance action has gone out.
    bool destroySent() const { return m_destroySent.load(); }
    /// Actions of this instance running now, on any thread.
    int actionsRunning() const;

    /// The host's editor for this instance opens and closes.
    [[nodiscard]] bool beginEdit();
    [[nodiscard]] bool endEdit();

    /// The image an input clip delivers at any time. RGB or RGBA, any depth: the clip
    /// hands it over in the depth the plug-in takes (pixelDepth), converted.
    [[nodiscard]] bool setInput(const std::string& clip, std::shared_ptr<ImageBuffer> image);
    /// The last render's output (RGBA where the Output clip allows), as float whatever
    /// depth the plug-in rendered in.
    std::shared_ptr<ImageBuffer> output() const;
    /// The depth this host hands the plug-in's clips: the deepest of float, 16-bit and
    /// 8-bit that the plug-in declares. False, with the reason, when it declares none
    /// of them (only half floats, say, or nothing): then nothing is rendered.
    [[nodiscard]] bool pixelDepth(PixelDepth* depth, std::string* reason) const;

    [[nodiscard]] bool render(const RenderRequest& request, RenderResult* result = nullptr);
    /// Asks the clip preferences (sent before every render, as inputs may have
    /// changed). The answers are not applied: this host hands images over as they
    /// are, and a plug-in that cannot take them says so in its render.
    [[nodiscard]] bool clipPreferences();
    [[nodiscard]] bool isIdentity(double t, const OfxRectI& window, std::string* clip, double* identityTime);
    [[nodiscard]] bool regionOfDefinition(double t, OfxRectD* rod);
    [[nodiscard]] bool regionsOfInterest(double t, const OfxRectD& region, std::map<std::string, OfxRectD>* rois);

    /// Images fetched and not released yet.
    std::vector<HeldImage> heldImages() const;
    ImageCounts imageCounts() const;
    /// Makes abort() answer 1 until cleared.
    void requestAbort(bool on);

    /// Actions sent to this instance, one line each ("OfxActionInstanceChanged gain
    /// OfxChangePluginEdited").
    std::vector<std::string> actionLog() const;
    void clearActionLog();

    bool hasError() const;
    std::string geterror(bool clear = true) const;
    OfxStatus lastStatus() const;

    Effect& effect() { return *m_effect; }

private:
    bool fail(std::string message) const;
    bool callAction(const char* action, const std::string& what, OfxPropertySetHandle in, OfxPropertySetHandle out,
                    bool* replyDefault = nullptr);
    bool sendChanged(const std::vector<std::string>& names, ChangeReason reason, double t);
    bool userSet(const std::string& name, const ParamValue& value, std::optional<double> keyTime);
    /// One call of the host into the instance (a render is several actions): holds a
    /// destroy back until it returns. Refused once destroyed, except for the actions
    /// of a call already under way on the same thread.
    class Operation;
    bool enter();
    void leave();
    OfxStatus sendDestroy();
    // The steps of render(), in order.
    bool readyToRender(Clip** outClip);
    bool renderBounds(const RenderRequest& req, RenderResult* res);
    std::shared_ptr<ImageBuffer> makeOutput(const RenderRequest& req, const OfxRectI& bounds, Clip& outClip);
    /// copied: the plug-in named an identity clip and the window holds its copy.
    bool copyIdentity(const RenderRequest& req, ImageBuffer& out, RenderResult* res, bool* copied);
    bool sendRender(const RenderRequest& req, const OfxRectI& window, const std::shared_ptr<ImageBuffer>& out);
    void keepOutput(const std::shared_ptr<ImageBuffer>& out);

    std::shared_ptr<Plugin> m_plugin;
    std::unique_ptr<Effect> m_effect;
    std::shared_ptr<ImageBuffer> m_output;
    mutable std::string m_error;
    OfxStatus m_lastStatus = kOfxStatOK;
    std::atomic<bool> m_destroyed{false};
    std::atomic<bool> m_destroySent{false};
    mutable std::mutex m_callMutex; ///< the three below
    std::condition_variable m_callsDone;
    int m_running = 0;
    bool m_destroyDue = false;      ///< asked while actions ran: the last to return sends it
    bool m_destroying = false;      ///< being sent now
};

} // namespace dovedadi::host
