// SPDX-License-Identifier: Apache-2.0
// The OpenCL back-end on this machine's runtime (PoCL): sources full of NaN,
// infinities, negative and huge values give colour in [0, 1] outside the split
// view's source half, and renders from several threads at once, each on its own
// queue of one context, give exactly the picture each gives alone.
#include "vodivo_cpu.h"
#include "vodivo_gpu.h"

// Has to come before the include: it holds the header to the 1.2 interface, where
// clCreateCommandQueue is not yet deprecated.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A null context means that no usable device was found, and the tests then skip.
struct Cl {
    cl_context context = nullptr;
    cl_device_id device = nullptr;
};

// One context for the process, never released: the back-end's caches key on it.
const Cl& cl()
{
    // A local static is initialised once even when several threads arrive together, so the render
    // threads below can call cl() without a lock. A failed set-up is kept too and not tried again.
    static const Cl s_cl = [] {
        Cl c;
        cl_platform_id platform = nullptr;
        cl_uint n = 0;
        // Only the first platform is asked, and only for its first device of any type.
        if (clGetPlatformIDs(1, &platform, &n) != CL_SUCCESS || n == 0) return c;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &c.device, &n) != CL_SUCCESS || n == 0) return c;
        cl_int err = CL_SUCCESS;
        c.context = clCreateContext(nullptr, 1, &c.device, nullptr, nullptr, &err);
        if (err != CL_SUCCESS) c.context = nullptr;
        return c;
    }();
    return s_cl;
}

struct Frame {
    int w = 0, h = 0;
    std::vector<float> rgba; // rows bottom-up
};

Frame hostileFrame(int w, int h)
{
    static const float kValues[] = {kNaN, kInf, -kInf, -1.0f, -1e30f, 1e30f, 3.4e38f, 0.5f, 1e-42f, 2.0f, 0.25f, 8.0f};
    const int n = int(sizeof kValues / sizeof kValues[0]);
    Frame f{w, h, std::vector<float>(size_t(w) * size_t(h) * 4)};
    // Without i / 13 the pattern would repeat every 12 floats, or three pixels, and a channel
    // would meet only three of the values. The shift moves it on: the first pixel is NaN, 0.5,
    // -infinity, 2, while i = 13 gives 92 % 12 = 8, the subnormal.
    for (size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = kValues[(i * 7 + i / 13) % size_t(n)];
    return f;
}

VodivoGPUParams blockFor(const Frame& f, int dw, int dh, int ox, int oy)
{
    VodivoGPUParams b = vodivoDefaultBlock();
    // A fixed seed, so that two runs of one block start from identical inputs and can be compared
    // exactly.
    b.frameSeed = 0.25f;
    b.sw = f.w;
    b.sh = f.h;
    b.dw = dw;
    b.dh = dh;
    // The offset places the destination window in the source: destination column x stands at
    // source column x + ox.
    b.ox = ox;
    b.oy = oy;
    return b;
}

/// One launch on queue, waited for; the destination read back (dw x dh RGBA).
std::vector<float> run(cl_command_queue queue, const Frame& f, const VodivoGPUParams& b, bool* ok)
{
    cl_int err = CL_SUCCESS;
    cl_mem src = clCreateBuffer(cl().context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, f.rgba.size() * sizeof(float),
                                const_cast<float*>(f.rgba.data()), &err);
    // The vector first fills the destination buffer and later receives the result. A pixel the
    // launch leaves unwritten comes back as -7, which fails the range check.
    std::vector<float> out(size_t(b.dw) * size_t(b.dh) * 4, -7.0f);
    cl_mem dst = clCreateBuffer(cl().context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, out.size() * sizeof(float),
                                out.data(), &err);
    *ok = src && dst && vodivoRunOpenCL(queue, src, dst, b);
    // The launch has to be complete before its pixels are read; the read itself blocks too, so
    // both buffers can be released straight after it.
    clFinish(queue);
    clEnqueueReadBuffer(queue, dst, CL_TRUE, 0, out.size() * sizeof(float), out.data(), 0, nullptr, nullptr);
    clReleaseMemObject(src);
    clReleaseMemObject(dst);
    return out;
}

class OpenCL : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!cl().context) GTEST_SKIP() << "no OpenCL device";
        cl_int err = CL_SUCCESS;
        queue = clCreateCommandQueue(cl().context, cl().device, 0, &err);
        ASSERT_EQ(err, CL_SUCCESS);
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, when the queue is still null.
        if (queue) clReleaseCommandQueue(queue);
    }
    cl_command_queue queue = nullptr;
};

