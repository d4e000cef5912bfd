// SPDX-License-Identifier: Apache-2.0
#include "preset.h"

#include "host/bundle.h"
#include "interrupt.h"
#include "suggest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace dovedadi::cli {

namespace {

using Json = nlohmann::ordered_json;

// Far deeper than any preset; keeps hostile input from building towers of arrays.
constexpr int kMaxDepth = 16;

// Seventeen significant digits tell any two doubles apart, so two close key times never look the
// same in a message. The price is that 0.1 prints as 0.10000000000000001, while 24.0 prints as 24.
std::string number(double v)
{
    std::ostringstream os;
    os.precision(17);
    os << v;
    return os.str();
}

// Nesting depth outside strings, without parsing: refuses "[[[[..." before the
// parser builds it.
int nestingDepth(std::string_view text)
{
    // Tracks the current and the greatest depth. A keyed preset as formatPreset writes it reaches
    // 5: document, params, entry, key list, pair.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so an escaped quote does
            // not end the string and brackets behind it stay uncounted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

// nlohmann's messages begin with "[json.exception.parse_error.101] ".
std::string plainMessage(const std::string& what)
{
    size_t close = what.find("] ");
    return (what.rfind("[json.exception", 0) == 0 && close != std::string::npos) ? what.substr(close + 2) : what;
}

// Accepts the three scalar kinds and refuses null, arrays and objects. Whole numbers become
// doubles as well, so the integer check has to wait until toParamValue knows the parameter's kind.
bool scalarFromJson(const Json& j, PresetScalar* out)
{
    if (j.is_boolean()) {
        out->type = PresetScalar::Type::Boolean;
        out->boolean = j.get<bool>();
        return true;
    }
    if (j.is_number()) {
        out->type = PresetScalar::Type::Number;
        out->number = j.get<double>();
        return std::isfinite(out->number);
    }
    if (j.is_string()) {
        out->type = PresetScalar::Type::Text;
        out->text = j.get<std::string>();
        return true;
    }
    return false;
}

// Counterpart of scalarFromJson. Below 1e15 a whole double is exact and fits int64_t, so the cast
// loses nothing: 3.0 is written as 3, 0.5 stays 0.5.
Json scalarToJson(const PresetScalar& s)
{
    switch (s.type) {
    case PresetScalar::Type::Boolean: return s.boolean;
    case PresetScalar::Type::Text: return s.text;
    case PresetScalar::Type::Number: break;
    }
    // Whole numbers print without a fraction, so indices read as indices.
    if (std::fabs(s.number) < 1e15 && s.number == std::floor(s.number))
        return static_cast<int64_t>(s.number);
    return s.number;
}

std::string describe(const PresetScalar& s)
{
    switch (s.type) {
    case PresetScalar::Type::Boolean: return s.boolean ? "true" : "false";
    case PresetScalar::Type::Text: return "'" + s.text + "'";
    case PresetScalar::Type::Number: break;
    }
    return number(s.number);
}

// Fills either the value or the keys, and an empty key list is what later marks an entry as
// static. On failure the entry may be partly filled.
bool parseEntry(const std::string& name, const Json& j, PresetEntry* out, std::string* reason)
{
    out->name = name;
    if (!j.is_object()) {
        if (scalarFromJson(j, &out->value))
            return true;
        *reason = name + ": a value is a number, true, false or text" +
                  std::string(j.is_number() ? " (finite)" : "") + ", or {\"keys\": [[time, value], ...]}";
        return false;
    }
    // The contains test also protects the lookup below: on a const object, operator[] requires
    // that the name exists.
    if (j.size() != 1 || !j.contains("keys")) {
        *reason = name + ": an animated value is {\"keys\": [[time, value], ...]} and nothing else";
        return false;
    }
    const Json& keys = j["keys"];
    if (!keys.is_array() || keys.empty()) {
        *reason = name + ": \"keys\" is a list of one or more [time, value] pairs";
        return false;
    }
    // Times are compared exactly, so 1 and 1.0 in the file count as the same time.
    std::set<double> times;
    for (const Json& k : keys) {
        PresetKey key;
        // The order of the tests matters: the array and its size come before indexing, and the
        // number check before get<double>(), which throws on other types. parseEntry runs outside
        // parsePreset's try block.
        if (!k.is_array() || k.size() != 2 || !k[0].is_number() || !std::isfinite(k[0].get<double>()) ||
            !scalarFromJson(k[1], &key.value)) {
            *reason = name + ": each key is [time, value] with a finite time, got " +
                      k.dump(-1, ' ', false, Json::error_handler_t::replace);
            return false;
        }
        key.time = k[0].get<double>();
        if (!times.insert(key.time).second) {
            *reason = name + ": two keys at time " + number(key.time);
            return false;
        }
        out->keys.push_back(key);
    }
    // The file may list keys in any order. Times are unique by now, so the sorted order is
    // unambiguous.
    std::sort(out->keys.begin(), out->keys.end(), [](const PresetKey& a, const PresetKey& b) { return a.time < b.time; });
    return true;
}

// A file value for a parameter of a known kind.
bool toParamValue(const host::Param& p, const PresetScalar& s, host::ParamValue* v, std::string* reason)
{
    using host::ParamKind;
    // Text for any other kind goes through the parameter's own parser, which is how the values
    // fromParamValue stores with p.format() come back. Past this point the scalar is a boolean or
    // a number.
    if (s.type == PresetScalar::Type::Text)
        return p.kind() == ParamKind::String || p.kind() == ParamKind::Custom
                   ? (*v = host::ParamValue::ofString(s.text), true)
                   : p.parse(s.text, v, reason);
    switch (p.kind()) {
    case ParamKind::Boolean:
        if (s.type == PresetScalar::Type::Boolean) {
            *v = host::ParamValue::ofInt(s.boolean ? 1 : 0);
            return true;
        }
        // Only 0 and 1 pass as numbers; 2 or 0.5 is refused rather than taken as true.
        if (s.number == 0.0 || s.number == 1.0) {
            *v = host::ParamValue::ofInt(int(s.number));
            return true;
        }
        *reason = p.name() + ": " + describe(s) + " is not a boolean (true or false)";
        return false;
    case ParamKind::Choice:
    case ParamKind::Integer:
        // The range test must precede the int cast below, which is undefined for a double outside
        // int. So 2.5 fails as a fraction and 3000000000 as too large.
        if (s.type != PresetScalar::Type::Number || s.number != std::floor(s.number) || s.number < INT_MIN ||
            s.number > INT_MAX) {
            *reason = p.name() + ": " + describe(s) + " is not a whole number";
            return false;
        }
        *v = host::ParamValue::ofInt(int(s.number));
        return p.validate(*v, reason);
    case ParamKind::Double:
        if (s.type != PresetScalar::Type::Number) {
            *reason = p.name() + ": " + describe(s) + " is not a number";
            return false;
        }
        *v = host::ParamValue::ofDouble(s.number);
        return p.validate(*v, reason);
    case ParamKind::String:
        *reason = p.name() + ": " + describe(s) + " is not text";
        return false;
    default:
        *reason = p.name() + " is a " + host::paramKindName(p.kind()) + " and has no value";
        return false;
    }
}

// Reverse of toParamValue. Choice, integer and double set only the number and rely on a new
// PresetScalar having type Number.
PresetScalar fromParamValue(const host::Param& p, const host::ParamValue& v)
{
    PresetScalar s;
    switch (p.kind()) {
    case host::ParamKind::Boolean:
        s.type = PresetScalar::Type::Boolean;
        s.boolean = v.i != 0;
        break;
    case host::ParamKind::Choice:
    case host::ParamKind::Integer: s.number = v.i; break;
    case host::ParamKind::String:
    case host::ParamKind::Custom:
        s.type = PresetScalar::Type::Text;
        s.text = v.s;
        break;
    case host::ParamKind::Double: s.number = v.d; break;
    default:
        // 2D, 3D, colour and parametric values as the text --set takes.
        s.type = PresetScalar::Type::Text;
        s.text = p.format(v);
        break;
    }
    return s;
}

} // namespace

// Checks run from cheap to costly: size, depth, JSON syntax, then the header fields and the
// entries. The output is reset first, and a failure in a later entry leaves the earlier ones in
// it, so callers must use it only on success.
bool parsePreset(std::string_view text, Preset* out, std::string* reason)
{
    *out = Preset{};
    if (text.size() > kPresetMaxBytes) {
        *reason = "a preset is at most " + std::to_string(kPresetMaxBytes >> 20) + " MiB";
        return false;
    }
    if (nestingDepth(text) > kMaxDepth) {
        *reason = "not a preset: nested too deeply";
        return false;
    }
    // Duplicate names inside one object would silently keep only one of them.
    std::vector<std::set<std::string>> names;
    std::string duplicate;
    // Keeps one set of names per open object, pushed and popped with the nesting. {"a": 1, "a": 2}
    // is caught, while the same name in two different objects is fine. Only the first duplicate is
    // kept for the message.
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start)
            names.emplace_back();
        else if (event == Json::parse_event_t::object_end && !names.empty())
            names.pop_back();
        else if (event == Json::parse_event_t::key && !names.empty() && parsed.is_string() &&
                 !names.back().insert(parsed.get<std::string>()).second && duplicate.empty())
            duplicate = parsed.get<std::string>();
        // Returning false would make the parser drop the value.
        return true;
    };
    Json doc;
    try {
        doc = Json::parse(text.begin(), text.end(), watch);
    } catch (const Json::exception& e) {
        *reason = "not JSON: " + plainMessage(e.what());
        return false;
    }
    // The parser accepts repeated names as valid JSON, so the finding is turned into an error
    // here.
    if (!duplicate.empty()) {
        *reason = "'" + duplicate + "' appears twice";
        return false;
    }
    // Each contains test precedes its lookup because operator[] on this non-const document would
    // add a missing name as null.
    if (!doc.is_object() || !doc.contains("format") || doc["format"] != kPresetFormat) {
        *reason = std::string("not a preset: \"format\" is not \"") + kPresetFormat + "\"";
        return false;
    }
    if (!doc.contains("version") || !doc["version"].is_number_integer() || doc["version"].get<int64_t>() < 1) {
        *reason = "\"version\" is a whole number from 1";
        return false;
    }
    int64_t version = doc["version"].get<int64_t>();
    if (version > kPresetVersion) {
        *reason = "version " + std::to_string(version) + " is newer than this tool reads (" +
                  std::to_string(kPresetVersion) + ")";
        return false;
    }
    out->version = int(version);
    // Both fields are optional, but value() below throws if one is present with another type, and
    // nothing there would catch it.
    for (const char* field : {"plugin", "pluginVersion"})
        if (doc.contains(field) && !doc[field].is_string()) {
            *reason = std::string("\"") + field + "\" is text";
            return false;
        }
    out->plugin = doc.value("plugin", "");
    out->pluginVersion = doc.value("pluginVersion", "");
    if (!doc.contains("params") || !doc["params"].is_object()) {
        *reason = "\"params\" is an object of parameter values by name";
        return false;
    }
    // The ordered JSON type keeps the file's order, so entries, and later any problems reported
    // for them, follow it.
    for (auto& [name, value] : doc["params"].items()) {
        PresetEntry entry;
        if (!parseEntry(name, value, &entry, reason))
            return false;
        out->params.push_back(std::move(entry));
    }
    return true;
}

