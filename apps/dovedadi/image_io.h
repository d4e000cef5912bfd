// SPDX-License-Identifier: Apache-2.0
// Image files through OpenImageIO, to and from host images. Files store the top row
// first, OpenFX images the bottom row first: rows are flipped both ways. Pixels are
// 32-bit float display values; no colour conversion happens here, and alpha is kept
// as a channel of its own (never multiplied into colour or divided out).
#pragma once

#include "host/image.h"

#include <memory>
#include <string>

namespace dovedadi::cli {

/// RGB files become RGB images, RGBA files RGBA ones (grey gains colour channels,
/// extra channels are dropped); bounds (0, 0, width, height). Null with a reason.
std::shared_ptr<host::ImageBuffer> readImage(const std::string& path, std::string* reason);

enum class FileDepth {
    Best,  ///< 32-bit float where the format allows, else its best integer depth
    Byte,  ///< 8 bits per channel
};

/// Early check that a render's result can be written there: a known format and a
/// writable folder (tried by making and removing a file in it).
bool checkWritable(const std::string& path, std::string* reason);
/// The folder part of that check alone, for files of any kind.
bool checkFolderFor(const std::string& path, std::string* reason);

/// Writes through a temporary file in the same folder and renames it into place, so
/// a failed write never leaves a partial file over path. Alpha is dropped where the
/// format has none.
bool writeImage(const std::string& path, const host::ImageBuffer& image, FileDepth depth, std::string* reason);

} // namespace dovedadi::cli
