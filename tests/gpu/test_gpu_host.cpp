// SPDX-License-Identifier: Apache-2.0
// The GPU render path through our host: the plug-in on OpenCL (PoCL) against its own
// CPU path over a matrix of settings, and the dispatch rules with the Metal and CUDA
// stand-ins. Frames stay small: the OpenCL device is this CPU.
#include "cuda_standin_controls.h"
#include "host_rig.h"
#include "metal_standin.h"
#include "opencl_test_support.h"
#include "vodivo_gpu.h"
#include "vodivo_gpu_testing.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vodivo_test;
using dovedadi::host::ImageBuffer;
using dovedadi::host::RenderRequest;

namespace {

constexpr float kTolerance = 1e-3f;

// ---- CPU path against OpenCL, one case per test ----------------------------------------

struct ParityCase {
    std::string name;
    std::vector<Setting> settings;
    int width = 40, height = 24;
    std::optional<OfxRectI> outputBounds;
    bool draftRender = false;
    bool discreteTaps = false; // bokeh taps between levels and boxes
};

void PrintTo(const ParityCase& c, std::ostream* os)
{
    *os << c.name;
}

ParityCase pc(std::string name, std::vector<Setting> settings, int width = 40, int height = 24,
              std::optional<OfxRectI> outputBounds = std::nullopt, bool draftRender = false)
{
    ParityCase c;
    c.name = std::move(name);
    c.settings = std::move(settings);
    c.width = width;
    c.height = height;
    c.outputBounds = outputBounds;
    c.draftRender = draftRender;
    return c;
}

std::vector<ParityCase> parityCases()
{
    std::vector<ParityCase> cases;
    for (int lens = 0; lens < 6; ++lens)
        cases.push_back(pc("lens" + std::to_string(lens), {{"lensSel", std::to_string(lens)}}));
    for (int stock = 1; stock <= 5; ++stock)
        cases.push_back(pc("stock" + std::to_string(stock), {{"stock", std::to_string(stock)}, {"filmGrade", "1"}}));
    for (int shape = 0; shape < 5; ++shape)
        cases.push_back(pc("bokeh" + std::to_string(shape), {{"bokehShape", std::to_string(shape)}, {"defocus", "1.2"}}));
    for (int colour = 0; colour < 9; ++colour)
        cases.push_back(pc("flareColour" + std::to_string(colour),
                         {{"flareColor", std::to_string(colour)}, {"flare", "1.5"}, {"flareThresh", "0.6"}}));
    cases.push_back(pc("qualityDraft", {{"quality", "0"}}));
    cases.push_back(pc("qualityFinal", {{"quality", "1"}}));
    cases.push_back(pc("hostDraft", {}, 40, 24, std::nullopt, true));
    for (int view = 0; view < 3; ++view)
        cases.push_back(pc("view" + std::to_string(view), {{"viewMode", std::to_string(view)}}));
    cases.push_back(pc("zoneMovedRotated",
                     {{"zoneX", "0.4"}, {"zoneY", "-0.3"}, {"zoneAngle", "35"}, {"zoneShape", "0.6"},
                      {"zoneSize", "0.3"}, {"viewMode", "1"}}));
    cases.push_back(pc("mistWhite", {{"mistType", "0"}, {"mist", "1.5"}, {"mistSize", "1.5"}}));
    cases.push_back(pc("mistBlack", {{"mistType", "1"}, {"mist", "1.5"}, {"mistSize", "0.5"}}));
    cases.push_back(pc("heavy",
                     {{"lookSel", "3"},  {"intensity", "1.5"},  {"tstop", "1.3"},    {"defocus", "2"},
                      {"swirl", "2"},    {"softness", "2"},     {"coma", "2"},       {"edgeColor", "2"},
                      {"flare", "2"},    {"ghosts", "2"},       {"veil", "2"},       {"fringe", "2"},
                      {"mist", "2"},     {"bloom", "2"},        {"halation", "2"},   {"grain", "2"},
                      {"desharpen", "1"}, {"stock", "1"},       {"filmGrade", "1"},  {"print", "1"},
                      {"colourDensity", "1"}}));
    // Wide enough for the streaks' slots to read levels: the streaks' images.
    cases.push_back(pc("streakImages", {{"lensSel", "5"}, {"flare", "2"}, {"flareThresh", "0.6"}, {"quality", "0"}},
                       240, 100));
    // Bokeh taps two pixels and more apart: their source share read from level 1
    // as a box, the wider ones' from levels 1 and 2.
    cases.push_back(pc("bokehLevels", {{"lensSel", "4"}, {"defocus", "2"}, {"quality", "0"}}, 240, 100));
    cases.back().discreteTaps = true;
    cases.push_back(pc("portrait", {}, 20, 36));
    cases.push_back(pc("outputInsideAtOffset", {}, 40, 24, OfxRectI{7, 5, 29, 18}));
    cases.push_back(pc("outputPastTheSource", {}, 40, 24, OfxRectI{-5, -3, 46, 30}));
    return cases;
}

class HostParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(HostParity, OpenCLGivesTheCpuPicture)
{
    if (openCLDevices().empty())
        GTEST_SKIP() << "no OpenCL device";
    const ParityCase& c = GetParam();
    HostRig rig;
    // The source has its own origin and an alpha that varies across it.
    auto source = makeHostPicture(c.width, c.height, 4, 3, 2);
    RenderRequest request;
    request.draft = c.draftRender;
    if (c.outputBounds) // a host that hands over an output shifted against the source
        rig.host().faults().outputBounds = OfxRectI{c.outputBounds->x1 + 3, c.outputBounds->y1 + 2,
                                                    c.outputBounds->x2 + 3, c.outputBounds->y2 + 2};
    std::vector<float> cpu, gpu;
    ASSERT_TRUE(rig.render(source, c.settings, request, &cpu)) << rig.error();
    request.gpu.openCL = true;
    const uint64_t enqueues = vodivoOpenCLStatsForTesting().enqueues;
    ASSERT_TRUE(rig.render(source, c.settings, request, &gpu)) << rig.error();
    EXPECT_EQ(vodivoOpenCLStatsForTesting().enqueues, enqueues + 1) << "the OpenCL path ran";
    ASSERT_EQ(cpu.size(), gpu.size());
    if (c.discreteTaps) {
        // A tap's discrete choices (the level it reads, the texel of a box) can
        // go the other way on the device's arithmetic: all but one value in
        // 10,000 within the tolerance.
        std::size_t off = 0;
        for (std::size_t i = 0; i < cpu.size(); ++i)
            off += std::fabs(cpu[i] - gpu[i]) > kTolerance ? 1 : 0;
        EXPECT_LE(off * 10000, cpu.size()) << off << " values off";
        EXPECT_LE(maxAbsDiff(cpu, gpu), 0.05f);
    } else {
        EXPECT_LE(maxAbsDiff(cpu, gpu), kTolerance);
    }
    if (c.name == "outputPastTheSource") {
        EXPECT_EQ(gpu[3], 1.0f) << "no source pixel under the bottom-left corner";
        EXPECT_EQ(gpu.back(), 1.0f) << "no source pixel under the top-right corner";
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, HostParity, ::testing::ValuesIn(parityCases()),
                         [](const ::testing::TestParamInfo<ParityCase>& p) { return p.param.name; });

// ---- dispatch rules ----------------------------------------------------------------------

class HostGpuRules : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_cuda = StandinCuda::install(VODIVO_CUDA_STANDIN);
    }
    void SetUp() override
    {
        m_metal.acceptHostMemory = true;
        vodivoMetalUseDriverForTesting(m_metal.driver());
        s_cuda.clearFailures();
        s_cuda.setCurrentContext(&m_cudaContext);
    }
    void TearDown() override
    {
        vodivoMetalUseDriverForTesting(nullptr);
        s_cuda.setCurrentContext(nullptr);
        EXPECT_EQ(m_metal.counters().error, "");
        EXPECT_STREQ(s_cuda.counters().error, "");
    }

