// SPDX-License-Identifier: Apache-2.0
// The control unit for the bundle's binary: its library (Q9_UNIT_LIBRARY, beside the
// binary) is opened on the first press of "Open Dovedadi", so the effect itself needs
// nothing of the window system to load and render. Once open it stays open for the
// life of the process (its UI thread runs in it); a failed load is tried again at the
// next press, in case the missing packages have been installed meanwhile.
#include "q9effect.h"
#include "q9unit.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace {

struct UnitLibrary {
    std::mutex lock;
    void* handle = nullptr; // under lock; once set, never cleared
    Q9UnitRunFn run = nullptr;
    Q9UnitCloseFn close = nullptr;
    std::string logPath; // under lock; "" for the log's default
};

UnitLibrary& library()
{
    static UnitLibrary lib;
    return lib;
}

std::string binaryFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&binaryFolder), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/// Loads the library under lib.lock; "" when it is usable, else why not.
std::string loadLocked(UnitLibrary& lib)
{
    if (lib.handle) return {};
    const std::string folder = binaryFolder();
    if (folder.empty()) return "the effect's binary cannot find its own folder";
    const std::string path = folder + Q9_UNIT_LIBRARY;
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader's words name the file that is missing: the unit's library itself
        // or one of the libraries it needs.
        const char* why = dlerror();
        return why ? why : path + ": cannot be loaded";
    }
    auto abi = reinterpret_cast<Q9UnitAbiFn>(dlsym(handle, "q9UnitAbi"));
    auto run = reinterpret_cast<Q9UnitRunFn>(dlsym(handle, "q9UnitRun"));
    auto close = reinterpret_cast<Q9UnitCloseFn>(dlsym(handle, "q9UnitClose"));
    if (!abi || !run || !close || abi() != Q9_UNIT_ABI) {
        dlclose(handle);
        return path + ": not the unit library of this build";
    }
    lib.handle = handle;
    lib.run = run;
    lib.close = close;
    return {};
}

Q9Effect* effectOf(void* self) { return static_cast<Q9Effect*>(self); }

Q9EffectCalls callsFor(Q9Effect* effect)
{
    Q9EffectCalls c{};
    c.abi = Q9_UNIT_ABI;
    c.self = effect;
    c.getD = [](void* self, int param) { return effectOf(self)->getD(VodivoParamId{param}); };
    c.setD = [](void* self, int param, double value) { effectOf(self)->setD(VodivoParamId{param}, value); };
    c.defD = [](void* self, int param) { return effectOf(self)->defD(VodivoParamId{param}); };
    c.getC = [](void* self, int param) { return effectOf(self)->getC(VodivoParamId{param}); };
    c.setC = [](void* self, int param, int index) { effectOf(self)->setC(VodivoParamId{param}, index); };
    c.beginEdit = [](void* self) { effectOf(self)->beginEdit(); };
    c.endEdit = [](void* self) { effectOf(self)->endEdit(); };
    // The snapshot crosses as a heap copy of the shared pointer: ours to make and free.
    c.snapshot = [](void* self, int draft) -> void* {
        try {
            std::shared_ptr<void> s = effectOf(self)->snapshot(draft != 0);
            return s ? new std::shared_ptr<void>(std::move(s)) : nullptr;
        } catch (...) {
            return nullptr;
        }
    };
    c.freeSnapshot = [](void* snapshot) { delete static_cast<std::shared_ptr<void>*>(snapshot); };
    c.renderSnapshot = [](void* self, const void* snapshot, const float* src, int w, int h, float* dst,
                          const q9_atomic_int* generation, int expected) -> int {
        if (!snapshot) return 0;
        return effectOf(self)->renderSnapshot(*static_cast<const std::shared_ptr<void>*>(snapshot), src, w, h, dst,
                                            generation, expected)
                   ? 1
                   : 0;
    };
    return c;
}

} // namespace

std::string q9PanelUnavailable()
{
    try {
        UnitLibrary& lib = library();
        std::lock_guard<std::mutex> hold(lib.lock);
        return loadLocked(lib);
    } catch (...) {
        return "out of memory";
    }
}

void q9PanelRun(Q9Effect* effect, const float* frame, int w, int h)
{
    if (!effect) return;
    UnitLibrary& lib = library();
    Q9UnitRunFn run = nullptr;
    std::string logPath; // the opening's own copy
    {
        std::lock_guard<std::mutex> hold(lib.lock);
        if (!loadLocked(lib).empty()) return;
        run = lib.run;
        logPath = lib.logPath;
    }
    Q9EffectCalls calls = callsFor(effect);
    calls.logPath = logPath.empty() ? nullptr : logPath.c_str();
    run(&calls, frame, w, h);
}

void q9PanelClose(Q9Effect* effect)
{
    UnitLibrary& lib = library();
    Q9UnitCloseFn close = nullptr;
    {
        std::lock_guard<std::mutex> hold(lib.lock);
        close = lib.close; // never loaded: no unit can be open
    }
    if (close) close(effect);
}

void q9PanelRefresh(Q9Effect*) {}

void q9PanelLogTo(const char* path)
{
    try {
        UnitLibrary& lib = library();
        std::lock_guard<std::mutex> hold(lib.lock);
        lib.logPath = path ? path : "";
    } catch (...) {
        // Out of memory: the log stays where it was.
    }
}
