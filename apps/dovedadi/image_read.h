// SPDX-License-Identifier: Apache-2.0
// Reading image files as untrusted bytes (openImageFile in image_format.h gives the
// reader, on one thread): a header's size is checked for overflow and against the
// memory budget before anything is allocated; pixels are read a band of rows at a
// time, so memory grows with what the file really holds, not with what its header
// claims; and every failure names the file and the fault.
#pragma once

#include <OpenImageIO/imageio.h>

#include <functional>
#include <memory>
#include <string>

namespace dovedadi::cli {

/// Whether the parts of a header that readers allocate for before they read fit in
/// the file: every attribute of an OpenEXR header and its table of chunk offsets, a
/// DPX file's user data. OpenEXR and the DPX reader make room for what a header
/// claims first, so a 1 KB file claiming 2 GB costs 2 GB and seconds before any check
/// of ours could run. Found by the magic number, whatever the name; true for other
/// files.
[[nodiscard]] bool checkHeaders(const std::string& path, std::string* reason);

/// Whether the tool can hold a picture of the header's size with `channels` float
/// channels: sides above zero, the product without overflow, within the memory
/// budget; no deep images. False with a reason naming the file.
[[nodiscard]] bool checkPictureSize(const std::string& path, const OIIO::ImageSpec& spec, int channels,
                                    std::string* reason);

/// Reads channels [chbegin, chend) of the part the reader is at as floats, top row first, a
/// band of rows at a time, handing each row to take(r, row) (r from 0 at the top).
/// False with a reason naming the file and the row where it failed.
[[nodiscard]] bool readRows(OIIO::ImageInput& in, const std::string& path, int chbegin, int chend,
                            const std::function<void(int r, const float* row)>& take, std::string* reason);

} // namespace dovedadi::cli
