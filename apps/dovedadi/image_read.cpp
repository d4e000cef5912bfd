// SPDX-License-Identifier: Apache-2.0
#include "image_read.h"

#include "memory_budget.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace dovedadi::cli {

namespace {

// A band of rows at a time: small enough to keep the staging memory negligible next
// to the picture, large enough that per-call costs do not show.
constexpr uint64_t kBandBytes = uint64_t(8) << 20;

// OpenImageIO's messages may run over many lines (one per failed strip): the first
// says what happened.
std::string firstLine(std::string text)
{
    size_t nl = text.find('\n');
    if (nl != std::string::npos)
        text.resize(nl);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string sizeText(const OIIO::ImageSpec& spec)
{
    return std::to_string(spec.width) + " x " + std::to_string(spec.height);
}

} // namespace

namespace {

uint32_t le32(const unsigned char* b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }
uint32_t be32(const unsigned char* b) { return uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24; }

// Scan lines in one chunk of an OpenEXR file, by its compression code.
int64_t linesPerChunk(int compression)
{
    switch (compression) {
    case 3: case 5: return 16;          // zip, pxr24
    case 4: case 6: case 7: case 8: return 32; // piz, b44, b44a, dwaa
    case 9: return 256;                  // dwab
    default: return 1;                   // none, rle, zips
    }
}

bool checkExr(FILE* f, long size, const unsigned char head[8], const std::string& path, std::string* reason)
{
    const bool tiled = (head[5] & 0x02) != 0;     // version flags, bit 9
    const bool multipart = (head[5] & 0x10) != 0; // bit 12
    const bool deep = (head[5] & 0x08) != 0;      // bit 11
    auto damaged = [&](const std::string& what) {
        *reason = "cannot read " + path + ": its OpenEXR header is damaged (" + what + ")";
        return false;
    };
    // name\0 type\0 size value, ...; \0 ends a header; multi-part files end their
    // list of headers with one more \0.
    auto readName = [&](std::string* out) {
        out->clear();
        for (int c; (c = std::fgetc(f)) != 0;) {
            if (c == EOF || out->size() >= 255)
                return false;
            *out += char(c);
        }
        return true;
    };
    int headers = 0, attributes = 0, total = 0;
    int64_t lines = 0, chunks = 0; // what the offset tables after the headers need
    int compression = 0;
    for (;;) {
        std::string name, type;
        if (!readName(&name))
            return damaged("it ends inside an attribute's name");
        if (name.empty()) {
            if (attributes == 0) {
                if (headers == 0)
                    return damaged("no attributes");
                break; // an empty header ends a multi-part list
            }
            ++headers;
            attributes = 0;
            if (!multipart) {
                if (!tiled && !deep)
                    chunks = (lines + linesPerChunk(compression) - 1) / linesPerChunk(compression);
                break;
            }
            continue;
        }
        ++attributes;
        if (++total > 100000)
            return damaged("too many attributes");
        if (!readName(&type))
            return damaged("it ends inside the type of '" + name + "'");
        unsigned char n[4];
        if (std::fread(n, 1, 4, f) != 4)
            return damaged("it ends inside the size of '" + name + "'");
        const int64_t claimed = int32_t(le32(n));
        const long at = std::ftell(f);
        if (claimed < 0 || claimed > size - at)
            return damaged("'" + name + "' claims " + std::to_string(claimed) + " bytes; " +
                           std::to_string(std::max(size - at, 0L)) + " are left in the file");
        if (type == "chlist") {
            // OpenImageIO aborts on a channel type it does not know.
            std::string list(size_t(claimed), '\0');
            if (std::fread(list.data(), 1, list.size(), f) != list.size())
                return damaged("it ends inside '" + name + "'");
            for (size_t i = 0; i < list.size() && list[i] != '\0';) {
                size_t end = list.find('\0', i);
                if (end == std::string::npos || end + 17 > list.size())
                    return damaged("its channel list is cut short");
                const auto* c = reinterpret_cast<const unsigned char*>(list.data() + end + 1);
                const uint32_t pixelType = le32(c);
                if (pixelType > 2 || int32_t(le32(c + 8)) <= 0 || int32_t(le32(c + 12)) <= 0)
                    return damaged("channel '" + list.substr(i, end - i) + "' has no sample type or sampling it can have");
                i = end + 17;
            }
            continue;
        }
        unsigned char v[16];
        if ((name == "dataWindow" && type == "box2i" && claimed == 16) ||
            (name == "compression" && claimed == 1) || (name == "chunkCount" && type == "int" && claimed == 4)) {
            if (std::fread(v, 1, size_t(claimed), f) != size_t(claimed))
                return damaged("it ends inside '" + name + "'");
            if (name == "dataWindow")
                lines = int64_t(int32_t(le32(v + 12))) - int32_t(le32(v + 4)) + 1;
            else if (name == "compression")
                compression = v[0];
            else
                chunks += std::max<int64_t>(int32_t(le32(v)), 0);
        } else {
            std::fseek(f, long(claimed), SEEK_CUR);
        }
    }
    // OpenEXR reads a table of one 8-byte offset per chunk into memory before any
    // pixel: a header claiming 2^31 scan lines would cost 16 GB there.
    const long left = size - std::ftell(f);
    if (chunks > 0 && chunks > left / 8)
        return damaged("its " + std::to_string(chunks) + " chunks need an offset table of " +
                       std::to_string(chunks * 8) + " bytes; " + std::to_string(left) + " are left in the file");
    return true;
}

// DPX: the user data block, read whole by the reader, must be in the file, and the
// file must be large enough for its pixels: the reader asks the file for each claimed
// row, so a 4 KB file claiming millions of rows takes minutes.
bool checkDpx(FILE* f, long size, const unsigned char head[8], const std::string& path, std::string* reason)
{
    const bool big = head[0] == 'S'; // "SDPX" big-endian, "XPDS" little-endian
    auto u32 = [&](const unsigned char* b) { return big ? be32(b) : le32(b); };
    unsigned char h[812];
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(h, 1, sizeof h, f) != sizeof h)
        return true; // too short for a header: the reader says so
    auto damaged = [&](const std::string& what) {
        *reason = "cannot read " + path + ": its DPX header is damaged (" + what + ")";
        return false;
    };
    const uint32_t user = u32(h + 32);
    if (user != 0 && user != 0xFFFFFFFFu && int64_t(user) > int64_t(size))
        return damaged("user data of " + std::to_string(user) + " bytes in a file of " + std::to_string(size));
    // Image information at 768: pixels per line at 772, lines at 776; the first
    // element at 780, its encoding at +26 (0: none, 1: run lengths). Whatever its
    // depth and packing, an element holds at least a bit for each pixel, or, run-
    // length coded, a byte for each line.
    const uint64_t w = u32(h + 772), lines = u32(h + 776);
    const unsigned encoding = big ? (unsigned(h[780 + 26]) << 8 | h[780 + 27]) : (unsigned(h[780 + 27]) << 8 | h[780 + 26]);
    if (w == 0 || lines == 0 || w == 0xFFFFFFFFu || lines == 0xFFFFFFFFu)
        return true;
    const uint64_t need = encoding == 1 ? lines : std::max((w * lines + 7) / 8, lines);
    if (need > uint64_t(size))
        return damaged(std::to_string(w) + " x " + std::to_string(lines) + " pixels need at least " +
                       std::to_string(need) + " bytes; the file holds " + std::to_string(size));
    return true;
}

} // namespace

