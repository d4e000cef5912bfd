// SPDX-License-Identifier: Apache-2.0
// A library with eight of the nine OpenCL entry points the back-end needs (no
// clCreateBuffer): the back-end must treat it as no library and call none of them.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_calls = 0;
}

EXPORT int clGetCommandQueueInfo() { return ++g_calls, -30; }
EXPORT int clCreateProgramWithSource() { return ++g_calls, 0; }
EXPORT int clBuildProgram() { return ++g_calls, -11; }
EXPORT int clGetProgramBuildInfo() { return ++g_calls, -30; }
EXPORT int clCreateKernel() { return ++g_calls, 0; }
EXPORT int clSetKernelArg() { return ++g_calls, -30; }
EXPORT int clEnqueueNDRangeKernel() { return ++g_calls, -30; }
EXPORT int clReleaseProgram() { return ++g_calls, -30; }
EXPORT int partialOpenCLCalls() { return g_calls; }
