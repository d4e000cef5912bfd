// SPDX-License-Identifier: Apache-2.0
// The questions a host asks before a render: region of definition, identity, regions
// of interest, clip preferences.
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

// Each question goes to the plug-in as an action with a result set that is filled beforehand with
// the host's own values, so whatever the plug-in leaves alone reads back as the default. False
// means the action failed; a plug-in that leaves the answer to the host is still a success. The
// methods open no Operation themselves: render holds one while it asks them, clip preferences
// first, then the region of definition, identity if wanted, and the regions of interest.
bool Instance::regionOfDefinition(double t, OfxRectD* rod)
{
    PropertySet in("region of definition arguments");
    in.addDouble(kOfxPropTime, {t});
    in.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    PropertySet out("region of definition results");
    // Four values go in beforehand because the answer is read by index, 0 to 3, as x1, y1, x2, y2.
    out.addDouble(kOfxImageEffectPropRegionOfDefinition, {0.0, 0.0, 0.0, 0.0});
    bool byDefault = false;
    if (!callAction(kOfxImageEffectActionGetRegionOfDefinition, "", in.handle(), out.handle(), &byDefault))
        return false;
    // The zeros in the result set are no answer by themselves; byDefault is what tells a plug-in
    // that left the question to the host from one that replied.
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
        // The first image replaces the zero rectangle instead of joining it, or the origin would
        // be drawn into the union: inputs spanning 10 to 50 and 30 to 90 give 10 to 90, not 0 to
        // 90.
        if (!any)
            u = r;
        else
            u = {std::min(u.x1, r.x1), std::min(u.y1, r.y1), std::max(u.x2, r.x2), std::max(u.y2, r.y2)};
        any = true;
    }
    // With no image on any input the region runs from 0,0 to the project extent, and a missing
    // extent value counts as 0.
    if (!any) {
        auto size = m_effect->props().getDoubles(kOfxImageEffectPropProjectExtent);
        u = {0.0, 0.0, size.size() > 0 ? size[0] : 0.0, size.size() > 1 ? size[1] : 0.0};
    }
    *rod = u;
    return true;
}

// Success alone does not mean identity: the caller has to look at clip, which comes back empty
// when the frame must be rendered.
bool Instance::isIdentity(double t, const OfxRectI& window, std::string* clip, double* identityTime)
{
    PropertySet in("is identity arguments");
    in.addDouble(kOfxPropTime, {t});
    in.addString(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    in.addInt(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
    in.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    PropertySet out("is identity results");
    out.addString(kOfxPropName, {""});
    // Preset to the time asked for, so a plug-in that names only a clip means that clip at the
    // same time.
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
            // Each input starts with the whole region asked for, so one the plug-in does not
            // mention keeps it. That is why byDefault is not needed here.
            inputs.push_back(c->name());
            std::string key = kOfxImageClipPropRoI_ + c->name();
            out.addDouble(key.c_str(), {region.x1, region.y1, region.x2, region.y2});
        }
    if (!callAction(kOfxImageEffectActionGetRegionsOfInterest, "", in.handle(), out.handle()))
        return false;
    // Cleared only once the action has succeeded, so a failure leaves the caller's map as it was.
    rois->clear();
    for (auto& name : inputs) {
        // The key must be built just as it was above, from the prefix and the clip's name, or the
        // four values are not found.
        auto v = out.getDoubles(kOfxImageClipPropRoI_ + name);
        (*rois)[name] = {v[0], v[1], v[2], v[3]};
    }
    return true;
}


bool Instance::clipPreferences()
{
    // Every clip, the Output included, says the depth the plug-in will get.
    const HostFaults& f = m_plugin->host().faults();
    PixelDepth agreed;
    std::string reason;
    // agreed is read only when a common depth was found. Without one the clips keep the depth they
    // had and the reason is dropped, since makeOutput asks again and reports it. With a depth
    // fault on, the clips are left alone as well.
    if (!f.forceDepth && !f.outputDepth && pixelDepth(&agreed, &reason))
        for (auto& c : m_effect->clips()) c->props().setString(kOfxImageEffectPropPixelDepth, depthName(agreed));
    PropertySet out("clip preferences results");
    // The answers start from what each clip holds now, so this loop must come after the depths are
    // set above.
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

} // namespace dovedadi::host