    static StandinCuda s_cuda;
    StandinMetal m_metal;
    int m_cudaContext = 0;
};

StandinCuda HostGpuRules::s_cuda;

TEST_F(HostGpuRules, DescriptionOffersEveryGpuPath)
{
    HostRig rig;
    ASSERT_NE(rig.description(), nullptr);
    // CUDA needs the kernel's PTX in the build (the CUDA tests skip without it).
    const std::string cuda = vodivoCudaAvailable() ? "true" : "false";
    EXPECT_EQ(rig.description()->getString(kOfxImageEffectPropCudaRenderSupported), cuda);
    EXPECT_EQ(rig.description()->getString(kOfxImageEffectPropCudaStreamSupported), cuda);
    for (const char* p : {kOfxImageEffectPropOpenCLRenderSupported, kOfxImageEffectPropMetalRenderSupported})
        EXPECT_EQ(rig.description()->getString(p), "true") << p;

    // A host that does not know the CUDA stream property still gets the other three.
    dovedadi::host::HostFaults faults;
    faults.refusedProperties = {kOfxImageEffectPropCudaStreamSupported};
    HostRig refusing({4}, faults);
    ASSERT_NE(refusing.description(), nullptr) << refusing.error();
    EXPECT_EQ(refusing.description()->getString(kOfxImageEffectPropCudaStreamSupported), "false");
    EXPECT_EQ(refusing.description()->getString(kOfxImageEffectPropCudaRenderSupported), cuda);
    for (const char* p : {kOfxImageEffectPropOpenCLRenderSupported, kOfxImageEffectPropMetalRenderSupported})
        EXPECT_EQ(refusing.description()->getString(p), "true") << p;
}

