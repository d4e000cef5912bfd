// SPDX-License-Identifier: Apache-2.0
#include "platform/x11_loss.h"

#include <dlfcn.h>

namespace q9 {

namespace {

using IOErrorHandler = int (*)(void* display);
using SetIOErrorHandler = IOErrorHandler (*)(IOErrorHandler handler);
using ExitHandler = void (*)(void* display, void* data);
using SetExitHandler = void (*)(void* display, ExitHandler handler, void* data);

struct Xlib {
    SetIOErrorHandler setIOErrorHandler = nullptr;
    SetExitHandler setExitHandler = nullptr;
};

const Xlib& xlib() {
    // Only the copy already in the process: another libX11 would know nothing of the
    // connection. The handle is kept, so the library stays as long as we do.
    static const Xlib x = [] {
        Xlib r;
        if (void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
            r.setIOErrorHandler = reinterpret_cast<SetIOErrorHandler>(dlsym(lib, "XSetIOErrorHandler"));
            r.setExitHandler = reinterpret_cast<SetExitHandler>(dlsym(lib, "XSetIOErrorExitHandler"));
        }
        return r;
    }();
    return x;
}

std::atomic<void*> gWatched{nullptr};
std::atomic<std::atomic<bool>*> gLost{nullptr};
std::atomic<IOErrorHandler> gReplaced{nullptr};

// Xlib calls the I/O error handler first, then the connection's exit handler; each
// returning lets the failed request return into its caller.
int onIOError(void* display) {
    if (display && display == gWatched.load()) {
        if (std::atomic<bool>* lost = gLost.load()) lost->store(true);
        return 0;
    }
    IOErrorHandler replaced = gReplaced.load();
    return replaced ? replaced(display) : 0;
}

void onExit(void*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

} // namespace

bool watchXConnection(void* display, std::atomic<bool>* lost) {
    const Xlib& x = xlib();
    if (!display || !lost || !x.setIOErrorHandler || !x.setExitHandler) return false;
    gLost = lost;
    gWatched = display;
    x.setExitHandler(display, onExit, lost);
    IOErrorHandler current = x.setIOErrorHandler(onIOError);
    if (current != onIOError) gReplaced = current;
    return true;
}

void unwatchXConnection() {
    const Xlib& x = xlib();
    gWatched = nullptr;
    gLost = nullptr;
    if (!x.setIOErrorHandler) return;
    IOErrorHandler replaced = gReplaced.exchange(nullptr);
    if (!replaced) return;
    // Ours goes even when the plug-in is about to be unloaded; a handler someone
    // installed after ours stays.
    IOErrorHandler current = x.setIOErrorHandler(replaced);
    if (current != onIOError) x.setIOErrorHandler(current);
}

} // namespace q9
