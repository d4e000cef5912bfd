// SPDX-License-Identifier: Apache-2.0
// The control surface's model, with no window system, driven by any sequence of
// presses, drags, releases, wheel turns, keys and ticks at any layout points,
// against a host whose values change under it (to NaN, infinities, huge numbers,
// out-of-range choices) and that may go away mid-gesture. Every edit group the
// surface opens is closed by the time the opening ends (a close action, or the end
// of the input), and it never selects a choice outside 0..5.
#include "fuzz_input.h"

#include "model/controls.h"
#include "model/effect_link.h"
#include "model/surface.h"
#include "q9log.h"

#include <map>
#include <memory>
#include <string>

namespace {

class FuzzHost final : public Q9Effect {
public:
    // By table index.
    std::map<int, double> doubles;
    std::map<int, int> choices;
    int depth = 0;

    double getD(VodivoParamId p) override { return doubles.count(p.index) ? doubles[p.index] : 0.0; }
    void setD(VodivoParamId p, double v) override { doubles[p.index] = v; }
    double defD(VodivoParamId p) override { return doubles.count(p.index) ? 0.5 : 0.0; }
    int getC(VodivoParamId p) override { return choices.count(p.index) ? choices[p.index] : 0; }
    void setC(VodivoParamId p, int index) override
    {
        const VodivoParamSpec* spec = vodivoSpec(p);
        FUZZ_CHECK(spec && index >= 0 && index <= vodivoMaxOf(*spec), "setC %d %d", p.index, index);
        choices[p.index] = index;
    }
    void beginEdit() override { ++depth; }
    void endEdit() override
    {
        FUZZ_CHECK(depth > 0, "an edit group closed that was never opened");
        --depth;
    }
    std::shared_ptr<void> snapshot(bool) override { return nullptr; }
    bool renderSnapshot(const std::shared_ptr<void>&, const float*, int, int, float*, const std::atomic<int>*,
                        int) override
    {
        return false;
    }
};

class FuzzClock final : public q9::UnitClock {
public:
    double now = 1000.0;
    double media() override { return now; }
    double wall() override { return now; }
};

class FuzzPreview final : public q9::PreviewPort {
public:
    bool draft = false;
    void renderDraft(bool d) override { draft = d; }
    bool isDraft() const override { return draft; }
};

// A layout point: on or near a control most of the time, else anywhere at all.
void point(FuzzInput& in, double& x, double& y)
{
    uint8_t how = in.byte();
    if (how < 192) {
        const q9::Ctl& c = q9::CTLS[in.range(0, q9::kCtlCount - 1)];
        x = c.x + double(int(in.byte()) - 128);
        y = c.y + double(int(in.byte()) - 128);
    } else if (how < 240) {
        x = double(in.range(-200, 1000));
        y = double(in.range(-200, 1600));
    } else {
        x = in.hostileDouble();
        y = in.hostileDouble();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Writes are logged; the log stays out of /tmp while fuzzing.
    q9logSetPath("/nonexistent/dovedadi-fuzz.log");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    FuzzHost host;
    for (int i = 0; i < q9::kCtlCount; ++i) {
        const q9::Ctl& c = q9::CTLS[i];
        if (!vodivoSpec(c.param)) continue;
        if (c.kind == q9::Selector || c.kind == q9::ViewSwitch)
            host.choices[c.param.index] = in.flag() ? in.hostileInt() : int(in.range(0, int(c.hi)));
        else
            host.doubles[c.param.index] = in.flag() ? in.hostileDouble() : c.lo + (c.hi - c.lo) * double(in.byte()) / 255.0;
    }
    FuzzClock clock;
    FuzzPreview preview;
    auto ref = std::make_shared<q9::EffectLink>(&host);
    bool detached = false;
    {
        q9::ControlSurface surface(ref, clock);
        surface.setPreview(&preview);
        bool closed = false;
        while (!in.empty() && !closed) {
            double x, y;
            q9::SurfaceAction a = q9::SurfaceAction::None;
            switch (in.byte() % 12) {
            case 0:
            case 1:
                point(in, x, y);
                a = surface.press(x, y, in.byte() < 200 ? int(in.range(1, 3)) : in.hostileInt());
                break;
            case 2:
            case 3: {
                point(in, x, y);
                a = surface.drag(x, y, in.flag());
                break;
            }
            case 4: surface.release(); break;
            case 5: {
                point(in, x, y);
                double delta = in.flag() ? double(in.range(-20, 20)) : in.hostileDouble();
                a = surface.wheel(x, y, delta, in.flag());
                break;
            }
            case 6: a = surface.keyDown(in.flag() ? q9::UnitKey::Escape : q9::UnitKey::Other); break;
            case 7:
                clock.now += double(in.range(0, 200)) / 30.0;
                surface.tick(in.flag());
                break;
            case 8: {
                // Someone else moves a value: the host's own panel, an undo, a preset.
                const q9::Ctl& c = q9::CTLS[in.range(0, q9::kCtlCount - 2)];
                if (c.kind == q9::Selector || c.kind == q9::ViewSwitch)
                    host.choices[c.param.index] = in.hostileInt();
                else
                    host.doubles[c.param.index] = in.hostileDouble();
                break;
            }
            case 9:
                // The instance is destroyed while the unit is open.
                if (in.byte() < 32) {
                    ref->detach();
                    detached = true;
                }
                break;
            case 10: {
                int row = in.byte() < 200 ? int(in.range(-1, q9::kCtlCount)) : in.hostileInt();
                surface.setReadout(row);
                (void)surface.tOf(row);
                FUZZ_CHECK(surface.readout().size() < 64, "read-out of %zu bytes", surface.readout().size());
                break;
            }
            default: {
                std::string sig = surface.signature();
                FUZZ_CHECK(!sig.empty(), "empty signature");
                break;
            }
            }
            // The window closes on a close action: the opening ends here.
            closed = a == q9::SurfaceAction::Close;
        }
    }
    // However the opening ended, mid-drag included, its edit groups are all closed.
    if (!detached) FUZZ_CHECK(host.depth == 0, "%d edit group(s) left open", host.depth);
    return 0;
}
