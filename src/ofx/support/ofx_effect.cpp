// SPDX-License-Identifier: Apache-2.0
#include "ofx_effect.h"

#include <cstring>

namespace OFX {

namespace {
// Translates between the host's C actions and suites and the C++ descriptor, clip, image and
// effect classes. An action enters at mainEntry and is routed by dispatch: the describe actions
// build a temporary descriptor for the factory to fill, and create stores an ImageEffect pointer
// in the host's instance data, where later actions find it until destroy deletes it. Instance
// actions unpack the in-arguments into a record, call a virtual method and write its answer to the
// out-arguments, or reply with the default status. Failures travel as exceptions up to the
// firewall. All of it shares the suite pointers in Private, so setHost and then the load action
// must come first.
const OfxImageEffectSuiteV1& effectSuite()
{
    if (!Private::gEffectSuite) throw Exception::Suite(kOfxStatErrMissingHostFeature);
    return *Private::gEffectSuite;
}

const char* boolString(bool on) { return on ? "true" : "false"; }
} // namespace

// ---- descriptors --------------------------------------------------------------------

ClipDescriptor::ClipDescriptor(const std::string& name, OfxPropertySetHandle props) : m_name(name), m_props(props)
{
    // Every setter below writes through m_props, so this one switch covers them all, as well as
    // sets made by callers through getPropertySet().
    m_props.setSwallowRefusals(true);
}

// The component list is one multi-valued string property, and m_components is the next free index:
// the first call writes index 0, the second index 1. Calling it twice with the same component
// lists that component twice, since nothing here looks for duplicates.
void ClipDescriptor::addSupportedComponent(PixelComponentEnum c)
{
    m_props.propSetString(kOfxImageEffectPropSupportedComponents, mapPixelComponentEnumToString(c), m_components);
    ++m_components;
}
void ClipDescriptor::setTemporalClipAccess(bool on)
{
    m_props.propSetInt(kOfxImageEffectPropTemporalClipAccess, on ? 1 : 0);
}
void ClipDescriptor::setSupportsTiles(bool on) { m_props.propSetInt(kOfxImageEffectPropSupportsTiles, on ? 1 : 0); }
void ClipDescriptor::setIsMask(bool on) { m_props.propSetInt(kOfxImageClipPropIsMask, on ? 1 : 0); }
void ClipDescriptor::setOptional(bool on) { m_props.propSetInt(kOfxImageClipPropOptional, on ? 1 : 0); }

// Swallowing applies only to later property sets. If the host refuses either handle the
// constructor throws, so a finished descriptor has passed both host calls.
ImageEffectDescriptor::ImageEffectDescriptor(OfxImageEffectHandle handle) : m_handle(handle)
{
    OfxPropertySetHandle props = nullptr;
    throwOnFailedStatus(effectSuite().getPropertySet(handle, &props));
    m_props.setHandle(props);
    m_props.setSwallowRefusals(true);
    OfxParamSetHandle params = nullptr;
    throwOnFailedStatus(effectSuite().getParamSet(handle, &params));
    // Hands the host's parameter set to the base class, so that a factory can define parameters
    // through the same object it uses for clips and properties.
    setParamSetHandle(params);
}

void ImageEffectDescriptor::setLabel(const std::string& label) { m_props.propSetString(kOfxPropLabel, label); }
void ImageEffectDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                      const std::string& longLabel)
{
    m_props.propSetString(kOfxPropLabel, label);
    m_props.propSetString(kOfxPropShortLabel, shortLabel);
    m_props.propSetString(kOfxPropLongLabel, longLabel);
}
void ImageEffectDescriptor::setPluginGrouping(const std::string& grouping)
{
    m_props.propSetString(kOfxImageEffectPluginPropGrouping, grouping);
}
void ImageEffectDescriptor::setPluginDescription(const std::string& description)
{
    m_props.propSetString(kOfxPropPluginDescription, description);
}
// Works like the clip's component list: m_contexts is the index of the next entry. The count
// belongs to this descriptor object, and dispatch builds a new one for each describe action, so
// numbering starts again at 0 each time.
void ImageEffectDescriptor::addSupportedContext(ContextEnum c)
{
    m_props.propSetString(kOfxImageEffectPropSupportedContexts, mapContextEnumToString(c), m_contexts);
    ++m_contexts;
}
// Keeps its own index, m_depths, apart from m_contexts, because depths and contexts are separate
// properties that each count from 0.
void ImageEffectDescriptor::addSupportedBitDepth(BitDepthEnum d)
{
    m_props.propSetString(kOfxImageEffectPropSupportedPixelDepths, mapBitDepthEnumToString(d), m_depths);
    ++m_depths;
}
void ImageEffectDescriptor::setSingleInstance(bool on)
{
    m_props.propSetInt(kOfxImageEffectPluginPropSingleInstance, on ? 1 : 0);
}
void ImageEffectDescriptor::setHostFrameThreading(bool on)
{
    m_props.propSetInt(kOfxImageEffectPluginPropHostFrameThreading, on ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultiResolution(bool on)
{
    m_props.propSetInt(kOfxImageEffectPropSupportsMultiResolution, on ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsTiles(bool on)
{
    m_props.propSetInt(kOfxImageEffectPropSupportsTiles, on ? 1 : 0);
}
void ImageEffectDescriptor::setTemporalClipAccess(bool on)
{
    m_props.propSetInt(kOfxImageEffectPropTemporalClipAccess, on ? 1 : 0);
}
void ImageEffectDescriptor::setRenderTwiceAlways(bool on)
{
    m_props.propSetInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, on ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultipleClipPARs(bool on)
{
    m_props.propSetInt(kOfxImageEffectPropSupportsMultipleClipPARs, on ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsOpenCLBuffersRender(bool on)
{
    m_props.propSetString(kOfxImageEffectPropOpenCLRenderSupported, boolString(on));
}
void ImageEffectDescriptor::setSupportsCudaRender(bool on)
{
    m_props.propSetString(kOfxImageEffectPropCudaRenderSupported, boolString(on));
}
void ImageEffectDescriptor::setSupportsCudaStream(bool on)
{
    m_props.propSetString(kOfxImageEffectPropCudaStreamSupported, boolString(on));
}
void ImageEffectDescriptor::setSupportsMetalRender(bool on)
{
    m_props.propSetString(kOfxImageEffectPropMetalRenderSupported, boolString(on));
}

// The descriptor owns the result, so the pointer is valid only as long as the descriptor, which
// dispatch destroys when the describe action ends. Factories must not keep it.
ClipDescriptor* ImageEffectDescriptor::defineClip(const std::string& name)
{
    // Checked before the host is asked, so a repeated name never reaches clipDefine and the first
    // definition stays as it was.
    if (m_clips.count(name)) throw Exception::Suite(kOfxStatErrExists);
    OfxPropertySetHandle props = nullptr;
    throwOnFailedStatus(effectSuite().clipDefine(m_handle, name.c_str(), &props));
    auto clip = std::make_unique<ClipDescriptor>(name, props);
    ClipDescriptor* raw = clip.get();
    m_clips.emplace(name, std::move(clip));
    return raw;
}

// ---- images and clips ----------------------------------------------------------------

namespace {
// Reads four integers in the order x1, y1, x2, y2. The getters are strict, so a rectangle with a
// missing element throws instead of being filled with zeros.
OfxRectI readRectI(const PropertySet& p, const char* name)
{
    return OfxRectI{p.propGetInt(name, 0), p.propGetInt(name, 1), p.propGetInt(name, 2), p.propGetInt(name, 3)};
}
} // namespace

// Reads all the image's properties up front, so the accessors need no further host calls. Apart
// from the region of definition, which can fall back to the bounds, every property read here is
// required.
Image::Image(OfxPropertySetHandle props) : m_props(props)
{
    // The handle is ours from here on: a throw below must not leak the host's image.
    try {
        m_data = m_props.propGetPointer(kOfxImagePropData);
        m_bounds = readRectI(m_props, kOfxImagePropBounds);
        // Falls back to the bounds unless the host gives exactly four values, so that m_rod holds
        // a usable rectangle.
        m_rod = m_props.propGetDimension(kOfxImagePropRegionOfDefinition) == 4
                    ? readRectI(m_props, kOfxImagePropRegionOfDefinition)
                    : m_bounds;
        m_rowBytes = m_props.propGetInt(kOfxImagePropRowBytes);
        m_depth = mapBitDepthStringToEnum(m_props.propGetString(kOfxImageEffectPropPixelDepth));
        m_components = mapPixelComponentStringToEnum(m_props.propGetString(kOfxImageEffectPropComponents));
        // Bytes per whole pixel: RGBA float gives 4 * 4 = 16, alpha at 8 bits gives 1 * 1 = 1. A
        // custom or absent layout makes one factor 0, and getPixelAddress takes a product of 0 as
        // "cannot address pixels".
        m_pixelBytes = std::ptrdiff_t(componentCount(m_components)) * bytesPerComponent(m_depth);
    } catch (...) {
        // C++ does not run the destructor of an object whose constructor threw, so ~Image would
        // not release the handle. It has to be done here before the exception goes on.
        if (Private::gEffectSuite) Private::gEffectSuite->clipReleaseImage(props);
        throw;
    }
}

Image::~Image()
{
    // The suite pointer is tested directly, because effectSuite() throws when it is null and an
    // exception leaving a destructor ends the process.
    if (Private::gEffectSuite && m_props.handle()) Private::gEffectSuite->clipReleaseImage(m_props.handle());
}

// m_data is the address of the pixel at (x1, y1), not of (0, 0), so both coordinates are taken
// relative to the bounds. Example with bounds starting at (-10, 5), 16-byte pixels and row bytes
// of -1600: pixel (-8, 7) lies 2 rows and 2 columns in, at 2 * -1600 + 2 * 16 = -3168 bytes from
// m_data.
void* Image::getPixelAddress(int x, int y) const
{
    if (!m_data || m_pixelBytes == 0) return nullptr;
    // The upper edges are exclusive: with x1 = 0 and x2 = 100 the last valid x is 99. An empty
    // rectangle therefore contains no pixel.
    if (x < m_bounds.x1 || x >= m_bounds.x2 || y < m_bounds.y1 || y >= m_bounds.y2) return nullptr;
    // 64-bit offsets: bounds may sit far from the origin and rows may be large.
    std::int64_t offset = (std::int64_t(y) - m_bounds.y1) * std::int64_t(m_rowBytes) +
                          (std::int64_t(x) - m_bounds.x1) * std::int64_t(m_pixelBytes);
    return static_cast<char*>(m_data) + offset;
}

Clip::Clip(const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props)
    : m_name(name), m_handle(handle), m_props(props)
{
}

// A host that does not supply the property is taken to have the clip connected, so fetchImage
// decides in the end whether there is an image.
bool Clip::isConnected() const { return m_props.propGetIntOr(kOfxImageClipPropConnected, 1) != 0; }

// Asks the host on each call and caches nothing, so the answer follows changes to the clip. It
// throws if the property cannot be read.
BitDepthEnum Clip::getPixelDepth() const
{
    return mapBitDepthStringToEnum(m_props.propGetString(kOfxImageEffectPropPixelDepth));
}

PixelComponentEnum Clip::getPixelComponents() const
{
    return mapPixelComponentStringToEnum(m_props.propGetString(kOfxImageEffectPropComponents));
}

OfxRectD Clip::getRegionOfDefinition(double t) const
{
    OfxRectD rod{0, 0, 0, 0};
    throwOnFailedStatus(effectSuite().clipGetRegionOfDefinition(m_handle, t, &rod));
    return rod;
}

// Two outcomes mean "no image" and give null: kOfxStatFailed, and success with a null handle.
// Callers must test the result before use. The null passed as third argument is the optional
// region, so no particular part of the image is asked for.
std::unique_ptr<Image> Clip::fetchImage(double t) const
{
    OfxPropertySetHandle img = nullptr;
    OfxStatus st = effectSuite().clipGetImage(m_handle, t, nullptr, &img);
    // Must come before throwOnFailedStatus, which would turn this ordinary answer into an
    // exception.
    if (st == kOfxStatFailed) return nullptr;
    throwOnFailedStatus(st);
    if (!img) return nullptr;
    return std::make_unique<Image>(img);
}

// The host expects one property per clip, named by a fixed prefix plus the clip's name: for a clip
// "Source" the name is kOfxImageClipPropRoI_ followed by "Source". Its four values are x1, y1, x2,
// y2. A second call for the same clip overwrites the first.
void RegionOfInterestSetter::setRegionOfInterest(const Clip& clip, const OfxRectD& roi)
{
    std::string name = std::string(kOfxImageClipPropRoI_) + clip.name();
    m_out.propSetDouble(name.c_str(), roi.x1, 0);
    m_out.propSetDouble(name.c_str(), roi.y1, 1);
    m_out.propSetDouble(name.c_str(), roi.x2, 2);
    m_out.propSetDouble(name.c_str(), roi.y2, 3);
    // Tells regionsOfInterest to answer kOfxStatOK. Without it the action would reply with the
    // default status.
    m_didSet = true;
}

// ---- effect instances ------------------------------------------------------------------

ImageEffect::ImageEffect(OfxImageEffectHandle handle) : m_handle(handle)
{
    OfxPropertySetHandle props = nullptr;
    throwOnFailedStatus(effectSuite().getPropertySet(handle, &props));
    m_props.setHandle(props);
    OfxParamSetHandle params = nullptr;
    throwOnFailedStatus(effectSuite().getParamSet(handle, &params));
    setParamSetHandle(params);
    m_context = mapContextStringToEnum(m_props.propGetStringOr(kOfxImageEffectPropContext, ""));
}

// Destroying the effect frees the clips in m_clips, so pointers from fetchClip must not outlive
// it.
ImageEffect::~ImageEffect() = default;

// The lock is held across lookup, host call and insertion, so two threads asking for the same new
// name get the same Clip. The returned pointer stays valid as the map grows, because the map holds
// unique_ptrs. A failed fetch stores nothing, and a later call asks the host again.
Clip* ImageEffect::fetchClip(const std::string& name)
{
    std::lock_guard<std::mutex> hold(m_clipLock);
    auto it = m_clips.find(name);
    if (it != m_clips.end()) return it->second.get();
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle props = nullptr;
    throwOnFailedStatus(effectSuite().clipGetHandle(m_handle, name.c_str(), &clip, &props));
    if (!clip) throw Exception::Suite(kOfxStatErrBadHandle);
    auto owned = std::make_unique<Clip>(name, clip, props);
    Clip* raw = owned.get();
    m_clips.emplace(name, std::move(owned));
    return raw;
}

bool ImageEffect::abort() const { return effectSuite().abort(m_handle) != 0; }

// Being noexcept, it can be called while an error is being handled. Only kOfxStatOK counts as
// success, so any other reply from the host gives false.
bool ImageEffect::sendMessage(const char* type, const char* id, const std::string& text) const noexcept
{
    const OfxMessageSuiteV1* suite = Private::gMessageSuite;
    if (!suite || !suite->message) return false;
    // The text goes through "%s": it may hold a per cent sign of its own.
    return suite->message(m_handle, type, id, "%s", text.c_str()) == kOfxStatOK;
}

// From here on are the defaults for optional actions. The ones that return false, and
// getRegionsOfInterest, which sets nothing, lead the handlers below to answer
// kOfxStatReplyDefault. The empty notification handlers lead to kOfxStatOK.
bool ImageEffect::isIdentity(const IsIdentityArguments&, Clip*&, double&) { return false; }
void ImageEffect::getRegionsOfInterest(const RegionsOfInterestArguments&, RegionOfInterestSetter&) {}
bool ImageEffect::getRegionOfDefinition(double, OfxRectD&) { return false; }
void ImageEffect::changedParam(const InstanceChangedArgs&, const std::string&) {}
void ImageEffect::changedClip(const InstanceChangedArgs&, const std::string&) {}
void ImageEffect::beginChanged(InstanceChangeReason) {}
void ImageEffect::endChanged(InstanceChangeReason) {}
void ImageEffect::beginEdit() {}
void ImageEffect::endEdit() {}
void ImageEffect::beginSequenceRender(double, double) {}
void ImageEffect::endSequenceRender(double, double) {}
void ImageEffect::purgeCaches() {}
void ImageEffect::syncPrivateData() {}

// ---- action dispatch -------------------------------------------------------------------

namespace Private {

namespace {
// The entry point receives the handle as const void*, while the suite takes a mutable handle,
// hence the const_cast.
PropertySet effectProps(const void* handle)
{
    OfxPropertySetHandle props = nullptr;
    throwOnFailedStatus(effectSuite().getPropertySet(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)),
                                                     &props));
    return PropertySet(props);
}

// The host's instance data is the only link from a handle to its C++ object; there is no table on
// this side. Null means that no instance has been published for the handle, or that destroy has
// already cleared it.
ImageEffect& instanceOf(const void* handle)
{
    // The cast must name ImageEffect, the exact type whose pointer create stored. Going through
    // void* to another class of the hierarchy could give a wrong address.
    auto* effect = static_cast<ImageEffect*>(effectProps(handle).propGetPointer(kOfxPropInstanceData));
    if (!effect) throw Exception::Suite(kOfxStatErrBadHandle);
    return *effect;
}

// Any string other than the two tested, including one this code does not know, counts as a user
// edit.
InstanceChangeReason reasonOf(const std::string& s)
{
    if (s == kOfxChangePluginEdited) return eChangePluginEdit;
    if (s == kOfxChangeTime) return eChangeTime;
    return eChangeUserEdit;
}

// Each axis falls back to 1.0 on its own, which means full resolution.
OfxPointD renderScaleOf(const PropertySet& in)
{
    return OfxPointD{in.propGetDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 0),
                     in.propGetDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 1)};
}

// Time and render window are required and throw when absent; the rest have fallbacks, so a host
// without the GPU extension yields disabled flags and null queues. The effect reports failure by
// throwing, since normal return means kOfxStatOK.
OfxStatus render(ImageEffect& effect, const PropertySet& in)
{
    RenderArguments args;
    args.time = in.propGetDouble(kOfxPropTime);
    args.renderScale = renderScaleOf(in);
    args.renderWindow = readRectI(in, kOfxImageEffectPropRenderWindow);
    args.fieldToRender = in.propGetStringOr(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    args.sequentialRenderStatus = in.propGetIntOr(kOfxImageEffectPropSequentialRenderStatus, 0) != 0;
    args.interactiveRenderStatus = in.propGetIntOr(kOfxImageEffectPropInteractiveRenderStatus, 0) != 0;
    args.renderQualityDraft = in.propGetIntOr(kOfxImageEffectPropRenderQualityDraft, 0) != 0;
    args.isEnabledOpenCLRender = in.propGetIntOr(kOfxImageEffectPropOpenCLEnabled, 0) != 0;
    args.pOpenCLCmdQ = in.propGetPointerOr(kOfxImageEffectPropOpenCLCommandQueue, nullptr);
    args.isEnabledCudaRender = in.propGetIntOr(kOfxImageEffectPropCudaEnabled, 0) != 0;
    args.pCudaStream = in.propGetPointerOr(kOfxImageEffectPropCudaStream, nullptr);
    args.isEnabledMetalRender = in.propGetIntOr(kOfxImageEffectPropMetalEnabled, 0) != 0;
    args.pMetalCmdQ = in.propGetPointerOr(kOfxImageEffectPropMetalCommandQueue, nullptr);
    effect.render(args);
    return kOfxStatOK;
}

OfxStatus isIdentity(ImageEffect& effect, const PropertySet& in, PropertySet& out)
{
    IsIdentityArguments args;
    args.time = in.propGetDouble(kOfxPropTime);
    args.renderScale = renderScaleOf(in);
    args.renderWindow = readRectI(in, kOfxImageEffectPropRenderWindow);
    args.fieldToRender = in.propGetStringOr(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    Clip* clip = nullptr;
    // Starts at the requested time, so an override that sets only the clip passes through the same
    // frame.
    double time = args.time;
    // Both parts are needed: returning true but leaving the clip null is treated as "not an
    // identity", and the render goes ahead.
    if (!effect.isIdentity(args, clip, time) || !clip) return kOfxStatReplyDefault;
    out.propSetString(kOfxPropName, clip->name());
    out.propSetDouble(kOfxPropTime, time);
    return kOfxStatOK;
}

OfxStatus regionsOfInterest(ImageEffect& effect, const PropertySet& in, OfxPropertySetHandle out)
{
    RegionsOfInterestArguments args;
    args.time = in.propGetDouble(kOfxPropTime);
    args.renderScale = renderScaleOf(in);
    // Indices 0 to 3 fill x1, y1, x2, y2, which relies on OfxRectD holding these four doubles in
    // that order.
    for (int i = 0; i < 4; ++i) (&args.regionOfInterest.x1)[i] = in.propGetDouble(kOfxImageEffectPropRegionOfInterest, i);
    RegionOfInterestSetter setter(out);
    effect.getRegionsOfInterest(args, setter);
    return setter.didSet() ? kOfxStatOK : kOfxStatReplyDefault;
}

OfxStatus regionOfDefinition(ImageEffect& effect, const PropertySet& in, PropertySet& out)
{
    OfxRectD rod{0, 0, 0, 0};
    // Nothing is written to the out-arguments when the effect declines, so the host sees them
    // untouched along with the default reply.
    if (!effect.getRegionOfDefinition(in.propGetDouble(kOfxPropTime), rod)) return kOfxStatReplyDefault;
    for (int i = 0; i < 4; ++i) out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, (&rod.x1)[i], i);
    return kOfxStatOK;
}

// One host action covers parameters and clips alike; the type string picks the method. A change of
// any other type is accepted and ignored.
OfxStatus instanceChanged(ImageEffect& effect, const PropertySet& in)
{
    InstanceChangedArgs args;
    args.reason = reasonOf(in.propGetStringOr(kOfxPropChangeReason, kOfxChangeUserEdited));
    args.time = in.propGetDouble(kOfxPropTime);
    args.renderScale = renderScaleOf(in);
    std::string type = in.propGetString(kOfxPropType);
    std::string name = in.propGetString(kOfxPropName);
    if (type == kOfxTypeParameter)
        effect.changedParam(args, name);
    else if (type == kOfxTypeClip)
        effect.changedClip(args, name);
    return kOfxStatOK;
}

// The order of tests matters. Load comes before the suite check because it is what fills the
// suites. The plug-in and describe actions and create come before instanceOf, since no instance
// exists for them yet, and destroy is kept apart because it takes ownership of the pointer.
OfxStatus dispatch(PluginFactory& factory, const std::string& action, const void* handle,
                   OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs)
{
    PropertySet in(inArgs);
    PropertySet out(outArgs);

    if (action == kOfxActionLoad) {
        fetchSuites();
        factory.load();
        return kOfxStatOK;
    }
    // Covers the four required suites; the memory and message suites are optional and are not
    // tested.
    if (!gPropSuite || !gEffectSuite || !gParamSuite || !gThreadSuite) return kOfxStatFailed;
    if (action == kOfxActionUnload) {
        factory.unload();
        return kOfxStatOK;
    }
    if (action == kOfxActionDescribe) {
        ImageEffectDescriptor desc(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
        factory.describe(desc);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionDescribeInContext) {
        ImageEffectDescriptor desc(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
        ContextEnum context = mapContextStringToEnum(in.propGetString(kOfxImageEffectPropContext));
        // A context this library cannot name is refused before the factory sees it, so
        // describeInContext is never called with eContextNone.
        if (context == eContextNone) return kOfxStatErrUnsupported;
        factory.describeInContext(desc, context);
        return kOfxStatOK;
    }
    if (action == kOfxActionCreateInstance) {
        auto h = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
        PropertySet props = effectProps(handle);
        ContextEnum context = mapContextStringToEnum(props.propGetStringOr(kOfxImageEffectPropContext, ""));
        std::unique_ptr<ImageEffect> effect(factory.createInstance(h, context));
        if (!effect) return kOfxStatFailed;
        // Published only once fully built, so a failed construction leaves no pointer behind.
        props.propSetPointer(kOfxPropInstanceData, effect.get());
        // From here the host's instance data holds the only reference, and the destroy action is
        // what frees the effect.
        effect.release();
        return kOfxStatOK;
    }
    if (action == kOfxActionDestroyInstance) {
        PropertySet props = effectProps(handle);
        // Takes ownership before the pointer is cleared, so an exception from the next line still
        // deletes the effect. A null pointer is harmless here: nothing is deleted and the reply is
        // kOfxStatOK.
        std::unique_ptr<ImageEffect> effect(static_cast<ImageEffect*>(props.propGetPointer(kOfxPropInstanceData)));
        props.propSetPointer(kOfxPropInstanceData, nullptr);
        return kOfxStatOK; // the effect is deleted here, also if clearing the pointer failed
    }

    // Actions without a handle are offered to the factory, and any status other than
    // kOfxStatReplyDefault is returned to the host as it is.
    if (!handle) {
        OfxStatus st = factory.pluginAction(action, in, out);
        if (st != kOfxStatReplyDefault) return st;
    }
    ImageEffect& effect = instanceOf(handle);
    if (action == kOfxImageEffectActionRender) return render(effect, in);
    if (action == kOfxImageEffectActionIsIdentity) return isIdentity(effect, in, out);
    if (action == kOfxImageEffectActionGetRegionsOfInterest) return regionsOfInterest(effect, in, outArgs);
    if (action == kOfxImageEffectActionGetRegionOfDefinition) return regionOfDefinition(effect, in, out);
    if (action == kOfxActionInstanceChanged) return instanceChanged(effect, in);
    if (action == kOfxActionBeginInstanceChanged) {
        effect.beginChanged(reasonOf(in.propGetStringOr(kOfxPropChangeReason, kOfxChangeUserEdited)));
        return kOfxStatOK;
    }
    if (action == kOfxActionEndInstanceChanged) {
        effect.endChanged(reasonOf(in.propGetStringOr(kOfxPropChangeReason, kOfxChangeUserEdited)));
        return kOfxStatOK;
    }
    if (action == kOfxActionBeginInstanceEdit) {
        effect.beginEdit();
        return kOfxStatOK;
    }
    if (action == kOfxActionEndInstanceEdit) {
        effect.endEdit();
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionBeginSequenceRender) {
        // Elements 0 and 1 of the frame range are its first and last frame. Each reads as 0.0 if
        // the host leaves it out.
        effect.beginSequenceRender(in.propGetDoubleOr(kOfxImageEffectPropFrameRange, 0.0, 0),
                                   in.propGetDoubleOr(kOfxImageEffectPropFrameRange, 0.0, 1));
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionEndSequenceRender) {
        effect.endSequenceRender(in.propGetDoubleOr(kOfxImageEffectPropFrameRange, 0.0, 0),
                                 in.propGetDoubleOr(kOfxImageEffectPropFrameRange, 0.0, 1));
        return kOfxStatOK;
    }
    if (action == kOfxActionPurgeCaches) {
        effect.purgeCaches();
        return kOfxStatOK;
    }
    if (action == kOfxActionSyncPrivateData) {
        effect.syncPrivateData();
        return kOfxStatOK;
    }
    // Clip preferences, frames needed, time domain and anything newer: the host's defaults.
    return kOfxStatReplyDefault;
}
} // namespace

OfxStatus mainEntry(PluginFactory& factory, const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) noexcept
{
    return firewall([&] {
        // Tested before the call, because dispatch takes a std::string and building one from a
        // null pointer is undefined. The conversion itself also happens inside the firewall, so a
        // failed allocation becomes a status.
        if (!action) return kOfxStatErrBadHandle;
        return dispatch(factory, action, handle, inArgs, outArgs);
    });
}

// Has the plain signature that the plug-in record's setHost field needs. All factories share it,
// so every plug-in of the bundle uses the same host pointer.
void setHostEntry(OfxHost* host) { setHost(host); }

} // namespace Private

} // namespace OFX
