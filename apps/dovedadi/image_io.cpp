// SPDX-License-Identifier: Apache-2.0
#include "image_io.h"

#include "image_read.h"
#include "interrupt.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dovedadi::cli {

namespace {

// Four gigapixels of float would not fit anyway; refuse early with a message.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// The folder part of a path, never empty, so it can go straight to stat: "out/a.png" gives "out",
// "/a.png" gives "/" and a bare "a.png" gives ".".
std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool knownFormat(const std::string& path, std::string* reason)
{
    // Creating a writer only looks the format up by the path's name; no file is opened, so nothing
    // appears on disk.
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        (void)OIIO::geterror();
        *reason = "cannot write " + path + ": no image format for that name";
        return false;
    }
    return true;
}

} // namespace

std::shared_ptr<host::ImageBuffer> readImage(const std::string& path, const ReadOptions& options,
                                             ImageLayout* layoutOut, std::string* reason)
{
    // Stands in when the caller wants no layout, as the channel choice and the extras need
    // somewhere to live during the read.
    ImageLayout local;
    ImageLayout& layout = layoutOut ? *layoutOut : local;
    auto in = openImageFile(path, reason);
    // readLayout leaves the reader at the chosen part, and readRows below reads whichever part is
    // current.
    if (!in || !readLayout(*in, path, options, &layout, reason))
        return nullptr;
    const OIIO::ImageSpec& spec = layout.spec;
    const int w = spec.width, h = spec.height;
    const int comps = layout.alpha >= 0 ? 4 : 3;
    const size_t nextra = layout.extras.size();
    // What is kept: the colour (and alpha) as the host image, and the channels passed
    // through; only the channels from the first to the last of those are read.
    if (!checkPictureSize(path, spec, comps + int(nextra), reason))
        return nullptr;
    if (int64_t(w) * h > kMaxPixels) {
        *reason = "cannot read " + path + ": " + std::to_string(w) + " x " + std::to_string(h) +
                  " is more pixels than the tool takes (" + std::to_string(kMaxPixels) + ")";
        return nullptr;
    }
    // The range starts inside out, so the first use() sets both ends. With R, G, B at channels 1,
    // 2, 3 and nothing else used, lo is 1, hi is 4 and each pixel read is 3 floats wide.
    int lo = spec.nchannels, hi = 0;
    auto use = [&](int c) {
        lo = std::min(lo, c);
        hi = std::max(hi, c + 1);
    };
    for (int c : layout.colour)
        use(c);
    if (layout.alpha >= 0)
        use(layout.alpha);
    for (int c : layout.extras)
        use(c);
    // Placed in the display window, OpenFX style: y up from its bottom row.
    const int x1 = spec.x - spec.full_x;
    // Rows count down in the file and up in the host image. With a display window 1080 rows high
    // from 0 and data rows 100 to 299, y1 is 1080 - 300 = 780, so the bounds run from 780 to 980.
    const int y1 = (spec.full_y + spec.full_height) - (spec.y + h);
    std::shared_ptr<host::ImageBuffer> img;
    try {
        img = std::make_shared<host::ImageBuffer>(OfxRectI{x1, y1, x1 + w, y1 + h}, comps);
        // Reserved, not filled: it grows with the rows the file really holds.
        layout.extraPixels.clear();
        layout.extraPixels.reserve(size_t(w) * size_t(h) * nextra);
    } catch (const std::bad_alloc&) {
        *reason = "cannot read " + path + ": out of memory for its " + std::to_string(w) + " x " + std::to_string(h) +
                  " pixels";
        return nullptr;
    }
    const int stride = hi - lo;
    // readRows hands over rows from the top down, which is why appending to extraPixels leaves it
    // top row first.
    bool ok = readRows(
        *in, path, lo, hi,
        [&](int r, const float* row) {
            // With y1 = 780 and h = 200, file row 0 lands on host row 979 and file row 199 on 780.
            float* dst = img->row(y1 + h - 1 - r);
            for (int x = 0; x < w; ++x, row += stride, dst += comps) {
                // The row begins at channel lo, so file channel numbers are shifted by it. For
                // grey, all three read the same channel.
                dst[0] = row[layout.colour[0] - lo];
                dst[1] = row[layout.colour[1] - lo];
                dst[2] = row[layout.colour[2] - lo];
                if (comps == 4)
                    dst[3] = row[layout.alpha - lo];
                for (size_t k = 0; k < nextra; ++k)
                    layout.extraPixels.push_back(row[layout.extras[k] - lo]);
            }
        },
        reason);
    // On failure the caller's layout is already partly filled; only a non-null result makes it
    // usable.
    if (!ok)
        return nullptr;
    in->close();
    return img;
}

std::shared_ptr<host::ImageBuffer> readImage(const std::string& path, std::string* reason)
{
    return readImage(path, ReadOptions{}, nullptr, reason);
}

namespace {
bool folderExists(const std::string& path, std::string* reason)
{
    struct stat st;
    // Renaming a file onto a folder fails, so this is caught here, before any rendering or writing
    // is spent on it.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *reason = "cannot write " + path + ": it is a folder";
        return false;
    }
    std::string dir = folderOf(path);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *reason = "cannot write " + path + ": no folder " + dir;
        return false;
    }
    return true;
}
} // namespace

