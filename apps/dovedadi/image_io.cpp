// SPDX-License-Identifier: Apache-2.0
#include "image_io.h"

#include "interrupt.h"

#include <OpenImageIO/imageio.h>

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

std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool knownFormat(const std::string& path, std::string* reason)
{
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
    ImageLayout local;
    ImageLayout& layout = layoutOut ? *layoutOut : local;
    auto in = openImageFile(path, reason);
    if (!in || !readLayout(*in, path, options, &layout, reason))
        return nullptr;
    const OIIO::ImageSpec& spec = layout.spec;
    int w = spec.width, h = spec.height, nch = spec.nchannels;
    if (w <= 0 || h <= 0 || nch <= 0 || int64_t(w) * h > kMaxPixels || int64_t(w) * h * nch > 4 * kMaxPixels) {
        *reason = "cannot read " + path + ": unusable size " + std::to_string(w) + "x" + std::to_string(h);
        return nullptr;
    }
    std::vector<float> pixels(size_t(w) * size_t(h) * size_t(nch));
    if (!in->read_image(layout.part, 0, 0, nch, OIIO::TypeDesc::FLOAT, pixels.data())) {
        *reason = "cannot read " + path + ": " + in->geterror();
        return nullptr;
    }
    in->close();
    // Placed in the display window, OpenFX style: y up from its bottom row.
    int x1 = spec.x - spec.full_x;
    int y1 = (spec.full_y + spec.full_height) - (spec.y + h);
    int comps = layout.alpha >= 0 ? 4 : 3;
    auto img = std::make_shared<host::ImageBuffer>(OfxRectI{x1, y1, x1 + w, y1 + h}, comps);
    const size_t nextra = layout.extras.size();
    layout.extraPixels.assign(size_t(w) * size_t(h) * nextra, 0.0f);
    for (int r = 0; r < h; ++r) {
        float* dst = img->row(y1 + h - 1 - r);
        const float* src = pixels.data() + size_t(r) * size_t(w) * size_t(nch);
        float* extra = layout.extraPixels.data() + size_t(r) * size_t(w) * nextra;
        for (int x = 0; x < w; ++x, src += nch, dst += comps, extra += nextra) {
            dst[0] = src[layout.colour[0]];
            dst[1] = src[layout.colour[1]];
            dst[2] = src[layout.colour[2]];
            if (comps == 4)
                dst[3] = src[layout.alpha];
            for (size_t k = 0; k < nextra; ++k)
                extra[k] = src[layout.extras[k]];
        }
    }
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
    // Permission bits do not stop root, and read-only mounts do not show in them:
    // making a file is the only sure test.
    std::string probe = temporaryPathFor(path);
    TemporaryFile guard(probe);
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
    OIIO::ImageSpec spec;
    std::vector<float> pixels;
    layOut(image, source, plan, &spec, &pixels);

    std::string tmp = temporaryPathFor(path);
    TemporaryFile guard(tmp);
    if (!out->open(tmp, spec)) {
        *reason = "cannot write " + path + ": " + out->geterror();
        std::remove(tmp.c_str());
        return false;
    }
    bool ok = out->write_image(OIIO::TypeDesc::FLOAT, pixels.data());
    ok = out->close() && ok;
    if (!ok) {
        *reason = "cannot write " + path + ": " + out->geterror();
        std::remove(tmp.c_str());
        return false;
    }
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
    if (!planOutput(path, nullptr, image.components(), options, &plan, reason)) {
        // A format that cannot hold 8 bits (Radiance HDR) takes its own best.
        if (depth != FileDepth::Byte || !planOutput(path, nullptr, image.components(), OutputOptions{}, &plan, reason))
            return false;
    }
    return writeImage(path, image, nullptr, plan, reason);
}

} // namespace dovedadi::cli
