// SPDX-License-Identifier: Apache-2.0
// The OpenCL and CUDA loaders: a missing or partial library, or a driver that will not
// initialise, fills no driver table, and a back-end without one fails every render
// without a word. The system's loader runs once per process, so each case runs in a
// child process of its own.
#include "cuda_standin_controls.h"
#include "gpu_test_support.h"
#include "vodivo_gpu.h"
#include "vodivo_gpu_testing.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using namespace vodivo_test;

namespace {

// Two renders through run, in a child: both must return false and print nothing.
void expectQuietFailure(const std::function<void()>& setUp, const std::function<bool()>& run,
                        const std::function<bool()>& check = [] { return true; })
{
    EXPECT_EXIT(
        {
            setUp();
            StderrCapture capture;
            const bool first = run();
            const bool second = run();
            const std::string printed = capture.finish();
            if (!printed.empty()) {
                std::fprintf(stderr, "printed: %s", printed.c_str());
                _exit(2);
            }
            _exit(!first && !second && check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The back-end on the table filled from path the way the system's is: the fill must
// fail and leave the table empty.
void useCudaLibrary(const char* path)
{
    static VodivoCudaDriver driver;
    if (vodivoCudaDriverFrom(path, &driver))
        _exit(3);
    vodivoCudaUseDriverForTesting(&driver);
}

void useOpenCLLibrary(const char* path)
{
    static VodivoOpenCLDriver driver;
    if (vodivoOpenCLDriverFrom(path, &driver))
        _exit(3);
    vodivoOpenCLUseDriverForTesting(&driver);
}

std::vector<float> g_buffer(64, 0.0f);
int g_dummyQueue = 0;

bool runCuda()
{
    return vodivoRunCuda(nullptr, g_buffer.data(), g_buffer.data(), makeBlock(4, 4, 4, 4));
}

bool runOpenCL()
{
    // Nothing may touch this "queue": the back-end stops before it.
    return vodivoRunOpenCL(&g_dummyQueue, g_buffer.data(), g_buffer.data(), makeBlock(4, 4, 4, 4));
}

TEST(CudaLoader, NoDriverLibrary)
{
    expectQuietFailure([] { useCudaLibrary("/nonexistent/libcuda.so.1"); }, runCuda);
}

TEST(CudaLoader, SystemNamesWithoutADriver)
{
    if (void* lib = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL)) {
        dlclose(lib);
        GTEST_SKIP() << "this machine has a CUDA driver";
    }
    expectQuietFailure([] {}, runCuda);
}

TEST(CudaLoader, MissingEntryPointSkipsInit)
{
    expectQuietFailure([] { useCudaLibrary(VODIVO_CUDA_STANDIN_PARTIAL); }, runCuda,
                       [] { return StandinCuda::open(VODIVO_CUDA_STANDIN_PARTIAL).counters().inits == 0; });
}

TEST(CudaLoader, FailedInitIsNotReady)
{
    expectQuietFailure(
        [] {
            StandinCuda driver = StandinCuda::open(VODIVO_CUDA_STANDIN);
            driver.fail("cuInit", 100, -1); // no device
            driver.setCurrentContext(&g_dummyQueue);
            useCudaLibrary(VODIVO_CUDA_STANDIN);
        },
        runCuda, [] { return StandinCuda::open(VODIVO_CUDA_STANDIN).counters().loads == 0; });
}

TEST(OpenCLLoader, NoLibrary)
{
    expectQuietFailure([] { useOpenCLLibrary("/nonexistent/libOpenCL.so.1"); }, runOpenCL);
}

TEST(OpenCLLoader, MissingEntryPointIsNoLibrary)
{
    expectQuietFailure([] { useOpenCLLibrary(VODIVO_OPENCL_PARTIAL); }, runOpenCL, [] {
        void* lib = dlopen(VODIVO_OPENCL_PARTIAL, RTLD_NOW | RTLD_LOCAL);
        auto calls = reinterpret_cast<int (*)()>(dlsym(lib, "partialOpenCLCalls"));
        return calls && calls() == 0;
    });
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