bool checkFolderFor(const std::string& path, std::string* reason)
{
    if (!folderExists(path, reason))
        return false;
    std::string dir = folderOf(path);
    size_t slash = path.find_last_of('/');
    // Only the last component counts against the limit: "/out/a.exr" is 10 - 4 - 1 = 5 bytes.
    size_t nameBytes = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    long limit = nameLimit(dir);
    if (long(nameBytes) > limit) {
        *reason = "cannot write " + path + ": its name is " + std::to_string(nameBytes) +
                  " bytes long, more than the folder takes (" + std::to_string(limit) + ")";
        return false;
    }
    // Permission bits do not stop root, and read-only mounts do not show in them:
    // making a file is the only sure test.
    std::string probe = temporaryPathFor(path);
    TemporaryFile guard(probe);
    int fd = -1;
    {
        TemporaryCreation creating;
        // O_EXCL makes the open fail rather than reuse a file that already has the probe's name,
        // so the unlink below removes only what was made here.
        fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        *reason = "cannot write " + path + ": folder " + dir + " is not writable (" + std::strerror(errno) + ")";
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool checkWritable(const std::string& path, std::string* reason)
{
    // The format goes first, so an unknown one is refused without making the probe file.
    if (!knownFormat(path, reason))
        return false;
    return checkFolderFor(path, reason);
}

bool writeImage(const std::string& path, const host::ImageBuffer& image, const ImageLayout* source,
                const OutputPlan& plan, std::string* reason)
{
    // Whether the folder takes files shows at the open; checkWritable tries it early.
    if (!knownFormat(path, reason) || !folderExists(path, reason))
        return false;
    auto out = OIIO::ImageOutput::create(path);
    const int w = image.width(), h = image.height();
    OIIO::ImageSpec spec;
    std::vector<float> pixels;
    // An empty band, rows 0 to 0, fills in the spec needed to open the file before any pixels are
    // laid out.
    layOut(image, source, plan, &spec, &pixels, 0, 0);
    const size_t nch = size_t(spec.nchannels);

    std::string tmp = temporaryPathFor(path);
    TemporaryFile guard(tmp);
    bool opened = false;
    {
        TemporaryCreation creating;
        opened = out->open(tmp, spec);
    }
    if (!opened) {
        *reason = "cannot write " + path + ": " + out->geterror();
        // Each failure from here on removes the temporary file and leaves whatever is at path
        // untouched.
        std::remove(tmp.c_str());
        return false;
    }
    // A band of rows at a time, not a second copy of the frame; a tiled file (kept
    // tiled from a tiled input) by whole rows of tiles.
    int band = std::clamp(int((size_t(8) << 20) / (size_t(w) * nch * sizeof(float) + 1)), 1, std::max(h, 1));
    // Full bands must start and end on tile edges. A band of 273 rows with tiles 64 high becomes
    // 273 - 17 = 256; with tiles 512 high it would become 0, so one tile row is taken instead.
    if (spec.tile_width > 0 && spec.tile_height > 0)
        band = std::max(band - band % spec.tile_height, spec.tile_height);
    bool ok = true;
    for (int r0 = 0; ok && r0 < h; r0 += band) {
        int n = std::min(band, h - r0);
        layOut(image, source, plan, &spec, &pixels, r0, r0 + n);
        // r0 counts from the top of the picture, while the writer wants file coordinates, hence
        // the offset by spec.y. The last band may be shorter and ends at the picture's edge.
        ok = spec.tile_width > 0
                 ? out->write_tiles(spec.x, spec.x + w, spec.y + r0, spec.y + r0 + n, spec.z, spec.z + 1,
                                    OIIO::TypeDesc::FLOAT, pixels.data())
                 : out->write_scanlines(spec.y + r0, spec.y + r0 + n, spec.z, OIIO::TypeDesc::FLOAT, pixels.data());
    }
    // close comes first in the expression so that it runs even after a failed write. Its own
    // failure counts too, since buffered data may only reach the disk there.
    ok = out->close() && ok;
    if (!ok) {
        *reason = "cannot write " + path + ": " + out->geterror();
        std::remove(tmp.c_str());
        return false;
    }
    // Only a completely written and closed file gets the final name; within one folder, rename
    // replaces an existing file in a single step.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        *reason = "cannot write " + path + ": rename failed";
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool writeImage(const std::string& path, const host::ImageBuffer& image, FileDepth depth, std::string* reason)
{
    OutputOptions options;
    if (depth == FileDepth::Byte)
        options.depth = SampleDepth::Int8;
    OutputPlan plan;
    // With no source, Keep leaves the depth to planOutput. A failed Byte plan is tried once more
    // without a forced depth, so reason may hold text from the first try even when the write
    // succeeds.
    if (!planOutput(path, nullptr, image.components(), options, &plan, reason)) {
        // A format that cannot hold 8 bits (Radiance HDR) takes its own best.
        if (depth != FileDepth::Byte || !planOutput(path, nullptr, image.components(), OutputOptions{}, &plan, reason))
            return false;
    }
    return writeImage(path, image, nullptr, plan, reason);
}

} // namespace dovedadi::cli
