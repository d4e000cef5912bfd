// SPDX-License-Identifier: Apache-2.0
// The object behind an image-effect handle: a descriptor or an instance, with its
// clips, parameters, and the images the plug-in holds.
#include "host/effect_impl.h"

#include "host/bundle.h"
#include "host/host.h"
#include "host/offered_props.h"
#include "host/status.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace dovedadi::host {

namespace {
// Stored in each live Effect and compared by fromHandle, which uses it to recognise an effect
// handle.
constexpr uint32_t kEffectMagic = 0x45464658; // "EFFX"
constexpr uint32_t kDead = 0xdeadbeef;

// Which instance each live image handle belongs to: a release carries no instance,
// and a stale handle must be recognised without touching freed memory.
std::mutex s_liveMutex;
// Guarded by s_liveMutex. The key is the address-like handle of a LiveImage's property set;
// fetchImage adds entries, and a release or the owner's destructor removes them.
std::map<OfxPropertySetHandle, Effect*> s_live;
std::atomic<uint64_t> s_badReleases{0};
} // namespace

// A descriptor for describe passes an empty context and so gets no context property.
Effect::Effect(Host& host, Plugin* plugin, bool instance, std::string context)
    : m_magic(kEffectMagic), m_host(&host), m_plugin(plugin), m_instance(instance), m_context(std::move(context)),
      m_props(instance ? "effect instance" : "effect descriptor"), m_params(this, instance)
{
    declareEffectDescriptorProps(m_props, plugin ? plugin->bundlePath() : std::string());
    declareEffectDescriptorExtensions(m_props);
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

// Null, or an object whose magic number does not match, gives null, so callers can answer with a
// bad-handle status.
Effect* Effect::fromHandle(const void* handle)
{
    auto* e = static_cast<Effect*>(const_cast<void*>(handle));
    return (e && e->m_magic == kEffectMagic) ? e : nullptr;
}

// Names are unique within an effect. The returned pointer stays valid as more clips are added,
// because the vector holds unique_ptrs and the Clip itself does not move.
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

// Expects a freshly built effect: defineClip returns null for a name already present, and the
// result is used directly. Instance-only properties are added after each copy, since copying the
// descriptor's properties first would otherwise replace them.
void Effect::copyFrom(Effect& d)
{
    std::string context = m_context;
    m_props = d.props();
    if (!context.empty()) {
        // The general descriptor has no context, so this effect's own is put back after the
        // assignment.
        m_props.addString(kOfxImageEffectPropContext, {context.c_str()});
    }
    for (auto& dp : d.params().params()) {
        Param* p = m_params.define(dp->kind(), dp->name());
        p->props() = dp->props();
        if (m_instance) {
            p->props().setString(kOfxPropType, kOfxTypeParameterInstance);
            // Held only to the end of this block, so the parametric branch below can take the same
            // lock afresh.
            auto lk = m_params.lock();
            p->initValueFromDefault();
        }
        // A parametric parameter's default is the control points set on its descriptor.
        if (dp->kind() == ParamKind::Parametric) {
            auto lk = m_params.lock();
            auto dlk = d.params().lock();
            std::vector<ParamCurve> curves = dp->curvesLocked();
            // Makes the list match this parameter's curve count before it serves as both the
            // default and the current curves.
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

// A name already waiting is not added again: setting a, b, a leaves a, b, in the order first set.
void Effect::queuePluginChange(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    if (std::find(m_pending.begin(), m_pending.end(), name) == m_pending.end())
        m_pending.push_back(name);
}

// Takes and empties the list under one lock, so a change queued meanwhile stays for the next call.
std::vector<std::string> Effect::takePluginChanges()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_pending, {});
}

OfxPropertySetHandle Effect::fetchImage(Clip& clip, double t, OfxStatus* status)
{
    const HostFaults& f = m_host->faults();
    std::shared_ptr<ImageBuffer> buffer = clip.isOutput() ? output : clip.image;
    // Device images are keyed by the clip's original image. A depth conversion below makes a new
    // buffer, whose address would not be found in that map.
    const std::shared_ptr<ImageBuffer> source = buffer; // before any depth fault
    if (!buffer || (clip.isOutput() ? f.missingOutput : f.missingSource)) {
        *status = kOfxStatFailed;
        return nullptr;
    }
    // Only inputs are converted. The output must stay the render's own buffer, or the plug-in
    // would write its result into a temporary copy.
    if (f.forceDepth && buffer->depth() != f.depth && !clip.isOutput())
        buffer = buffer->converted(f.depth);

    auto li = std::make_unique<LiveImage>();
    // Taken after the conversion, so that work does not hold up other threads; from here it covers
    // the image id, the maps and the counts.
    std::lock_guard lock(m_mutex);
    li->buffer = buffer;
    li->clip = clip.name();
    li->time = t;
    // Ids count up across all clips of the effect: a first fetch from "Source" gives "Source#1",
    // and a next one from "Output" gives "Output#2".
    li->id = clip.name() + "#" + std::to_string(m_nextImageId++);
    // The override changes only the bounds reported to the plug-in, not the pixels or the row
    // stride.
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
        // With 3 rows of 16 bytes, row 0 is copied to offset 32 and row 2 to offset 0. The data
        // pointer is then offset 32 and the stride -16, so stepping up one row reaches row 1 at
        // offset 16.
        for (size_t r = 0; r < rows; ++r)
            std::memcpy(li->topDown.data() + (rows - 1 - r) * rb, from + r * rb, rb);
        data = li->topDown.data() + (rows - 1) * rb;
        rowBytes = -rowBytes;
    }
    declareImageProps(li->props, *buffer, data, b, rowBytes, li->id);
    OfxPropertySetHandle h = li->props.handle();
    // Moving the unique_ptr leaves the LiveImage where it is, so h still names its property set.
    m_images[h] = std::move(li);
    {
        // Here s_liveMutex is taken while m_mutex is held. Code that needs both must keep this
        // order, or two threads could deadlock.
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

// The entry is erased under the global lock, so of two releases of one handle only the first finds
// an owner. That lock is dropped before the owner's is taken, since nesting them this way round
// would reverse fetchImage's order.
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
    // Destroys the LiveImage, and with it the property set behind the handle and its share of the
    // buffer.
    owner->m_images.erase(handle);
    ++owner->m_counts.released;
    return kOfxStatOK;
}

uint64_t Effect::badReleases() { return s_badReleases.load(); }

// The list follows the map's handle order, not the order of fetching.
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
    // Fetched and released count this effect only, but bad releases are process-wide, as a bad
    // handle names no owner.
    c.badReleases = s_badReleases.load();
    return c;
}

void Effect::log(std::string line)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back(std::move(line));
}

// Returns a copy, so the caller can read it while other threads go on logging.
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

} // namespace dovedadi::host