TEST_F(HostGpuRules, MetalBeforeCudaBeforeOpenCL)
{
    // Metal wins over CUDA; CUDA alone runs CUDA, and OpenCL is not touched.
    HostRig rig;
    auto source = makeHostPicture(24, 14);
    std::vector<float> cpu;
    ASSERT_TRUE(rig.render(source, {}, {}, &cpu)) << rig.error();
    void* queue = m_metal.makeQueue(m_metal.makeDevice());
    int stream = 0;

    const StandinCudaCounters cudaBefore = s_cuda.counters();
    const uint64_t openCLBefore = vodivoOpenCLStatsForTesting().enqueues;
    RenderRequest request;
    request.gpu.metal = true;
    request.gpu.metalQueue = queue;
    request.gpu.cuda = true;
    request.gpu.cudaStream = &stream;
    std::vector<float> gpu;
    ASSERT_TRUE(rig.render(source, {}, request, &gpu)) << rig.error();
    EXPECT_LE(maxAbsDiff(cpu, gpu), 1e-6f);
    EXPECT_EQ(m_metal.counters().commits, 1);
    EXPECT_EQ(s_cuda.counters().launches, cudaBefore.launches);

    // CUDA before OpenCL.
    request.gpu.metal = false;
    ASSERT_TRUE(rig.render(source, {}, request, &gpu)) << rig.error();
    EXPECT_LE(maxAbsDiff(cpu, gpu), 1e-6f);
    EXPECT_EQ(s_cuda.counters().launches, cudaBefore.launches + 1);
    EXPECT_EQ(s_cuda.counters().stream, &stream);
    EXPECT_EQ(m_metal.counters().commits, 1);
    EXPECT_EQ(vodivoOpenCLStatsForTesting().enqueues, openCLBefore);
}

TEST_F(HostGpuRules, NonRgbaOrPaddedImagesAreRefusedOnTheGpu)
{
    auto rgb = makeHostPicture(24, 14, 3);
    void* queue = m_metal.makeQueue(m_metal.makeDevice());
    RenderRequest metal;
    metal.gpu.metal = true;
    metal.gpu.metalQueue = queue;
    std::vector<float> out;
    {
        HostRig rig;
        EXPECT_FALSE(rig.render(rgb, {}, metal, &out));
        EXPECT_EQ(rig.lastStatus(), kOfxStatErrUnsupported) << rig.error();
        if (!openCLDevices().empty()) {
            RenderRequest openCL;
            openCL.gpu.openCL = true;
            EXPECT_FALSE(rig.render(rgb, {}, openCL, &out));
            EXPECT_EQ(rig.lastStatus(), kOfxStatErrUnsupported) << rig.error();
        }
        // The same source renders on the CPU path, opaque.
        ASSERT_TRUE(rig.render(rgb, {}, {}, &out)) << rig.error();
        EXPECT_EQ(out[3], 1.0f);
    }
    {
        // Rows with padding: the kernels assume packed rows.
        dovedadi::host::HostOptions padded;
        padded.threads = 4;
        padded.rowPaddingBytes = 16;
        HostRig rig(padded);
        auto source = std::make_shared<ImageBuffer>(OfxRectI{0, 0, 24, 14}, 4, dovedadi::host::PixelDepth::Float, 16);
        EXPECT_FALSE(rig.render(source, {}, metal, &out));
        EXPECT_EQ(rig.lastStatus(), kOfxStatErrUnsupported) << rig.error();
    }
    EXPECT_EQ(m_metal.counters().commits, 0);
}

TEST_F(HostGpuRules, FailingBackEndFailsTheRenderAndTheNextOneTriesAgain)
{
    auto source = makeHostPicture(24, 14);
    HostRig rig;
    std::vector<float> cpu, out;
    ASSERT_TRUE(rig.render(source, {}, {}, &cpu)) << rig.error();

    // Metal: a compile error.
    RenderRequest metal;
    metal.gpu.metal = true;
    metal.gpu.metalQueue = m_metal.makeQueue(m_metal.makeDevice());
    m_metal.failCompile = {true, "bad text"};
    {
        StderrCapture capture;
        EXPECT_FALSE(rig.render(source, {}, metal, &out));
        EXPECT_EQ(rig.lastStatus(), kOfxStatFailed);
        EXPECT_EQ(capture.finish(), "Vodivo: Metal compile failed: bad text\n");
    }
    m_metal.failCompile = {};
    ASSERT_TRUE(rig.render(source, {}, metal, &out)) << rig.error();
    EXPECT_LE(maxAbsDiff(cpu, out), 1e-6f);

    // OpenCL: a text that does not build, on the real runtime.
    if (openCLDevices().empty())
        return;
    RenderRequest openCL;
    openCL.gpu.openCL = true;
    vodivoOpenCLUseSourceForTesting("__kernel void vodivoLensKernel(__global float* s) { s[0] = nothing; }\n");
    {
        StderrCapture capture;
        EXPECT_FALSE(rig.render(source, {}, openCL, &out));
        EXPECT_EQ(rig.lastStatus(), kOfxStatFailed);
        EXPECT_NE(capture.finish().find("Vodivo: OpenCL build failed ("), std::string::npos);
    }
    vodivoOpenCLUseSourceForTesting(nullptr);
    ASSERT_TRUE(rig.render(source, {}, openCL, &out)) << rig.error();
    EXPECT_LE(maxAbsDiff(cpu, out), kTolerance);
}

} // namespace
