// SPDX-License-Identifier: Apache-2.0
#include "vodivo_plugin.h"

#include "dovedadi_ext.h"
#include "q9log.h"
#include "vodivo_gpu.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"
#include "vodivo_rules.h"
#include "q9unit.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#ifndef DOVEDADI_PLUGIN_ID
#error "DOVEDADI_PLUGIN_ID comes from the build"
#endif

namespace {

// Version 1.0: bump the major number only for changes that break saved projects
// (script names, option order), the minor for additions.
constexpr unsigned int kVersionMajor = 1;
constexpr unsigned int kVersionMinor = 0;

constexpr const char* kDescription =
    "Cinema lens emulation: six lenses with swirl, flare, bokeh, mist, plus separate film stock, print, "
    "halation, bloom, grain and desharpen. Use on the last node, in Rec.709.";

[[noreturn]] void fail(OfxStatus status) { OFX::throwSuiteStatusException(status); }

int toInt(std::int64_t v)
{
    if (v < INT_MIN || v > INT_MAX) fail(kOfxStatErrUnsupported);
    return static_cast<int>(v);
}

struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};

} // namespace

VodivoGPUParams vodivoBuildBlock(const VodivoParams& params, double t, bool draft, const OfxRectI& s,
                                 const OfxRectI& d)
{
    VodivoGPUParams block = vodivoDefaultBlock();
    params.load(block, t);
    block.frameSeed = vodivoFrameSeed(t);
    if (draft) block.quality = 0;
    block.sw = toInt(std::int64_t(s.x2) - s.x1);
    block.sh = toInt(std::int64_t(s.y2) - s.y1);
    block.dw = toInt(std::int64_t(d.x2) - d.x1);
    block.dh = toInt(std::int64_t(d.y2) - d.y1);
    block.ox = toInt(std::int64_t(d.x1) - s.x1);
    block.oy = toInt(std::int64_t(d.y1) - s.y1);
    return block;
}

// ---- factory ---------------------------------------------------------------------------

VodivoFactory::VodivoFactory() : PluginFactoryHelper(DOVEDADI_PLUGIN_ID, kVersionMajor, kVersionMinor) {}

void VodivoFactory::load()
{
    // Only a host that asks moves the log; any other leaves it where it is.
    OFX::PropertySet host = OFX::hostProperties();
    std::string logPath = host.handle() ? host.propGetStringOr(kQ9LogPathHostProp, "") : "";
    if (!logPath.empty()) q9PanelLogTo(logPath.c_str());
}

void VodivoFactory::describe(OFX::ImageEffectDescriptor& desc)
{
    desc.setLabels("Dovedadi Lens", "Dovedadi Lens", "Dovedadi Lens");
    desc.setPluginGrouping("Dovedadi");
    desc.setPluginDescription(kDescription);
    desc.addSupportedContext(OFX::eContextFilter);
    desc.addSupportedContext(OFX::eContextGeneral);
    desc.addSupportedBitDepth(OFX::eBitDepthFloat);
    desc.setSingleInstance(false);
    // We thread the CPU path ourselves, over the host's multi-thread suite.
    desc.setHostFrameThreading(false);
    desc.setSupportsMultiResolution(true);
    desc.setSupportsTiles(false);
    desc.setTemporalClipAccess(false);
    desc.setRenderTwiceAlways(false);
    desc.setSupportsMultipleClipPARs(false);
    // GPU rendering on the host's own queue or stream, for the paths this binary can
    // take: a host asks for what is declared and gets no CPU fallback. A host that
    // does not know one of these refuses it, the support layer swallows that, and the
    // host simply never offers that path.
    const bool cuda = vodivoCudaAvailable();
    desc.setSupportsOpenCLBuffersRender(true);
    desc.setSupportsCudaRender(cuda);
    desc.setSupportsCudaStream(cuda);
    desc.setSupportsMetalRender(vodivoMetalAvailable());
    // The GPU code this binary carries, as our tool reports it (dovedadi info); other
    // hosts refuse the property and the support layer swallows that.
    const struct {
        const char* key;
        const char* text;
        const char* hash;
    } code[] = {{"opencl", kVodivoOpenCLSrc, kVodivoOpenCLHash},
                {"metal", kVodivoMetalSrc, kVodivoMetalHash},
                {"cudaPtx", kVodivoPTX, kVodivoPTXHash}};
    for (int i = 0; i < int(std::size(code)); ++i)
        desc.getPropertySet().propSetString(
            kDovedadiPropGpuCode,
            std::string(code[i].key) + " " + std::to_string(std::strlen(code[i].text)) + " " + code[i].hash, i);
}

