// SPDX-License-Identifier: Apache-2.0
// Labelled contact sheets: a title and a grid of pictures, each with its caption,
// drawn with cairo and Pango (DejaVu Sans) into a PNG.
#pragma once

#include "host/image.h"

#include <memory>
#include <string>
#include <vector>

namespace dovedadi::cli {

struct SheetCell {
    std::string caption;
    std::shared_ptr<host::ImageBuffer> image; ///< display values, clamped to [0, 1]
};

/// Writes through a temporary name and a rename, like every other output.
bool writeContactSheet(const std::string& path, const std::string& title, const std::vector<SheetCell>& cells,
                       int columns, std::string* reason);

} // namespace dovedadi::cli
