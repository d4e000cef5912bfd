// SPDX-License-Identifier: Apache-2.0
// Renders small frames with anything in them. The first byte picks the path:
//  - the lens model itself, with every field of the block any bit pattern (NaN,
//    infinities, huge and negative values, every out-of-range code), any source
//    size from 1 x 1 (long thin strips too), with or without the pre-filtered
//    levels it builds (always finite), any size claimed for it and any pixel
//    coordinates, a pixel, a row (the lane build) or a whole frame at a time;
//  - the plug-in's render action through our host, with any parameter values and
//    keys, any source, output bounds and render window, any time, draft or not.
// Either way, colour outside the split view's source half is finite and in [0, 1],
// and the render never reads or writes past a buffer (the sanitizers watch).
#include "fuzz_input.h"
#include "fuzz_plugin.h"

#include "host/bundle.h"
#include "host/effect_impl.h"
#include "host/host.h"
#include "host/instance.h"
#include "vodivo_cpu.h"
#include "vodivo_plugin.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace dh = dovedadi::host;

namespace {

constexpr int kViewSplit = 2;

bool inUnit(float v) { return v >= 0.0f && v <= 1.0f; }

void checkColour(const vodivo_cpu::float3& c, const char* where, float px, float py)
{
    FUZZ_CHECK(inUnit(c.x) && inUnit(c.y) && inUnit(c.z), "%s: (%g, %g, %g) at %g,%g", where, c.x, c.y, c.z, px, py);
}

void lensModel(FuzzInput& in)
{
    VodivoGPUParams block = vodivoDefaultBlock();
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&block);
    for (int f = 0; f < VODIVO_FIELD_COUNT; ++f) {
        uint8_t how = in.byte() % 4;
        if (how == 0) continue; // the default
        uint32_t bits;
        if (how == 1) {
            float v = in.hostileFloat();
            std::memcpy(&bits, &v, 4);
        } else if (how == 2) {
            int v = in.hostileInt();
            std::memcpy(&bits, &v, 4);
        } else {
            bits = in.u32();
        }
        std::memcpy(bytes + 4 * f, &bits, 4);
    }
    // Small frames, and now and then a long thin strip (the levels' odd shapes).
    const bool strip = in.flag() && in.flag();
    const int tw = int(in.range(1, strip && in.flag() ? 300 : 12));
    const int th = int(in.range(1, strip && tw <= 12 ? 300 : 12));
    std::vector<float> pixels(size_t(tw) * size_t(th) * 3);
    const bool plain = in.flag();
    for (float& p : pixels) p = plain ? float(in.byte()) / 255.0f : in.hostileFloat();
    // The block describes the copy it goes with, as the plug-in's does.
    block.sw = tw;
    block.sh = th;
    // With or without the linear twin the fast path reads.
    std::vector<float> linear;
    if (in.flag()) {
        linear.resize(pixels.size());
        vodivo_cpu::vodivoLinearise(pixels.data(), linear.data(), pixels.size());
    }
    VodivoTex tex{pixels.data(), tw, th, linear.empty() ? nullptr : linear.data()};

    // With or without the pre-filtered levels a render builds for this block, on
    // one to three threads; now and then claimed one float shorter than they are
    // (they must then be left alone, never read past).
    std::vector<float> levels;
    if (in.flag()) {
        levels.resize(vodivo_cpu::vodivoLevelFloats(block, tw, th));
        FUZZ_CHECK(vodivo_cpu::vodivoBuildLevels(block, tex, levels.data(), unsigned(in.range(1, 3))),
                   "building the levels failed");
        for (float v : levels)
            FUZZ_CHECK(v == v && v >= -1e30f && v <= 1e30f, "level value %g", v);
        if (!levels.empty()) {
            tex.levels = levels.data();
            tex.levelFloats = levels.size() - (in.flag() ? 1 : 0);
        }
    }

    // The size claimed for the view: its own, or anything (NaN, beyond it, below 1).
    float W = float(tw), H = float(th);
    if (in.flag()) W = in.hostileFloat();
    if (in.flag()) H = in.hostileFloat();
    const float effW = (W >= 1.0f && W <= float(tw)) ? W : float(tw);

    // A window of output pixels anywhere around the source: one pixel at a time,
    // a row at a time (the lane build where the processor has it), or the whole
    // frame on threads of its own (the unit's monitor).
    const int dw = int(in.range(1, 8)), dh = int(in.range(1, 8));
    const int ox = int(in.range(-16, 16)), oy = int(in.range(-16, 16));
    const uint8_t path = in.byte() % 3;
    if (path == 2) {
        std::vector<float> out(pixels.size(), -1.0f);
        std::atomic<int> generation{1};
        const bool done = vodivo_cpu::vodivoRenderRGB(block, pixels.data(), tw, th, out.data(),
                                                      unsigned(in.range(1, 3)), &generation, 1);
        FUZZ_CHECK(done, "a whole-frame render stopped by itself");
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                const float* p = &out[(size_t(y) * size_t(tw) + size_t(x)) * 3];
                if (!(block.viewMode == kViewSplit && float(x) < float(tw) * 0.5f))
                    checkColour({p[0], p[1], p[2]}, "frame", float(x), float(y));
            }
        return;
    }
    std::vector<float> row(size_t(dw) * 3);
    for (int y = 0; y < dh; ++y) {
        const float py = float(th - 1 - (y + oy));
        if (path == 1) vodivo_cpu::vodivoLensRow(float(ox), py, dw, W, H, &tex, &block, row.data());
        for (int x = 0; x < dw; ++x) {
            const float px = float(x + ox);
            vodivo_cpu::float3 c = path == 1 ? vodivo_cpu::float3{row[size_t(x) * 3], row[size_t(x) * 3 + 1],
                                                                  row[size_t(x) * 3 + 2]}
                                             : vodivo_cpu::vodivoLens(px, py, W, H, &tex, &block);
            if (!(block.viewMode == kViewSplit && px < effW * 0.5f)) checkColour(c, path == 1 ? "row" : "pixel", px, py);
        }
    }
    // And a few coordinates no render would ask for.
    for (int i = int(in.range(0, 3)); i > 0; --i) {
        const float px = in.hostileFloat(), py = in.hostileFloat();
        vodivo_cpu::float3 c = vodivo_cpu::vodivoLens(px, py, W, H, &tex, &block);
        if (!(block.viewMode == kViewSplit && (px < effW * 0.5f || px != px))) checkColour(c, "lens model", px, py);
    }
}

