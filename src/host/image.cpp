// SPDX-License-Identifier: Apache-2.0
#include "host/image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace dovedadi::host {

// Holds the pixels of an image in one heap block and converts them between depths and component
// counts. Coordinates become addresses in pixelAddress(), which sample() and store() build on;
// both conversions go pixel by pixel through those two, with float as the common form. Half values
// pass through the two bit-level routines at the end, so no half type is needed from the compiler.
const char* depthName(PixelDepth depth)
{
    switch (depth) {
    case PixelDepth::Byte: return kOfxBitDepthByte;
    case PixelDepth::Short: return kOfxBitDepthShort;
    case PixelDepth::Half: return kOfxBitDepthHalf;
    case PixelDepth::Float: return kOfxBitDepthFloat;
    }
    return kOfxBitDepthNone;
}

bool depthFromName(const std::string& name, PixelDepth* depth)
{
    // Without a match *depth keeps its old value.
    for (PixelDepth d : {PixelDepth::Byte, PixelDepth::Short, PixelDepth::Half, PixelDepth::Float})
        if (name == depthName(d)) {
            *depth = d;
            return true;
        }
    return false;
}

size_t depthBytes(PixelDepth depth)
{
    switch (depth) {
    case PixelDepth::Byte: return 1;
    case PixelDepth::Short: return 2;
    case PixelDepth::Half: return 2;
    case PixelDepth::Float: return 4;
    }
    return 4;
}

ImageBuffer::ImageBuffer(OfxRectI bounds, int components, PixelDepth depth, int rowPaddingBytes)
    : m_bounds(bounds), m_components(components), m_depth(depth)
{
    if (components != 1 && components != 3 && components != 4)
        throw std::invalid_argument("image components must be 1, 3 or 4");
    // An inverted rectangle collapses to a point, so width and height are 0 and not negative when
    // cast to size_t below.
    if (rectEmpty(bounds))
        m_bounds = {bounds.x1, bounds.y1, bounds.x1, bounds.y1};
    size_t packed = 0;
    // Counts one row, adds the padding (negative counts as 0), then multiplies by the rows,
    // checking each step for overflow. Ten RGB float pixels with 3 bytes of padding give 10 * 12 +
    // 3 = 123 bytes a row. The PTRDIFF_MAX test is there because m_rowBytes is signed.
    if (__builtin_mul_overflow(size_t(width()), pixelBytes(), &packed) ||
        __builtin_add_overflow(packed, size_t(std::max(0, rowPaddingBytes)), &packed) ||
        packed > size_t(PTRDIFF_MAX) || __builtin_mul_overflow(packed, size_t(height()), &m_size))
        throw std::bad_alloc();
    m_rowBytes = ptrdiff_t(packed);
    // calloc: fresh pages come zeroed from the system and are only committed when used.
    m_data.reset(static_cast<unsigned char*>(std::calloc(std::max<size_t>(m_size, 1), 1)));
    // At least one byte was asked for, so null means failure even for an empty image; calloc(0)
    // may return null.
    if (!m_data)
        throw std::bad_alloc();
}

// The block comes from calloc or malloc, so it must go back through free, not delete.
void ImageBuffer::Free::operator()(unsigned char* p) const { std::free(p); }

// Copies the whole block, padding included, so the row stride stays the same. Plain malloc is
// enough as memcpy fills it.
ImageBuffer::ImageBuffer(const ImageBuffer& o)
    : m_bounds(o.m_bounds), m_components(o.m_components), m_depth(o.m_depth), m_rowBytes(o.m_rowBytes),
      m_size(o.m_size), m_data(static_cast<unsigned char*>(std::malloc(std::max<size_t>(o.m_size, 1))))
{
    if (!m_data)
        throw std::bad_alloc();
    if (m_size)
        std::memcpy(m_data.get(), o.m_data.get(), m_size);
}

ImageBuffer& ImageBuffer::operator=(const ImageBuffer& o)
{
    // Copies into a temporary, then moves it in: if the allocation throws, this image keeps its
    // pixels.
    if (this != &o)
        *this = ImageBuffer(o);
    return *this;
}

const char* ImageBuffer::componentsName() const
{
    switch (m_components) {
    case 1: return kOfxImageComponentAlpha;
    case 3: return kOfxImageComponentRGB;
    default: return kOfxImageComponentRGBA;
    }
}

void* ImageBuffer::pixelAddress(int x, int y)
{
    return const_cast<void*>(static_cast<const ImageBuffer*>(this)->pixelAddress(x, y));
}

const void* ImageBuffer::pixelAddress(int x, int y) const
{
    if (x < m_bounds.x1 || x >= m_bounds.x2 || y < m_bounds.y1 || y >= m_bounds.y2)
        return nullptr;
    // Widened to 64 bits before subtracting, so a far negative origin cannot overflow int. With x1
    // = -2, y1 = 5, RGBA float and 160-byte rows, pixel (0, 6) lies at 160 + 2 * 16 = 192.
    size_t offset = size_t(int64_t(y) - m_bounds.y1) * size_t(m_rowBytes) +
                    size_t(int64_t(x) - m_bounds.x1) * pixelBytes();
    return m_data.get() + offset;
}

