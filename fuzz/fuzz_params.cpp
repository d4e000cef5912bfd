// SPDX-License-Identifier: Apache-2.0
// Parameter values as text, as the tool's --set NAME=VALUE takes them. The first
// byte picks the path:
//  - "NAME=VALUE" against an instance of the plug-in: a value is taken only when it
//    parses and lies in range, and after every accepted edit (and whatever the
//    plug-in set in answer, a stock's preset) every parameter holds a valid value;
//  - any text against a parameter of any kind with any range and options: parse
//    either refuses with a reason or gives a value that validates and that reads
//    back from its own formatting.
#include "fuzz_input.h"
#include "fuzz_plugin.h"

#include "host/bundle.h"
#include "host/host.h"
#include "host/instance.h"
#include "host/param.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace dh = dovedadi::host;

namespace {

// Holds the one plug-in instance that setText edits, with its parameter names collected once at
// construction so that anyName can pick by index.
struct PluginRig : FuzzPlugin {
    PluginRig()
    {
        for (auto& p : instance->params().params()) names.push_back(p->name());
    }
    std::vector<std::string> names;
};

// Built on the first call and never deleted, so the plug-in is loaded once for the whole run and
// no destructor runs at exit. The instance therefore carries its state from one input to the next,
// which is why setText resets it first.
PluginRig& rig()
{
    static PluginRig* s_rig = new PluginRig;
    return *s_rig;
}

// A name: one of the instance's, or any text.
std::string anyName(FuzzInput& in, const std::vector<std::string>& names)
{
    // Byte values below 224, seven in eight, take a real name, so most edits get past the name
    // lookup. The list must not be empty: range(0, -1) would have a span of zero and divide by it.
    if (in.byte() < 224) return names[size_t(in.range(0, int64_t(names.size()) - 1))];
    return in.text(12);
}

// Resets the shared instance, then applies up to four edits and checks every parameter after each
// accepted one.
void setText(FuzzInput& in)
{
    PluginRig& r = rig();
    dh::Instance& inst = *r.instance;
    {
        // Without this reset a failure could depend on edits from earlier inputs and would not
        // reproduce from its own bytes. The inner block releases the lock before the edits begin.
        auto lock = inst.params().lock();
        for (auto& p : inst.params().params()) {
            p->deleteAllKeysLocked();
            if (p->hasValue()) p->initValueFromDefault();
        }
    }
    // Stops early once the bytes run out, since further rounds would only read zeros.
    for (int n = int(in.range(1, 4)); n > 0 && !in.empty(); --n) {
        // As the tool splits "--set NAME=VALUE": at the first '='.
        std::string setting = in.byte() < 128 ? anyName(in, r.names) + "=" + in.text(24) : in.text(40);
        // Later equals signs stay in the value: "a=b=c" sets a to "b=c". A setting with no '=' or
        // with an empty name is skipped.
        size_t eq = setting.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string name = setting.substr(0, eq), text = setting.substr(eq + 1);
        const bool ok = inst.setValueText(name, text);
        const std::string why = inst.geterror();
        // The reason must be empty exactly when the edit was accepted, so one left over from an
        // earlier refusal fails here too.
        FUZZ_CHECK(ok == why.empty(), "'%s': accepted %d with reason '%s'", setting.c_str(), int(ok), why.c_str());
        if (!ok) continue;
        for (auto& p : inst.params().params()) {
            if (!p->hasValue()) continue;
            std::string reason;
            FUZZ_CHECK(p->validate(p->staticValue(), &reason), "after '%s': %s", setting.c_str(), reason.c_str());
        }
    }
}

void anyParam(FuzzInput& in)
{
    static const dh::ParamKind kKinds[] = {
        dh::ParamKind::Boolean,   dh::ParamKind::Choice,   dh::ParamKind::Integer,  dh::ParamKind::Double,
        dh::ParamKind::String,    dh::ParamKind::PushButton, dh::ParamKind::Integer2D, dh::ParamKind::Integer3D,
        dh::ParamKind::Double2D,  dh::ParamKind::Double3D, dh::ParamKind::RGB,      dh::ParamKind::RGBA,
        dh::ParamKind::Custom,    dh::ParamKind::Parametric};
    // A fresh set for each input, so nothing needs resetting here.
    dh::ParamSet set(nullptr, false);
    // The span is 14, so one byte decides: 15 gives 15 % 14 = 1, a Choice.
    const dh::ParamKind kind = kKinds[in.range(0, int64_t(std::size(kKinds)) - 1)];
    dh::Param* p = set.define(kind, "p");
    dh::PropertySet& props = p->props();
    if (kind == dh::ParamKind::Double) {
        // The two limits are drawn independently, so the minimum may lie above the maximum or
        // either may be NaN. parse may then refuse every text, but it still has to give a reason.
        props.setDouble(kOfxParamPropMin, in.flag() ? in.hostileDouble() : -DBL_MAX);
        props.setDouble(kOfxParamPropMax, in.flag() ? in.hostileDouble() : DBL_MAX);
    } else if (kind == dh::ParamKind::Integer) {
        props.setInt(kOfxParamPropMin, in.flag() ? in.hostileInt() : INT_MIN);
        props.setInt(kOfxParamPropMax, in.flag() ? in.hostileInt() : INT_MAX);
    } else if (dh::paramComponents(kind) > 1) {
        // Per-component ranges, any of them hostile.
        const int n = dh::paramComponents(kind);
        if (dh::paramKindIsDouble(kind)) {
            // A component whose flag is clear keeps the full range.
            std::vector<double> lo(size_t(n), -DBL_MAX), hi(size_t(n), DBL_MAX);
            for (int i = 0; i < n; ++i) {
                if (in.flag()) lo[size_t(i)] = in.hostileDouble();
                if (in.flag()) hi[size_t(i)] = in.hostileDouble();
            }
            props.setDoubles(kOfxParamPropMin, lo);
            props.setDoubles(kOfxParamPropMax, hi);
        } else {
            std::vector<int> lo(size_t(n), INT_MIN), hi(size_t(n), INT_MAX);
            for (int i = 0; i < n; ++i) {
                if (in.flag()) lo[size_t(i)] = in.hostileInt();
                if (in.flag()) hi[size_t(i)] = in.hostileInt();
            }
            props.setInts(kOfxParamPropMin, lo);
            props.setInts(kOfxParamPropMax, hi);
        }
    } else if (kind == dh::ParamKind::Parametric) {
        props.setInt(kOfxParamPropParametricDimension, int(in.range(0, 3)));
    } else if (kind == dh::ParamKind::Choice) {
        std::vector<std::string> options;
        // The list may be empty, and options may be blank or repeat each other.
        for (int n = int(in.range(0, 6)); n > 0; --n) options.push_back(in.text(8));
        props.setStrings(kOfxParamPropChoiceOption, options);
    }
    const std::string text = in.text(32);
    dh::ParamValue v;
    std::string reason;
    if (!p->parse(text, &v, &reason)) {
        FUZZ_CHECK(!reason.empty(), "'%s' refused without a reason", text.c_str());
        return;
    }
    FUZZ_CHECK(p->validate(v, &reason), "'%s' parsed to a value that does not validate: %s", text.c_str(),
               reason.c_str());
    // The round trip: the formatted text must parse under the same range and options, and the
    // branches below compare the two values.
    const std::string shown = p->format(v);
    dh::ParamValue again;
    FUZZ_CHECK(p->parse(shown, &again, &reason), "'%s' shown as '%s' does not read back: %s", text.c_str(),
               shown.c_str(), reason.c_str());
    if (kind == dh::ParamKind::Double) {
        // Relative above 1 and absolute below: 1e6 may differ by 1e-6, 0.001 by 1e-12. A NaN or
        // infinite value fails, because the difference is NaN and compares false.
        const double tol = 1e-12 * std::max(1.0, std::fabs(v.d));
        FUZZ_CHECK(std::fabs(again.d - v.d) <= tol, "'%s' -> %.17g -> '%s' -> %.17g", text.c_str(), v.d, shown.c_str(),
                   again.d);
    } else if (dh::paramComponents(kind) > 1) {
        for (size_t i = 0; i < v.c.size(); ++i) {
            const double tol = 1e-12 * std::max(1.0, std::fabs(v.c[i]));
            FUZZ_CHECK(std::fabs(again.c[i] - v.c[i]) <= tol, "'%s' -> '%s': value %zu reads back as %.17g, not %.17g",
                       text.c_str(), shown.c_str(), i + 1, again.c[i], v.c[i]);
        }
    } else if (kind == dh::ParamKind::Parametric) {
        // Curve and point counts must match before the points are compared pair by pair.
        FUZZ_CHECK(again.curves.size() == v.curves.size(), "'%s' -> '%s': curves lost", text.c_str(), shown.c_str());
        for (size_t c = 0; c < v.curves.size() && c < again.curves.size(); ++c) {
            FUZZ_CHECK(again.curves[c].size() == v.curves[c].size(), "'%s' -> '%s': points lost", text.c_str(),
                       shown.c_str());
            for (size_t i = 0; i < v.curves[c].size() && i < again.curves[c].size(); ++i) {
                const auto [k, x] = v.curves[c][i];
                const auto [k2, x2] = again.curves[c][i];
                FUZZ_CHECK(std::fabs(k2 - k) <= 1e-12 * std::max(1.0, std::fabs(k)) &&
                               std::fabs(x2 - x) <= 1e-12 * std::max(1.0, std::fabs(x)),
                           "'%s' -> '%s': a point reads back otherwise", text.c_str(), shown.c_str());
            }
        }
    } else if (kind != dh::ParamKind::Choice) {
        // Exact for the remaining kinds. A Choice only has to parse again, as two options may
        // share one text.
        FUZZ_CHECK(again.i == v.i && again.s == v.s, "'%s' -> '%s' reads back otherwise", text.c_str(), shown.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    // An odd first byte edits the plug-in, an even one tries a lone parameter. Empty input reads
    // as zeros, so it parses an empty text as a Boolean.
    if (in.byte() & 1)
        setText(in);
    else
        anyParam(in);
    return 0;
}
