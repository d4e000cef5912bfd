// SPDX-License-Identifier: Apache-2.0
// The demo's built-in picture, made procedurally: a night street with bright point
// lights above 1.0, hard edges, gradients, a skin tone and some sky.
#pragma once

#include "host/image.h"

#include <memory>

namespace dovedadi::cli {

/// RGBA float, display-referred Rec.709 values (lights go up to about 8), alpha 1,
/// bounds (0, 0, width, height). The picture scales with the size.
std::shared_ptr<host::ImageBuffer> makeNightStreet(int width, int height);

} // namespace dovedadi::cli
