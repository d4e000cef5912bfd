// SPDX-License-Identifier: Apache-2.0
// The SDL window's frame buffer: cairo paints an ARGB image, which is copied into
// the window's own surface and shown.
#pragma once

#include "draw/canvas.h"

#include <functional>

struct SDL_Window;
typedef struct _cairo_surface cairo_surface_t;

namespace q9 {

class SdlCairoFrame {
public:
    SdlCairoFrame() = default;
    ~SdlCairoFrame();
    SdlCairoFrame(const SdlCairoFrame&) = delete;
    SdlCairoFrame& operator=(const SdlCairoFrame&) = delete;

    /// Paints a frame of the window's size (cleared to transparent first) and shows it.
    bool present(SDL_Window* window, const std::function<void(Canvas&, double w, double h)>& paint);

private:
    cairo_surface_t* m_surface = nullptr;
    int m_w = 0, m_h = 0;
};

} // namespace q9
