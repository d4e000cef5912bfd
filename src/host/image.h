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
    /// components: 3 (RGB), 4 (RGBA) or 1 (alpha). Pixels start at zero.
    ImageBuffer(OfxRectI bounds, int components, PixelDepth depth = PixelDepth::Float, int rowPaddingBytes = 0);

    const OfxRectI& bounds() const { return m_bounds; }
    int width() const { return rectWidth(m_bounds); }
    int height() const { return rectHeight(m_bounds); }
    int components() const { return m_components; }
    PixelDepth depth() const { return m_depth; }
    const char* componentsName() const; ///< "OfxImageComponentRGBA" ...
    ptrdiff_t rowBytes() const { return m_rowBytes; }
    size_t pixelBytes() const { return size_t(m_components) * depthBytes(m_depth); }

    void* data() { return m_data.data(); }
    const void* data() const { return m_data.data(); }
    /// Address of pixel (x, y) in OpenFX coordinates, null outside the bounds.
    void* pixelAddress(int x, int y);
    const void* pixelAddress(int x, int y) const;
    /// Float pixels only: the row y (bottom-up), null outside the bounds.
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
    std::vector<unsigned char> m_data;
};

float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f);

} // namespace dovedadi::host
