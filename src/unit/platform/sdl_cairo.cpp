// SPDX-License-Identifier: Apache-2.0
#include "platform/sdl_cairo.h"

#include "draw/cairo_canvas.h"

#include <SDL.h>
#include <cairo.h>

namespace q9 {

// Keeps one cairo image between frames and replaces it only when the window's size changes.
// present() paints into that image, wraps its pixels in a short-lived SDL surface without copying
// them, and blits that onto the window.
SdlCairoFrame::~SdlCairoFrame() {
    if (m_surface) cairo_surface_destroy(m_surface);
}

bool SdlCairoFrame::present(SDL_Window* window, const std::function<void(Canvas&, double, double)>& paint) {
    if (!window) return false;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    if (w <= 0 || h <= 0) return false;
    if (!m_surface || w != m_w || h != m_h) {
        if (m_surface) cairo_surface_destroy(m_surface);
        m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) {
            // On failure cairo returns an error object, not null. Clearing the pointer makes the
            // next call try again even at the same size.
            cairo_surface_destroy(m_surface);
            m_surface = nullptr;
            return false;
        }
        m_w = w, m_h = h;
    }
    {
        CairoCanvas canvas(cairo_create(m_surface), true);
        canvas.clear(Color{0, 0, 0, 0});
        paint(canvas, w, h);
    }
    // Drawing cairo still holds back must reach the image before its pixels are read directly
    // below.
    cairo_surface_flush(m_surface);

    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target) return false;
    // cairo's ARGB32 is 32-bit words 0xAARRGGBB, which is SDL's ARGB8888.
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(m_surface), w, h, 32,
                                                          cairo_image_surface_get_stride(m_surface),
                                                          SDL_PIXELFORMAT_ARGB8888);
    if (!src) return false;
    // Copies alpha as it is; blending would let the previous frame show through transparent parts.
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    bool ok = SDL_BlitSurface(src, nullptr, target, nullptr) == 0;
    SDL_FreeSurface(src);
    return ok && SDL_UpdateWindowSurface(window) == 0;
}

} // namespace q9
