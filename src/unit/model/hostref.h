// SPDX-License-Identifier: Apache-2.0
// The link from an open unit to its instance. Every call into the instance goes
// through here under the mutex, so detaching (the instance being destroyed) waits
// for a call in progress and every later call finds no host.
#pragma once

#include "q9host.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace q9 {

struct HostRef {
    explicit HostRef(Q9Host* h) : host(h) {}
    HostRef(const HostRef&) = delete;
    HostRef& operator=(const HostRef&) = delete;

    std::mutex mutex;
    Q9Host* host;

    // The monitor's renders run on another thread for much longer than a parameter
    // call, so they do not hold the mutex; they are counted in `busy` instead and
    // detaching waits for the count to fall to 0. `cancel` is the monitor's
    // generation, raised on detach so that a running render stops at its next row.
    // Both are guarded by the mutex.
    int busy = 0;
    std::atomic<int>* cancel = nullptr;
    std::condition_variable idle;

    // Forwarding: with no host, reads give 0 and writes are dropped. Nothing throws.
    double getD(const char* name);
    int getC(const char* name);
    void setD(const char* name, double value);
    void setC(const char* name, int index);
    double defD(const char* name);
    void beginEdit();
    void endEdit();
    /// Null when there is no host.
    std::shared_ptr<void> snapshot(bool draft);
    /// False when there is no host or the render stopped.
    bool renderSnapshot(const std::shared_ptr<void>& snap, const float* src, int w, int h, float* dst,
                        const std::atomic<int>* generation, int expected);

    /// Forgets the instance and cancels a running render; returns at once.
    void clearHost();
    /// Returns once no render is inside the instance.
    void waitIdle();
    /// clearHost, then waitIdle: after this the instance is never entered again.
    void detach();
    /// Sets or clears (null) the generation raised by clearHost.
    void setCancel(std::atomic<int>* generation);
};

} // namespace q9
