// SPDX-License-Identifier: Apache-2.0
// A render as a host runs it: the output and window, identity, the GPU hand-over and
// the sequence, render and end-sequence actions.
#include "host/effect_impl.h"
#include "host/instance_operation.h"

#include "host/bundle.h"
#include "host/host.h"
#include "host/status.h"
#include "host/opencl_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>

namespace dovedadi::host {

namespace {
// Takes one frame from request to kept picture. render flushes pending changes, checks the inputs,
// sends clip preferences and settles bounds and window before it makes the output buffer, which
// needs those bounds. If identity is honoured and the plug-in names a clip, that input is copied;
// otherwise the regions of interest are asked for and sendRender sends the render between its
// begin and end. m_effect->output lends the buffer to the plug-in's side, while m_output keeps the
// finished picture. A step that returns false ends the render.
std::string rectText(const OfxRectI& r)
{
    return std::to_string(r.x1) + "," + std::to_string(r.y1) + "," + std::to_string(r.x2) + "," + std::to_string(r.y2);
}

// Default stream output keeps six significant digits, so 1.0 gives 1 and 0.1234567 gives 0.123457.
// That is enough for the detail text it is used in, but not for passing a time on.
std::string num(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

// The sequence and the render arguments both get their switches here, so the two sets agree. The
// queue or stream of an API that is off is passed as null.
void addRenderSwitches(PropertySet& p, const RenderRequest::Gpu& gpu, void* openCLQueue, const HostFaults& f)
{
    p.addInt(kOfxImageEffectPropOpenGLEnabled, {0});
    p.addInt(kOfxImageEffectPropOpenCLEnabled, {gpu.openCL ? 1 : 0});
    p.addPointer(kOfxImageEffectPropOpenCLCommandQueue, gpu.openCL ? openCLQueue : nullptr);
    p.addInt(kOfxImageEffectPropCudaEnabled, {gpu.cuda ? 1 : 0});
    p.addPointer(kOfxImageEffectPropCudaStream, gpu.cuda ? gpu.cudaStream : nullptr);
    p.addInt(kOfxImageEffectPropMetalEnabled, {gpu.metal ? 1 : 0});
    p.addPointer(kOfxImageEffectPropMetalCommandQueue, gpu.metal ? gpu.metalQueue : nullptr);
    // A misbehaving host: switches on without their queue or stream.
    for (const std::string& name : f.gpuSwitchesOn)
        p.setInt(name, 1);
}

// Device copies of a render's images on the host's OpenCL device, released with it.
class DeviceImages {
public:
    // Only a reference is kept, so the device must outlive this object.
    explicit DeviceImages(OpenCLDevice& device) : m_device(device) {}
    // Releases whatever was uploaded so far, also when a later upload failed and the hand-over
    // stopped halfway.
    ~DeviceImages()
    {
        for (auto& [image, buffer] : m_buffers)
            m_device.release(buffer);
    }
    bool add(const ImageBuffer& image, std::string* error)
    {
        void* buffer = m_device.upload(image, error);
        if (!buffer)
            return false;
        // The key is the image's address, so the image must stay alive and a lookup must use the
        // same object, not an equal copy.
        m_buffers[&image] = buffer;
        return true;
    }
    // at() throws for an image that was not added. sendRender may ask for the output because
    // readyToRender has made sure of an Output clip, and handOver uploads the output for it.
    void* buffer(const ImageBuffer& image) const { return m_buffers.at(&image); }
    const std::map<const ImageBuffer*, void*>& all() const { return m_buffers; }

private:
    OpenCLDevice& m_device;
    std::map<const ImageBuffer*, void*> m_buffers;
};

// The plug-in said "true" for this GPU property in its description.
bool declaresGpu(const Plugin& plugin, const char* property)
{
    const PropertySet* d = plugin.description();
    // Only the exact text "true" counts; another value, or a plug-in without a description, means
    // no.
    return d && d->getString(property) == "true";
}

// A GPU render's hand-over: every API asked for is one the plug-in declared, and for
// OpenCL each image has its copy on the host's device. Empty, or the reason.
std::string handOver(Plugin& plugin, const RenderRequest::Gpu& gpu, const std::vector<std::unique_ptr<Clip>>& clips,
                     const ImageBuffer& out, OpenCLDevice** openCL, std::unique_ptr<DeviceImages>* images)
{
    if (gpu.any()) {
        const std::pair<bool, const char*> asked[] = {{gpu.openCL, kOfxImageEffectPropOpenCLRenderSupported},
                                                      {gpu.cuda, kOfxImageEffectPropCudaRenderSupported},
                                                      {gpu.metal, kOfxImageEffectPropMetalRenderSupported}};
        for (auto& [on, property] : asked)
            if (on && !declaresGpu(plugin, property))
                return std::string("the plug-in does not declare ") + property;
    }
    // CUDA and Metal are done here: their stream or queue came with the request, and no device
    // copies are made for them.
    if (!gpu.openCL)
        return "";
    std::string reason;
    *openCL = plugin.host().openCL(&reason);
    if (!*openCL)
        return "OpenCL render: " + reason;
    *images = std::make_unique<DeviceImages>(**openCL);
    for (auto& c : clips) {
        // The output is uploaded too, so that the plug-in has a device buffer to write into. It is
        // passed in separately because the new buffer is not stored as the clip's image. An input
        // without an image is skipped.
        const ImageBuffer* image = c->isOutput() ? &out : c->image.get();
        if (image && !(*images)->add(*image, &reason))
            return "OpenCL render: " + reason;
    }
    return "";
}
} // namespace
bool Instance::render(const RenderRequest& req, RenderResult* result)
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    RenderResult local;
    // The steps pass bounds, window and regions along in the result, so a caller who gave none
    // still needs one to work with.
    RenderResult& res = result ? *result : local;
    Clip* outClip = nullptr;
    // The order counts: the plug-in's own pending changes are answered before it is asked
    // anything, and a missing input is refused before clip preferences are sent.
    if (!flushPluginChanges() || !readyToRender(&outClip) || !clipPreferences() || !renderBounds(req, &res))
        return false;
    std::shared_ptr<ImageBuffer> out = makeOutput(req, res.outputBounds, *outClip);
    if (!out)
        return false;
    if (req.honourIdentity) {
        bool copied = false;
        if (!copyIdentity(req, *out, &res, &copied))
            return false;
        // A copied frame needs no regions of interest and no render actions, so the buffer is kept
        // and taken off the effect here, as sendRender does on the other path.
        if (copied) {
            keepOutput(out);
            m_effect->output.reset();
            return true;
        }
    }
    const OfxRectI& window = res.window;
    if (!regionsOfInterest(req.time, {double(window.x1), double(window.y1), double(window.x2), double(window.y2)},
                           &res.regionsOfInterest))
        return false;
    if (!sendRender(req, window, out))
        return false;
    // Kept before the last flush, so the finished picture is there even when announcing the
    // plug-in's changes fails and render returns false.
    keepOutput(out);
    return flushPluginChanges();
}

// Only an input that is not marked optional must have an image. On success outClip is set, which
// the later steps count on.
bool Instance::readyToRender(Clip** outClip)
{
    for (auto& c : m_effect->clips())
        if (!c->isOutput() && !c->image && !c->props().getInt(kOfxImageClipPropOptional))
            return fail("no image for clip '" + c->name() + "'");
    *outClip = m_effect->findClip(kOfxImageEffectOutputClipName);
    if (!*outClip)
        return fail("the plug-in defined no Output clip");
    return true;
}

bool Instance::renderBounds(const RenderRequest& req, RenderResult* res)
{
    OfxRectD rod;
    if (!regionOfDefinition(req.time, &rod))
        return false;
    // This must stand before the casts to int below, as converting a non-finite or too large
    // double is undefined. With a limit of 1e8 a width is at most about 2e8, well inside a 32-bit
    // int.
    if (!std::isfinite(rod.x1) || !std::isfinite(rod.y1) || !std::isfinite(rod.x2) || !std::isfinite(rod.y2) ||
        std::fabs(rod.x1) > 1e8 || std::fabs(rod.y1) > 1e8 || std::fabs(rod.x2) > 1e8 || std::fabs(rod.y2) > 1e8)
        return fail("the plug-in answered an unusable region of definition");
    const HostFaults& f = m_plugin->host().faults();
    // Rounded outwards so that a fractional region is fully covered: -0.5 to 10.2 becomes -1 to
    // 11.
    OfxRectI bounds{int(std::floor(rod.x1)), int(std::floor(rod.y1)), int(std::ceil(rod.x2)), int(std::ceil(rod.y2))};
    if (f.outputBounds)
        bounds = *f.outputBounds;
    // Without a window the whole output is rendered. An empty region of definition is then refused
    // as an empty window, unless the uncheckedWindow fault turns both tests off.
    OfxRectI window = req.window.value_or(bounds);
    if (rectEmpty(window) && !f.uncheckedWindow)
        return fail("empty render window " + rectText(window));
    if (!rectContains(bounds, window) && !f.uncheckedWindow)
        return fail("render window " + rectText(window) + " lies outside the output " + rectText(bounds));
    res->outputBounds = bounds;
    res->window = window;
    return true;
}

std::shared_ptr<ImageBuffer> Instance::makeOutput(const RenderRequest& req, const OfxRectI& bounds, Clip& outClip)
{
    const HostFaults& f = m_plugin->host().faults();
    auto accepted = outClip.props().getStrings(kOfxImageEffectPropSupportedComponents);
    // Four components unless the clip lists RGB and not RGBA; an empty list, or one naming
    // neither, gets four as well.
    int components = 4;
    if (!accepted.empty() && !std::count(accepted.begin(), accepted.end(), kOfxImageComponentRGBA) &&
        std::count(accepted.begin(), accepted.end(), kOfxImageComponentRGB))
        components = 3;
    PixelDepth depth = PixelDepth::Float;
    // A depth fault skips the checks in the other branch. When both are set, outputDepth wins over
    // the forced depth.
    if (f.outputDepth || f.forceDepth) {
        depth = f.outputDepth ? *f.outputDepth : f.depth;
    } else {
        // Never a depth the plug-in did not declare: it would read and write the
        // buffers as something else and answer success.
        std::string reason;
        if (!pixelDepth(&depth, &reason)) {
            fail(reason);
            return nullptr;
        }
        // Inputs and output must share one depth. setInput normally sees to that, and this refuses
        // an image that is still in another one.
        for (auto& c : m_effect->clips())
            if (!c->isOutput() && c->image && c->image->depth() != depth) {
                fail("clip '" + c->name() + "' holds " + depthName(c->image->depth()) + " pixels, the plug-in takes " +
                     depthName(depth));
                return nullptr;
            }
        if (depth != PixelDepth::Float && req.gpu.any()) {
            fail("GPU renders hand over float images; this plug-in takes " + std::string(depthName(depth)));
            return nullptr;
        }
    }
    auto out = std::make_shared<ImageBuffer>(bounds, components, depth, m_plugin->host().options().rowPaddingBytes);
    outClip.props().setString(kOfxImageEffectPropComponents, out->componentsName());
    outClip.props().setString(kOfxImageEffectPropPixelDepth, depthName(depth));
    m_effect->output = out;
    return out;
}

// False means failure only; copied says whether the plug-in named a clip. Just the window is
// filled, so the rest of the output stays as it was created.
bool Instance::copyIdentity(const RenderRequest& req, ImageBuffer& out, RenderResult* res, bool* copied)
{
    const OfxRectI& window = res->window;
    std::string clipName;
    double idTime = req.time;
    if (!isIdentity(req.time, window, &clipName, &idTime))
        return false;
    *copied = !clipName.empty();
    if (clipName.empty())
        return true;
    Clip* src = m_effect->findClip(clipName);
    if (!src || src->isOutput() || !src->image)
        return fail("the plug-in named an unknown identity clip '" + clipName + "'");
    const int components = out.components();
    for (int y = window.y1; y < window.y2; ++y)
        for (int x = window.x1; x < window.x2; ++x)
            for (int c = 0; c < components; ++c) {
                // A three-component source has no alpha to read, so a pixel it holds counts as
                // opaque. Where it has no address for the pixel, sample decides. An output of
                // three components never gets to c == 3.
                float v = (c == 3 && src->image->components() == 3 && src->image->pixelAddress(x, y))
                              ? 1.0f
                              : src->image->sample(x, y, c);
                out.store(x, y, c, v);
            }
    res->identity = true;
    res->identityClip = clipName;
    res->identityTime = idTime;
    return true;
}

bool Instance::sendRender(const RenderRequest& req, const OfxRectI& window, const std::shared_ptr<ImageBuffer>& out)
{
    // GPU: the images go over as device copies and the output comes back afterwards.
    const HostFaults& f = m_plugin->host().faults();
    const RenderRequest::Gpu& gpu = req.gpu;
    OpenCLDevice* openCL = nullptr;
    // Lives until this function returns, past the end-sequence action, so the device copies stay
    // valid for the whole sequence.
    std::unique_ptr<DeviceImages> deviceImages;
    std::string refused = handOver(*m_plugin, gpu, m_effect->clips(), *out, &openCL, &deviceImages);
    if (!refused.empty())
        return fail(refused);

    PropertySet seq("sequence render arguments");
    // First and last frame are the same: each render is a sequence of one.
    seq.addDouble(kOfxImageEffectPropFrameRange, {req.time, req.time});
    seq.addDouble(kOfxImageEffectPropFrameStep, {1.0});
    seq.addInt(kOfxPropIsInteractive, {0});
    seq.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    seq.addInt(kOfxImageEffectPropSequentialRenderStatus, {0});
    seq.addInt(kOfxImageEffectPropInteractiveRenderStatus, {0});
    seq.addInt(kOfxImageEffectPropRenderQualityDraft, {req.draft ? 1 : 0});
    addRenderSwitches(seq, gpu, openCL ? openCL->queue() : nullptr, f);
    // A failed begin returns at once, without an end. After a good one, later failures are held in
    // ok so that the end is still sent.
    if (!callAction(kOfxImageEffectActionBeginSequenceRender, "", seq.handle(), nullptr))
        return false;

    m_effect->abortChecks = 0; // the abort fault counts checks per render
    PropertySet in("render arguments");
    in.addDouble(kOfxPropTime, {req.time});
    in.addString(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    in.addInt(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
    in.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    in.addInt(kOfxImageEffectPropSequentialRenderStatus, {0});
    in.addInt(kOfxImageEffectPropInteractiveRenderStatus, {0});
    in.addInt(kOfxImageEffectPropRenderQualityDraft, {req.draft ? 1 : 0});
    addRenderSwitches(in, gpu, openCL ? openCL->queue() : nullptr, f);
    // At time 1 with a 64 by 32 window, a draft reads "t=1 window=0,0,64,32 draft".
    std::string detail = "t=" + num(req.time) + " window=" + rectText(window) + (req.draft ? " draft" : "") +
                         (gpu.openCL ? " opencl" : "") + (gpu.cuda ? " cuda" : "") + (gpu.metal ? " metal" : "");
    // Set for the render action only and emptied right after it, because the copies are released
    // when this function returns.
    if (deviceImages)
        m_effect->setDeviceImages(deviceImages->all());
    m_effect->onAbortCheck = req.onAbortCheck;
    bool ok = callAction(kOfxImageEffectActionRender, detail, in.handle(), nullptr);
    // The callback belongs to this request, so it is removed before any later action could call
    // it.
    m_effect->onAbortCheck = nullptr;
    m_effect->setDeviceImages({});
    // The end action can replace both the error and the status, so the render's own are saved here
    // and put back below if it failed.
    std::string renderError = m_error;
    OfxStatus renderStatus = m_lastStatus;
    // The plug-in only enqueued its work: read the output back once the queue is done.
    if (ok && deviceImages) {
        std::string reason;
        if (!openCL->download(deviceImages->buffer(*out), *out, &reason)) {
            ok = false;
            renderError = "OpenCL render: " + reason;
        }
    }
    bool endOk = callAction(kOfxImageEffectActionEndSequenceRender, "", seq.handle(), nullptr);
    m_effect->output.reset();
    if (!ok) {
        m_error = renderError;
        m_lastStatus = renderStatus;
        return false;
    }
    // A failed end fails the call even after a good render, and render then does not keep the
    // output.
    return endOk;
}

void Instance::keepOutput(const std::shared_ptr<ImageBuffer>& out)
{
    // What the host works on is float: an 8- or 16-bit answer comes back converted.
    const HostFaults& f = m_plugin->host().faults();
    // A float buffer is kept itself, not copied. With a depth fault on, the buffer is kept in
    // whatever depth it was made.
    m_output = (out->depth() == PixelDepth::Float || f.outputDepth || f.forceDepth) ? out
                                                                                    : out->converted(PixelDepth::Float);
}

} // namespace dovedadi::host
