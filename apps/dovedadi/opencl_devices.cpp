// SPDX-License-Identifier: Apache-2.0
#include "opencl_devices.h"

// Enumerates OpenCL platforms and their devices without linking against the library: the header
// supplies types and constants, while the four query functions are looked up by name in the loaded
// library. Control runs from the loader to the platforms, then to each platform's devices, and one
// helper fetches the text properties. A driver that fails a query costs an entry or a field, not
// the whole listing. The version macro must stand before the header, which reads it to choose its
// declarations.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <dlfcn.h>

namespace dovedadi::cli {

namespace {

using GetPlatformIDs = cl_int (*)(cl_uint, cl_platform_id*, cl_uint*);
using GetPlatformInfo = cl_int (*)(cl_platform_id, cl_platform_info, size_t, void*, size_t*);
using GetDeviceIDs = cl_int (*)(cl_platform_id, cl_device_type, cl_uint, cl_device_id*, cl_uint*);
using GetDeviceInfo = cl_int (*)(cl_device_id, cl_device_info, size_t, void*, size_t*);

// Asks twice, first for the length and then for the bytes. Failure, a zero length or a length
// above 65536 gives an empty string, so a driver's absurd answer never drives a huge allocation.
template <typename F, typename H, typename I> std::string text(F f, H handle, I what)
{
    size_t size = 0;
    if (f(handle, what, 0, nullptr, &size) != CL_SUCCESS || size == 0 || size > 65536)
        return "";
    std::string s(size, '\0');
    if (f(handle, what, size, s.data(), nullptr) != CL_SUCCESS)
        return "";
    // The reported size counts the terminating NUL, which std::string would keep as a character;
    // padding spaces go with it.
    while (!s.empty() && (s.back() == '\0' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

bool listOpenCLDevices(std::vector<OpenCLDevice>* devices, std::string* reason)
{
    devices->clear();
    // Opened once and kept: ICDs may not survive being unloaded.
    static void* lib = [] {
        // The static initialiser runs once per process, so a failed load is remembered too and
        // later calls do not try again.
        void* h = ::dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
        return h ? h : ::dlopen("libOpenCL.so", RTLD_NOW | RTLD_LOCAL);
    }();
    if (!lib) {
        *reason = "no OpenCL loader (libOpenCL.so.1)";
        return false;
    }
    auto getPlatforms = reinterpret_cast<GetPlatformIDs>(::dlsym(lib, "clGetPlatformIDs"));
    auto platformInfo = reinterpret_cast<GetPlatformInfo>(::dlsym(lib, "clGetPlatformInfo"));
    auto getDevices = reinterpret_cast<GetDeviceIDs>(::dlsym(lib, "clGetDeviceIDs"));
    auto deviceInfo = reinterpret_cast<GetDeviceInfo>(::dlsym(lib, "clGetDeviceInfo"));
    if (!getPlatforms || !platformInfo || !getDevices || !deviceInfo) {
        *reason = "the OpenCL loader lacks the platform and device queries";
        return false;
    }
    cl_uint count = 0;
    // The loader answers "no platform" (-1001) when no driver is installed.
    if (getPlatforms(0, nullptr, &count) != CL_SUCCESS || count == 0)
        return true;
    std::vector<cl_platform_id> platforms(count);
    if (getPlatforms(count, platforms.data(), nullptr) != CL_SUCCESS)
        return true;
    for (cl_platform_id p : platforms) {
        cl_uint n = 0;
        // A platform without devices answers with an error code, so it is skipped and the
        // remaining platforms are still listed.
        if (getDevices(p, CL_DEVICE_TYPE_ALL, 0, nullptr, &n) != CL_SUCCESS || n == 0)
            continue;
        std::vector<cl_device_id> ids(n);
        if (getDevices(p, CL_DEVICE_TYPE_ALL, n, ids.data(), nullptr) != CL_SUCCESS)
            continue;
        for (cl_device_id d : ids) {
            OpenCLDevice dev;
            dev.platform = text(platformInfo, p, CL_PLATFORM_NAME);
            dev.platformVersion = text(platformInfo, p, CL_PLATFORM_VERSION);
            dev.name = text(deviceInfo, d, CL_DEVICE_NAME);
            dev.version = text(deviceInfo, d, CL_DEVICE_VERSION);
            // Zero stays in place if the query fails, which then reads as "other"; the unit count
            // and memory size below fall back to 0 the same way.
            cl_device_type type = 0;
            deviceInfo(d, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
            dev.type = (type & CL_DEVICE_TYPE_GPU)           ? "GPU"
                       : (type & CL_DEVICE_TYPE_CPU)         ? "CPU"
                       : (type & CL_DEVICE_TYPE_ACCELERATOR) ? "accelerator"
                                                             : "other";
            cl_uint units = 0;
            deviceInfo(d, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
            dev.computeUnits = units;
            cl_ulong mem = 0;
            deviceInfo(d, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof mem, &mem, nullptr);
            dev.globalMemory = mem;
            devices->push_back(std::move(dev));
        }
    }
    return true;
}

} // namespace dovedadi::cli
