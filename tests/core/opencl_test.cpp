// SPDX-License-Identifier: Apache-2.0
// The generated OpenCL text, built the way the plug-in builds it and run on
// the first OpenCL device (PoCL on this machine), held to the CPU build.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_image.h"
#include "vodivo_cpu.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"

using vodivo_test::FencedFloats;
using vodivo_test::heavyBlock;
using vodivo_test::sameBits;

namespace {

// Counts floats, not bytes. The upload in device() copies this many from vodivoLutFloats(), so the
// array behind that pointer must hold at least as many.
constexpr std::size_t kLutValues = VODIVO_LUT_VALUES;

// One set of OpenCL objects shared by the tests in this process. The handles mean something only
// while error is empty, because setup stops at the first missing device or failed build and leaves
// the later ones null.
struct Device {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_kernel kernel = nullptr; // built as the plug-in builds it
    cl_kernel strict = nullptr; // built without relaxed math
    cl_kernel levels = nullptr; // the levels passes, with each
    cl_kernel strictLevels = nullptr;
    cl_mem lut = nullptr;
    // Empty after a good setup. REQUIRE_DEVICE compares it with the two exact texts for a missing
    // platform or device, so rewording those in device() would turn a skip into a failure.
    std::string error;
};

// Compiles the source once and takes both kernels from that one program, so a lens kernel is
// paired with a levels kernel built with the same options. Returns the lens kernel and hands the
// other back through levels. On failure it returns null with the reason in error; after a failed
// compile, levels is not touched, so the caller sets it to null first.
cl_kernel buildKernel(cl_context context, cl_device_id dev, const char* options, std::string& error,
                      cl_kernel* levels)
{
    cl_int err = 0;
    const char* text = kVodivoOpenCLSrc;
    cl_program prog = clCreateProgramWithSource(context, 1, &text, nullptr, &err);
    err = clBuildProgram(prog, 1, &dev, options, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        // The first query only asks for the length of the log, the second fetches it. The extra
        // byte keeps the buffer non-empty and terminated even if the length comes back as 0.
        std::size_t n = 0;
        clGetProgramBuildInfo(prog, dev, CL_PROGRAM_BUILD_LOG, 0, nullptr, &n);
        std::string log(n + 1, '\0');
        clGetProgramBuildInfo(prog, dev, CL_PROGRAM_BUILD_LOG, n, log.data(), nullptr);
        error = "OpenCL build with \"" + std::string(options) + "\" failed (" + std::to_string(err) + ")\n" + log;
        clReleaseProgram(prog);
        return nullptr;
    }
    cl_kernel k = clCreateKernel(prog, "vodivoLensKernel", &err);
    cl_int levelsErr = 0;
    *levels = clCreateKernel(prog, "vodivoLevelsKernel", &levelsErr);
    // Dropping our reference here is fine: a kernel object keeps its program alive until the
    // kernel itself is released.
    clReleaseProgram(prog);
    if (err != CL_SUCCESS || levelsErr != CL_SUCCESS) {
        error = "no kernel vodivoLensKernel or vodivoLevelsKernel (" + std::to_string(err) + ", " +
                std::to_string(levelsErr) + ")";
        return nullptr;
    }
    return k;
}

// The lambda runs on the first call only, and later calls get the same object by reference. A
// failed setup is kept too, so it is not tried again for each test.
Device& device()
{
    static Device d = [] {
        Device r;
        cl_platform_id platforms[8];
        cl_uint np = 0;
        if (clGetPlatformIDs(8, platforms, &np) != CL_SUCCESS || np == 0) {
            r.error = "no OpenCL platform";
            return r;
        }
        cl_device_id dev = nullptr;
        // Stops at the first platform that yields a device of any type. A platform without one
        // makes the call fail, and dev is then put back to null so that the loop moves on to the
        // next.
        for (cl_uint i = 0; i < np && dev == nullptr; ++i)
            if (clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_ALL, 1, &dev, nullptr) != CL_SUCCESS)
                dev = nullptr;
        if (dev == nullptr) {
            r.error = "no OpenCL device";
            return r;
        }
        cl_int err = 0;
        r.context = clCreateContext(nullptr, 1, &dev, nullptr, nullptr, &err);
        r.queue = clCreateCommandQueue(r.context, dev, 0, &err);
        // Builds the same text twice. The first character of options decides where the pair goes:
        // the relaxed build to kernel and levels, the other to strict and strictLevels. A failed
        // build returns at once with its log in r.error, before the table is uploaded.
        for (const char* options : {"-cl-fast-relaxed-math", ""}) {
            cl_kernel levels = nullptr;
            cl_kernel k = buildKernel(r.context, dev, options, r.error, &levels);
            if (k == nullptr)
                return r;
            (options[0] != 0 ? r.kernel : r.strict) = k;
            (options[0] != 0 ? r.levels : r.strictLevels) = levels;
        }
        // The table is copied into the buffer at creation, so the const_cast only satisfies the C
        // signature. One read-only buffer serves the lens and levels kernels of both builds.
        r.lut = clCreateBuffer(r.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, kLutValues * sizeof(float),
                               const_cast<float*>(vodivoLutFloats()), &err);
        if (err != CL_SUCCESS)
            r.error = "table upload failed";
        return r;
    }();
    return d;
}

