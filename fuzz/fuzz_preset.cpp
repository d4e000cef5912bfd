// SPDX-License-Identifier: Apache-2.0
// Preset files of any content, as the tool reads them. Parsing either refuses with a
// reason or gives a preset whose own text reads back to the same text; loading it
// onto an instance of the plug-in is all or nothing (a refused preset changes no
// parameter), and a loaded one leaves every parameter with a valid value and its
// keys in order.
#include "fuzz_input.h"
#include "fuzz_plugin.h"

#include "host/bundle.h"
#include "host/host.h"
#include "host/instance.h"
#include "preset.h"

#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

namespace dh = dovedadi::host;
namespace cli = dovedadi::cli;

namespace {

FuzzPlugin& rig()
{
    static FuzzPlugin* s_rig = new FuzzPlugin;
    return *s_rig;
}

// Every parameter's keys and value, as text, to compare before and after.
std::string state(dh::Instance& inst)
{
    std::string s;
    auto lock = inst.params().lock();
    for (auto& p : inst.params().params()) {
        if (!p->hasValue()) continue;
        s += p->name() + "=" + p->format(p->staticValue());
        for (auto& [t, v] : p->keysLocked()) s += " @" + std::to_string(t) + ":" + p->format(v);
        s += ";";
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    cli::Preset preset;
    std::string reason;
    if (!cli::parsePreset(text, &preset, &reason)) {
        FUZZ_CHECK(!reason.empty(), "refused without a reason");
        return 0;
    }
    const std::string shown = cli::formatPreset(preset);
    cli::Preset again;
    FUZZ_CHECK(cli::parsePreset(shown, &again, &reason), "its own text does not read back: %s\n%s", reason.c_str(),
               shown.c_str());
    FUZZ_CHECK(cli::formatPreset(again) == shown, "reads back otherwise:\n%s\n%s", shown.c_str(),
               cli::formatPreset(again).c_str());

    dh::Instance& inst = *rig().instance;
    {
        auto lock = inst.params().lock();
        for (auto& p : inst.params().params()) {
            p->deleteAllKeysLocked();
            if (p->hasValue()) p->initValueFromDefault();
        }
    }
    const std::string before = state(inst);
    if (!cli::applyPreset(inst, preset, &reason)) {
        FUZZ_CHECK(!reason.empty(), "a preset refused without a reason");
        FUZZ_CHECK(state(inst) == before, "a refused preset changed parameters");
        return 0;
    }
    auto lock = inst.params().lock();
    for (auto& p : inst.params().params()) {
        if (!p->hasValue()) continue;
        std::string why;
        FUZZ_CHECK(p->validate(p->staticValue(), &why), "after loading: %s", why.c_str());
        double last = -INFINITY;
        for (auto& [t, v] : p->keysLocked()) {
            FUZZ_CHECK(std::isfinite(t) && t > last, "%s: key at %g after %g", p->name().c_str(), t, last);
            FUZZ_CHECK(p->validate(v, &why), "after loading, a key: %s", why.c_str());
            last = t;
        }
    }
    return 0;
}