float ImageBuffer::sample(int x, int y, int c) const
{
    const void* p = pixelAddress(x, y);
    // Reads outside the bounds or components give 0; store() ignores such writes.
    if (!p || c < 0 || c >= m_components)
        return 0.0f;
    // Through memcpy: padded rows may leave a pixel at any byte.
    const auto* at = static_cast<const unsigned char*>(p) + size_t(c) * depthBytes(m_depth);
    uint16_t u16;
    float f;
    switch (m_depth) {
    case PixelDepth::Byte: return *at / 255.0f;
    case PixelDepth::Short: std::memcpy(&u16, at, 2); return u16 / 65535.0f;
    case PixelDepth::Half: std::memcpy(&u16, at, 2); return halfToFloat(u16);
    case PixelDepth::Float: std::memcpy(&f, at, 4); return f;
    }
    return 0.0f;
}

void ImageBuffer::store(int x, int y, int c, float v)
{
    void* p = pixelAddress(x, y);
    if (!p || c < 0 || c >= m_components)
        return;
    // NaN is caught first because clamp would pass it on to lround, which has no defined result
    // for it. Rounding is to nearest: 0.5 in bytes is 127.5, stored as 128.
    auto unit = [](float f) { return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f); };
    auto* at = static_cast<unsigned char*>(p) + size_t(c) * depthBytes(m_depth);
    uint16_t u16;
    switch (m_depth) {
    case PixelDepth::Byte: *at = uint8_t(std::lround(unit(v) * 255.0f)); break;
    case PixelDepth::Short:
        u16 = uint16_t(std::lround(unit(v) * 65535.0f));
        std::memcpy(at, &u16, 2);
        break;
    case PixelDepth::Half:
        // Not clamped to [0, 1]: half and float keep negative and bright values.
        u16 = floatToHalf(v);
        std::memcpy(at, &u16, 2);
        break;
    case PixelDepth::Float: std::memcpy(at, &v, 4); break;
    }
}

std::shared_ptr<ImageBuffer> ImageBuffer::converted(PixelDepth depth) const
{
    // No padding is passed on, so the result has packed rows even when this image does not.
    auto out = std::make_shared<ImageBuffer>(m_bounds, m_components, depth);
    for (int y = m_bounds.y1; y < m_bounds.y2; ++y)
        for (int x = m_bounds.x1; x < m_bounds.x2; ++x)
            for (int c = 0; c < m_components; ++c)
                out->store(x, y, c, sample(x, y, c));
    return out;
}

std::shared_ptr<ImageBuffer> ImageBuffer::withComponents(int components) const
{
    auto out = std::make_shared<ImageBuffer>(m_bounds, components, m_depth);
    for (int y = m_bounds.y1; y < m_bounds.y2; ++y)
        for (int x = m_bounds.x1; x < m_bounds.x2; ++x)
            for (int c = 0; c < components; ++c) {
                // Alpha alone becomes (0, 0, 0, a) in RGBA but (a, a, a) in RGB. From RGB or RGBA,
                // surplus components are dropped, so one component keeps the first, and a missing
                // alpha becomes 1.
                float v;
                if (m_components == 1)
                    v = (components == 4 && c < 3) ? 0.0f : sample(x, y, 0);
                else
                    v = c < m_components ? sample(x, y, c) : 1.0f;
                out->store(x, y, c, v);
            }
    return out;
}

// IEEE 754 binary16, round to nearest even; enough for test images in half depth.
float halfToFloat(uint16_t h)
{
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1f;
    uint32_t man = h & 0x3ff;
    uint32_t bits;
    if (exp == 0) {
        if (man == 0) {
            bits = sign;
        } else {
            // Subnormal: shifts the mantissa up until its leading bit reaches the implicit place,
            // lowering the exponent to match. For h = 1 that takes ten shifts, e ends at 9, and
            // the exponent 127 - 15 - 9 = 103 means 2^-24.
            int e = -1;
            do {
                ++e;
                man <<= 1;
            } while (!(man & 0x400));
            bits = sign | uint32_t(127 - 15 - e) << 23 | (man & 0x3ff) << 13;
        }
    } else if (exp == 31) {
        // Infinity has mantissa 0; a NaN keeps its payload, moved up 13 bits.
        bits = sign | 0x7f800000 | man << 13;
    } else {
        // 112 is the difference of the biases, 127 - 15: 0x3c00 has exponent 15, becomes 127, and
        // reads as 1.0.
        bits = sign | (exp + 112) << 23 | man << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint16_t floatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    int32_t exp = int32_t((bits >> 23) & 0xff);
    uint32_t man = bits & 0x7fffff;
    // NaN stays NaN through a fixed mantissa bit, without its payload.
    if (exp == 255)
        return uint16_t(sign | 0x7c00 | (man ? 0x200 : 0));
    int32_t e = exp - 127 + 15;
    // Magnitudes of 65536 and up become infinity.
    if (e >= 31)
        return uint16_t(sign | 0x7c00);
    if (e <= 0) {
        // Below 2^-25 even rounding up cannot reach the smallest subnormal, 2^-24, so only the
        // sign is left.
        if (e < -10)
            return sign;
        // Subnormal halves have no implicit bit, so it is made explicit before shifting.
        man |= 0x800000;
        uint32_t shift = uint32_t(14 - e);
        uint32_t half = man >> shift;
        uint32_t rem = man & ((1u << shift) - 1);
        uint32_t mid = 1u << (shift - 1);
        if (rem > mid || (rem == mid && (half & 1)))
            ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = uint32_t(e) << 10 | man >> 13;
    uint32_t rem = man & 0x1fff;
    // A carry out of the mantissa runs into the exponent, as it should: 65520 gives 0x7bff with a
    // remainder of exactly 0x1000, and being odd it rounds up to 0x7c00, infinity.
    if (rem > 0x1000 || (rem == 0x1000 && (half & 1)))
        ++half;
    return uint16_t(sign | half);
}

} // namespace dovedadi::host
