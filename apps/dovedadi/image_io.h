// SPDX-License-Identifier: Apache-2.0
// Image files through OpenImageIO, to and from host images. Files store the top row
// first, OpenFX images the bottom row first: rows are flipped both ways. Pixels are
// 32-bit float display values; no colour conversion happens here, and alpha is kept
// as a channel of its own (never multiplied into colour or divided out).
#pragma once

#include "host/image.h"
#include "image_format.h"

#include <memory>
#include <string>

namespace dovedadi::cli {

/// The picture of a file as the effect takes it: R, G, B and A chosen by name (grey
/// gains colour channels), RGB where the file has no alpha, bounds placed in the
/// file's display window (see image_format.h). layout, when given, gets what writing
/// the result back needs, the channels passed through included. Null with a reason.
std::shared_ptr<host::ImageBuffer> readImage(const std::string& path, const ReadOptions& options,
                                             ImageLayout* layout, std::string* reason);
/// The first part, without a layout.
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
/// a failed write never leaves a partial file over path. The plan (planOutput) says
/// the channels, depths and compression; source is the layout it was made from.
bool writeImage(const std::string& path, const host::ImageBuffer& image, const ImageLayout* source,
                const OutputPlan& plan, std::string* reason);
/// A picture made here (no file behind it): its own channels (alpha dropped where
/// the format has none), float where the format has it or 8 bits.
bool writeImage(const std::string& path, const host::ImageBuffer& image, FileDepth depth, std::string* reason);

} // namespace dovedadi::cli
