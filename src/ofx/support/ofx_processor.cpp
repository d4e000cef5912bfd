// SPDX-License-Identifier: Apache-2.0
#include "ofx_processor.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>

namespace OFX {

unsigned int bandCount(unsigned int cpus, const OfxRectI& window)
{
    std::int64_t w = std::int64_t(window.x2) - window.x1;
    std::int64_t h = std::int64_t(window.y2) - window.y1;
    if (w <= 0 || h <= 0) return 1;
    std::int64_t byPixels = std::min<std::int64_t>(w, 4096) * h / 4096;
    std::int64_t n = std::min<std::int64_t>(cpus, byPixels);
    return static_cast<unsigned int>(std::max<std::int64_t>(1, n));
}

OfxRectI bandOf(const OfxRectI& window, unsigned int i, unsigned int n)
{
    std::int64_t h = std::int64_t(window.y2) - window.y1;
    if (n == 0) n = 1;
    OfxRectI band = window;
    band.y1 = static_cast<int>(window.y1 + h * i / n);
    band.y2 = static_cast<int>(window.y1 + h * (std::int64_t(i) + 1) / n);
    return band;
}

namespace {
struct BandRun {
    ImageProcessor* processor;
    OfxRectI window;
    std::mutex lock;
    std::exception_ptr failure;
};

// Called by the host on its threads: a C boundary, so nothing may escape. The first
// failure is kept and rethrown on the thread that called process().
void runBand(unsigned int threadIndex, unsigned int threadMax, void* arg)
{
    auto* run = static_cast<BandRun*>(arg);
    try {
        OfxRectI band = bandOf(run->window, threadIndex, threadMax);
        if (band.y2 > band.y1) run->processor->multiThreadProcessImages(band);
    } catch (...) {
        std::lock_guard<std::mutex> hold(run->lock);
        if (!run->failure) run->failure = std::current_exception();
    }
}
} // namespace

void ImageProcessor::process()
{
    OfxRectI window = m_renderWindow;
    if (m_dstImg) {
        // The host promises the window lies inside the destination; a host that breaks
        // the promise must not make us write outside the image.
        const OfxRectI& b = m_dstImg->getBounds();
        window.x1 = std::max(window.x1, b.x1);
        window.y1 = std::max(window.y1, b.y1);
        window.x2 = std::min(window.x2, b.x2);
        window.y2 = std::min(window.y2, b.y2);
    }
    if (window.x2 <= window.x1 || window.y2 <= window.y1) return;
    if (!Private::gThreadSuite) throw Exception::Suite(kOfxStatErrMissingHostFeature);

    unsigned int cpus = 1;
    if (Private::gThreadSuite->multiThreadNumCPUs(&cpus) != kOfxStatOK || cpus == 0) cpus = 1;
    unsigned int n = bandCount(cpus, window);

    BandRun run{this, window, {}, nullptr};
    OfxStatus st = Private::gThreadSuite->multiThread(&runBand, n, &run);
    if (run.failure) std::rethrow_exception(run.failure);
    throwOnFailedStatus(st);
}

} // namespace OFX
