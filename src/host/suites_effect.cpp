// SPDX-License-Identifier: Apache-2.0
// The image-effect suite: effect and clip properties, clip definition, images, abort
// and image memory.
#include "host/effect_impl.h"
#include "host/host.h"

#include <atomic>
#include <new>
#include <vector>

namespace dovedadi::host {

namespace {

// Implements the table of C functions through which a plug-in reaches its effect, clips, images
// and scratch memory. Each call that works on a handle first turns it back into the host object
// and checks it before looking at the other arguments, and most report problems as a status. Clips
// are defined while the effect is still a descriptor; fetching images and asking for bounds need
// an instance. Image memory is separate from all that: its blocks belong to no effect and live
// from alloc to free.
OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props)
{
    Effect* e = Effect::fromHandle(h);
    if (!e)
        return kOfxStatErrBadHandle;
    if (!props)
        return kOfxStatErrValue;
    *props = e->props().handle();
    return kOfxStatOK;
}

OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* params)
{
    Effect* e = Effect::fromHandle(h);
    if (!e)
        return kOfxStatErrBadHandle;
    if (!params)
        return kOfxStatErrValue;
    *params = e->params().handle();
    return kOfxStatOK;
}

// Refused on an instance, since clips are declared only on descriptors. A null result from
// defineClip is reported as a name that exists already.
OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* props)
{
    Effect* e = Effect::fromHandle(h);
    if (!e)
        return kOfxStatErrBadHandle;
    if (e->isInstance())
        return kOfxStatErrUnsupported;
    if (!name || !*name)
        return kOfxStatErrValue;
    Clip* c = e->defineClip(name);
    if (!c)
        return kOfxStatErrExists;
    // The property set keeps this pointer rather than a copy, so the host's set of refused names
    // must outlive the clip's properties.
    c->props().setRefusedNames(&e->host().faults().refusedProperties);
    if (props)
        *props = c->props().handle();
    return kOfxStatOK;
}

// Both outputs are optional, so a plug-in can ask for the clip, its properties or neither. A null
// name is answered like an unknown one.
OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props)
{
    Effect* e = Effect::fromHandle(h);
    if (!e)
        return kOfxStatErrBadHandle;
    Clip* c = name ? e->findClip(name) : nullptr;
    if (!c)
        return kOfxStatErrUnknown;
    if (clip)
        *clip = c->handle();
    if (props)
        *props = c->props().handle();
    return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle* props)
{
    Clip* c = Clip::fromHandle(h);
    if (!c)
        return kOfxStatErrBadHandle;
    if (!props)
        return kOfxStatErrValue;
    *props = c->props().handle();
    return kOfxStatOK;
}

// The requested region is ignored. A clip of a descriptor counts as a bad handle, because only
// instances have images.
OfxStatus clipGetImage(OfxImageClipHandle h, OfxTime t, const OfxRectD*, OfxPropertySetHandle* image)
{
    Clip* c = Clip::fromHandle(h);
    if (!c || !c->effect().isInstance())
        return kOfxStatErrBadHandle;
    if (!image)
        return kOfxStatErrValue;
    // Starts as OK and is passed to fetchImage, which can replace it; *image is written whatever
    // the status.
    OfxStatus st = kOfxStatOK;
    *image = c->effect().fetchImage(*c, t, &st);
    return st;
}

OfxStatus clipReleaseImage(OfxPropertySetHandle image)
{
    return Effect::releaseAnyImage(image);
}

