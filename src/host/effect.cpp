// SPDX-License-Identifier: Apache-2.0
#include "host/effect_impl.h"
#include "host/opencl_device.h"

#include "host/bundle.h"
#include "host/offered_props.h"
#include "host/host.h"
#include "host/status.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>

namespace dovedadi::host {

namespace {
constexpr uint32_t kClipMagic = 0x434c4950;   // "CLIP"
constexpr uint32_t kEffectMagic = 0x45464658; // "EFFX"
constexpr uint32_t kDead = 0xdeadbeef;

// Which instance each live image handle belongs to: a release carries no instance,
// and a stale handle must be recognised without touching freed memory.
std::mutex s_liveMutex;
std::map<OfxPropertySetHandle, Effect*> s_live;
std::atomic<uint64_t> s_badReleases{0};

std::string rectText(const OfxRectI& r)
{
    return std::to_string(r.x1) + "," + std::to_string(r.y1) + "," + std::to_string(r.x2) + "," + std::to_string(r.y2);
}

std::string num(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}
} // namespace

// ---- Clip --------------------------------------------------------------------------

Clip::Clip(Effect* effect, std::string name, bool instance)
    : m_magic(kClipMagic), m_effect(effect), m_name(std::move(name)),
      m_props(instance ? "clip" : "clip descriptor")
{
    declareClipDescriptorProps(m_props, m_name);
    if (instance)
        becomeInstance();
}

void Clip::becomeInstance() { declareClipInstanceProps(m_props); }

Clip* Clip::fromHandle(OfxImageClipHandle handle)
{
    auto* c = reinterpret_cast<Clip*>(handle);
    return (c && c->m_magic == kClipMagic) ? c : nullptr;
}

// ---- Effect ------------------------------------------------------------------------

Effect::Effect(Host& host, Plugin* plugin, bool instance, std::string context)
    : m_magic(kEffectMagic), m_host(&host), m_plugin(plugin), m_instance(instance), m_context(std::move(context)),
      m_props(instance ? "effect instance" : "effect descriptor"), m_params(this, instance)
{
    declareEffectDescriptorProps(m_props, plugin ? plugin->bundlePath() : std::string());
    if (!m_context.empty())
        m_props.addString(kOfxImageEffectPropContext, {m_context.c_str()});
}

Effect::~Effect()
{
    // Images the plug-in never released die with the instance; forget their handles.
    std::lock_guard live(s_liveMutex);
    for (auto& [h, li] : m_images)
        s_live.erase(h);
    m_magic = kDead;
}

Effect* Effect::fromHandle(const void* handle)
{
    auto* e = static_cast<Effect*>(const_cast<void*>(handle));
    return (e && e->m_magic == kEffectMagic) ? e : nullptr;
}

Clip* Effect::defineClip(const std::string& name)
{
    if (findClip(name))
        return nullptr;
    m_clips.push_back(std::make_unique<Clip>(this, name, m_instance));
    return m_clips.back().get();
}

Clip* Effect::findClip(const std::string& name)
{
    for (auto& c : m_clips)
        if (c->name() == name)
            return c.get();
    return nullptr;
}

void Effect::refuseDescriptorProperties(const std::set<std::string>* names) { m_props.setRefusedNames(names); }

void Effect::copyFrom(Effect& d)
{
    std::string context = m_context;
    m_props = d.props();
    if (!context.empty()) {
        m_props.addString(kOfxImageEffectPropContext, {context.c_str()});
    }
    for (auto& dp : d.params().params()) {
        Param* p = m_params.define(dp->kind(), dp->name());
        p->props() = dp->props();
        if (m_instance) {
            p->props().setString(kOfxPropType, kOfxTypeParameterInstance);
            auto lk = m_params.lock();
            p->initValueFromDefault();
        }
        // A parametric parameter's default is the control points set on its descriptor.
        if (dp->kind() == ParamKind::Parametric) {
            auto lk = m_params.lock();
            auto dlk = d.params().lock();
            std::vector<ParamCurve> curves = dp->curvesLocked();
            curves.resize(size_t(p->curveCount()));
            p->setDefaultCurvesLocked(curves);
            p->curvesLocked() = std::move(curves);
        }
    }
    for (auto& dc : d.clips()) {
        Clip* c = defineClip(dc->name());
        c->props() = dc->props();
        if (m_instance)
            c->becomeInstance();
    }
    if (m_instance) {
        declareEffectInstanceProps(m_props, m_plugin ? const_cast<void*>(m_plugin->descriptorHandle()) : nullptr);
    }
}

void Effect::queuePluginChange(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    if (std::find(m_pending.begin(), m_pending.end(), name) == m_pending.end())
        m_pending.push_back(name);
}

std::vector<std::string> Effect::takePluginChanges()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_pending, {});
}