struct PluginRig : FuzzPlugin {
    PluginRig() : FuzzPlugin(options())
    {
        for (auto& p : instance->params().params())
            if (p->hasValue()) valued.push_back(p.get());
    }
    static dh::HostOptions options()
    {
        dh::HostOptions o;
        o.threads = 2;
        return o;
    }
    std::vector<dh::Param*> valued;
};

PluginRig& rig()
{
    static PluginRig* s_rig = new PluginRig; // lives for the process, as a host's would
    return *s_rig;
}

dh::ParamValue anyValue(FuzzInput& in, const dh::Param& p)
{
    if (p.kind() == dh::ParamKind::Double) return dh::ParamValue::ofDouble(in.hostileDouble());
    return dh::ParamValue::ofInt(in.hostileInt());
}

OfxRectI anyRect(FuzzInput& in)
{
    int x1 = int(in.range(-20, 20)), y1 = int(in.range(-20, 20));
    return {x1, y1, x1 + int(in.range(1, 10)), y1 + int(in.range(1, 10))};
}

void pluginRender(FuzzInput& in)
{
    PluginRig& r = rig();
    dh::Instance& inst = *r.instance;
    r.host.faults() = dh::HostFaults{};
    {
        // Every input starts from the defaults, so a finding replays alone.
        auto lock = inst.params().lock();
        for (dh::Param* p : r.valued) {
            p->deleteAllKeysLocked();
            p->initValueFromDefault();
        }
        for (int n = int(in.range(0, 12)); n > 0 && !in.empty(); --n) {
            dh::Param* p = r.valued[size_t(in.range(0, int64_t(r.valued.size()) - 1))];
            if (in.byte() < 200) {
                p->setPlainLocked(anyValue(in, *p), 0.0, dh::ChangeReason::UserEdited);
            } else {
                p->setKeyLocked(in.hostileDouble(), anyValue(in, *p), dh::ChangeReason::UserEdited);
                p->setKeyLocked(in.hostileDouble(), anyValue(in, *p), dh::ChangeReason::UserEdited);
            }
        }
    }

    const OfxRectI sb = anyRect(in);
    const int components = in.flag() ? 4 : 3;
    const bool plain = in.flag();
    auto src = dovedadi::test::picture(sb, components, [&](int, int, int) {
        return plain ? float(in.byte()) / 255.0f : in.hostileFloat();
    });
    if (!inst.setInput(kOfxImageEffectSimpleSourceClipName, src)) std::abort();

    OfxRectI ob = sb;
    if (in.flag()) r.host.faults().outputBounds = ob = anyRect(in);
    dh::RenderRequest req;
    req.honourIdentity = false;
    req.time = in.flag() ? in.hostileDouble() : double(in.range(-3, 3));
    req.draft = in.flag();
    OfxRectI window = ob;
    if (in.flag()) {
        // Anywhere: empty, inverted, or reaching past the output.
        r.host.faults().uncheckedWindow = true;
        window = {int(in.range(-30, 30)), int(in.range(-30, 30)), int(in.range(-30, 30)), int(in.range(-30, 30))};
    } else if (in.flag()) {
        window.x1 = int(in.range(ob.x1, ob.x2 - 1));
        window.y1 = int(in.range(ob.y1, ob.y2 - 1));
        window.x2 = int(in.range(window.x1 + 1, ob.x2));
        window.y2 = int(in.range(window.y1 + 1, ob.y2));
    }
    req.window = window;

    const bool ok = inst.render(req);
    FUZZ_CHECK(ok, "render failed: %s", inst.geterror().c_str());
    FUZZ_CHECK(inst.heldImages().empty(), "an image was not released");

    // The split view's source half is the source as it is; elsewhere the model's output.
    const dh::Param* view = inst.param("viewMode");
    // The plug-in holds a choice to its options (an index past the last is the last).
    const int viewMode = std::clamp(view->valueAt(req.time).i, 0, int(view->options().size()) - 1);
    const float halfW = float(sb.x2 - sb.x1) * 0.5f;
    const dh::ImageBuffer& out = *inst.output();
    for (int y = ob.y1; y < ob.y2; ++y)
        for (int x = ob.x1; x < ob.x2; ++x) {
            const float* p = static_cast<const float*>(out.pixelAddress(x, y));
            const bool inWindow = x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
            if (!inWindow) {
                FUZZ_CHECK(p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f && p[3] == 0.0f,
                           "pixel %d,%d outside the window was written", x, y);
                continue;
            }
            if (viewMode == kViewSplit && float(x - sb.x1) < halfW) continue;
            FUZZ_CHECK(inUnit(p[0]) && inUnit(p[1]) && inUnit(p[2]), "render: (%g, %g, %g) at %d,%d", p[0], p[1],
                       p[2], x, y);
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    if (in.byte() & 1)
        pluginRender(in);
    else
        lensModel(in);
    return 0;
}
