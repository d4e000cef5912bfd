// SPDX-License-Identifier: Apache-2.0
#include "opencl_test_support.h"

#include "vodivo_gpu.h"

#include <cstdio>
#include <cstdlib>

namespace vodivo_test {

// Asks for one platform only, so a device that belongs to a second platform is not found, even
// when the first has none. A failed query and a count of zero both give an empty vector, which the
// tests take as their cue to skip.
std::vector<cl_device_id> openCLDevices()
{
    cl_platform_id platform = nullptr;
    cl_uint platforms = 0;
    if (clGetPlatformIDs(1, &platform, &platforms) != CL_SUCCESS || platforms == 0)
        return {};
    cl_uint count = 0;
    // Without an array this call only reports the count; the call below then fills a vector of
    // that size.
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS || count == 0)
        return {};
    std::vector<cl_device_id> devices(count);
    clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr);
    return devices;
}

// Queues are stored device by device. With one device and queuesPerDevice 2, indices 0 and 1 are
// both queues of that device, which OpenCLTarget::sibling counts on.
ClSetup makeClSetup(const std::vector<cl_device_id>& devices, int queuesPerDevice)
{
    ClSetup s;
    cl_int err = CL_SUCCESS;
    s.context = clCreateContext(nullptr, static_cast<cl_uint>(devices.size()), devices.data(), nullptr, nullptr, &err);
    if (err != CL_SUCCESS)
        std::abort();
    for (cl_device_id device : devices)
        for (int i = 0; i < queuesPerDevice; ++i) {
            s.queues.push_back(clCreateCommandQueue(s.context, device, 0, &err));
            if (err != CL_SUCCESS)
                std::abort();
        }
    return s;
}

std::vector<float> renderOpenCL(cl_context context, cl_command_queue queue, const RgbaImage& picture,
                                const VodivoGPUParams& block, bool* ok, size_t extraFloats, float guard)
{
    cl_int err = CL_SUCCESS;
    cl_mem src = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, picture.pixels.size() * sizeof(float),
                                const_cast<float*>(picture.pixels.data()), &err);
    const size_t windowFloats = static_cast<size_t>(block.dw) * block.dh * 4;
    std::vector<float> out(windowFloats + extraFloats, guard);
    // The buffer starts as a copy of out, so what the kernel leaves alone reads back as guard. A
    // 4x4 window with 8 extra floats gives 72, the last 8 past the window.
    cl_mem dst = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, out.size() * sizeof(float),
                                out.data(), &err);
    *ok = vodivoRunOpenCL(queue, src, dst, block);
    clFinish(queue);
    clEnqueueReadBuffer(queue, dst, CL_TRUE, 0, out.size() * sizeof(float), out.data(), 0, nullptr, nullptr);
    clReleaseMemObject(src);
    clReleaseMemObject(dst);
    return out;
}

} // namespace vodivo_test