OfxPropertySetHandle Effect::fetchImage(Clip& clip, double t, OfxStatus* status)
{
    const HostFaults& f = m_host->faults();
    std::shared_ptr<ImageBuffer> buffer = clip.isOutput() ? output : clip.image;
    const std::shared_ptr<ImageBuffer> source = buffer; // before any depth fault
    if (!buffer || (clip.isOutput() ? f.missingOutput : f.missingSource)) {
        *status = kOfxStatFailed;
        return nullptr;
    }
    if (f.forceDepth && buffer->depth() != f.depth && !clip.isOutput())
        buffer = buffer->converted(f.depth);

    auto li = std::make_unique<LiveImage>();
    std::lock_guard lock(m_mutex);
    li->buffer = buffer;
    li->clip = clip.name();
    li->time = t;
    li->id = clip.name() + "#" + std::to_string(m_nextImageId++);
    const OfxRectI b = (!clip.isOutput() && f.inputBounds) ? *f.inputBounds : buffer->bounds();
    void* data = buffer->data();
    ptrdiff_t rowBytes = buffer->rowBytes();
    auto device = m_deviceImages.find(source.get());
    if (device != m_deviceImages.end()) {
        // In an OpenCL render the clip's image goes over as its buffer object, rows packed.
        data = device->second;
        rowBytes = ptrdiff_t(size_t(buffer->width()) * buffer->pixelBytes());
    } else if (f.topDownInputs && !clip.isOutput() && buffer->height() > 0) {
        // The standard lets rows run downwards in memory: the data pointer is still
        // the bottom row's, the row stride negative.
        const size_t rb = size_t(rowBytes), rows = size_t(buffer->height());
        li->topDown.resize(rb * rows);
        const auto* from = static_cast<const unsigned char*>(buffer->data());
        for (size_t r = 0; r < rows; ++r)
            std::memcpy(li->topDown.data() + (rows - 1 - r) * rb, from + r * rb, rb);
        data = li->topDown.data() + (rows - 1) * rb;
        rowBytes = -rowBytes;
    }
    declareImageProps(li->props, *buffer, data, b, rowBytes, li->id);
    OfxPropertySetHandle h = li->props.handle();
    m_images[h] = std::move(li);
    {
        std::lock_guard live(s_liveMutex);
        s_live[h] = this;
    }
    ++m_counts.fetched;
    *status = kOfxStatOK;
    return h;
}

void Effect::setDeviceImages(std::map<const ImageBuffer*, void*> images)
{
    std::lock_guard lock(m_mutex);
    m_deviceImages = std::move(images);
}

OfxStatus Effect::releaseAnyImage(OfxPropertySetHandle handle)
{
    Effect* owner = nullptr;
    {
        std::lock_guard live(s_liveMutex);
        auto it = s_live.find(handle);
        if (it != s_live.end()) {
            owner = it->second;
            s_live.erase(it);
        }
    }
    if (!owner) {
        ++s_badReleases;
        return kOfxStatErrBadHandle;
    }
    std::lock_guard lock(owner->m_mutex);
    owner->m_images.erase(handle);
    ++owner->m_counts.released;
    return kOfxStatOK;
}

uint64_t Effect::badReleases() { return s_badReleases.load(); }

std::vector<HeldImage> Effect::heldImages() const
{
    std::lock_guard lock(m_mutex);
    std::vector<HeldImage> out;
    for (auto& [h, li] : m_images)
        out.push_back({li->id, li->clip, li->time});
    return out;
}

ImageCounts Effect::imageCounts() const
{
    std::lock_guard lock(m_mutex);
    ImageCounts c = m_counts;
    c.badReleases = s_badReleases.load();
    return c;
}

void Effect::log(std::string line)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back(std::move(line));
}

std::vector<std::string> Effect::actionLog() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void Effect::clearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

// ---- Instance ----------------------------------------------------------------------

Instance::Instance(std::shared_ptr<Plugin> plugin, std::unique_ptr<Effect> effect)
    : m_plugin(std::move(plugin)), m_effect(std::move(effect))
{
}

