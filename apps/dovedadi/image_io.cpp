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

std::shared_ptr<host::ImageBuffer> readImage(const std::string& path, std::string* reason)
{
    auto in = openImageFile(path, reason);
    if (!in)
        return nullptr;
    const OIIO::ImageSpec spec = in->spec();
    // Only the channels kept are read: a header naming 64 channels costs four.
    const int nch = spec.nchannels, keep = std::clamp(nch, 1, 4);
    const int comps = (nch == 2 || nch >= 4) ? 4 : 3;
    if (!checkPictureSize(path, spec, std::max(keep, comps), reason))
        return nullptr;
    const int w = spec.width, h = spec.height;
    if (int64_t(w) * h > kMaxPixels) {
        *reason = "cannot read " + path + ": " + std::to_string(w) + " x " + std::to_string(h) +
                  " is more pixels than the tool takes (" + std::to_string(kMaxPixels) + ")";
        return nullptr;
    }
    std::shared_ptr<host::ImageBuffer> img;
    try {
        img = std::make_shared<host::ImageBuffer>(OfxRectI{0, 0, w, h}, comps);
    } catch (const std::bad_alloc&) {
        *reason = "cannot read " + path + ": out of memory for its " + std::to_string(w) + " x " + std::to_string(h) +
                  " pixels";
        return nullptr;
    }
    bool ok = readRows(
        *in, path, 0, keep,
        [&](int r, const float* src) {
            float* dst = img->row(h - 1 - r);
            for (int x = 0; x < w; ++x, src += keep, dst += comps) {
                if (keep <= 2) {
                    dst[0] = dst[1] = dst[2] = src[0];
                    if (comps == 4)
                        dst[3] = src[1];
                } else {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                    if (comps == 4)
                        dst[3] = src[3];
                }
            }
        },
        reason);
    if (!ok)
        return nullptr;
    in->close();
    return img;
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
    size_t slash = path.find_last_of('/');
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

bool writeImage(const std::string& path, const host::ImageBuffer& image, FileDepth depth, std::string* reason)
{
    // Whether the folder takes files shows at the open; checkWritable tries it early.
    if (!knownFormat(path, reason) || !folderExists(path, reason))
        return false;
    auto out = OIIO::ImageOutput::create(path);
    int w = image.width(), h = image.height();
    int nch = (image.components() == 4 && out->supports("alpha")) ? 4 : 3;
    // Float where the format has it; PNG keeps 16 bits rather than OpenImageIO's 8.
    std::string format = out->format_name();
    OIIO::TypeDesc type = OIIO::TypeDesc::FLOAT;
    if (depth == FileDepth::Byte || format == "jpeg")
        type = OIIO::TypeDesc::UINT8;
    else if (format == "png")
        type = OIIO::TypeDesc::UINT16;
    OIIO::ImageSpec layout(w, h, nch, type);
    if (nch == 4) {
        layout.alpha_channel = 3;
        layout.attribute("oiio:UnassociatedAlpha", 1);
    }

    std::string tmp = temporaryPathFor(path);
    TemporaryFile guard(tmp);
    if (!out->open(tmp, layout)) {
        *reason = "cannot write " + path + ": " + out->geterror();
        std::remove(tmp.c_str());
        return false;
    }
    // A band of rows at a time, not a second copy of the frame.
    const int band = std::clamp(int((size_t(8) << 20) / (size_t(w) * size_t(nch) * sizeof(float) + 1)), 1, std::max(h, 1));
    std::vector<float> pixels(size_t(std::min(band, h)) * size_t(w) * size_t(nch));
    bool ok = true;
    for (int r0 = 0; ok && r0 < h; r0 += band) {
        int n = std::min(band, h - r0);
        for (int i = 0; i < n; ++i) {
            int y = image.bounds().y2 - 1 - (r0 + i);
            float* dst = pixels.data() + size_t(i) * size_t(w) * size_t(nch);
            for (int x = image.bounds().x1; x < image.bounds().x2; ++x, dst += nch)
                for (int c = 0; c < nch; ++c)
                    dst[c] = (c == 3 || c < image.components()) ? image.sample(x, y, c) : 1.0f;
        }
        ok = out->write_scanlines(r0, r0 + n, 0, OIIO::TypeDesc::FLOAT, pixels.data());
    }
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

} // namespace dovedadi::cli
