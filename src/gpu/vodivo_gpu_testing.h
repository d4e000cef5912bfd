// SPDX-License-Identifier: Apache-2.0
// Hooks for the back-ends' own tests: driver and text substitutes, cache sizes and
// counters. The product never calls them; the counters cost an increment each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vodivo_gpu_driver.h"

/// Each back-end runs on driver (a test's stand-in, or a table filled from a stand-in
/// library) instead of the system's; nullptr restores the system's. Caches are not
/// cleared: give each test fresh queues or contexts.
void vodivoOpenCLUseDriverForTesting(const VodivoOpenCLDriver* driver);
void vodivoCudaUseDriverForTesting(const VodivoCudaDriver* driver);
void vodivoMetalUseDriverForTesting(const VodivoMetalDriver* driver);

struct VodivoOpenCLStats {
    uint64_t builds = 0;        ///< programs built successfully
    uint64_t buildFailures = 0; ///< builds that printed the build log
    uint64_t uploads = 0;       ///< table buffers made
    uint64_t enqueues = 0;      ///< lens launches the queue accepted
    uint64_t levelPasses = 0;   ///< levels passes the queue accepted
    uint64_t levelBuffers = 0;  ///< level buffers made (one per render that got that far)
    size_t kernels = 0;         ///< (context, device) entries holding a kernel
    size_t tables = 0;          ///< context entries holding a table buffer
    size_t global[2] = {0, 0};  ///< work sizes of the last enqueue
    size_t local[2] = {0, 0};
};

/// Builds text instead of the embedded kernel text; nullptr restores the embedded one.
/// Kernels already cached stay in use.
void vodivoOpenCLUseSourceForTesting(const char* text);
VodivoOpenCLStats vodivoOpenCLStatsForTesting();

struct VodivoCudaStats {
    size_t functions = 0; ///< context entries holding a kernel function
    size_t tables = 0;    ///< context entries holding a table address
    size_t entries = 0;   ///< entries of both maps, with or without a value
};

VodivoCudaStats vodivoCudaStatsForTesting();

struct VodivoMetalStats {
    size_t pipelines = 0; ///< command queues with a pipeline state
    size_t tables = 0;    ///< devices with a table buffer
};

VodivoMetalStats vodivoMetalStatsForTesting();
