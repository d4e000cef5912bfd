// SPDX-License-Identifier: Apache-2.0
#include "keys.h"

#include "suggest.h"

#include <cmath>
#include <cstdlib>
#include <set>

namespace dovedadi::cli {

namespace {

// Turns the text of a --key option into a KeySpec and puts its keys on a plug-in's parameter. The
// two steps are separate because parsing needs no instance: parseKeySpec checks the syntax, and
// applyKeys later takes the filled spec to the parameter it names. Both report a refusal through
// reason. Numbers must fill their whole piece of text and be finite, so an empty piece, "5x" or
// "inf" is refused.
bool number(const std::string& s, double* out)
{
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (s.empty() || !end || *end || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

} // namespace

// For "a=1@0,2@10" the name is "a" and the keys become (0, 1) and (10, 2). A trailing comma leaves
// an empty last part without '@', which is refused.
bool parseKeySpec(const std::string& text, KeySpec* out, std::string* reason)
{
    auto bad = [&]() {
        *reason = "--key needs NAME=VALUE@TIME[,VALUE@TIME...], got '" + text + "'";
        return false;
    };
    *out = KeySpec{};
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return bad();
    out->name = text.substr(0, eq);
    std::string rest = text.substr(eq + 1);
    std::set<double> times;
    size_t start = 0;
    while (true) {
        size_t comma = rest.find(',', start);
        std::string part = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t at = part.find('@');
        double v = 0, t = 0;
        if (at == std::string::npos || !number(part.substr(0, at), &v) || !number(part.substr(at + 1), &t))
            return bad();
        if (!times.insert(t).second) {
            *reason = "--key " + out->name + ": two keys at time " + part.substr(at + 1);
            return false;
        }
        // The text gives the value first, but the pair holds the time first.
        out->keys.emplace_back(t, v);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

bool applyKeys(host::Instance& instance, const KeySpec& spec, std::string* reason)
{
    host::Param* p = instance.param(spec.name);
    if (!p) {
        *reason = "--key: " + unknownParameter(instance, spec.name);
        return false;
    }
    if (p->kind() != host::ParamKind::Double) {
        *reason = "--key: " + spec.name + " is a " + host::paramKindName(p->kind()) +
                  ", not a Double; only doubles take keys here";
        return false;
    }
    if (!p->animates()) {
        *reason = "--key: " + spec.name + " does not animate";
        return false;
    }
    // All values are checked before the first key is set, so one out of range leaves the curve as
    // it was.
    for (auto& [t, v] : spec.keys)
        if (!p->validate(host::ParamValue::ofDouble(v), reason))
            return false;
    for (auto& [t, v] : spec.keys)
        if (!instance.setKey(spec.name, t, host::ParamValue::ofDouble(v))) {
            *reason = instance.geterror();
            return false;
        }
    return true;
}

} // namespace dovedadi::cli
