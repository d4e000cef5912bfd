// SPDX-License-Identifier: Apache-2.0
// Pixels in host memory as OpenFX sees them: rows counted upwards from the bottom,
// bounds with any origin ((x1, y1) inclusive, (x2, y2) exclusive), packed RGBA or RGB
// pixels of one depth, each row rowBytes apart (padding may be added so plug-ins
// that assume packed rows show up in tests).
#pragma once

#include "ofx_capi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dovedadi::host {

enum class PixelDepth { Byte, Short, Half, Float };

const char* depthName(PixelDepth depth);   ///< "OfxBitDepthFloat" ...
bool depthFromName(const std::string& name, PixelDepth* depth);
size_t depthBytes(PixelDepth depth);

inline int rectWidth(const OfxRectI& r) { return r.x2 - r.x1; }
inline int rectHeight(const OfxRectI& r) { return r.y2 - r.y1; }
inline bool rectEmpty(const OfxRectI& r) { return r.x2 <= r.x1 || r.y2 <= r.y1; }
inline bool rectContains(const OfxRectI& outer, const OfxRectI& inner)
{
    return inner.x1 >= outer.x1 && inner.y1 >= outer.y1 && inner.x2 <= outer.x2 && inner.y2 <= outer.y2;
}
inline bool operator==(const OfxRectI& a, const OfxRectI& b)
{
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

class ImageBuffer {
public:
    /// components: 3 (RGB), 4 (RGBA) or 1 (alpha). Pixels start at zero; the memory
    /// is taken from the system as rows are first written, so a picture read from a
    /// file that turns out shorter than its header costs only what was read. Throws
    /// std::bad_alloc when the memory cannot be had (or its size not even counted).
    ImageBuffer(OfxRectI bounds, int components, PixelDepth depth = PixelDepth::Float, int rowPaddingBytes = 0);
    ImageBuffer(const ImageBuffer& other);
    ImageBuffer& operator=(const ImageBuffer& other);
    ImageBuffer(ImageBuffer&&) noexcept = default;
    ImageBuffer& operator=(ImageBuffer&&) noexcept = default;

    const OfxRectI& bounds() const { return m_bounds; }
    int width() const { return rectWidth(m_bounds); }
    int height() const { return rectHeight(m_bounds); }
    int components() const { return m_components; }
    PixelDepth depth() const { return m_depth; }
    const char* componentsName() const; ///< "OfxImageComponentRGBA" ...
    ptrdiff_t rowBytes() const { return m_rowBytes; }
    size_t pixelBytes() const { return size_t(m_components) * depthBytes(m_depth); }

    void* data() { return m_data.get(); }
    const void* data() const { return m_data.get(); }
    /// Address of pixel (x, y) in OpenFX coordinates, null outside the bounds.
    void* pixelAddress(int x, int y);
    const void* pixelAddress(int x, int y) const;
    /// Float pixels only: the row y (bottom-up), null outside the bounds. Rows may
    /// start at any byte when rows are padded by a number of bytes not a multiple of
    /// 4 (a host may do so): read and write through them with memcpy there.
    float* row(int y) { return static_cast<float*>(pixelAddress(m_bounds.x1, y)); }
    const float* row(int y) const { return static_cast<const float*>(pixelAddress(m_bounds.x1, y)); }

    /// Same pixels in another depth (integer depths clamp to [0, 1]); shares nothing.
    std::shared_ptr<ImageBuffer> converted(PixelDepth depth) const;
    /// Same pixels with a different component count (RGB gets alpha 1); float only.
    std::shared_ptr<ImageBuffer> withComponents(int components) const;
    /// Reads component c of pixel (x, y) as a float, whatever the depth.
    float sample(int x, int y, int c) const;
    void store(int x, int y, int c, float value);

private:
    OfxRectI m_bounds;
    int m_components;
    PixelDepth m_depth;
    ptrdiff_t m_rowBytes;
    size_t m_size = 0;
    struct Free {
        void operator()(unsigned char* p) const;
    };
    std::unique_ptr<unsigned char, Free> m_data;
};

float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f);

} // namespace dovedadi::host
