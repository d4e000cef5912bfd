// SPDX-License-Identifier: Apache-2.0
// The unit library's C entry points: the effect's table of calls as the Q9Effect the
// unit works with, one per opening.
#include "q9unit.h"

#include "q9effect.h"
#include "q9log.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

class CallsEffect final : public Q9Effect {
public:
    explicit CallsEffect(const Q9EffectCalls& calls) : m_c(calls) {}

    double getD(VodivoParamId p) override { return m_c.getD(m_c.self, p.index); }
    void setD(VodivoParamId p, double value) override { m_c.setD(m_c.self, p.index, value); }
    double defD(VodivoParamId p) override { return m_c.defD(m_c.self, p.index); }
    int getC(VodivoParamId p) override { return m_c.getC(m_c.self, p.index); }
    void setC(VodivoParamId p, int index) override { m_c.setC(m_c.self, p.index, index); }
    void beginEdit() override { m_c.beginEdit(m_c.self); }
    void endEdit() override { m_c.endEdit(m_c.self); }

    std::shared_ptr<void> snapshot(bool draft) override
    {
        void* s = m_c.snapshot(m_c.self, draft ? 1 : 0);
        if (!s) return nullptr;
        try {
            return std::shared_ptr<void>(s, m_c.freeSnapshot);
        } catch (...) {
            m_c.freeSnapshot(s); // the control block could not be allocated
            return nullptr;
        }
    }

    bool renderSnapshot(const std::shared_ptr<void>& snapshot, const float* src, int w, int h, float* dst,
                        const std::atomic<int>* generation, int expected) override
    {
        return m_c.renderSnapshot(m_c.self, snapshot.get(), src, w, h, dst, generation, expected) != 0;
    }

private:
    const Q9EffectCalls m_c;
};

// The openings under way, by the effect's self, so q9UnitClose finds the Q9Effect the
// unit knows. Held across q9PanelClose: an opening cannot end (and its CallsEffect go)
// while it is being detached.
std::mutex gOpenLock;
std::multimap<void*, CallsEffect*> gOpen;

bool complete(const Q9EffectCalls& c)
{
    return c.abi == Q9_UNIT_ABI && c.getD && c.setD && c.defD && c.getC && c.setC && c.beginEdit && c.endEdit &&
           c.snapshot && c.freeSnapshot && c.renderSnapshot;
}

} // namespace

extern "C" int q9UnitAbi(void)
{
    return Q9_UNIT_ABI;
}

extern "C" void q9UnitRun(const Q9EffectCalls* calls, const float* frame, int w, int h)
{
    if (!calls || !complete(*calls)) return;
    try {
        CallsEffect effect(*calls);
        {
            std::lock_guard<std::mutex> lock(gOpenLock);
            gOpen.emplace(calls->self, &effect);
        }
        q9logSetPath(calls->logPath);
        q9PanelRun(&effect, frame, w, h);
        std::lock_guard<std::mutex> lock(gOpenLock);
        auto [first, last] = gOpen.equal_range(calls->self);
        for (auto it = first; it != last; ++it)
            if (it->second == &effect) {
                gOpen.erase(it);
                break;
            }
    } catch (...) {
        // Out of memory for the registry entry: the unit does not open.
    }
}

extern "C" void q9UnitClose(void* self)
{
    try {
        std::lock_guard<std::mutex> lock(gOpenLock);
        // Every opening for self: a host may have called in twice.
        auto [first, last] = gOpen.equal_range(self);
        for (auto it = first; it != last; ++it) q9PanelClose(it->second);
        gOpen.erase(first, last);
    } catch (...) {
    }
}
