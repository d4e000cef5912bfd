// SPDX-License-Identifier: Apache-2.0
// The images an instance's input clips deliver, in the depth the plug-in takes.
#include "host/effect_impl.h"
#include "host/instance_operation.h"

#include "host/bundle.h"
#include "host/host.h"
#include "host/status.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace dovedadi::host {

// Finds the deepest pixel depth that plug-in and host both list, and shapes an input image to fit
// before it is stored on its clip. setInput works in order: components, row padding, depth, and
// then the clip and project properties taken from the final image. Every refusal comes before the
// clip is touched, so a failed call leaves the earlier image in place. pixelDepth hands its reason
// back instead of setting the error, because clipPreferences asks it too and goes on without an
// answer.
bool Instance::pixelDepth(PixelDepth* depth, std::string* reason) const
{
    // A plug-in without a description counts as declaring no depth, which ends in the refusal
    // below.
    const PropertySet* d = m_plugin->description();
    const std::vector<std::string> declared = d ? d->getStrings(kOfxImageEffectPropSupportedPixelDepths)
                                                : std::vector<std::string>{};
    const std::vector<std::string> offered = m_plugin->host().props().getStrings(kOfxImageEffectPropSupportedPixelDepths);
    // Deepest first: a float picture loses nothing in float, least in 16 bits.
    for (PixelDepth candidate : {PixelDepth::Float, PixelDepth::Short, PixelDepth::Byte}) {
        const char* name = depthName(candidate);
        // Both lists must name the depth: a plug-in with Byte and Float on a host offering Byte
        // and Short gets Byte.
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
    // A clip that lists no components takes any image, and the rawInputs fault lets every image
    // through unconverted.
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
    // Only tightly packed rows are padded; an image that already has another stride keeps it. At
    // 100 pixels of 16 bytes, tight means 1600 bytes a row.
    if (padding > 0 && image->rowBytes() == ptrdiff_t(size_t(image->width()) * image->pixelBytes())) {
        auto padded = std::make_shared<ImageBuffer>(image->bounds(), image->components(), image->depth(), padding);
        // The strides differ, so the copy goes row by row and takes the pixels only.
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
    // Under forceDepth the clip names the forced depth while the pixels stay as they came.
    // Otherwise a float image for an 8-bit plug-in is reported as Byte, with Float as its unmapped
    // depth.
    PixelDepth depth = f.forceDepth ? f.depth : image->depth();
    clip->image = image;
    clip->props().setString(kOfxImageEffectPropComponents, image->componentsName());
    clip->props().setString(kOfxImageClipPropUnmappedComponents, image->componentsName());
    clip->props().setString(kOfxImageEffectPropPixelDepth, depthName(depth));
    clip->props().setString(kOfxImageClipPropUnmappedPixelDepth, depthName(f.forceDepth ? depth : unmapped));
    clip->props().setString(kOfxImageEffectPropPreMultiplication,
                            image->components() == 4 ? kOfxImagePreMultiplied : kOfxImageOpaque);
    const OfxRectI& b = image->bounds();
    // The project follows the input set last: bounds 10,20,110,70 give size 100 by 50, extent
    // 110,70 and offset 10,20.
    m_effect->props().setDoubles(kOfxImageEffectPropProjectSize, {double(b.x2 - b.x1), double(b.y2 - b.y1)});
    m_effect->props().setDoubles(kOfxImageEffectPropProjectExtent, {double(b.x2), double(b.y2)});
    m_effect->props().setDoubles(kOfxImageEffectPropProjectOffset, {double(b.x1), double(b.y1)});
    return true;
}

} // namespace dovedadi::host
