// SPDX-License-Identifier: Apache-2.0
// Image effects: descriptors, clips, images, the action argument records, the effect
// instance base class and the plug-in factories.
#pragma once

#include "ofx_params.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OFX {

// ---- descriptors --------------------------------------------------------------------

class ClipDescriptor {
public:
    ClipDescriptor(const std::string& name, OfxPropertySetHandle props);
    ClipDescriptor(const ClipDescriptor&) = delete;
    ClipDescriptor& operator=(const ClipDescriptor&) = delete;
    const std::string& getName() const { return m_name; }
    PropertySet& getPropertySet() { return m_props; }

    /// Appends to the clip's list of accepted components, in order of preference.
    void addSupportedComponent(PixelComponentEnum c);
    void setTemporalClipAccess(bool on);
    void setSupportsTiles(bool on);
    void setIsMask(bool on);
    void setOptional(bool on);

private:
    std::string m_name;
    PropertySet m_props;
    int m_components = 0;
};

class ImageEffectDescriptor : public ParamSetDescriptor {
public:
    explicit ImageEffectDescriptor(OfxImageEffectHandle handle);
    OfxImageEffectHandle getHandle() const { return m_handle; }
    PropertySet& getPropertySet() { return m_props; }

    void setLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setPluginGrouping(const std::string& grouping);
    void setPluginDescription(const std::string& description);
    void addSupportedContext(ContextEnum c);
    void addSupportedBitDepth(BitDepthEnum d);
    void setSingleInstance(bool on);
    void setHostFrameThreading(bool on);
    void setSupportsMultiResolution(bool on);
    void setSupportsTiles(bool on);
    void setTemporalClipAccess(bool on);
    void setRenderTwiceAlways(bool on);
    void setSupportsMultipleClipPARs(bool on);
    // GPU render extension: string properties "true" / "false".
    void setSupportsOpenCLBuffersRender(bool on);
    void setSupportsCudaRender(bool on);
    void setSupportsCudaStream(bool on);
    void setSupportsMetalRender(bool on);

    ClipDescriptor* defineClip(const std::string& name);

private:
    OfxImageEffectHandle m_handle;
    PropertySet m_props;
    int m_contexts = 0;
    int m_depths = 0;
    std::map<std::string, std::unique_ptr<ClipDescriptor>> m_clips;
};

// ---- images and clips ----------------------------------------------------------------

/// One image fetched from a clip. The object owns the host's reference: the image is
/// released when it is destroyed, so hold it in the unique_ptr fetchImage returns.
class Image {
public:
    explicit Image(OfxPropertySetHandle props);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    PropertySet& getPropertySet() { return m_props; }
    void* getPixelData() const { return m_data; }
    /// The pixel's first byte, or null when (x, y) lies outside the bounds or the
    /// image has no data or an unknown pixel layout.
    void* getPixelAddress(int x, int y) const;
    const OfxRectI& getBounds() const { return m_bounds; }
    const OfxRectI& getRegionOfDefinition() const { return m_rod; }
    /// Bytes from one row to the next; negative when rows run downwards in memory.
    std::ptrdiff_t getRowBytes() const { return m_rowBytes; }
    BitDepthEnum getPixelDepth() const { return m_depth; }
    PixelComponentEnum getPixelComponents() const { return m_components; }
    int getPixelComponentCount() const { return componentCount(m_components); }

private:
    PropertySet m_props;
    void* m_data = nullptr;
    OfxRectI m_bounds{0, 0, 0, 0};
    OfxRectI m_rod{0, 0, 0, 0};
    std::ptrdiff_t m_rowBytes = 0;
    std::ptrdiff_t m_pixelBytes = 0;
    BitDepthEnum m_depth = eBitDepthNone;
    PixelComponentEnum m_components = ePixelComponentNone;
};

class Clip {
public:
    Clip(const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props);
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;
    const std::string& name() const { return m_name; }
    OfxImageClipHandle getHandle() const { return m_handle; }
    PropertySet& getPropertySet() { return m_props; }

    bool isConnected() const;
    BitDepthEnum getPixelDepth() const;
    PixelComponentEnum getPixelComponents() const;
    /// Canonical coordinates.
    OfxRectD getRegionOfDefinition(double t) const;
    /// Null when the host has no image at t; throws on other refusals.
    std::unique_ptr<Image> fetchImage(double t) const;

private:
    std::string m_name;
    OfxImageClipHandle m_handle;
    PropertySet m_props;
};

// ---- action arguments -----------------------------------------------------------------

struct RenderArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectI renderWindow{0, 0, 0, 0};
    std::string fieldToRender;
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
    bool renderQualityDraft = false;
    // GPU render extension; off and null on hosts that do not offer it.
    bool isEnabledOpenCLRender = false;
    void* pOpenCLCmdQ = nullptr;
    bool isEnabledCudaRender = false;
    void* pCudaStream = nullptr;
    bool isEnabledMetalRender = false;
    void* pMetalCmdQ = nullptr;
};

struct IsIdentityArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectI renderWindow{0, 0, 0, 0};
    std::string fieldToRender;
};

struct RegionsOfInterestArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectD regionOfInterest{0, 0, 0, 0};
};

/// Records the region each input clip must supply for one regions-of-interest call.
class RegionOfInterestSetter {
public:
    explicit RegionOfInterestSetter(OfxPropertySetHandle outArgs) : m_out(outArgs) {}
    void setRegionOfInterest(const Clip& clip, const OfxRectD& roi);
    bool didSet() const { return m_didSet; }

private:
    PropertySet m_out;
    bool m_didSet = false;
};