Instance::~Instance()
{
    (void)destroy();
    std::unique_lock lock(m_callMutex);
    m_callsDone.wait(lock, [this] { return m_running == 0 && !m_destroyDue && !m_destroying; });
}

namespace {
// The instances whose calls this thread is inside, innermost last.
thread_local std::vector<const Instance*> t_inside;
} // namespace

class Instance::Operation {
public:
    explicit Operation(Instance& instance) : m_instance(instance), m_entered(instance.enter())
    {
        if (m_entered)
            t_inside.push_back(&instance);
    }
    ~Operation()
    {
        if (!m_entered)
            return;
        t_inside.pop_back();
        m_instance.leave();
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    explicit operator bool() const { return m_entered; }

private:
    Instance& m_instance;
    bool m_entered;
};

bool Instance::enter()
{
    std::lock_guard lock(m_callMutex);
    if (m_destroySent || m_destroying ||
        (m_destroyed && std::find(t_inside.begin(), t_inside.end(), this) == t_inside.end()))
        return false;
    ++m_running;
    return true;
}

void Instance::leave()
{
    bool send = false;
    {
        std::lock_guard lock(m_callMutex);
        if (--m_running == 0 && m_destroyDue) {
            m_destroyDue = false;
            m_destroying = send = true;
        }
    }
    if (send) {
        // The caller of destroy() has long returned: a failure here has nobody to
        // tell but the action log.
        (void)sendDestroy();
        std::lock_guard lock(m_callMutex);
        m_destroying = false;
    }
    m_callsDone.notify_all();
}

int Instance::actionsRunning() const
{
    std::lock_guard lock(m_callMutex);
    return m_running;
}

OfxStatus Instance::sendDestroy()
{
    // Not through callAction: an action may have just returned on another thread
    // and its status and error are the instance's until read.
    m_effect->log(kOfxActionDestroyInstance);
    ++m_effect->actionDepth;
    OfxStatus st = m_plugin->call(kOfxActionDestroyInstance, m_effect->handle(), nullptr, nullptr);
    --m_effect->actionDepth;
    m_destroySent = true;
    return st;
}

bool Instance::destroy()
{
    {
        std::lock_guard lock(m_callMutex);
        if (m_destroyed.exchange(true))
            return true;
        if (m_running > 0 && !m_plugin->host().faults().destroyWhileActionsRun) {
            m_destroyDue = true;
            return true;
        }
        m_destroying = true;
    }
    OfxStatus st = sendDestroy();
    {
        std::lock_guard lock(m_callMutex);
        m_destroying = false;
    }
    m_callsDone.notify_all();
    if (statusSucceeded(st))
        return true;
    return fail(std::string(kOfxActionDestroyInstance) + " failed: " + statusName(st));
}

const std::string& Instance::context() const { return m_effect->context(); }
ParamSet& Instance::params() { return m_effect->params(); }
Param* Instance::param(const std::string& name) { return m_effect->params().find(name); }
PropertySet& Instance::props() { return m_effect->props(); }

PropertySet* Instance::clipProps(const std::string& clip)
{
    Clip* c = m_effect->findClip(clip);
    return c ? &c->props() : nullptr;
}
double Instance::time() const { return m_effect->currentTime.load(); }
std::shared_ptr<ImageBuffer> Instance::output() const { return m_output; }
std::vector<HeldImage> Instance::heldImages() const { return m_effect->heldImages(); }
ImageCounts Instance::imageCounts() const { return m_effect->imageCounts(); }
void Instance::requestAbort(bool on) { m_effect->abortRequested = on; }
std::vector<std::string> Instance::actionLog() const { return m_effect->actionLog(); }
void Instance::clearActionLog() { m_effect->clearLog(); }
bool Instance::hasError() const { return !m_error.empty(); }
OfxStatus Instance::lastStatus() const { return m_lastStatus; }

std::string Instance::geterror(bool clear) const
{
    std::string e = m_error;
    if (clear)
        m_error.clear();
    return e;
}

bool Instance::fail(std::string message) const
{
    m_error = std::move(message);
    return false;
}

bool Instance::callAction(const char* action, const std::string& what, OfxPropertySetHandle in,
                          OfxPropertySetHandle out, bool* replyDefault)
{
    OfxStatus st;
    Host& host = m_plugin->host();
    size_t before = host.messages().size();
    {
        Operation op(*this);
        if (!op)
            return fail(std::string(action) + (what.empty() ? "" : " " + what) + ": the instance was destroyed");
        m_effect->log(what.empty() ? std::string(action) : std::string(action) + " " + what);
        ++m_effect->actionDepth;
        st = m_plugin->call(action, m_effect->handle(), in, out);
        --m_effect->actionDepth;
    }
    m_lastStatus = st;
    if (replyDefault)
        *replyDefault = st == kOfxStatReplyDefault;
    if (statusSucceeded(st))
        return true;
    std::string message = std::string(action) + (what.empty() ? "" : " " + what) + " failed: " + statusName(st);
    // A plug-in that explains itself through the message suite gets quoted.
    auto msgs = host.messages();
    for (size_t i = before; i < msgs.size(); ++i)
        if (msgs[i].effect == m_effect->handle() &&
            (msgs[i].type == kOfxMessageError || msgs[i].type == kOfxMessageFatal))
            message += " (" + msgs[i].text + ")";
    return fail(message);
}

bool Instance::sendChanged(const std::vector<std::string>& names, ChangeReason reason, double t)
{
    const char* why = changeReasonName(reason);
    PropertySet around("instance changed arguments");
    around.addString(kOfxPropChangeReason, {why});
    bool ok = callAction(kOfxActionBeginInstanceChanged, why, around.handle(), nullptr);
    for (const std::string& name : names) {
        if (!ok)
            break;
        PropertySet in("instance changed arguments");
        Clip* clip = m_effect->findClip(name);
        in.addString(kOfxPropType, {clip ? kOfxTypeClip : kOfxTypeParameter});
        in.addString(kOfxPropName, {name.c_str()});
        in.addString(kOfxPropChangeReason, {why});
        in.addDouble(kOfxPropTime, {t});
        in.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
        ok = callAction(kOfxActionInstanceChanged, name + " " + why, in.handle(), nullptr);
    }
    std::string saved = m_error;
    bool endOk = callAction(kOfxActionEndInstanceChanged, why, around.handle(), nullptr);
    if (!ok)
        m_error = saved;
    return ok && endOk;
}

bool Instance::flushPluginChanges()
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    // A plug-in answering its own change with another one would loop for ever;
    // a few rounds are plenty for presets and linked controls.
    for (int round = 0; round < 16; ++round) {
        auto names = m_effect->takePluginChanges();
        if (names.empty())
            return true;
        if (!sendChanged(names, ChangeReason::PluginEdited, time()))
            return false;
    }
    return fail("the plug-in kept changing its own parameters");
}