// Writes the layout parsePreset reads, with fields in the order they are assigned here. If two
// entries share a name, the later one overwrites the earlier.
std::string formatPreset(const Preset& preset)
{
    Json doc;
    doc["format"] = kPresetFormat;
    doc["version"] = preset.version;
    doc["plugin"] = preset.plugin;
    doc["pluginVersion"] = preset.pluginVersion;
    Json params = Json::object();
    for (const PresetEntry& e : preset.params) {
        // Keys take precedence: an entry that has them is written without its static value.
        if (e.keys.empty()) {
            params[e.name] = scalarToJson(e.value);
            continue;
        }
        Json keys = Json::array();
        for (const PresetKey& k : e.keys)
            keys.push_back(Json::array({k.time, scalarToJson(k.value)}));
        // The braces build an object here, since the library reads a list of pairs that start with
        // a string as names and values.
        params[e.name] = Json{{"keys", keys}};
    }
    doc["params"] = params;
    // Invalid UTF-8 in a name or text value is replaced on output; the default handler would throw
    // instead.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Records each parameter that holds a value, either as its full key list or as its static value.
Preset capturePreset(host::Instance& instance)
{
    Preset preset;
    preset.plugin = instance.plugin().identifier();
    preset.pluginVersion =
        std::to_string(instance.plugin().versionMajor()) + "." + std::to_string(instance.plugin().versionMinor());
    // Held to the end of the function, so all keys and values come from one state and keysLocked()
    // has the lock it needs.
    auto lock = instance.params().lock();
    for (auto& p : instance.params().params()) {
        if (!p->hasValue())
            continue;
        PresetEntry e;
        e.name = p->name();
        for (auto& [t, v] : p->keysLocked())
            e.keys.push_back({t, fromParamValue(*p, v)});
        if (e.keys.empty())
            e.value = fromParamValue(*p, p->staticValue());
        preset.params.push_back(std::move(e));
    }
    return preset;
}

// Works in two passes: every entry is converted and checked first, and the instance is touched
// only if there were no problems. A refused preset therefore changes nothing, and parameters the
// preset does not name keep their values.
bool applyPreset(host::Instance& instance, const Preset& preset, std::string* reason)
{
    // One converted entry waiting for the second pass; empty keys mean the plain value applies.
    struct Change {
        host::Param* param;
        host::ParamValue value;
        std::vector<std::pair<double, host::ParamValue>> keys;
    };
    std::vector<Change> changes;
    std::vector<std::string> problems;
    if (!preset.plugin.empty() && preset.plugin != instance.plugin().identifier())
        problems.push_back("the preset is for " + preset.plugin + ", not " + instance.plugin().identifier());
    std::set<std::string> seen;
    for (const PresetEntry& e : preset.params) {
        // parsePreset already refuses duplicates in a file, but a Preset can also reach this
        // function without passing through it.
        if (!seen.insert(e.name).second) {
            problems.push_back("'" + e.name + "' appears twice");
            continue;
        }
        host::Param* p = instance.param(e.name);
        if (!p) {
            problems.push_back(unknownParameter(instance, e.name));
            continue;
        }
        std::string why;
        if (!p->hasValue()) {
            problems.push_back(e.name + " is a " + host::paramKindName(p->kind()) + " and has no value");
            continue;
        }
        Change c{p, {}, {}};
        if (e.keys.empty()) {
            if (!toParamValue(*p, e.value, &c.value, &why))
                problems.push_back(why);
        } else if (!p->animates()) {
            problems.push_back(e.name + " does not animate, so it takes no keys");
        } else {
            for (const PresetKey& k : e.keys) {
                host::ParamValue v;
                if (!toParamValue(*p, k.value, &v, &why)) {
                    problems.push_back(why + " (key at " + number(k.time) + ")");
                    // One bad key is enough to refuse the entry, so each parameter adds at most
                    // one message.
                    break;
                }
                c.keys.emplace_back(k.time, v);
            }
        }
        // An entry that failed conversion lands here too, but its recorded problem stops the
        // function before the second pass.
        changes.push_back(std::move(c));
    }
    if (!problems.empty()) {
        // A hostile file can hold thousands of problems; the first few tell the story.
        constexpr size_t kShown = 8;
        std::string all;
        // With 10 problems, eight are joined by semicolons and followed by "and 2 more".
        for (size_t i = 0; i < problems.size() && i < kShown; ++i)
            all += (i ? "; " : "") + problems[i];
        if (problems.size() > kShown)
            all += "; and " + std::to_string(problems.size() - kShown) + " more";
        *reason = all;
        return false;
    }
    host::ParamSet& set = instance.params();
    // One lock and one group span the whole pass, so the edits are recorded together and nobody
    // taking the lock sees half a preset.
    auto lock = set.lock();
    set.beginGroup("Load preset");
    for (Change& c : changes) {
        // Old keys go first, so the preset's keys replace the existing animation instead of mixing
        // with it, and a plain value does not end up beside leftover keys.
        c.param->deleteAllKeysLocked();
        if (c.keys.empty()) {
            set.record(c.param->setPlainLocked(c.value, instance.time(), host::ChangeReason::UserEdited));
            continue;
        }
        for (auto& [t, v] : c.keys)
            set.record(c.param->setKeyLocked(t, v, host::ChangeReason::UserEdited));
    }
    set.endGroup();
    return true;
}

bool readPresetFile(const std::string& path, Preset* out, std::string* reason)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *reason = "cannot read preset " + path;
        return false;
    }
    std::string text;
    char buf[65536];
    // The last block is usually short and sets the fail state, so gcount() decides whether there
    // are still bytes to append.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, size_t(in.gcount()));
        // Stopping here bounds memory to the limit plus one block. The text is already over the
        // limit, so parsePreset refuses it for its size and not as broken JSON.
        if (text.size() > kPresetMaxBytes)
            break;
    }
    // Only bad() signals a read error; the end of the file sets the eof and fail bits as a matter
    // of course.
    if (in.bad()) {
        *reason = "cannot read preset " + path;
        return false;
    }
    std::string why;
    if (!parsePreset(text, out, &why)) {
        *reason = "preset " + path + ": " + why;
        return false;
    }
    return true;
}

// The whole text is built before the write starts, so formatting never leaves a partial file.
bool writePresetFile(const std::string& path, const Preset& preset, std::string* reason)
{
    return writeFileAtomically(path, formatPreset(preset), reason);
}

} // namespace dovedadi::cli
