// SPDX-License-Identifier: Apache-2.0
#include "model/hostref.h"

namespace q9 {

namespace {

// Runs fn on the host under the mutex, or returns fallback without one. The
// instance promises not to throw; a throw that escapes anyway reads as the fallback.
template <class R, class F>
R withHost(HostRef& ref, R fallback, F&& fn) {
    // Covers the null test and the call together, so clearHost cannot slip in between them. A
    // callback that used the same HostRef again would deadlock.
    std::lock_guard<std::mutex> lock(ref.mutex);
    if (!ref.host) return fallback;
    try {
        // The result is built before the lock is released, including the shared pointer of a
        // snapshot.
        return fn(*ref.host);
    } catch (...) {
        return fallback;
    }
}

} // namespace

double HostRef::getD(const char* name) {
    return withHost(*this, 0.0, [&](Q9Host& h) { return h.getD(name); });
}

int HostRef::getC(const char* name) {
    return withHost(*this, 0, [&](Q9Host& h) { return h.getC(name); });
}

void HostRef::setD(const char* name, double value) {
    // Writers return a placeholder 0 to fit the template; a dropped write is therefore not
    // reported to the caller.
    withHost(*this, 0, [&](Q9Host& h) {
        h.setD(name, value);
        return 0;
    });
}

void HostRef::setC(const char* name, int index) {
    withHost(*this, 0, [&](Q9Host& h) {
        h.setC(name, index);
        return 0;
    });
}

double HostRef::defD(const char* name) {
    return withHost(*this, 0.0, [&](Q9Host& h) { return h.defD(name); });
}

void HostRef::beginEdit() {
    withHost(*this, 0, [&](Q9Host& h) {
        h.beginEdit();
        return 0;
    });
}

void HostRef::endEdit() {
    withHost(*this, 0, [&](Q9Host& h) {
        h.endEdit();
        return 0;
    });
}

std::shared_ptr<void> HostRef::snapshot(bool draft) {
    return withHost(*this, std::shared_ptr<void>(), [&](Q9Host& h) { return h.snapshot(draft); });
}

bool HostRef::renderSnapshot(const std::shared_ptr<void>& snap, const float* src, int w, int h, float* dst,
                             const std::atomic<int>* generation, int expected) {
    Q9Host* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!host) return false;
        target = host;
        // From here the instance has to outlive the render, and detach relies on this count to
        // know it.
        ++busy;
    }
    bool ok = false;
    // Catching here ensures that the count is lowered below; an exception leaving early would keep
    // busy above 0 and waitIdle would never return.
    try {
        ok = target->renderSnapshot(snap, src, w, h, dst, generation, expected);
    } catch (...) {
        ok = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        --busy;
    }
    // Wakes the waiters after the unlock, so they can take the mutex at once and test busy again.
    idle.notify_all();
    return ok;
}

void HostRef::clearHost() {
    std::lock_guard<std::mutex> lock(mutex);
    host = nullptr;
    // The counter is optional; while it is set, it must stay alive until setCancel replaces or
    // clears it.
    if (cancel) cancel->fetch_add(1);
}

void HostRef::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping, so with no render running this returns immediately.
    idle.wait(lock, [this] { return busy == 0; });
}

void HostRef::detach() {
    // Has to come first, so that no further render can start during the wait.
    clearHost();
    waitIdle();
}

void HostRef::setCancel(std::atomic<int>* generation) {
    std::lock_guard<std::mutex> lock(mutex);
    cancel = generation;
}

} // namespace q9