bool Instance::setTime(double t, bool notify)
{
    m_effect->currentTime = t;
    if (!notify)
        return true;
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    std::vector<std::string> animated;
    for (auto& p : params().params())
        if (p->hasValue() && !p->keyTimes().empty())
            animated.push_back(p->name());
    if (animated.empty())
        return true;
    return sendChanged(animated, ChangeReason::Time, t) && flushPluginChanges();
}

bool Instance::userSet(const std::string& name, const ParamValue& value, std::optional<double> keyTime)
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    Param* p = param(name);
    if (!p)
        return fail("unknown parameter '" + name + "'");
    std::string reason;
    if (!p->validate(value, &reason))
        return fail(reason);
    if (keyTime && !p->animates())
        return fail(name + " does not animate");
    if (!flushPluginChanges())
        return false;
    {
        auto lock = params().lock();
        ParamChange c = keyTime ? p->setKeyLocked(*keyTime, value, ChangeReason::UserEdited)
                                : p->setPlainLocked(value, time(), ChangeReason::UserEdited);
        params().record(c);
    }
    return sendChanged({name}, ChangeReason::UserEdited, keyTime.value_or(time())) && flushPluginChanges();
}

bool Instance::setValue(const std::string& name, const ParamValue& value) { return userSet(name, value, {}); }

bool Instance::setKey(const std::string& name, double t, const ParamValue& value) { return userSet(name, value, t); }

bool Instance::setValueText(const std::string& name, const std::string& text)
{
    Param* p = param(name);
    if (!p)
        return fail("unknown parameter '" + name + "'");
    ParamValue v;
    std::string reason;
    if (!p->parse(text, &v, &reason))
        return fail(reason);
    return setValue(name, v);
}