// The time is ignored: the bounds are those of the buffer currently attached.
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle h, OfxTime, OfxRectD* bounds)
{
    Clip* c = Clip::fromHandle(h);
    if (!c || !c->effect().isInstance())
        return kOfxStatErrBadHandle;
    if (!bounds)
        return kOfxStatErrValue;
    // The output clip takes its buffer from the effect, other clips hold their own. The shared_ptr
    // copy keeps the buffer alive while its bounds are read.
    std::shared_ptr<ImageBuffer> img = c->isOutput() ? c->effect().output : c->image;
    // No buffer attached is not an error: the plug-in gets an empty rectangle and OK.
    if (!img) {
        *bounds = {0, 0, 0, 0};
        return kOfxStatOK;
    }
    const OfxRectI& b = img->bounds();
    *bounds = {double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
    return kOfxStatOK;
}

// Returns a plain flag instead of a status, so a bad handle reads as "do not abort".
int abortCheck(OfxImageEffectHandle h)
{
    Effect* e = Effect::fromHandle(h);
    if (!e)
        return 0;
    long n = ++e->abortChecks;
    // Runs before abortRequested is read, so a callback that sets it stops the render on this same
    // call.
    if (e->onAbortCheck)
        e->onAbortCheck(n);
    long limit = e->host().faults().abortAfterChecks;
    // With a limit of 3, calls 1 to 3 return 0 and the fourth returns 1; 0 aborts on the first
    // call, and a negative limit turns the count off.
    return (e->abortRequested || (limit >= 0 && n > limit)) ? 1 : 0;
}

// One block of image memory; the handle given to the plug-in is the address of this record, not of
// the bytes.
struct ImageMemory {
    uint32_t magic = 0x494d454d; // "IMEM"
    std::vector<unsigned char> bytes;
    int locks = 0;
};

// The effect handle is not used, so destroying an effect does not release its blocks here; each
// needs its own imageMemoryFree.
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t n, OfxImageMemoryHandle* out)
{
    if (!out)
        return kOfxStatErrValue;
    auto* m = new (std::nothrow) ImageMemory;
    if (!m)
        return kOfxStatErrMemory;
    try {
        m->bytes.resize(n);
    } catch (const std::bad_alloc&) {
        // The record was already allocated when the bytes failed, so it is deleted here, and *out
        // stays unwritten.
        delete m;
        return kOfxStatErrMemory;
    }
    *out = reinterpret_cast<OfxImageMemoryHandle>(m);
    return kOfxStatOK;
}

// Null is tested before magic is read. The literal must stay equal to the initial value in
// ImageMemory.
ImageMemory* memoryOf(OfxImageMemoryHandle h)
{
    auto* m = reinterpret_cast<ImageMemory*>(h);
    return (m && m->magic == 0x494d454d) ? m : nullptr;
}

OfxStatus imageMemoryFree(OfxImageMemoryHandle h)
{
    ImageMemory* m = memoryOf(h);
    if (!m)
        return kOfxStatErrBadHandle;
    m->magic = 0;
    delete m;
    return kOfxStatOK;
}

// Locking moves nothing: bytes is never resized after allocation, so nested locks return the same
// pointer.
OfxStatus imageMemoryLock(OfxImageMemoryHandle h, void** ptr)
{
    ImageMemory* m = memoryOf(h);
    if (!m)
        return kOfxStatErrBadHandle;
    if (!ptr)
        return kOfxStatErrValue;
    ++m->locks;
    *ptr = m->bytes.data();
    return kOfxStatOK;
}

OfxStatus imageMemoryUnlock(OfxImageMemoryHandle h)
{
    ImageMemory* m = memoryOf(h);
    if (!m)
        return kOfxStatErrBadHandle;
    // An unlock without a matching lock still answers OK, and the count stays at 0.
    if (m->locks > 0)
        --m->locks;
    return kOfxStatOK;
}

// Filled by position, so the order must follow the fields of the suite struct. imageMemoryFree and
// imageMemoryUnlock have the same signature, so swapping them would compile without complaint.
const OfxImageEffectSuiteV1 s_suite = {
    getPropertySet,   getParamSet,     clipDefine,
    clipGetHandle,    clipGetPropertySet, clipGetImage,
    clipReleaseImage, clipGetRegionOfDefinition, abortCheck,
    imageMemoryAlloc, imageMemoryFree, imageMemoryLock,
    imageMemoryUnlock,
};

} // namespace

const OfxImageEffectSuiteV1* imageEffectSuiteV1() { return &s_suite; }

} // namespace dovedadi::host