struct InstanceChangedArgs {
    InstanceChangeReason reason = eChangeUserEdit;
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
};

// ---- effect instances ------------------------------------------------------------------

class ImageEffect : public ParamSet {
public:
    explicit ImageEffect(OfxImageEffectHandle handle);
    ~ImageEffect() override;

    OfxImageEffectHandle getHandle() const { return m_handle; }
    PropertySet& getPropertySet() { return m_props; }
    ContextEnum getContext() const { return m_context; }
    /// The effect owns its clips; fetched once per name.
    Clip* fetchClip(const std::string& name);
    /// True when the host wants the current render to stop.
    bool abort() const;
    /// Shows text to the user through the host's message suite (type kOfxMessageError
    /// and the like); false when the host has no message suite or refuses.
    bool sendMessage(const char* type, const char* id, const std::string& text) const noexcept;

    virtual void render(const RenderArguments& args) = 0;
    /// True (with the clip and time to pass through) when the output equals an input.
    virtual bool isIdentity(const IsIdentityArguments& args, Clip*& identityClip, double& identityTime);
    virtual void getRegionsOfInterest(const RegionsOfInterestArguments& args, RegionOfInterestSetter& rois);
    /// False: the host's default region of definition.
    virtual bool getRegionOfDefinition(double time, OfxRectD& rod);
    virtual void changedParam(const InstanceChangedArgs& args, const std::string& paramName);
    virtual void changedClip(const InstanceChangedArgs& args, const std::string& clipName);
    virtual void beginChanged(InstanceChangeReason reason);
    virtual void endChanged(InstanceChangeReason reason);
    virtual void beginEdit();
    virtual void endEdit();
    virtual void beginSequenceRender(double startFrame, double endFrame);
    virtual void endSequenceRender(double startFrame, double endFrame);
    virtual void purgeCaches();
    virtual void syncPrivateData();

private:
    OfxImageEffectHandle m_handle;
    PropertySet m_props;
    ContextEnum m_context = eContextNone;
    std::mutex m_clipLock;
    std::map<std::string, std::unique_ptr<Clip>> m_clips;
};

// ---- factories -------------------------------------------------------------------------

/// One plug-in of the bundle. The library calls describe and describeInContext for the
/// host's describe actions and createInstance for each new instance.
class PluginFactory {
public:
    virtual ~PluginFactory() = default;
    virtual const OfxPlugin* getPlugin() const = 0;
    virtual const std::string& getID() const = 0;
    /// Identifier followed by the decimal major and minor version.
    virtual const std::string& getUID() const = 0;
    virtual void load() {}
    virtual void unload() {}
    /// An action of the plug-in as a whole (no effect handle) that OpenFX does not
    /// name: kOfxStatReplyDefault for any the plug-in does not know.
    virtual OfxStatus pluginAction(const std::string& action, PropertySet& in, PropertySet& out)
    {
        return kOfxStatReplyDefault;
    }
    virtual void describe(ImageEffectDescriptor& desc) = 0;
    virtual void describeInContext(ImageEffectDescriptor& desc, ContextEnum context) = 0;
    /// Ownership of the result passes to the library.
    virtual ImageEffect* createInstance(OfxImageEffectHandle handle, ContextEnum context) = 0;
};

typedef std::vector<PluginFactory*> PluginFactoryArray;

namespace Private {
/// The action dispatcher behind every plug-in's main entry; runs in the firewall.
OfxStatus mainEntry(PluginFactory& factory, const char* action, const void* handle,
                    OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) noexcept;
void setHostEntry(OfxHost* host);
} // namespace Private

/// Base of a plug-in's factory: FACTORY derives from PluginFactoryHelper<FACTORY>.
/// There is one factory object per FACTORY type; it supplies the plug-in record.
template <class FACTORY>
class PluginFactoryHelper : public PluginFactory {
public:
    PluginFactoryHelper(const std::string& id, unsigned int versionMajor, unsigned int versionMinor)
        : m_id(id), m_uid(id + std::to_string(versionMajor) + std::to_string(versionMinor))
    {
        s_self = this;
        m_plugin.pluginApi = kOfxImageEffectPluginApi;
        m_plugin.apiVersion = kOfxImageEffectPluginApiVersion;
        m_plugin.pluginIdentifier = m_id.c_str();
        m_plugin.pluginVersionMajor = versionMajor;
        m_plugin.pluginVersionMinor = versionMinor;
        m_plugin.setHost = &Private::setHostEntry;
        m_plugin.mainEntry = &PluginFactoryHelper::entry;
    }
    const OfxPlugin* getPlugin() const override { return &m_plugin; }
    const std::string& getID() const override { return m_id; }
    const std::string& getUID() const override { return m_uid; }

private:
    static OfxStatus entry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                           OfxPropertySetHandle outArgs)
    {
        if (!s_self) return kOfxStatFailed;
        return Private::mainEntry(*s_self, action, handle, inArgs, outArgs);
    }
    static inline PluginFactoryHelper* s_self = nullptr;
    std::string m_id;
    std::string m_uid;
    OfxPlugin m_plugin{};
};

namespace Plugin {
/// Supplied by the plug-in: appends its factories. Called once, on the host's first
/// question about the bundle's plug-ins.
void getPluginIDs(PluginFactoryArray& ids);
} // namespace Plugin

} // namespace OFX