bool Instance::press(const std::string& name)
{
    Param* p = param(name);
    if (!p)
        return fail("unknown parameter '" + name + "'");
    if (p->kind() != ParamKind::PushButton)
        return fail(name + " is not a push button");
    return paramChanged(name, ChangeReason::UserEdited, time());
}

bool Instance::paramChanged(const std::string& name, ChangeReason reason, double t)
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    return flushPluginChanges() && sendChanged({name}, reason, t) && flushPluginChanges();
}

bool Instance::beginEdit()
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    return flushPluginChanges() && callAction(kOfxActionBeginInstanceEdit, "", nullptr, nullptr) &&
           flushPluginChanges();
}

bool Instance::endEdit()
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    return flushPluginChanges() && callAction(kOfxActionEndInstanceEdit, "", nullptr, nullptr) &&
           flushPluginChanges();
}

bool Instance::pixelDepth(PixelDepth* depth, std::string* reason) const
{
    const PropertySet* d = m_plugin->description();
    const std::vector<std::string> declared = d ? d->getStrings(kOfxImageEffectPropSupportedPixelDepths)
                                                : std::vector<std::string>{};
    const std::vector<std::string> offered = m_plugin->host().props().getStrings(kOfxImageEffectPropSupportedPixelDepths);
    // Deepest first: a float picture loses nothing in float, least in 16 bits.
    for (PixelDepth candidate : {PixelDepth::Float, PixelDepth::Short, PixelDepth::Byte}) {
        const char* name = depthName(candidate);
        if (std::count(declared.begin(), declared.end(), name) && std::count(offered.begin(), offered.end(), name)) {
            *depth = candidate;
            return true;
        }
    }
    std::string list;
    for (const std::string& n : declared)
        list += (list.empty() ? "" : ", ") + n;
    *reason = m_plugin->identifier() + " takes " + (list.empty() ? std::string("no pixel depth it declares") : list) +
              " images; this host gives 8-bit, 16-bit or float (" kOfxBitDepthByte ", " kOfxBitDepthShort ", " kOfxBitDepthFloat
              ")";
    return false;
}

bool Instance::setInput(const std::string& name, std::shared_ptr<ImageBuffer> image)
{
    Clip* clip = m_effect->findClip(name);
    if (!clip || clip->isOutput())
        return fail("no input clip '" + name + "'");
    if (!image)
        return fail("no image for clip '" + name + "'");
    // An input the clip does not accept is converted, as hosts do: RGB gains alpha 1.
    auto accepted = clip->props().getStrings(kOfxImageEffectPropSupportedComponents);
    auto accepts = [&](const char* c) {
        return accepted.empty() || m_plugin->host().faults().rawInputs || std::count(accepted.begin(), accepted.end(), c);
    };
    if (!accepts(image->componentsName())) {
        if (image->components() != 4 && accepts(kOfxImageComponentRGBA))
            image = image->withComponents(4);
        else if (image->components() == 4 && accepts(kOfxImageComponentRGB))
            image = image->withComponents(3);
        else
            return fail("clip '" + name + "' accepts no " + image->componentsName() + " image");
    }
    int padding = m_plugin->host().options().rowPaddingBytes;
    if (padding > 0 && image->rowBytes() == ptrdiff_t(size_t(image->width()) * image->pixelBytes())) {
        auto padded = std::make_shared<ImageBuffer>(image->bounds(), image->components(), image->depth(), padding);
        for (int y = image->bounds().y1; y < image->bounds().y2; ++y)
            std::memcpy(padded->pixelAddress(image->bounds().x1, y), image->pixelAddress(image->bounds().x1, y),
                        size_t(image->width()) * image->pixelBytes());
        image = padded;
    }
    const HostFaults& f = m_plugin->host().faults();
    const PixelDepth unmapped = image->depth(); // what the picture was before the plug-in's depth
    if (!f.forceDepth) {
        PixelDepth wanted;
        std::string reason;
        if (!pixelDepth(&wanted, &reason))
            return fail(reason);
        if (image->depth() != wanted)
            image = image->converted(wanted);
    }
    PixelDepth depth = f.forceDepth ? f.depth : image->depth();
    clip->image = image;
    clip->props().setString(kOfxImageEffectPropComponents, image->componentsName());
    clip->props().setString(kOfxImageClipPropUnmappedComponents, image->componentsName());
    clip->props().setString(kOfxImageEffectPropPixelDepth, depthName(depth));
    clip->props().setString(kOfxImageClipPropUnmappedPixelDepth, depthName(f.forceDepth ? depth : unmapped));
    clip->props().setString(kOfxImageEffectPropPreMultiplication,
                            image->components() == 4 ? kOfxImagePreMultiplied : kOfxImageOpaque);
    const OfxRectI& b = image->bounds();
    m_effect->props().setDoubles(kOfxImageEffectPropProjectSize, {double(b.x2 - b.x1), double(b.y2 - b.y1)});
    m_effect->props().setDoubles(kOfxImageEffectPropProjectExtent, {double(b.x2), double(b.y2)});
    m_effect->props().setDoubles(kOfxImageEffectPropProjectOffset, {double(b.x1), double(b.y1)});
    return true;
}