OfxStatus VodivoFactory::pluginAction(const std::string& action, OFX::PropertySet& in, OFX::PropertySet& out)
{
    if (action != kDovedadiActionCube) return kOfxStatReplyDefault;
    const std::string name = vodivoCubeFileName(in.propGetIntOr(kDovedadiPropCubeStock, 0));
    if (name.empty()) return kOfxStatErrValue;
    out.propSetString(kDovedadiPropCubeFileName, name);
    out.propSetString(kDovedadiPropCubeText, vodivoCubeText(in.propGetIntOr(kDovedadiPropCubeStock, 0)));
    return kOfxStatOK;
}

void VodivoFactory::describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum)
{
    OFX::ClipDescriptor* src = desc.defineClip(kOfxImageEffectSimpleSourceClipName);
    src->addSupportedComponent(OFX::ePixelComponentRGBA);
    src->addSupportedComponent(OFX::ePixelComponentRGB);
    src->setTemporalClipAccess(false);
    src->setSupportsTiles(false);
    src->setIsMask(false);

    OFX::ClipDescriptor* dst = desc.defineClip(kOfxImageEffectOutputClipName);
    dst->addSupportedComponent(OFX::ePixelComponentRGBA);
    dst->setSupportsTiles(false);

    OFX::PageParamDescriptor* page = desc.definePageParam("Controls");
    OFX::PushButtonParamDescriptor* open = desc.definePushButtonParam("openPanel");
    open->setLabel("Open Dovedadi");
    open->setHint("Open the Dovedadi unit in its own window");
    page->addChild(*open);

    vodivoDescribeParams(desc, page);
}

OFX::ImageEffect* VodivoFactory::createInstance(OfxImageEffectHandle handle, OFX::ContextEnum)
{
    return new VodivoPlugin(handle);
}

namespace OFX::Plugin {
void getPluginIDs(PluginFactoryArray& ids)
{
    static VodivoFactory s_factory;
    ids.push_back(&s_factory);
}
} // namespace OFX::Plugin

// ---- instance --------------------------------------------------------------------------

VodivoPlugin::VodivoPlugin(OfxImageEffectHandle handle) : OFX::ImageEffect(handle)
{
    m_dstClip = fetchClip(kOfxImageEffectOutputClipName);
    m_srcClip = fetchClip(kOfxImageEffectSimpleSourceClipName);
    m_params.fetch(*this);
}

VodivoPlugin::~VodivoPlugin()
{
    // An open unit must stop reaching us before anything is torn down, and the
    // thread that opened it must not come back to us when it closes.
    try {
        q9PanelClose(this);
    } catch (...) {
    }
    std::lock_guard<std::mutex> hold(m_alive->mutex);
    m_alive->alive = false;
}

