// SPDX-License-Identifier: Apache-2.0
#include "host/opencl_device.h"

// Opens an OpenCL device and moves pictures between host memory and device buffers. open makes the
// context and the queue, upload packs an image into a buffer, and download waits for the queue
// before it reads a buffer back. The caller gives each uploaded buffer to release. The version
// macro has to precede cl.h, as it selects the 1.2 declarations, where clCreateCommandQueue is not
// yet deprecated.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstring>
#include <vector>

namespace dovedadi::host {

namespace {

std::string callFailed(const char* call, cl_int err)
{
    return std::string(call) + " failed (" + std::to_string(err) + ")";
}

size_t packedRowBytes(const ImageBuffer& image)
{
    return size_t(image.width()) * image.pixelBytes();
}

} // namespace

std::unique_ptr<OpenCLDevice> OpenCLDevice::open(std::string* error)
{
    cl_uint platformCount = 0;
    // The first call only counts. If it fails the count stays 0 and no device is found.
    cl_int err = clGetPlatformIDs(0, nullptr, &platformCount);
    std::vector<cl_platform_id> platforms(platformCount);
    if (err == CL_SUCCESS && platformCount > 0)
        err = clGetPlatformIDs(platformCount, platforms.data(), nullptr);
    cl_device_id device = nullptr;
    if (err == CL_SUCCESS)
        for (cl_platform_id p : platforms)
            if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) == CL_SUCCESS && device)
                break;
    if (!device) {
        *error = "no OpenCL device";
        return nullptr;
    }

    // Owned from here on, so an early return runs the destructor, which releases whatever has been
    // stored by then.
    std::unique_ptr<OpenCLDevice> d(new OpenCLDevice);
    char name[256] = {};
    // One byte less than the array, so the name always ends in a zero.
    clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
    d->m_name = name;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (!context || err != CL_SUCCESS) {
        *error = callFailed("clCreateContext", err);
        return nullptr;
    }
    d->m_context = context;
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &err);
    if (!queue || err != CL_SUCCESS) {
        *error = callFailed("clCreateCommandQueue", err);
        return nullptr;
    }
    d->m_queue = queue;
    return d;
}

OpenCLDevice::~OpenCLDevice()
{
    // A plug-in's cached kernels and tables hold their own references to the context.
    if (m_queue)
        clReleaseCommandQueue(static_cast<cl_command_queue>(m_queue));
    if (m_context)
        clReleaseContext(static_cast<cl_context>(m_context));
}

void* OpenCLDevice::upload(const ImageBuffer& image, std::string* error)
{
    const size_t rowBytes = packedRowBytes(image);
    const size_t bytes = rowBytes * size_t(image.height());
    // OpenCL refuses buffers of size zero, so this gives a clearer reason.
    if (bytes == 0) {
        *error = "empty image";
        return nullptr;
    }
    // The image's rows may lie further apart than their pixels need, so they are copied one by
    // one.
    std::vector<unsigned char> packed(bytes);
    for (int r = 0; r < image.height(); ++r)
        std::memcpy(&packed[size_t(r) * rowBytes], image.pixelAddress(image.bounds().x1, image.bounds().y1 + r),
                    rowBytes);
    cl_int err = CL_SUCCESS;
    // The pixels are copied during the call, so packed may go away on return.
    cl_mem mem = clCreateBuffer(static_cast<cl_context>(m_context), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes,
                                packed.data(), &err);
    if (!mem || err != CL_SUCCESS) {
        *error = callFailed("clCreateBuffer", err);
        return nullptr;
    }
    return mem;
}

bool OpenCLDevice::download(void* buffer, ImageBuffer& image, std::string* error)
{
    auto queue = static_cast<cl_command_queue>(m_queue);
    // Work the plug-in has queued may still be writing to the buffer.
    cl_int err = clFinish(queue);
    if (err != CL_SUCCESS) {
        *error = callFailed("clFinish", err);
        return false;
    }
    const size_t rowBytes = packedRowBytes(image);
    std::vector<unsigned char> packed(rowBytes * size_t(image.height()));
    // CL_TRUE blocks until packed is filled. The buffer stays the caller's to release.
    err = clEnqueueReadBuffer(queue, static_cast<cl_mem>(buffer), CL_TRUE, 0, packed.size(), packed.data(), 0, nullptr,
                              nullptr);
    if (err != CL_SUCCESS) {
        *error = callFailed("clEnqueueReadBuffer", err);
        return false;
    }
    for (int r = 0; r < image.height(); ++r)
        std::memcpy(image.pixelAddress(image.bounds().x1, image.bounds().y1 + r), &packed[size_t(r) * rowBytes],
                    rowBytes);
    return true;
}

void OpenCLDevice::release(void* buffer)
{
    if (buffer)
        clReleaseMemObject(static_cast<cl_mem>(buffer));
}

} // namespace dovedadi::host
