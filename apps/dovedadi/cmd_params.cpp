// SPDX-License-Identifier: Apache-2.0
// dovedadi params: the parameter page as the host received it, in page order. The
// JSON form is what hosts persist (names, kinds, option order, defaults, ranges),
// so a test can hold it against a reference.
#include "command.h"

#include "host/param.h"

#include <nlohmann/json.hpp>

#include <iomanip>
#include <iostream>
#include <sstream>

namespace dovedadi::cli {

namespace {

using Json = nlohmann::ordered_json;

// Page order: the first page's children; without a page, definition order.
std::vector<const host::Param*> pageOrder(const host::ParamSet& set)
{
    // The pointers belong to the set, so the result must not outlive it. The first page found
    // decides everything: a child name that find() does not know is skipped, and a parameter that
    // page does not list is left out, even if a later page lists it.
    std::vector<const host::Param*> out;
    for (auto& p : set.params())
        if (p->kind() == host::ParamKind::Page) {
            for (const std::string& child : p->props().getStrings(kOfxParamPropPageChild))
                if (const host::Param* c = set.find(child))
                    out.push_back(c);
            return out;
        }
    for (auto& p : set.params())
        out.push_back(p.get());
    return out;
}

// Keys appear in the order they are assigned, because Json is the ordered variant. Moving an
// assignment changes the printed text and can upset a comparison against a stored reference.
Json describe(const host::Param& p)
{
    Json j;
    j["name"] = p.name();
    j["kind"] = host::paramKindName(p.kind());
    j["label"] = p.label();
    std::string parent = p.parent();
    // A top-level parameter gets an explicit null, so the key is present in every entry. An empty
    // hint, by contrast, drops its key.
    j["parent"] = parent.empty() ? Json(nullptr) : Json(parent);
    if (!p.hint().empty())
        j["hint"] = p.hint();
    host::ParamValue d = p.defaultValue();
    switch (p.kind()) {
    case host::ParamKind::Boolean: j["default"] = d.i != 0; break;
    case host::ParamKind::Choice:
        j["default"] = d.i;
        j["options"] = p.options();
        break;
    case host::ParamKind::Integer:
        j["default"] = d.i;
        // The casts make the limits JSON integers, so they print as 0 and not 0.0. The braces give
        // a two-element array, since neither element is a string key.
        j["range"] = {int(p.minimum()), int(p.maximum())};
        break;
    case host::ParamKind::Double:
        j["default"] = d.d;
        j["range"] = {p.minimum(), p.maximum()};
        j["increment"] = p.props().getDouble(kOfxParamPropIncrement);
        break;
    case host::ParamKind::String:
    case host::ParamKind::Custom: j["default"] = d.s; break;
    case host::ParamKind::Group: j["open"] = p.props().getInt(kOfxParamPropGroupOpen) != 0; break;
    // The default is one array per curve, each holding [key, value] pairs. A single straight curve
    // from (0, 0) to (1, 1) becomes [[[0.0, 0.0], [1.0, 1.0]]].
    case host::ParamKind::Parametric: {
        Json curves = Json::array();
        for (const host::ParamCurve& c : d.curves) {
            Json points = Json::array();
            for (const auto& [key, value] : c) points.push_back({key, value});
            curves.push_back(points);
        }
        j["default"] = curves;
        j["range"] = {p.props().getDouble(kOfxParamPropParametricRange, 0), p.props().getDouble(kOfxParamPropParametricRange, 1)};
        break;
    }
    default: {
        const int n = host::paramComponents(p.kind());
        // A kind with fewer than two components leaves here with neither a default nor a range.
        if (n < 2) break;
        Json def = Json::array(), lo = Json::array(), hi = Json::array();
        for (int i = 0; i < n; ++i) {
            def.push_back(d.c[size_t(i)]);
            lo.push_back(p.minimum(i));
            hi.push_back(p.maximum(i));
        }
        j["default"] = def;
        // The range is all minimums, then all maximums, not one pair per component: three
        // components running from 0 to 1 give [[0, 0, 0], [1, 1, 1]].
        j["range"] = {lo, hi};
        break;
    }
    }
    return j;
}

std::string details(const host::Param& p)
{
    std::ostringstream os;
    host::ParamValue d = p.defaultValue();
    switch (p.kind()) {
    case host::ParamKind::Boolean:
    case host::ParamKind::Choice:
    case host::ParamKind::String: os << "default \"" << p.format(d) << "\""; break;
    case host::ParamKind::Integer:
    case host::ParamKind::Double:
        os << "default " << p.format(d) << ", " << p.minimum() << " to " << p.maximum();
        if (p.kind() == host::ParamKind::Double)
            os << " by " << p.props().getDouble(kOfxParamPropIncrement);
        break;
    case host::ParamKind::Group: os << (p.props().getInt(kOfxParamPropGroupOpen) ? "open" : "closed"); break;
    case host::ParamKind::Page:
    case host::ParamKind::PushButton: break;
    default: os << "default \"" << p.format(d) << "\""; break;
    }
    // Choice shares its case above with Boolean and String, so its options are added after the
    // switch. Two options A and B print as: options 0 "A", 1 "B". The number is the index that
    // render's --set accepts.
    if (p.kind() == host::ParamKind::Choice) {
        os << "; options";
        auto opts = p.options();
        for (size_t i = 0; i < opts.size(); ++i)
            os << (i ? ", " : " ") << i << " \"" << opts[i] << "\"";
    }
    return os.str();
}

class ParamsCommand : public Command {
public:
    ParamsCommand() { addFlag("--json", "print JSON: one object per entry, in page order", &m_json); }

    const char* name() const override { return "params"; }
    const char* summary() const override { return "list the plug-in's parameters in page order"; }

private:
    bool execute() override
    {
        // No fail() here: openPlugin() has already left its message for geterror(), which render's
        // Session relies on too.
        if (!openPlugin())
            return false;
        // The parameters are read for the same context that is described here, so the two context
        // constants must change together.
        if (!plugin().describeInContext(kOfxImageEffectContextFilter))
            return fail(plugin().geterror());
        const host::ParamSet* set = plugin().paramDescriptors(kOfxImageEffectContextFilter);
        auto order = pageOrder(*set);
        if (m_json) {
            // Starting from an array makes an empty list print as [] and not null.
            Json all = Json::array();
            for (const host::Param* p : order)
                all.push_back(describe(*p));
            std::cout << all.dump(2) << std::endl;
            return true;
        }
        for (const host::Param* p : order) {
            std::string indent = p->parent().empty() ? "" : "  ";
            // setw holds for the next item only and pads without cutting. Each column is therefore
            // joined into one string first, and an overlong name pushes the rest of its row to the
            // right. The indent is one step for any parent, however deep the nesting.
            std::cout << std::left << std::setw(18) << (indent + p->name()) << std::setw(12)
                      << host::paramKindName(p->kind()) << std::setw(22) << ("\"" + p->label() + "\"") << details(*p)
                      << "\n";
        }
        return true;
    }

    bool m_json = false;
};

} // namespace

std::unique_ptr<Command> makeParamsCommand() { return std::make_unique<ParamsCommand>(); }

} // namespace dovedadi::cli