void VodivoPlugin::render(const OFX::RenderArguments& args)
{
    std::unique_ptr<OFX::Image> dst = m_dstClip->fetchImage(args.time);
    std::unique_ptr<OFX::Image> src = m_srcClip->fetchImage(args.time);
    if (!dst || !src) fail(kOfxStatFailed);
    if (dst->getPixelDepth() != OFX::eBitDepthFloat || src->getPixelDepth() != OFX::eBitDepthFloat)
        fail(kOfxStatErrUnsupported);
    // Anything but RGB or RGBA would make the fixed three-float reads leave the pixel.
    int srcComponents = src->getPixelComponentCount();
    int dstComponents = dst->getPixelComponentCount();
    if ((srcComponents != 3 && srcComponents != 4) || (dstComponents != 3 && dstComponents != 4))
        fail(kOfxStatErrUnsupported);

    const OfxRectI s = src->getBounds();
    const OfxRectI d = dst->getBounds();
    std::int64_t sw = std::int64_t(s.x2) - s.x1;
    std::int64_t sh = std::int64_t(s.y2) - s.y1;
    if (sw <= 0 || sh <= 0 || d.x2 <= d.x1 || d.y2 <= d.y1) return;

    const VodivoGPUParams block = vodivoBuildBlock(m_params, args.time, args.renderQualityDraft, s, d);

    if (args.isEnabledMetalRender || args.isEnabledCudaRender || args.isEnabledOpenCLRender) {
        renderGPU(args, *src, *dst, block);
        return;
    }

    // The window cut to the output, so the processor knows the rows it hands out; nothing
    // to render, nothing to copy.
    OfxRectI window = args.renderWindow;
    window.x1 = std::max(window.x1, d.x1);
    window.y1 = std::max(window.y1, d.y1);
    window.x2 = std::min(window.x2, d.x2);
    window.y2 = std::min(window.y2, d.y2);
    if (window.x2 <= window.x1 || window.y2 <= window.y1) return;

    // CPU path: the whole source once, packed RGB, top row first, as the model reads it,
    // and its linear twin when the sampling stages read linear light (hundreds of reads
    // per pixel, each value converted once here). Both sides below 2^31, so the float
    // count fits; its byte count may not.
    const std::size_t floats = std::size_t(sw) * std::size_t(sh) * 3;
    if (floats > SIZE_MAX / sizeof(float)) fail(kOfxStatErrMemory);
    std::unique_ptr<float, FreeDeleter> copy(static_cast<float*>(std::malloc(floats * sizeof(float))));
    if (!copy) fail(kOfxStatErrMemory);
    std::unique_ptr<float, FreeDeleter> linear;
    if (vodivo_cpu::vodivoReadsLinear(block)) {
        linear.reset(static_cast<float*>(std::malloc(floats * sizeof(float))));
        if (!linear) fail(kOfxStatErrMemory);
    }
    VodivoCopyProcessor copier(*this, *src, s, srcComponents, copy.get(), linear.get());
    copier.setRenderWindow({0, 0, block.sw, block.sh});
    copier.process();

    VodivoTex tex{copy.get(), block.sw, block.sh, linear.get()};

    // The pre-filtered levels the wide gathers read (what their taps stand for,
    // averaged), pass by pass: each reads the one before.
    std::unique_ptr<float, FreeDeleter> levels;
    const std::size_t levelFloats = vodivo_cpu::vodivoLevelFloats(block, block.sw, block.sh);
    if (levelFloats > 0) {
        if (levelFloats > SIZE_MAX / sizeof(float)) fail(kOfxStatErrMemory);
        levels.reset(static_cast<float*>(std::malloc(levelFloats * sizeof(float))));
        if (!levels) fail(kOfxStatErrMemory);
        // The small passes cost less on this thread than handed out.
        const int passes = vodivo_cpu::vodivoLevelPasses(block, block.sw, block.sh);
        for (int pass = 1; pass <= passes; ++pass) {
            int cols = 0, rows = 0;
            vodivo_cpu::vodivoLevelPassSize(block, block.sw, block.sh, pass, &cols, &rows);
            if (rows <= 0) continue;
            if (!vodivo_cpu::vodivoLevelPassWide(block, block.sw, block.sh, pass)) {
                vodivo_cpu::vodivoBuildLevelRows(block, tex, levels.get(), pass, 0, rows);
                continue;
            }
            VodivoLevelProcessor builder(*this, block, tex, levels.get(), pass);
            builder.setRenderWindow({0, 0, 1, rows});
            builder.process();
        }
        tex.levels = levels.get();
        tex.levelFloats = levelFloats;
    }

    VodivoProcessor processor(*this, block, tex, *src, s, srcComponents, window);
    processor.setDstImg(dst.get());
    processor.setRenderWindow(window);
    processor.process();
}

void VodivoPlugin::renderGPU(const OFX::RenderArguments& args, OFX::Image& src, OFX::Image& dst,
                             const VodivoGPUParams& block)
{
    // Every kernel reads and writes packed RGBA floats, rows bottom-up, with the bounds
    // the block describes; anything else would be read past its end.
    auto packedRgba = [](const OFX::Image& img) {
        const OfxRectI& b = img.getBounds();
        return img.getPixelComponents() == OFX::ePixelComponentRGBA && img.getPixelData() &&
               img.getRowBytes() == (std::int64_t(b.x2) - b.x1) * 4 * std::int64_t(sizeof(float));
    };
    if (!packedRgba(src) || !packedRgba(dst)) fail(kOfxStatErrUnsupported);

    // Exactly one back-end, the whole output, enqueued on the host's queue or stream;
    // the render window does not matter here. No CPU fallback: the data are device
    // memory.
    bool ok = false;
    if (args.isEnabledMetalRender)
        ok = vodivoRunMetal(args.pMetalCmdQ, src.getPixelData(), dst.getPixelData(), block);
    else if (args.isEnabledCudaRender)
        ok = vodivoRunCuda(args.pCudaStream, src.getPixelData(), dst.getPixelData(), block);
    else
        ok = vodivoRunOpenCL(args.pOpenCLCmdQ, src.getPixelData(), dst.getPixelData(), block);
    if (!ok) fail(kOfxStatFailed);
}

