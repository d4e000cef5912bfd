// SPDX-License-Identifier: Apache-2.0
// Multi-threaded image processing over the host's multi-thread suite: the render
// window is cut into horizontal bands of whole rows, one band per host thread.
#pragma once

#include "ofx_effect.h"

namespace OFX {

/// Threads for a window: each gets at least 4096 pixels, counting at most 4096 pixels
/// of each row, and never more than the host's CPUs; at least 1.
unsigned int bandCount(unsigned int cpus, const OfxRectI& window);
/// Band i of n: whole rows, the bands in order tile the window exactly.
OfxRectI bandOf(const OfxRectI& window, unsigned int i, unsigned int n);

class ImageProcessor {
public:
    explicit ImageProcessor(ImageEffect& effect) : m_effect(effect) {}
    virtual ~ImageProcessor() = default;
    ImageProcessor(const ImageProcessor&) = delete;
    ImageProcessor& operator=(const ImageProcessor&) = delete;

    void setDstImg(Image* dst) { m_dstImg = dst; }
    void setRenderWindow(const OfxRectI& window) { m_renderWindow = window; }

    /// Runs multiThreadProcessImages over the bands on the host's threads and returns
    /// when all are done. The window is cut to the destination's bounds first; an
    /// empty window returns at once. An exception from a band is rethrown here.
    void process();

    /// One band; runs concurrently with the others.
    virtual void multiThreadProcessImages(OfxRectI window) = 0;

protected:
    ImageEffect& m_effect;
    Image* m_dstImg = nullptr;
    OfxRectI m_renderWindow{0, 0, 0, 0};
};

} // namespace OFX
