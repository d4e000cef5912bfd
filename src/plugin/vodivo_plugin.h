// SPDX-License-Identifier: Apache-2.0
// The effect: its factory, its instance (also the control unit's Q9Effect) and the CPU
// tile processor.
#pragma once

#include "ofx_support.h"
#include "q9effect.h"
#include "vodivo_cpu.h"
#include "vodivo_params.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/// The render's block: defaults, the parameters at time t with bypass, the frame seed,
/// draft quality when the host asks for a draft, and the geometry of the source bounds
/// s and destination bounds d. Throws when a parameter read is refused or the geometry
/// does not fit the block's ints.
VodivoGPUParams vodivoBuildBlock(const VodivoParams& params, double t, bool draft, const OfxRectI& s,
                                 const OfxRectI& d);

class VodivoFactory : public OFX::PluginFactoryHelper<VodivoFactory> {
public:
    VodivoFactory();
    void load() override;
    void describe(OFX::ImageEffectDescriptor& desc) override;
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override;
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum context) override;
    /// The film stocks' cubes for our tool (kDovedadiActionCube, dovedadi_ext.h).
    OfxStatus pluginAction(const std::string& action, OFX::PropertySet& in, OFX::PropertySet& out) override;
};

class VodivoPlugin : public OFX::ImageEffect, public Q9Effect {
public:
    explicit VodivoPlugin(OfxImageEffectHandle handle);
    ~VodivoPlugin() override;

    void render(const OFX::RenderArguments& args) override;
    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip, double& identityTime) override;
    void getRegionsOfInterest(const OFX::RegionsOfInterestArguments& args,
                              OFX::RegionOfInterestSetter& rois) override;
    /// Shared by the host's instance-edit actions and the unit: one depth count, and
    /// only the outermost pair opens and closes the undo group "Dovedadi panel".
    void beginEdit() override;
    void endEdit() override;
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) override;

    // Q9Effect: nothing here throws; failures read 0 and write nothing.
    double getD(VodivoParamId param) override;
    void setD(VodivoParamId param, double value) override;
    double defD(VodivoParamId param) override;
    int getC(VodivoParamId param) override;
    void setC(VodivoParamId param, int index) override;
    std::shared_ptr<void> snapshot(bool draft) override;
    bool renderSnapshot(const std::shared_ptr<void>& snapshot, const float* src, int w, int h, float* dst,
                        const std::atomic<int>* generation, int expected) override;

    /// The Source image at time as an RGB frame (top row first, alpha dropped);
    /// w = h = 0 when there is no usable float image.
    void grabFrame(double time, std::vector<float>& frame, int& w, int& h);

    const VodivoParams& params() const { return m_params; }
    double panelTime() const { return m_panelTime; }

private:
    /// Tells the user why "Open Dovedadi" did nothing: the host's message suite and
    /// standard error.
    void reportUnitUnavailable(const std::string& why);
    /// The GPU render of one frame, taken when the host switched a GPU API on.
    void renderGPU(const OFX::RenderArguments& args, OFX::Image& src, OFX::Image& dst,
                   const VodivoGPUParams& block);

    OFX::Clip* m_dstClip = nullptr;
    OFX::Clip* m_srcClip = nullptr;
    VodivoParams m_params;
    int m_editDepth = 0;
    double m_panelTime = 0.0;

    /// Whether the instance still exists, for the thread that opened the unit: it
    /// waits in changedParam while the unit is open, and the host may destroy the
    /// instance meanwhile. Shared, so it outlives the instance.
    struct Alive {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Alive> m_alive = std::make_shared<Alive>();
};

/// Copies the Source into the packed, top-down RGB copy the model reads and, when
/// linear is not null, fills its linear twin; copy rows are its window's rows.
class VodivoCopyProcessor : public OFX::ImageProcessor {
public:
    VodivoCopyProcessor(OFX::ImageEffect& effect, const OFX::Image& src, const OfxRectI& srcBounds, int srcComponents,
                        float* copy, float* linear);
    void multiThreadProcessImages(OfxRectI window) override;

private:
    const OFX::Image* m_src;
    OfxRectI m_srcBounds;
    int m_srcComponents;
    float* m_copy;
    float* m_linear;
};

/// Builds rows of one pass of the pre-filtered levels (its render window's rows)
/// from the source copy.
class VodivoLevelProcessor : public OFX::ImageProcessor {
public:
    VodivoLevelProcessor(OFX::ImageEffect& effect, const VodivoGPUParams& block, const VodivoTex& tex, float* levels,
                         int pass);
    void multiThreadProcessImages(OfxRectI window) override;

private:
    const VodivoGPUParams* m_block;
    const VodivoTex* m_tex;
    float* m_levels;
    int m_pass;
};

/// Runs the lens model over the render window (already cut to the output), reading the
/// packed top-down source copy and writing the Output image in place. The host's bands
/// share one row counter.
class VodivoProcessor : public OFX::ImageProcessor {
public:
    VodivoProcessor(OFX::ImageEffect& effect, const VodivoGPUParams& block, const VodivoTex& tex,
                    const OFX::Image& src, const OfxRectI& srcBounds, int srcComponents, const OfxRectI& window);
    void multiThreadProcessImages(OfxRectI window) override;

private:
    const VodivoGPUParams* m_block;
    const VodivoTex* m_tex;
    const OFX::Image* m_src; // for its alpha
    OfxRectI m_srcBounds;
    int m_srcComponents;
    OfxRectI m_window;
    std::atomic<std::int64_t> m_nextRow{0};
    std::atomic<bool> m_aborted{false};
};
