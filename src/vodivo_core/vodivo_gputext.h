// SPDX-License-Identifier: Apache-2.0
// The lens kernel as the GPU back-ends load it, generated at build time from
// the kernel core (prelude + core + entry) and embedded as NUL-terminated text.
#pragma once

/// OpenCL C text; entry "vodivoLensKernel", built at run time.
extern const char kVodivoOpenCLSrc[];
/// Metal shading-language text; entry "vodivoLensKernel", compiled at run time.
extern const char kVodivoMetalSrc[];
/// PTX for compute_75 (64-bit); empty when the build had no CUDA compiler.
extern const char kVodivoPTX[];

/// 16 hex digits identifying each text (FNV-1a 64); the OpenCL and Metal texts
/// end with the same value on their last line. Empty for a missing PTX.
extern const char kVodivoOpenCLHash[];
extern const char kVodivoMetalHash[];
extern const char kVodivoPTXHash[];
