// SPDX-License-Identifier: Apache-2.0
// OpenCL set-up for the tests, on the machine's real runtime (PoCL here): the tests
// link the ICD loader, the back-end opens it itself.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include "gpu_test_support.h"

#include <vector>

namespace vodivo_test {

/// The first platform's devices; empty when there is no OpenCL device.
std::vector<cl_device_id> openCLDevices();

/// A context over devices and a command queue per device. Never released: the
/// back-end's caches keep the context's address.
struct ClSetup {
    cl_context context = nullptr;
    std::vector<cl_command_queue> queues;
};
ClSetup makeClSetup(const std::vector<cl_device_id>& devices, int queuesPerDevice = 1);

/// Renders picture with vodivoRunOpenCL on queue, waits, reads the destination back.
/// extraFloats: floats past the window in the destination buffer, filled with guard and
/// returned after the window, to show what the kernel wrote outside it.
std::vector<float> renderOpenCL(cl_context context, cl_command_queue queue, const RgbaImage& picture,
                                const VodivoGPUParams& block, bool* ok, size_t extraFloats = 0,
                                float guard = 0.0f);

} // namespace vodivo_test