bool VodivoPlugin::isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip, double&)
{
    VodivoGPUParams block = vodivoDefaultBlock();
    m_params.load(block, args.time);
    if (!vodivoIsIdentity(block)) return false;
    identityClip = m_srcClip;
    return true;
}

void VodivoPlugin::getRegionsOfInterest(const OFX::RegionsOfInterestArguments& args,
                                        OFX::RegionOfInterestSetter& rois)
{
    // Blur, flare and ghosts reach across the whole frame.
    rois.setRegionOfInterest(*m_srcClip, m_srcClip->getRegionOfDefinition(args.time));
}

void VodivoPlugin::changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName)
{
    if (paramName == "openPanel") {
        // Without the unit's library (a render node, a machine without the window
        // libraries) the press answers at once, in words, and the effect goes on.
        const std::string unavailable = q9PanelUnavailable();
        if (!unavailable.empty()) {
            reportUnitUnavailable(unavailable);
            return;
        }
        m_panelTime = args.time;
        std::vector<float> frame;
        int w = 0;
        int h = 0;
        grabFrame(args.time, frame, w, h);
        beginEdit();
        // The group must close even if the unit fails, unless the host destroyed the
        // instance while the unit was open: then nothing of it may be touched.
        struct EndEdit {
            VodivoPlugin* self;
            std::shared_ptr<Alive> alive;
            ~EndEdit()
            {
                std::lock_guard<std::mutex> hold(alive->mutex);
                if (alive->alive) self->endEdit();
            }
        } closeGroup{this, m_alive};
        q9PanelRun(this, w > 0 && h > 0 ? frame.data() : nullptr, w, h);
        return;
    }
    // The unit's own writes come back as plug-in edits, and it tells the rule itself.
    if (args.reason == OFX::eChangeUserEdit) m_params.userChanged(vodivoParamIndex(paramName), args.time);
}

void VodivoPlugin::reportUnitUnavailable(const std::string& why)
{
    const std::string text = "The Dovedadi unit cannot open here: " + why +
                             ". The unit needs its library " Q9_UNIT_LIBRARY
                             " beside the effect's binary, and SDL2 and cairo installed (Debian: libsdl2-2.0-0, "
                             "libcairo2); the effect renders without it.";
    // Standard error once per process; the host's message on every press, which is
    // what the user is waiting for.
    static std::atomic<bool> s_printed{false};
    if (!s_printed.exchange(true)) std::fprintf(stderr, "Dovedadi: %s\n", text.c_str());
    sendMessage(kOfxMessageError, "dovedadi.unit", text);
}

// ---- CPU processors --------------------------------------------------------------------

VodivoCopyProcessor::VodivoCopyProcessor(OFX::ImageEffect& effect, const OFX::Image& src, const OfxRectI& srcBounds,
                                         int srcComponents, float* copy, float* linear)
    : OFX::ImageProcessor(effect), m_src(&src), m_srcBounds(srcBounds), m_srcComponents(srcComponents), m_copy(copy),
      m_linear(linear)
{
}

void VodivoCopyProcessor::multiThreadProcessImages(OfxRectI window)
{
    const std::size_t sw = std::size_t(std::int64_t(m_srcBounds.x2) - m_srcBounds.x1);
    const std::size_t pixelBytes = std::size_t(m_srcComponents) * sizeof(float);
    for (std::int64_t r = window.y1; r < window.y2; ++r) {
        float* out = m_copy + std::size_t(r) * sw * 3;
        // Copy row 0 is the source's top row; a row the image cannot address is zero.
        // A host's row stride need not be a multiple of 4, so a row may start at any
        // byte: its floats are read through memcpy.
        const auto* row = static_cast<const unsigned char*>(
            m_src->getPixelAddress(m_srcBounds.x1, static_cast<int>(m_srcBounds.y2 - 1 - r)));
        if (row) {
            for (std::size_t x = 0; x < sw; ++x) std::memcpy(out + x * 3, row + x * pixelBytes, 3 * sizeof(float));
        } else {
            std::memset(out, 0, sw * 3 * sizeof(float));
        }
        if (m_linear) vodivo_cpu::vodivoLinearise(out, m_linear + std::size_t(r) * sw * 3, sw * 3);
    }
}