bool Instance::regionOfDefinition(double t, OfxRectD* rod)
{
    PropertySet in("region of definition arguments");
    in.addDouble(kOfxPropTime, {t});
    in.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    PropertySet out("region of definition results");
    out.addDouble(kOfxImageEffectPropRegionOfDefinition, {0.0, 0.0, 0.0, 0.0});
    bool byDefault = false;
    if (!callAction(kOfxImageEffectActionGetRegionOfDefinition, "", in.handle(), out.handle(), &byDefault))
        return false;
    if (!byDefault) {
        auto v = out.getDoubles(kOfxImageEffectPropRegionOfDefinition);
        *rod = {v[0], v[1], v[2], v[3]};
        return true;
    }
    // The default: the union of the connected inputs (filter and general contexts).
    bool any = false;
    OfxRectD u{0, 0, 0, 0};
    for (auto& c : m_effect->clips()) {
        if (c->isOutput() || !c->image)
            continue;
        const OfxRectI& b = c->image->bounds();
        OfxRectD r{double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
        if (!any)
            u = r;
        else
            u = {std::min(u.x1, r.x1), std::min(u.y1, r.y1), std::max(u.x2, r.x2), std::max(u.y2, r.y2)};
        any = true;
    }
    if (!any) {
        auto size = m_effect->props().getDoubles(kOfxImageEffectPropProjectExtent);
        u = {0.0, 0.0, size.size() > 0 ? size[0] : 0.0, size.size() > 1 ? size[1] : 0.0};
    }
    *rod = u;
    return true;
}

bool Instance::isIdentity(double t, const OfxRectI& window, std::string* clip, double* identityTime)
{
    PropertySet in("is identity arguments");
    in.addDouble(kOfxPropTime, {t});
    in.addString(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    in.addInt(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
    in.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    PropertySet out("is identity results");
    out.addString(kOfxPropName, {""});
    out.addDouble(kOfxPropTime, {t});
    bool byDefault = false;
    if (!callAction(kOfxImageEffectActionIsIdentity, "", in.handle(), out.handle(), &byDefault))
        return false;
    if (byDefault) {
        clip->clear();
        *identityTime = t;
        return true;
    }
    *clip = out.getString(kOfxPropName);
    *identityTime = out.getDouble(kOfxPropTime, 0, t);
    return true;
}

bool Instance::regionsOfInterest(double t, const OfxRectD& region, std::map<std::string, OfxRectD>* rois)
{
    PropertySet in("regions of interest arguments");
    in.addDouble(kOfxPropTime, {t});
    in.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    in.addDouble(kOfxImageEffectPropRegionOfInterest, {region.x1, region.y1, region.x2, region.y2});
    PropertySet out("regions of interest results");
    std::vector<std::string> inputs;
    for (auto& c : m_effect->clips())
        if (!c->isOutput()) {
            inputs.push_back(c->name());
            std::string key = kOfxImageClipPropRoI_ + c->name();
            out.addDouble(key.c_str(), {region.x1, region.y1, region.x2, region.y2});
        }
    if (!callAction(kOfxImageEffectActionGetRegionsOfInterest, "", in.handle(), out.handle()))
        return false;
    rois->clear();
    for (auto& name : inputs) {
        auto v = out.getDoubles(kOfxImageClipPropRoI_ + name);
        (*rois)[name] = {v[0], v[1], v[2], v[3]};
    }
    return true;
}

namespace {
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
    explicit DeviceImages(OpenCLDevice& device) : m_device(device) {}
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
        m_buffers[&image] = buffer;
        return true;
    }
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
    return d && d->getString(property) == "true";
}
} // namespace

bool Instance::clipPreferences()
{
    // Every clip, the Output included, says the depth the plug-in will get.
    const HostFaults& f = m_plugin->host().faults();
    PixelDepth agreed;
    std::string reason;
    if (!f.forceDepth && !f.outputDepth && pixelDepth(&agreed, &reason))
        for (auto& c : m_effect->clips()) c->props().setString(kOfxImageEffectPropPixelDepth, depthName(agreed));
    PropertySet out("clip preferences results");
    for (auto& c : m_effect->clips()) {
        std::string comps = c->props().getString(kOfxImageEffectPropComponents);
        std::string depth = c->props().getString(kOfxImageEffectPropPixelDepth);
        out.addString(("OfxImageClipPropComponents_" + c->name()).c_str(), {comps.c_str()});
        out.addString(("OfxImageClipPropDepth_" + c->name()).c_str(), {depth.c_str()});
        out.addDouble(("OfxImageClipPropPAR_" + c->name()).c_str(), {1.0});
    }
    out.addDouble(kOfxImageEffectPropFrameRate, {24.0});
    out.addString(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone});
    out.addString(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
    out.addInt(kOfxImageClipPropContinuousSamples, {0});
    out.addInt(kOfxImageEffectFrameVarying, {0});
    return callAction(kOfxImageEffectActionGetClipPreferences, "", nullptr, out.handle());
}

bool Instance::render(const RenderRequest& req, RenderResult* result)
{
    Operation op(*this);
    if (!op)
        return fail("the instance was destroyed");
    RenderResult local;
    RenderResult& res = result ? *result : local;
    if (!flushPluginChanges())
        return false;
    for (auto& c : m_effect->clips())
        if (!c->isOutput() && !c->image && !c->props().getInt(kOfxImageClipPropOptional))
            return fail("no image for clip '" + c->name() + "'");
    Clip* outClip = m_effect->findClip(kOfxImageEffectOutputClipName);
    if (!outClip)
        return fail("the plug-in defined no Output clip");
    if (!clipPreferences())
        return false;

    OfxRectD rod;
    if (!regionOfDefinition(req.time, &rod))
        return false;
    if (!std::isfinite(rod.x1) || !std::isfinite(rod.y1) || !std::isfinite(rod.x2) || !std::isfinite(rod.y2) ||
        std::fabs(rod.x1) > 1e8 || std::fabs(rod.y1) > 1e8 || std::fabs(rod.x2) > 1e8 || std::fabs(rod.y2) > 1e8)
        return fail("the plug-in answered an unusable region of definition");
    const HostFaults& f = m_plugin->host().faults();
    OfxRectI bounds{int(std::floor(rod.x1)), int(std::floor(rod.y1)), int(std::ceil(rod.x2)), int(std::ceil(rod.y2))};
    if (f.outputBounds)
        bounds = *f.outputBounds;
    OfxRectI window = req.window.value_or(bounds);
    if (rectEmpty(window) && !f.uncheckedWindow)
        return fail("empty render window " + rectText(window));
    if (!rectContains(bounds, window) && !f.uncheckedWindow)
        return fail("render window " + rectText(window) + " lies outside the output " + rectText(bounds));
    res.outputBounds = bounds;
    res.window = window;

    auto accepted = outClip->props().getStrings(kOfxImageEffectPropSupportedComponents);
    int components = 4;
    if (!accepted.empty() && !std::count(accepted.begin(), accepted.end(), kOfxImageComponentRGBA) &&
        std::count(accepted.begin(), accepted.end(), kOfxImageComponentRGB))
        components = 3;
    PixelDepth depth = PixelDepth::Float;
    if (f.outputDepth || f.forceDepth) {
        depth = f.outputDepth ? *f.outputDepth : f.depth;
    } else {
        // Never a depth the plug-in did not declare: it would read and write the
        // buffers as something else and answer success.
        std::string reason;
        if (!pixelDepth(&depth, &reason))
            return fail(reason);
        for (auto& c : m_effect->clips())
            if (!c->isOutput() && c->image && c->image->depth() != depth)
                return fail("clip '" + c->name() + "' holds " + depthName(c->image->depth()) + " pixels, the plug-in takes " +
                            depthName(depth));
        if (depth != PixelDepth::Float && req.gpu.any())
            return fail("GPU renders hand over float images; this plug-in takes " + std::string(depthName(depth)));
    }
    auto out = std::make_shared<ImageBuffer>(bounds, components, depth, m_plugin->host().options().rowPaddingBytes);
    outClip->props().setString(kOfxImageEffectPropComponents, out->componentsName());
    outClip->props().setString(kOfxImageEffectPropPixelDepth, depthName(depth));
    m_effect->output = out;

    if (req.honourIdentity) {
        std::string clipName;
        double idTime = req.time;
        if (!isIdentity(req.time, window, &clipName, &idTime))
            return false;
        if (!clipName.empty()) {
            Clip* src = m_effect->findClip(clipName);
            if (!src || src->isOutput() || !src->image)
                return fail("the plug-in named an unknown identity clip '" + clipName + "'");
            for (int y = window.y1; y < window.y2; ++y)
                for (int x = window.x1; x < window.x2; ++x)
                    for (int c = 0; c < components; ++c) {
                        float v = (c == 3 && src->image->components() == 3 && src->image->pixelAddress(x, y))
                                      ? 1.0f
                                      : src->image->sample(x, y, c);
                        out->store(x, y, c, v);
                    }
            res.identity = true;
            res.identityClip = clipName;
            res.identityTime = idTime;
            m_output = (out->depth() == PixelDepth::Float || f.outputDepth || f.forceDepth)
                           ? out
                           : out->converted(PixelDepth::Float);
            m_effect->output.reset();
            return true;
        }
    }

    if (!regionsOfInterest(req.time, {double(window.x1), double(window.y1), double(window.x2), double(window.y2)},
                           &res.regionsOfInterest))
        return false;

    // GPU: the images go over as device copies and the output comes back afterwards.
    const RenderRequest::Gpu& gpu = req.gpu;
    OpenCLDevice* openCL = nullptr;
    std::unique_ptr<DeviceImages> deviceImages;
    if (gpu.any()) {
        const std::pair<bool, const char*> asked[] = {{gpu.openCL, kOfxImageEffectPropOpenCLRenderSupported},
                                                      {gpu.cuda, kOfxImageEffectPropCudaRenderSupported},
                                                      {gpu.metal, kOfxImageEffectPropMetalRenderSupported}};
        for (auto& [on, property] : asked)
            if (on && !declaresGpu(*m_plugin, property))
                return fail(std::string("the plug-in does not declare ") + property);
    }
    if (gpu.openCL) {
        std::string reason;
        openCL = m_plugin->host().openCL(&reason);
        if (!openCL)
            return fail("OpenCL render: " + reason);
        deviceImages = std::make_unique<DeviceImages>(*openCL);
        for (auto& c : m_effect->clips()) {
            const ImageBuffer* image = c->isOutput() ? out.get() : c->image.get();
            if (image && !deviceImages->add(*image, &reason))
                return fail("OpenCL render: " + reason);
        }
    }

    PropertySet seq("sequence render arguments");
    seq.addDouble(kOfxImageEffectPropFrameRange, {req.time, req.time});
    seq.addDouble(kOfxImageEffectPropFrameStep, {1.0});
    seq.addInt(kOfxPropIsInteractive, {0});
    seq.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    seq.addInt(kOfxImageEffectPropSequentialRenderStatus, {0});
    seq.addInt(kOfxImageEffectPropInteractiveRenderStatus, {0});
    seq.addInt(kOfxImageEffectPropRenderQualityDraft, {req.draft ? 1 : 0});
    addRenderSwitches(seq, gpu, openCL ? openCL->queue() : nullptr, f);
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
    std::string detail = "t=" + num(req.time) + " window=" + rectText(window) + (req.draft ? " draft" : "") +
                         (gpu.openCL ? " opencl" : "") + (gpu.cuda ? " cuda" : "") + (gpu.metal ? " metal" : "");
    if (deviceImages)
        m_effect->setDeviceImages(deviceImages->all());
    m_effect->onAbortCheck = req.onAbortCheck;
    bool ok = callAction(kOfxImageEffectActionRender, detail, in.handle(), nullptr);
    m_effect->onAbortCheck = nullptr;
    m_effect->setDeviceImages({});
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
    if (!endOk)
        return false;
    // What the host works on is float: an 8- or 16-bit answer comes back converted.
    m_output = (out->depth() == PixelDepth::Float || f.outputDepth || f.forceDepth) ? out
                                                                                    : out->converted(PixelDepth::Float);
    return flushPluginChanges();
}

} // namespace dovedadi::host