bool checkHeaders(const std::string& path, std::string* reason)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return true; // the reader says why
    struct Close {
        FILE* f;
        ~Close() { std::fclose(f); }
    } close{f};
    unsigned char head[8];
    if (std::fread(head, 1, 8, f) != 8 || std::fseek(f, 0, SEEK_END) != 0)
        return true;
    const long size = std::ftell(f);
    if (std::fseek(f, 8, SEEK_SET) != 0)
        return true;
    // By the magic number, whatever the name: a reader for another format may be
    // tried on any file.
    if (head[0] == 0x76 && head[1] == 0x2f && head[2] == 0x31 && head[3] == 0x01)
        return checkExr(f, size, head, path, reason);
    if (std::memcmp(head, "SDPX", 4) == 0 || std::memcmp(head, "XPDS", 4) == 0)
        return checkDpx(f, size, head, path, reason);
    return true;
}

bool checkPictureSize(const std::string& path, const OIIO::ImageSpec& spec, int channels, std::string* reason)
{
    if (spec.deep) {
        *reason = "cannot read " + path +
                  ": it is a deep image (several samples per pixel); flatten it first (oiiotool --flatten)";
        return false;
    }
    if (spec.width <= 0 || spec.height <= 0 || spec.depth > 1 || spec.nchannels <= 0) {
        *reason = "cannot read " + path + ": its header gives no usable size (" + sizeText(spec) + ", " +
                  std::to_string(spec.nchannels) + " channels)";
        return false;
    }
    uint64_t bytes = 0;
    if (!multiplySize(spec.width, spec.height, channels, sizeof(float), &bytes)) {
        *reason = "cannot read " + path + ": its header claims " + sizeText(spec) + ", too large to hold";
        return false;
    }
    uint64_t budget = memoryBudget();
    if (bytes > budget) {
        *reason = "cannot read " + path + ": " + sizeText(spec) + " with " + std::to_string(channels) +
                  (channels == 1 ? " channel" : " channels") + " needs " + formatBytes(bytes) +
                  ", more than the memory budget of " + formatBytes(budget) + " (--max-memory)";
        return false;
    }
    return true;
}

