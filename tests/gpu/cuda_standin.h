// SPDX-License-Identifier: Apache-2.0
// Test controls of the stand-in CUDA driver (cuda_standin.cpp). Tests reach them with
// dlsym on the same library the back-end opens, so both see one driver.
#pragma once

struct StandinCudaCounters {
    int inits;        ///< successful cuInit calls
    int loads;        ///< modules loaded
    int functions;    ///< functions looked up
    int allocs;       ///< successful cuMemAlloc_v2 calls
    int uploads;      ///< successful cuMemcpyHtoD_v2 calls
    int launches;     ///< lens kernels run
    int levelLaunches; ///< levels passes run
    int asyncAllocs;  ///< cuMemAllocAsync calls that allocated
    int asyncFrees;   ///< cuMemFreeAsync calls that freed
    unsigned grid[3]; ///< of the last launch
    unsigned block[3];
    unsigned sharedBytes;
    void* stream;
    char error[160]; ///< what the last refused launch got wrong; empty if none
};

extern "C" {
/// The context cuCtxGetCurrent reports on the calling thread; nullptr: none.
using StandinCudaSetCurrentContextFn = void (*)(void* context);
/// The next count calls of entryPoint return code (count < 0: every call until cleared).
using StandinCudaFailFn = void (*)(const char* entryPoint, int code, int count);
using StandinCudaClearFailuresFn = void (*)();
using StandinCudaCountersFn = void (*)(StandinCudaCounters* out);
/// false: launches are checked and counted but run no work item (for sizing tests).
using StandinCudaSetExecuteFn = void (*)(bool execute);
}
