// SPDX-License-Identifier: Apache-2.0
// Filling the OpenCL and CUDA driver tables from a library.
#include "vodivo_gpu_driver.h"

#include <dlfcn.h>

namespace {

// Opens path for the process: the kernels, modules and buffers the back-ends keep
// live in it until the process ends.
void* openLibrary(const char* path)
{
    return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(dlsym(lib, name));
    return fn != nullptr;
}

} // namespace

bool vodivoOpenCLDriverFrom(const char* path, VodivoOpenCLDriver* driver)
{
    *driver = {};
    void* lib = openLibrary(path);
    if (!lib)
        return false;
    // All or nothing: a partial library is no library.
    VodivoOpenCLDriver d;
    bool ok = true;
#define VODIVO_DRIVER_BIND(symbol, member) ok = bind(lib, #symbol, d.member) && ok;
    VODIVO_OPENCL_ENTRY_POINTS(VODIVO_DRIVER_BIND)
#undef VODIVO_DRIVER_BIND
    if (ok)
        *driver = d;
    return ok;
}

bool vodivoCudaDriverFrom(const char* path, VodivoCudaDriver* driver)
{
    *driver = {};
    void* lib = openLibrary(path);
    if (!lib)
        return false;
    VodivoCudaDriver d;
    bool ok = bind(lib, "cuInit", d.init);
    ok = bind(lib, "cuCtxGetCurrent", d.ctxGetCurrent) && ok;
    ok = bind(lib, "cuModuleLoadData", d.moduleLoadData) && ok;
    ok = bind(lib, "cuModuleGetFunction", d.moduleGetFunction) && ok;
    ok = bind(lib, "cuLaunchKernel", d.launchKernel) && ok;
    ok = bind(lib, "cuMemAlloc_v2", d.memAlloc) && ok;
    ok = bind(lib, "cuMemcpyHtoD_v2", d.memcpyHtoD) && ok;
    // Stream-ordered allocation came with driver 11.2; a driver that can load PTX of
    // this toolkit has it.
    ok = bind(lib, "cuMemAllocAsync", d.memAllocAsync) && ok;
    ok = bind(lib, "cuMemFreeAsync", d.memFreeAsync) && ok;
    if (!ok || d.init(0) != vodivo_cu::CUDA_SUCCESS)
        return false;
    *driver = d;
    return true;
}