TEST_F(OpenCL, HostilePixelsGiveColourInTheUnitRange)
{
    struct Look {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*set)(VodivoGPUParams&);
    };
    const Look looks[] = {
        {"defaults", [](VodivoGPUParams&) {}},
        {"everything strong",
         [](VodivoGPUParams& b) {
             b.lookSel = 3, b.defocus = 2, b.mist = 2, b.bloom = 2, b.halation = 2, b.grain = 2, b.flare = 2,
             b.ghosts = 2, b.veil = 2, b.stock = 4, b.filmGrade = 1, b.print = 1, b.desharpen = 1;
         }},
        {"anamorphic, black mist, draft", [](VodivoGPUParams& b) { b.lensSel = 5, b.mistType = 1, b.mist = 2, b.quality = 0; }},
        {"zone view", [](VodivoGPUParams& b) { b.viewMode = 1; }},
        {"split view", [](VodivoGPUParams& b) { b.viewMode = 2, b.grain = 1; }},
    };
    const Frame f = hostileFrame(23, 17);
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        // The whole frame, and a window reaching past it.
        for (auto [dw, dh, ox, oy] : {std::array{23, 17, 0, 0}, std::array{9, 30, -4, -6}}) {
            VodivoGPUParams b = blockFor(f, dw, dh, ox, oy);
            // Applied after blockFor, so a look overrides the defaults; it must leave the sizes
            // and offsets alone, as the loops below index by them.
            look.set(b);
            bool ok = false;
            std::vector<float> out = run(queue, f, b, &ok);
            ASSERT_TRUE(ok);
            long bad = 0;
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x) {
                    // Columns left of the middle show the source and are not judged. For the whole
                    // frame the middle is 11.5, so columns 0 to 11 are passed over and 12 to 22
                    // checked.
                    if (b.viewMode == 2 && float(x + ox) < float(f.w) * 0.5f) continue;
                    // Colour only; alpha is not held to the range.
                    for (int c = 0; c < 3; ++c) {
                        float v = out[(size_t(y) * size_t(dw) + size_t(x)) * 4 + size_t(c)];
                        // The negated form also catches NaN, which fails each comparison. Every
                        // bad value is counted but only the first is reported, so one broken look
                        // does not flood the output.
                        if (!(std::isfinite(v) && v >= 0.0f && v <= 1.0f) && bad++ == 0)
                            ADD_FAILURE() << v << " at " << x << "," << y << " channel " << c;
                    }
                }
            EXPECT_EQ(bad, 0);
        }
    }
}

TEST_F(OpenCL, RendersFromSeveralThreadsAtOnceMatchTheirOwnPicture)
{
    constexpr int kThreads = 6;
    std::vector<Frame> frames;
    std::vector<VodivoGPUParams> blocks;
    std::vector<std::vector<float>> alone;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread gets its own size, from 20x12 to 25x17, and its own pixel pattern, lens and
        // stock, so a picture or setting taken from another thread shows up as a difference.
        Frame f{20 + t, 12 + t, {}};
        f.rgba.resize(size_t(f.w) * size_t(f.h) * 4);
        for (size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = float((i * (t + 3)) % 101) / 100.0f;
        VodivoGPUParams b = blockFor(f, f.w, f.h, 0, 0);
        b.lensSel = t % 6;
        b.stock = t % 6;
        b.grain = 0.5f * float(t);
        b.defocus = 0.3f * float(t);
        bool ok = false;
        // The reference pictures are made one after another on the fixture's queue, before any
        // thread starts.
        alone.push_back(run(queue, f, b, &ok));
        ASSERT_TRUE(ok);
        frames.push_back(std::move(f));
        blocks.push_back(b);
    }
    // Sized before the threads start, so each thread touches only its own element and no lock is
    // needed. The failure counts are ints because the packed bits of a vector<bool> would be
    // shared between threads.
    std::vector<std::vector<std::vector<float>>> together(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            cl_int err = CL_SUCCESS;
            cl_command_queue q = clCreateCommandQueue(cl().context, cl().device, 0, &err);
            // Several rounds give the threads more chances to overlap, and the later ones run on a
            // queue already used.
            for (int round = 0; round < 4; ++round) {
                bool ok = false;
                together[size_t(t)].push_back(run(q, frames[size_t(t)], blocks[size_t(t)], &ok));
                failures[size_t(t)] += !ok;
            }
            clReleaseCommandQueue(q);
        });
    // All threads must have finished before their results are read here.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
        // Exact equality of every float, with no tolerance. A NaN would fail as well, since it
        // does not equal itself.
        for (const auto& picture : together[size_t(t)]) EXPECT_EQ(picture, alone[size_t(t)]) << "thread " << t;
    }
}

} // namespace
