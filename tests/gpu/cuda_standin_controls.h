// SPDX-License-Identifier: Apache-2.0
// The stand-in driver's controls, looked up in the very library the back-end opens.
#pragma once

#include "cuda_standin.h"
#include "vodivo_gpu_testing.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

struct StandinCuda {
    StandinCudaSetCurrentContextFn setCurrentContext = nullptr;
    StandinCudaFailFn fail = nullptr;
    StandinCudaClearFailuresFn clearFailures = nullptr;
    StandinCudaCountersFn readCounters = nullptr;
    StandinCudaSetExecuteFn setExecute = nullptr;

    StandinCudaCounters counters() const
    {
        StandinCudaCounters c{};
        readCounters(&c);
        return c;
    }

    /// Runs the CUDA back-end on the stand-in at path, its driver table filled the way
    /// the system's is, and returns the stand-in's controls.
    static StandinCuda install(const char* path)
    {
        static VodivoCudaDriver driver;
        if (!vodivoCudaDriverFrom(path, &driver)) {
            std::fprintf(stderr, "cannot fill a CUDA driver table from %s\n", path);
            std::abort();
        }
        vodivoCudaUseDriverForTesting(&driver);
        return open(path);
    }

    /// Opens path (RTLD_LOCAL, like the back-end; the loader hands both the same copy).
    static StandinCuda open(const char* path)
    {
        void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "cannot open %s: %s\n", path, dlerror());
            std::abort();
        }
        StandinCuda s;
        s.setCurrentContext = reinterpret_cast<StandinCudaSetCurrentContextFn>(dlsym(lib, "standinCudaSetCurrentContext"));
        s.fail = reinterpret_cast<StandinCudaFailFn>(dlsym(lib, "standinCudaFail"));
        s.clearFailures = reinterpret_cast<StandinCudaClearFailuresFn>(dlsym(lib, "standinCudaClearFailures"));
        s.readCounters = reinterpret_cast<StandinCudaCountersFn>(dlsym(lib, "standinCudaCounters"));
        s.setExecute = reinterpret_cast<StandinCudaSetExecuteFn>(dlsym(lib, "standinCudaSetExecute"));
        if (!s.setCurrentContext || !s.fail || !s.clearFailures || !s.readCounters || !s.setExecute)
            std::abort();
        return s;
    }
};