VodivoLevelProcessor::VodivoLevelProcessor(OFX::ImageEffect& effect, const VodivoGPUParams& block,
                                           const VodivoTex& tex, float* levels, int pass)
    : OFX::ImageProcessor(effect), m_block(&block), m_tex(&tex), m_levels(levels), m_pass(pass)
{
}

void VodivoLevelProcessor::multiThreadProcessImages(OfxRectI window)
{
    vodivo_cpu::vodivoBuildLevelRows(*m_block, *m_tex, m_levels, m_pass, window.y1, window.y2);
}

VodivoProcessor::VodivoProcessor(OFX::ImageEffect& effect, const VodivoGPUParams& block, const VodivoTex& tex,
                                 const OFX::Image& src, const OfxRectI& srcBounds, int srcComponents,
                                 const OfxRectI& window)
    : OFX::ImageProcessor(effect), m_block(&block), m_tex(&tex), m_src(&src), m_srcBounds(srcBounds),
      m_srcComponents(srcComponents), m_window(window)
{
}

void VodivoProcessor::multiThreadProcessImages(OfxRectI)
{
    // Whatever band the host gives this call, rows come from one counter over the whole
    // window, one at a time: pixels differ in cost (a sharp zone, blurred corners), and a
    // thread that finishes early takes rows a slower one would have had. Neighbouring
    // rows run at the same time and share their source reads in the cache.
    const float W = static_cast<float>(m_tex->width);
    const float H = static_cast<float>(m_tex->height);
    const std::int64_t dstComponents = m_dstImg->getPixelComponentCount();
    const std::size_t dstPixelBytes = std::size_t(dstComponents) * sizeof(float);
    const int width = m_window.x2 - m_window.x1;
    if (width <= 0) return;
    const float px0 = static_cast<float>(std::int64_t(m_window.x1) - m_srcBounds.x1);
    std::vector<float> rgb(std::size_t(width) * 3);
    for (;;) {
        if (m_aborted.load(std::memory_order_relaxed)) return;
        const std::int64_t y = std::int64_t(m_window.y1) + m_nextRow.fetch_add(1);
        if (y >= m_window.y2) return;
        if (m_effect.abort()) {
            m_aborted = true;
            return;
        }
        // Rows may start at any byte (see the copy): written, and alpha read, through memcpy.
        auto* row = static_cast<unsigned char*>(m_dstImg->getPixelAddress(m_window.x1, static_cast<int>(y)));
        if (!row) continue;
        // Host rows count up from the bottom; the model counts down from the top.
        const float py = static_cast<float>(std::int64_t(m_srcBounds.y2) - 1 - y);
        vodivo_cpu::vodivoLensRow(px0, py, width, W, H, m_tex, m_block, rgb.data());
        // The source alpha where the source has this row's pixels, 1.0 elsewhere: the
        // source row's span inside the window, addressed once.
        std::int64_t a1 = m_window.x2, a2 = m_window.x2;
        const unsigned char* alphaRow = nullptr;
        if (dstComponents == 4 && m_srcComponents == 4 && y >= m_srcBounds.y1 && y < m_srcBounds.y2) {
            a1 = std::max<std::int64_t>(m_window.x1, m_srcBounds.x1);
            a2 = std::min<std::int64_t>(m_window.x2, m_srcBounds.x2);
            if (a1 < a2)
                alphaRow = static_cast<const unsigned char*>(
                    m_src->getPixelAddress(static_cast<int>(a1), static_cast<int>(y)));
            if (!alphaRow) a1 = a2 = m_window.x2;
        }
        for (int i = 0; i < width; ++i) {
            unsigned char* out = row + std::size_t(i) * dstPixelBytes;
            std::memcpy(out, &rgb[std::size_t(i) * 3], 3 * sizeof(float));
            if (dstComponents == 4) {
                const std::int64_t x = std::int64_t(m_window.x1) + i;
                float alpha = 1.0f;
                if (x >= a1 && x < a2)
                    std::memcpy(&alpha, alphaRow + std::size_t(x - a1) * 4 * sizeof(float) + 3 * sizeof(float),
                                sizeof(float));
                std::memcpy(out + 3 * sizeof(float), &alpha, sizeof(float));
            }
        }
    }
}
