// SPDX-License-Identifier: Apache-2.0
#include "model/effect_link.h"

namespace q9 {

namespace {

// Runs fn on the effect under the mutex, or returns fallback without one.
template <class R, class F>
R withEffect(EffectLink& link, R fallback, F&& fn) {
    // The lock is held while fn runs, so fn must not call back into this link: std::mutex is not
    // recursive and the thread would block itself.
    std::lock_guard<std::mutex> lock(link.mutex);
    return link.effect ? fn(*link.effect) : fallback;
}

} // namespace

double EffectLink::getD(VodivoParamId param) {
    return withEffect(*this, 0.0, [&](Q9Effect& e) { return e.getD(param); });
}

int EffectLink::getC(VodivoParamId param) {
    return withEffect(*this, 0, [&](Q9Effect& e) { return e.getC(param); });
}

void EffectLink::setD(VodivoParamId param, double value) {
    // The 0 returned here and in the other writers is a dummy, as withEffect needs a value to
    // return.
    withEffect(*this, 0, [&](Q9Effect& e) {
        e.setD(param, value);
        return 0;
    });
}

void EffectLink::setC(VodivoParamId param, int index) {
    withEffect(*this, 0, [&](Q9Effect& e) {
        e.setC(param, index);
        return 0;
    });
}

double EffectLink::defD(VodivoParamId param) {
    return withEffect(*this, 0.0, [&](Q9Effect& e) { return e.defD(param); });
}

void EffectLink::beginEdit() {
    withEffect(*this, 0, [&](Q9Effect& e) {
        e.beginEdit();
        return 0;
    });
}

void EffectLink::endEdit() {
    withEffect(*this, 0, [&](Q9Effect& e) {
        e.endEdit();
        return 0;
    });
}

std::shared_ptr<void> EffectLink::snapshot(bool draft) {
    return withEffect(*this, std::shared_ptr<void>(), [&](Q9Effect& e) { return e.snapshot(draft); });
}

bool EffectLink::renderSnapshot(const std::shared_ptr<void>& snap, const float* src, int w, int h, float* dst,
                                const std::atomic<int>* generation, int expected) {
    Q9Effect* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!effect) return false;
        target = effect;
        // Counted in the same locked block that reads the pointer; with a gap between the two,
        // waitIdle could see 0 while a render was about to enter.
        ++busy;
    }
    // Runs unlocked through the copied pointer, as clearEffect may null the member meanwhile.
    const bool ok = target->renderSnapshot(snap, src, w, h, dst, generation, expected);
    {
        std::lock_guard<std::mutex> lock(mutex);
        --busy;
    }
    idle.notify_all();
    return ok;
}

void EffectLink::clearEffect() {
    std::lock_guard<std::mutex> lock(mutex);
    // Nulling the pointer turns new renders away, so busy can then only fall.
    effect = nullptr;
    if (cancel) cancel->fetch_add(1);
}

void EffectLink::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    // The wait gives up the mutex while it sleeps, which lets a finishing render lower the count.
    idle.wait(lock, [this] { return busy == 0; });
}

void EffectLink::detach() {
    // The order matters: waiting first would let another render enter before the pointer was
    // cleared.
    clearEffect();
    waitIdle();
}

void EffectLink::setCancel(std::atomic<int>* generation) {
    // Sharing the mutex with clearEffect means that once this returns, the previous counter is no
    // longer raised.
    std::lock_guard<std::mutex> lock(mutex);
    cancel = generation;
}

} // namespace q9
