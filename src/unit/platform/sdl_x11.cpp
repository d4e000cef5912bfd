// SPDX-License-Identifier: Apache-2.0
#include "platform/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace q9 {

// Both lookups ask SDL for the window's system handles and check the subsystem before reading the
// X11 member, because those handles share a union.
int sdlX11ConnectionFd(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo needs the version filled in beforehand.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return -1;
    return ConnectionNumber(info.info.x11.display);
}

void* sdlX11Display(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    return info.info.x11.display;
}

} // namespace q9
