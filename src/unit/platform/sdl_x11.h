// SPDX-License-Identifier: Apache-2.0
// The X connection behind SDL's windows. Apart from sdl.cpp because Xlib's headers
// define None, Bool, Status and Window, names the rest of the platform code uses.
#pragma once

struct SDL_Window;

namespace q9 {

/// The socket of the X connection SDL reads the window's events from; -1 when the
/// window is not on X11.
int sdlX11ConnectionFd(SDL_Window* window);
/// That connection's Xlib Display*, as void*; null when the window is not on X11.
void* sdlX11Display(SDL_Window* window);

} // namespace q9