// A machine with no OpenCL skips the test, while a kernel that does not build fails it. Both
// GTEST_SKIP and ASSERT_TRUE return from the function they stand in, so this belongs directly in a
// test body, ahead of any use of the kernels; inside a helper it would leave only the helper.
#define REQUIRE_DEVICE()                                                 \
    do {                                                                 \
        if (device().error == "no OpenCL platform" ||                    \
            device().error == "no OpenCL device")                        \
            GTEST_SKIP() << device().error;                              \
        ASSERT_TRUE(device().error.empty()) << device().error;           \
    } while (0)

// The levels passes, then one launch over dw x dh (grids rounded up to 16 x 16,
// as the back-end does), source RGBA bottom-up. A non-null host source is used
// in place, so reads past it touch its fences.
std::vector<float> launch(const float* srcRGBA, std::size_t srcFloats, const VodivoGPUParams& block,
                          std::size_t dstFloats = 0, bool strict = false)
{
    Device& d = device();
    cl_kernel kernel = strict ? d.strict : d.kernel;
    cl_kernel levelsKernel = strict ? d.strictLevels : d.levels;
    cl_int err = 0;
    // The buffer works on the caller's memory, so srcRGBA has to stay alive and unchanged until
    // the buffer is released at the end of this function.
    cl_mem src = clCreateBuffer(d.context, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, srcFloats * sizeof(float),
                                const_cast<float*>(srcRGBA), &err);
    EXPECT_EQ(err, CL_SUCCESS);
    // Negative sizes are clamped before the multiplication; cast to size_t as they are, they would
    // become enormous.
    const std::size_t window = static_cast<std::size_t>(std::max(block.dw, 0)) * static_cast<std::size_t>(std::max(block.dh, 0)) * 4;
    // Zero asks for a destination just as large as the window. The floor of 4 floats covers an
    // empty window, since OpenCL refuses a buffer of size 0.
    if (dstFloats == 0)
        dstFloats = std::max<std::size_t>(window, 4);
    // The fill value is copied into the destination buffer, so a float the kernel did not write
    // comes back as -7. RoundedUpGridWritesOnlyTheWindow depends on this value.
    std::vector<float> out(dstFloats, -7.0f);
    cl_mem dst = clCreateBuffer(d.context, CL_MEM_WRITE_ONLY | CL_MEM_COPY_HOST_PTR, out.size() * sizeof(float),
                                out.data(), &err);
    EXPECT_EQ(err, CL_SUCCESS);
    const std::size_t local[2] = {16, 16};
    // Only the level helpers get the clamped size. The block passed to the kernels keeps its raw
    // sw and sh, which is how EmptySourceIsNeverRead gets a width of 0 or -3 through to them.
    const int sw = std::max(block.sw, 1), sh = std::max(block.sh, 1);
    const std::size_t levelFloats = vodivo_cpu::vodivoLevelFloats(block, sw, sh);
    // Even with no levels to store, the lens kernel takes this buffer as its fifth argument, so at
    // least one float is allocated.
    cl_mem levels = clCreateBuffer(d.context, CL_MEM_READ_WRITE, std::max<std::size_t>(levelFloats, 1) * sizeof(float),
                                   nullptr, &err);
    EXPECT_EQ(err, CL_SUCCESS);
    const int passes = vodivo_cpu::vodivoLevelPasses(block, sw, sh);
    // Passes count from 1 and share the one levels buffer. The queue was created without the
    // out-of-order property, so each pass ends before the next starts, and the lens kernel runs
    // after the last one without explicit events or barriers.
    for (int pass = 1; pass <= passes; ++pass) {
        int cols = 0, rows = 0;
        vodivo_cpu::vodivoLevelPassSize(block, sw, sh, pass, &cols, &rows);
        // Arguments are captured when the kernel is enqueued, so changing pass on the next turn of
        // the loop does not disturb a launch that is still waiting.
        EXPECT_EQ(clSetKernelArg(levelsKernel, 0, sizeof(cl_mem), &src), CL_SUCCESS);
        EXPECT_EQ(clSetKernelArg(levelsKernel, 1, sizeof(cl_mem), &levels), CL_SUCCESS);
        EXPECT_EQ(clSetKernelArg(levelsKernel, 2, sizeof(VodivoGPUParams), &block), CL_SUCCESS);
        EXPECT_EQ(clSetKernelArg(levelsKernel, 3, sizeof(cl_mem), &d.lut), CL_SUCCESS);
        EXPECT_EQ(clSetKernelArg(levelsKernel, 4, sizeof(int), &pass), CL_SUCCESS);
        // OpenCL 1.2 wants the global size to be a multiple of the local one. Integer division
        // rounds up to 16: 21 columns give 36 / 16 * 16 = 32, and 32 columns stay 32.
        const std::size_t grid[2] = {static_cast<std::size_t>((cols + 15) / 16 * 16),
                                     static_cast<std::size_t>((rows + 15) / 16 * 16)};
        // A global size of 0 is an error in OpenCL 1.2, so an empty pass is left out rather than
        // enqueued.
        if (grid[0] > 0 && grid[1] > 0) {
            EXPECT_EQ(clEnqueueNDRangeKernel(d.queue, levelsKernel, 2, nullptr, grid, local, 0, nullptr, nullptr),
                      CL_SUCCESS);
        }
    }
    EXPECT_EQ(clSetKernelArg(kernel, 0, sizeof(cl_mem), &src), CL_SUCCESS);
    EXPECT_EQ(clSetKernelArg(kernel, 1, sizeof(cl_mem), &dst), CL_SUCCESS);
    EXPECT_EQ(clSetKernelArg(kernel, 2, sizeof(VodivoGPUParams), &block), CL_SUCCESS);
    EXPECT_EQ(clSetKernelArg(kernel, 3, sizeof(cl_mem), &d.lut), CL_SUCCESS);
    EXPECT_EQ(clSetKernelArg(kernel, 4, sizeof(cl_mem), &levels), CL_SUCCESS);
    // The same rounding as for the passes, which starts work-items beyond the window: a 40 x 30
    // window runs as 48 x 32. The kernel has to discard the extra ones itself, using dw and dh
    // from the block.
    const std::size_t global[2] = {static_cast<std::size_t>((block.dw + 15) / 16 * 16),
                                   static_cast<std::size_t>((block.dh + 15) / 16 * 16)};
    if (global[0] > 0 && global[1] > 0) {
        EXPECT_EQ(clEnqueueNDRangeKernel(d.queue, kernel, 2, nullptr, global, local, 0, nullptr, nullptr), CL_SUCCESS);
    }
    // CL_TRUE makes the read block. On an in-order queue that also waits for all the launches
    // above, so the buffers can be released straight afterwards.
    EXPECT_EQ(clEnqueueReadBuffer(d.queue, dst, CL_TRUE, 0, out.size() * sizeof(float), out.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    clReleaseMemObject(src);
    clReleaseMemObject(dst);
    clReleaseMemObject(levels);
    return out;
}

// A host-style source: RGBA, rows bottom-up.
struct HostImage {
    int w, h;
    std::vector<float> rgba;
    HostImage(int width, int height, bool lights = true) : w(width), h(height), rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    {
        // Painted top-down, then stored bottom-up like a host image.
        std::vector<float> top(rgba.size());
        vodivo_test::paintScene(top.data(), w, h, 4, lights);
        // Row y lands in row h - 1 - y: with h = 32, painted row 0 becomes stored row 31. Whole
        // rows are moved, so the order within a row is unchanged.
        for (int y = 0; y < h; ++y)
            std::memcpy(&rgba[static_cast<std::size_t>(h - 1 - y) * static_cast<std::size_t>(w) * 4],
                        &top[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4], static_cast<std::size_t>(w) * 4 * sizeof(float));
    }
    // The CPU build's view: RGB, top-down.
    std::vector<float> topDownRGB() const
    {
        std::vector<float> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
        // Reading from row h - 1 - y undoes the flip made in the constructor, and stopping at
        // three channels drops alpha.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)] =
                        rgba[(static_cast<std::size_t>(h - 1 - y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(c)];
        return rgb;
    }
};

// Works on a copy and makes the window cover the whole source at offset 0. It overwrites only the
// size and offset fields; the other settings pass through.
VodivoGPUParams fullFrame(VodivoGPUParams b, int w, int h)
{
    b.sw = w;
    b.sh = h;
    b.dw = w;
    b.dh = h;
    b.ox = 0;
    b.oy = 0;
    return b;
}

// The lens kernel: source, destination, block, table, then the levels. The
// levels kernel: source, levels, block, table, pass.
TEST(OpenCL, KernelsHaveTheirFiveArguments)
{
    REQUIRE_DEVICE();
    for (cl_kernel k : {device().kernel, device().levels}) {
        cl_uint n = 0;
        ASSERT_EQ(clGetKernelInfo(k, CL_KERNEL_NUM_ARGS, sizeof n, &n, nullptr), CL_SUCCESS);
        EXPECT_EQ(n, 5u);
    }
}

// One row of a comparison table. The label what appears in failure messages; set receives a
// default block and may change fields or replace the block entirely.
struct Setting {
    const char* what;
    std::function<void(VodivoGPUParams&)> set;
};

// Largest difference from the CPU build over a smooth frame; alpha must be
// the source's exactly.
float worstAgainstCpu(const Setting& c, bool strict)
{
    // Both sides are multiples of 16, so the launch grid is exactly the window here and rounding
    // plays no part in the comparison.
    const HostImage img(48, 32);
    const std::vector<float> rgb = img.topDownRGB();
    VodivoTex tex{rgb.data(), img.w, img.h};
    VodivoGPUParams b = vodivoDefaultBlock();
    c.set(b);
    // Has to come after c.set: some settings assign heavyBlock() over the whole block, which would
    // wipe out sizes set earlier.
    b = fullFrame(b, img.w, img.h);
    // The CPU render's levels, as the plug-in builds them.
    std::vector<float> levels(vodivo_cpu::vodivoLevelFloats(b, img.w, img.h));
    vodivo_cpu::vodivoBuildLevels(b, tex, levels.data(), 1);
    // tex holds plain pointers into rgb and levels, so both vectors must outlive the row loop
    // below and must not be resized after this point.
    tex.levels = levels.empty() ? nullptr : levels.data();
    tex.levelFloats = levels.size();
    const std::vector<float> out = launch(img.rgba.data(), img.rgba.size(), b, 0, strict);
    float worst = 0.0f;
    // The CPU picture as renders make it: rows through the lane build.
    std::vector<float> row(static_cast<std::size_t>(img.w) * 3);
    // Here y counts stored rows from the bottom, matching out and img.rgba, while the CPU source
    // is top-down. Hence the row passed on is h - 1 - y: y = 0 asks for row 31.
    for (int y = 0; y < img.h; ++y) {
        vodivo_cpu::vodivoLensRow(0.0f, static_cast<float>(img.h - 1 - y), img.w, static_cast<float>(img.w),
                                  static_cast<float>(img.h), &tex, &b, row.data());
        for (int x = 0; x < img.w; ++x) {
            const vodivo_cpu::float3 ref{row[static_cast<std::size_t>(x) * 3], row[static_cast<std::size_t>(x) * 3 + 1],
                                         row[static_cast<std::size_t>(x) * 3 + 2]};
            const std::size_t o = (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.w) + static_cast<std::size_t>(x)) * 4;
            worst = std::max({worst, std::fabs(out[o] - ref.x), std::fabs(out[o + 1] - ref.y), std::fabs(out[o + 2] - ref.z)});
            // EXPECT rather than ASSERT, since the function returns a value and a fatal assertion
            // needs a void one. Source and output share the bottom-up layout, so the same index o
            // fits both.
            EXPECT_EQ(out[o + 3], img.rgba[o + 3]) << c.what << ": alpha at " << x << "," << y;
        }
    }
    return worst;
}

// The same text, built without relaxed math, computes what the CPU build
// computes: every stage, jitter and grain included. A handful of settings;
// the full matrix lives with the back-ends.
TEST(OpenCL, StrictBuildMatchesTheCpuBuild)
{
    REQUIRE_DEVICE();
    // Each entry starts from a fresh default block, so nothing carries over from one to the next.
    // Entries that assign heavyBlock() must do so before changing single fields, as the draft one
    // does with quality.
    const Setting cases[] = {
        {"defaults", [](VodivoGPUParams&) {}},
        {"heavy", [](VodivoGPUParams& b) { b = heavyBlock(); }},
        {"draft heavy", [](VodivoGPUParams& b) { b = heavyBlock(); b.quality = 0; }},
        {"anamorphic extreme", [](VodivoGPUParams& b) {
             b.lensSel = 5; b.lookSel = 3; b.tstop = 1.3f; b.defocus = 1.5f; b.flare = 2.0f; b.flareThresh = 0.5f;
             b.flareColor = 1; b.veil = 2.0f; b.fringe = 2.0f; b.curvature = -1.5f; b.bokehShape = 4; }},
        {"hex bokeh, zone view", [](VodivoGPUParams& b) {
             b.bokehShape = 2; b.defocus = 1.0f; b.viewMode = 1; b.zoneX = 0.3f; b.zoneShape = 0.5f; b.zoneAngle = 30.0f; }},
        {"split view, black mist, 65mm", [](VodivoGPUParams& b) {
             b.viewMode = 2; b.mist = 1.5f; b.mistType = 1; b.format = 2; b.stock = 3; b.filmGrade = 0.6f; }},
        {"mono stock, print, grain", [](VodivoGPUParams& b) {
             b.stock = 4; b.filmGrade = 1.0f; b.print = 1.0f; b.grain = 0.5f; b.frameSeed = 0.8f; }},
    };
    // A non-fatal check, so one setting over the limit of 0.001 per channel does not hide the
    // results of the others.
    for (const Setting& c : cases)
        EXPECT_LE(worstAgainstCpu(c, true), 1e-3f) << c.what;
}

// Built as the plug-in builds it. Relaxed math moves the per-pixel jitter
// and grain hashes (they turn one-ulp input changes into new values), so the
// comparison keeps to stages that use neither.
TEST(OpenCL, PluginBuildMatchesTheCpuBuild)
{
    REQUIRE_DEVICE();
    // The first five entries set lookSel to 0. The last selects look 3 and instead zeroes defocus,
    // softness, swirl, coma, flare, veil and fringe. A new entry needs one of these routes, and no
    // grain, to stay comparable.
    const Setting cases[] = {
        {"look off", [](VodivoGPUParams& b) { b.lookSel = 0; }},
        {"stock grade, print, density, balance", [](VodivoGPUParams& b) {
             b.lookSel = 0; b.stock = 2; b.filmGrade = 0.8f; b.print = 0.7f; b.colourDensity = 0.6f;
             b.filmWarmth = 0.4f; b.filmTint = -0.3f; }},
        {"breathing and global mix", [](VodivoGPUParams& b) { b.lookSel = 0; b.breathing = 1.0f; b.globalMix = 0.4f; }},
        {"zone view", [](VodivoGPUParams& b) { b.lookSel = 0; b.viewMode = 1; b.zoneX = -0.2f; b.zoneAngle = 45.0f; }},
        {"split view", [](VodivoGPUParams& b) { b.lookSel = 0; b.viewMode = 2; b.stock = 5; b.filmGrade = 1.0f; }},
        {"sharp lens, distortion, vignette", [](VodivoGPUParams& b) {
             b.lookSel = 3; b.defocus = b.softness = b.swirl = b.coma = 0.0f; b.flare = b.veil = b.fringe = 0.0f;
             b.curvature = 2.0f; b.vignette = 2.0f; b.edgeColor = 2.0f; }},
    };
    for (const Setting& c : cases)
        EXPECT_LE(worstAgainstCpu(c, false), 1e-3f) << c.what;
}

// Renders the frame once whole and once as a small window, and wants identical bits. This holds
// only if a pixel, jitter and grain included, depends on its place in the frame and not on its
// work-item index.
TEST(OpenCL, WindowAtAnOffsetEqualsTheFullFrameBitForBit)
{
    REQUIRE_DEVICE();
    const HostImage img(40, 30);
    const VodivoGPUParams full = fullFrame(heavyBlock(), img.w, img.h);
    const std::vector<float> whole = launch(img.rgba.data(), img.rgba.size(), full);
    VodivoGPUParams win = full;
    // The window spans columns 17 to 29 and rows 11 to 19, wholly inside the 40 x 30 frame, so
    // each of its pixels has a counterpart.
    win.dw = 13;
    win.dh = 9;
    win.ox = 17;
    win.oy = 11;
    const std::vector<float> part = launch(img.rgba.data(), img.rgba.size(), win);
    for (int y = 0; y < win.dh; ++y) {
        for (int x = 0; x < win.dw; ++x) {
            for (int c = 0; c < 4; ++c) {
                // The literals 13, 40, 17 and 11 repeat the window and image sizes above and must
                // change with them. Window pixel 0,0 is compared with frame pixel 17,11, whose
                // floats start at (11 * 40 + 17) * 4 = 1828.
                const float a = part[(static_cast<std::size_t>(y) * 13 + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(c)];
                const float b = whole[(static_cast<std::size_t>(y + 11) * 40 + static_cast<std::size_t>(x + 17)) * 4 + static_cast<std::size_t>(c)];
                ASSERT_TRUE(sameBits(a, b)) << x << "," << y << " channel " << c;
            }
        }
    }
}

// Windows that reach past the source: no read leaves it (the source sits
// between fences and is used in place), and such pixels get alpha 1.0.
TEST(OpenCL, WindowPastTheSourceNeverReadsOutside)
{
    REQUIRE_DEVICE();
    const int w = 32, h = 32; // 16 KiB of RGBA: whole pages
    FencedFloats src(static_cast<std::size_t>(w) * h * 4);
    const HostImage img(w, h);
    // The picture is moved into the fenced memory because launch uses the pointer it is given in
    // place; passing img.rgba would leave the fences out of play.
    std::memcpy(src.data(), img.rgba.data(), src.size() * sizeof(float));
    // In order: a window with a border of 4 pixels all round the source, one that overhangs a
    // corner (columns 25 to 44, rows 28 to 37), one that misses the source completely, and a
    // single pixel very far away.
    struct Case {
        int dw, dh, ox, oy;
    } cases[] = {{40, 40, -4, -4}, {20, 10, 25, 28}, {8, 8, -30, 40}, {1, 1, 1000000, -1000000}};
    for (const Case& c : cases) {
        VodivoGPUParams b = heavyBlock();
        b.sw = w;
        b.sh = h;
        b.dw = c.dw;
        b.dh = c.dh;
        b.ox = c.ox;
        b.oy = c.oy;
        const std::vector<float> out = launch(src.data(), src.size(), b);
        for (int y = 0; y < c.dh; ++y) {
            for (int x = 0; x < c.dw; ++x) {
                const std::size_t o = (static_cast<std::size_t>(y) * static_cast<std::size_t>(c.dw) + static_cast<std::size_t>(x)) * 4;
                // Window position plus offset gives the source position. In the first case x = 0
                // maps to -4, outside, and x = 4 to column 0, the first one inside.
                const int sx = x + c.ox;
                const int sy = y + c.oy;
                const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
                const float expected = inside ? src.data()[(static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx)) * 4 + 3] : 1.0f;
                ASSERT_EQ(out[o + 3], expected) << x << "," << y;
                // Colour is checked outside the source as well as inside. Written as two
                // comparisons that must hold, the test also rejects NaN.
                for (int k = 0; k < 3; ++k)
                    ASSERT_TRUE(out[o + static_cast<std::size_t>(k)] >= 0.0f && out[o + static_cast<std::size_t>(k)] <= 1.0f);
            }
        }
    }
}

// A 21 x 19 window runs on a 32 x 32 grid. The destination is made large enough for the whole
// grid, so a stray write by an extra work-item lands in the buffer, where it can be seen.
TEST(OpenCL, RoundedUpGridWritesOnlyTheWindow)
{
    REQUIRE_DEVICE();
    const HostImage img(21, 19);
    const VodivoGPUParams b = fullFrame(vodivoDefaultBlock(), img.w, img.h);
    const std::size_t window = static_cast<std::size_t>(21) * 19 * 4;
    const std::vector<float> out = launch(img.rgba.data(), img.rgba.size(), b, 32 * 32 * 4);
    // The window takes up the first 21 * 19 * 4 = 1596 floats, packed without gaps. None may still
    // hold the fill value from launch, and all the floats after them must.
    for (std::size_t i = 0; i < window; ++i)
        ASSERT_NE(out[i], -7.0f) << i;
    for (std::size_t i = window; i < out.size(); ++i)
        ASSERT_EQ(out[i], -7.0f) << i;
}

// Guards the vertical direction: with a flip anywhere in the kernel, red and blue would change
// places. A picture that is the same upside down would not show it.
TEST(OpenCL, TopRowOfTheModelIsTheTopOfTheImage)
{
    REQUIRE_DEVICE();
    const int w = 8, h = 6;
    std::vector<float> rgba(static_cast<std::size_t>(w) * h * 4, 0.0f);
    for (int x = 0; x < w; ++x) {
        rgba[(static_cast<std::size_t>(h - 1) * w + static_cast<std::size_t>(x)) * 4 + 0] = 1.0f; // top row (last stored) red
        rgba[static_cast<std::size_t>(x) * 4 + 2] = 1.0f;                                         // bottom row blue
    }
    VodivoGPUParams b = vodivoDefaultBlock();
    b.lookSel = 0;
    b = fullFrame(b, w, h);
    const std::vector<float> out = launch(rgba.data(), rgba.size(), b);
    // Rows are stored bottom-up, so the top row starts at float 5 * 8 * 4 = 160 and the bottom row
    // at 0. The limits of 0.9 and 0.1 leave room for small changes in colour while still telling
    // the two rows apart.
    const std::size_t top = static_cast<std::size_t>(h - 1) * w * 4;
    EXPECT_GT(out[top + 0], 0.9f);
    EXPECT_LT(out[top + 2], 0.1f);
    EXPECT_GT(out[2], 0.9f);
    EXPECT_LT(out[0], 0.1f);
}

// With no columns in the source, the output has to be black with alpha 1. The buffer itself cannot
// be empty, so it holds 0.5 throughout, a value that would show up in the result if the kernel
// read it.
TEST(OpenCL, EmptySourceIsNeverRead)
{
    REQUIRE_DEVICE();
    float dummy[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    for (int sw : {0, -3}) {
        VodivoGPUParams b = vodivoDefaultBlock();
        b.sw = sw;
        b.sh = 4;
        b.dw = 3;
        b.dh = 2;
        const std::vector<float> out = launch(dummy, 4, b);
        // Steps through the 3 x 2 window one pixel at a time, looking at red and alpha.
        for (std::size_t i = 0; i < out.size(); i += 4) {
            EXPECT_EQ(out[i], 0.0f);
            EXPECT_EQ(out[i + 3], 1.0f);
        }
    }
}

} // namespace
