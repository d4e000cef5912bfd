// SPDX-License-Identifier: Apache-2.0
// VodivoPlugin as the control unit's Q9Effect: parameters by table id, through the
// instance's typed handles. The unit calls in from its own threads and must never see
// an exception: every operation swallows failures and reads 0.
#include "vodivo_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {
constexpr const char* kUndoGroup = "Dovedadi panel";
constexpr unsigned int kMaxSnapshotThreads = 16;

// The one guard between the unit and the instance: the unit is another library and
// must never see an exception, so whatever fn throws reads as the fallback.
template <class R, class F>
R guarded(R fallback, F&& fn)
{
    try {
        return fn();
    } catch (...) {
        return fallback;
    }
}

// The instance's handle of the id, or null for an id of another kind or of none.
OFX::DoubleParam* doubleOf(const VodivoParams& params, VodivoParamId id)
{
    return vodivoSpec(id) ? params.dbl(id.index) : nullptr;
}
OFX::ChoiceParam* choiceOf(const VodivoParams& params, VodivoParamId id)
{
    return vodivoSpec(id) ? params.choice(id.index) : nullptr;
}
} // namespace

double VodivoPlugin::getD(VodivoParamId param)
{
    return guarded(0.0, [&] {
        OFX::DoubleParam* p = doubleOf(m_params, param);
        return p ? p->getValueAtTime(m_panelTime) : 0.0;
    });
}

void VodivoPlugin::setD(VodivoParamId param, double value)
{
    guarded(0, [&] {
        OFX::DoubleParam* p = doubleOf(m_params, param);
        if (!p) return 0;
        double lo = 0.0;
        double hi = 0.0;
        p->getRange(lo, hi);
        value = std::isnan(value) ? lo : std::min(std::max(value, lo), hi);
        // Animated parameters get a key at the panel time; the unit never animates a
        // parameter that has no keys.
        if (p->getNumKeys() != 0)
            p->setValueAtTime(m_panelTime, value);
        else
            p->setValue(value);
        return 0;
    });
}

double VodivoPlugin::defD(VodivoParamId param)
{
    return guarded(0.0, [&] {
        OFX::DoubleParam* p = doubleOf(m_params, param);
        return p ? p->getDefault() : 0.0;
    });
}

int VodivoPlugin::getC(VodivoParamId param)
{
    return guarded(0, [&] {
        OFX::ChoiceParam* p = choiceOf(m_params, param);
        return p ? p->getValueAtTime(m_panelTime) : 0;
    });
}

void VodivoPlugin::setC(VodivoParamId param, int index)
{
    guarded(0, [&] {
        OFX::ChoiceParam* p = choiceOf(m_params, param);
        if (!p) return 0;
        p->setValue(index);
        // The host reports our own writes as plug-in edits, which changedParam leaves
        // alone, so the unit's choice is a user's here.
        m_params.userChanged(param.index, m_panelTime);
        return 0;
    });
}

void VodivoPlugin::beginEdit()
{
    if (m_editDepth++ != 0) return;
    guarded(0, [&] {
        beginEditBlock(kUndoGroup);
        return 0;
    });
}

void VodivoPlugin::endEdit()
{
    if (m_editDepth <= 0) return;
    if (--m_editDepth != 0) return;
    guarded(0, [&] {
        endEditBlock();
        return 0;
    });
}

std::shared_ptr<void> VodivoPlugin::snapshot(bool draft)
{
    std::shared_ptr<VodivoGPUParams> block;
    try {
        block = std::make_shared<VodivoGPUParams>(vodivoDefaultBlock());
    } catch (...) {
        return nullptr;
    }
    try {
        m_params.load(*block, m_panelTime);
        block->quality = draft ? 0 : 1;
        // Grain stands still in the preview.
        block->frameSeed = 0.0f;
    } catch (...) {
    }
    return block;
}

bool VodivoPlugin::renderSnapshot(const std::shared_ptr<void>& snapshot, const float* src, int w, int h,
                                  float* dst, const std::atomic<int>* generation, int expected)
{
    if (!snapshot || !src || !dst || !generation || w <= 0 || h <= 0) return false;
    const unsigned int n = std::min(std::max(std::thread::hardware_concurrency(), 1u), kMaxSnapshotThreads);
    return guarded(false, [&] {
        return vodivo_cpu::vodivoRenderRGB(*static_cast<const VodivoGPUParams*>(snapshot.get()), src, w, h, dst, n,
                                           generation, expected);
    });
}

void VodivoPlugin::grabFrame(double time, std::vector<float>& frame, int& w, int& h)
{
    w = 0;
    h = 0;
    try {
        std::unique_ptr<OFX::Image> img = m_srcClip->fetchImage(time);
        if (!img || img->getPixelDepth() != OFX::eBitDepthFloat) return;
        const int components = img->getPixelComponentCount();
        if (components != 3 && components != 4) return;
        const OfxRectI b = img->getBounds();
        const std::int64_t iw = std::int64_t(b.x2) - b.x1;
        const std::int64_t ih = std::int64_t(b.y2) - b.y1;
        if (iw <= 0 || ih <= 0 || iw > INT32_MAX || ih > INT32_MAX) return;
        frame.assign(std::size_t(iw) * std::size_t(ih) * 3, 0.0f);
        for (std::int64_t i = 0; i < ih; ++i) {
            // Rows may start at any byte (a host's stride need not be a multiple of 4).
            const auto* row =
                static_cast<const unsigned char*>(img->getPixelAddress(b.x1, static_cast<int>(b.y2 - 1 - i)));
            if (!row) continue;
            float* out = frame.data() + std::size_t(i) * std::size_t(iw) * 3;
            const std::size_t pixelBytes = std::size_t(components) * sizeof(float);
            for (std::size_t x = 0; x < std::size_t(iw); ++x)
                std::memcpy(out + x * 3, row + x * pixelBytes, 3 * sizeof(float));
        }
        w = static_cast<int>(iw);
        h = static_cast<int>(ih);
    } catch (...) {
        w = 0;
        h = 0;
    }
}