bool readRows(OIIO::ImageInput& in, const std::string& path, int chbegin, int chend,
              const std::function<void(int r, const float* row)>& take, std::string* reason)
{
    const OIIO::ImageSpec spec = in.spec();
    const int part = in.current_subimage();
    const int w = spec.width, h = spec.height, nch = chend - chbegin;
    const size_t nativeBytes = spec.pixel_bytes(chbegin, chend, true);
    const uint64_t rowBytes = uint64_t(w) * std::max<uint64_t>(uint64_t(nch) * sizeof(float), nativeBytes);
    // Whole tiles are decoded anyway: a band of at least one tile row.
    int band = int(std::clamp<uint64_t>(kBandBytes / std::max<uint64_t>(rowBytes, 1), 1, uint64_t(h)));
    if (spec.tile_height > 0)
        band = std::max(band - band % spec.tile_height, std::min(spec.tile_height, h));
    // Scan lines in the file's own sample formats, converted here channel by
    // channel: OpenImageIO's converting read takes a buffer of megabytes for every
    // call, however few rows it holds (a cost the fuzzer pays on every input).
    std::vector<unsigned char> native(spec.tile_width > 0 ? 0 : size_t(band) * size_t(w) * nativeBytes);
    std::vector<float> rows(size_t(band) * size_t(w) * size_t(nch));
    auto fail = [&](int r) {
        std::string e = firstLine(in.geterror());
        *reason = "cannot read " + path + ": " +
                  (e.empty() ? "its pixels end early or are damaged (from row " + std::to_string(r + 1) + " of " +
                                   std::to_string(h) + ")"
                             : e);
        return false;
    };
    for (int r = 0; r < h; r += band) {
        int n = std::min(band, h - r);
        bool ok = true;
        if (spec.tile_width > 0) {
            // Tiled files by whole rows of tiles, converted by OpenImageIO: its native
            // tile reads write whole tiles past the picture's right and bottom edges,
            // and its scanline emulation is not safe with a subset of the channels.
            if (!in.read_tiles(part, 0, spec.x, spec.x + w, spec.y + r, spec.y + r + n, spec.z, spec.z + 1, chbegin,
                               chend, OIIO::TypeDesc::FLOAT, rows.data()))
                return fail(r);
            for (int i = 0; i < n; ++i)
                take(r + i, rows.data() + size_t(i) * size_t(w) * size_t(nch));
            continue;
        }
        ok = in.read_native_scanlines(part, 0, spec.y + r, spec.y + r + n, spec.z, chbegin, chend, native.data());
        const OIIO::stride_t from = OIIO::stride_t(nativeBytes), to = OIIO::stride_t(nch * sizeof(float));
        size_t at = 0;
        for (int c = chbegin; ok && c < chend; ++c) {
            const OIIO::TypeDesc type = spec.channelformat(c);
            ok = OIIO::convert_image(1, w, n, 1, native.data() + at, type, from, from * w, OIIO::AutoStride,
                                     rows.data() + (c - chbegin), OIIO::TypeDesc::FLOAT, to, to * w, OIIO::AutoStride);
            at += type.size();
        }
        if (!ok)
            return fail(r);
        for (int i = 0; i < n; ++i)
            take(r + i, rows.data() + size_t(i) * size_t(w) * size_t(nch));
    }
    return true;
}

} // namespace dovedadi::cli
