// SPDX-License-Identifier: Apache-2.0
// The link from an open unit to its effect instance. Every call into the instance goes
// through here under the mutex, so detaching (the instance being destroyed) waits
// for a call in progress and every later call finds no effect.
#pragma once

#include "q9effect.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace q9 {

struct EffectLink {
    explicit EffectLink(Q9Effect* e) : effect(e) {}
    EffectLink(const EffectLink&) = delete;
    EffectLink& operator=(const EffectLink&) = delete;

    std::mutex mutex;
    Q9Effect* effect;

    // The monitor's renders run on another thread for much longer than a parameter
    // call, so they do not hold the mutex; they are counted in `busy` instead and
    // detaching waits for the count to fall to 0. `cancel` is the monitor's
    // generation, raised on detach so that a running render stops at its next row.
    // Both are guarded by the mutex.
    int busy = 0;
    std::atomic<int>* cancel = nullptr;
    std::condition_variable idle;

    // With no effect, reads give 0 and writes are dropped. The effect's operations
    // never throw (Q9Effect), so nothing is caught here.
    double getD(VodivoParamId param);
    int getC(VodivoParamId param);
    void setD(VodivoParamId param, double value);
    void setC(VodivoParamId param, int index);
    double defD(VodivoParamId param);
    void beginEdit();
    void endEdit();
    /// Null when there is no effect.
    std::shared_ptr<void> snapshot(bool draft);
    /// False when there is no effect or the render stopped.
    bool renderSnapshot(const std::shared_ptr<void>& snap, const float* src, int w, int h, float* dst,
                        const std::atomic<int>* generation, int expected);

    /// Forgets the instance and cancels a running render; returns at once.
    void clearEffect();
    /// Returns once no render is inside the instance.
    void waitIdle();
    /// clearEffect, then waitIdle: after this the instance is never entered again.
    void detach();
    /// Sets or clears (null) the generation raised by clearEffect.
    void setCancel(std::atomic<int>* generation);
};

} // namespace q9
