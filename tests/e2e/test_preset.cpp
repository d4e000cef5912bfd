// SPDX-License-Identifier: Apache-2.0
// Presets through the host library on the fixture plug-in: a round trip of every
// kind with keys, the parser's refusals, and all-or-nothing loading.
#include "host/bundle.h"
#include "host/host.h"
#include "host/instance.h"
#include "preset.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace dovedadi;
using dovedadi::e2e::scratchDir;

namespace {

const std::string kFixture = DOVEDADI_FIXTURE_BUNDLE;

// Members build in declaration order and go in reverse, so host has to stay above bundle, which is
// constructed from it. A test declares its Fixture before the instances it makes, so those are
// destroyed while the bundle they came from is still open.
struct Fixture {
    host::Host host;
    host::Bundle bundle{host};
    Fixture() { EXPECT_TRUE(bundle.open(kFixture)) << bundle.geterror(); }
    std::unique_ptr<host::Instance> instance()
    {
        auto i = bundle.plugin(0)->createInstance(kOfxImageEffectContextFilter);
        EXPECT_TRUE(i) << bundle.plugin(0)->geterror();
        return i;
    }
};

// params is pasted in as raw JSON text, not built as an object, so a case can hold what a JSON
// library would not write: a repeated name, 1e999 or forty open brackets. The plug-in id is the
// fixture's own, which gets these presets past applyPreset's check of whom the preset is for.
std::string header(const std::string& params)
{
    return R"({"format": "dovedadi-preset", "version": 1, "plugin": "com.dovedadi.test.fixture", "params": )" + params +
           "}";
}

} // namespace

TEST(Preset, RoundTripOfEveryKindWithKeys)
{
    // Two instances of one plug-in carry the round trip: a is edited and captured as text, b
    // starts from the defaults and gets its values from that text alone. Mode is set before gain
    // is keyed, so the plug-in's answer to the mode comes first and the keys have the last word.
    Fixture f;
    auto a = f.instance();
    ASSERT_TRUE(a->setValueText("enabled", "off"));
    ASSERT_TRUE(a->setValueText("mode", "Fill")); // the fixture answers with gain 0.5
    ASSERT_TRUE(a->setValueText("count", "7"));
    // The quotes have to be escaped in the JSON, and the last two bytes are one UTF-8 character
    // that must come back as the same two bytes.
    ASSERT_TRUE(a->setValueText("label", "night \"exterior\" \xc3\xa9"));
    ASSERT_TRUE(a->setKey("gain", 1001, host::ParamValue::ofDouble(0.25)));
    ASSERT_TRUE(a->setKey("gain", 1048, host::ParamValue::ofDouble(1.75)));
    std::string text = cli::formatPreset(cli::capturePreset(*a));

    cli::Preset p;
    std::string reason;
    ASSERT_TRUE(cli::parsePreset(text, &p, &reason)) << reason << "\n" << text;
    EXPECT_EQ(p.plugin, "com.dovedadi.test.fixture");
    EXPECT_EQ(p.pluginVersion, "1.0");
    auto b = f.instance();
    ASSERT_TRUE(cli::applyPreset(*b, p, &reason)) << reason;
    EXPECT_EQ(b->param("enabled")->valueAt(0).i, 0);
    EXPECT_EQ(b->param("mode")->valueAt(0).i, 2);
    EXPECT_EQ(b->param("count")->valueAt(0).i, 7);
    EXPECT_EQ(b->param("label")->valueAt(0).s, "night \"exterior\" \xc3\xa9");
    EXPECT_EQ(b->param("gain")->keyTimes(), (std::vector<double>{1001, 1048}));
    // 1024.5 is halfway between the keys at 1001 and 1048, so linear interpolation gives (0.25 +
    // 1.75) / 2 = 1.0.
    EXPECT_DOUBLE_EQ(b->param("gain")->valueAt(1024.5).d, 1.0);
    // Loading is not a user edit: the mode did not reset the keyed gain.
    EXPECT_DOUBLE_EQ(b->param("gain")->valueAt(1001).d, 0.25);
    // The same text again: nothing was lost or reordered.
    EXPECT_EQ(cli::formatPreset(cli::capturePreset(*b)), text);
    // The load is one named undo step at the end of the list. The list must be known to hold
    // something before back() is called on it.
    auto groups = b->params().undoGroups();
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.back().name, "Load preset");
}

TEST(Preset, ParserRefusesMalformedText)
{
    // The cases run from text that is not JSON, through wrong header fields and value shapes, to
    // the limits on depth and size. 1e999 overflows a double and counts as unreadable JSON. The 40
    // brackets are balanced, so that text is refused for its depth alone, and the 100000 open ones
    // must give the depth reason and not a syntax error.
    struct Case {
        std::string text;
        std::string reason; // start of the reason
    } cases[] = {
        {"", "not JSON: "},
        {"{\"format\": \"dovedadi-preset\", ", "not JSON: "},
        {"[1, 2]", "not a preset: \"format\" is not \"dovedadi-preset\""},
        {R"({"format": "other", "version": 1, "params": {}})", "not a preset"},
        {R"({"format": "dovedadi-preset", "params": {}})", "\"version\" is a whole number from 1"},
        {R"({"format": "dovedadi-preset", "version": 2, "params": {}})", "version 2 is newer than this tool reads (1)"},
        {R"({"format": "dovedadi-preset", "version": 1})", "\"params\" is an object"},
        {R"({"format": "dovedadi-preset", "version": 1, "plugin": 5, "params": {}})", "\"plugin\" is text"},
        {header(R"({"gain": 1, "gain": 2})"), "'gain' appears twice"},
        {header(R"({"gain": null})"), "gain: a value is a number"},
        {header(R"({"gain": [1]})"), "gain: a value is a number"},
        {header(R"({"gain": 1e999})"), "not JSON: "},
        {header(R"({"gain": {"keys": []}})"), "gain: \"keys\" is a list of one or more"},
        {header(R"({"gain": {"keys": [[1, 0.5]], "value": 1}})"), "gain: an animated value is"},
        {header(R"({"gain": {"keys": [[1, 0.5, 3]]}})"), "gain: each key is [time, value]"},
        {header(R"({"gain": {"keys": [["soon", 0.5]]}})"), "gain: each key is [time, value]"},
        {header(R"({"gain": {"keys": [[1, 0.5], [1, 0.7]]}})"), "gain: two keys at time 1"},
        {std::string(100000, '['), "not a preset: nested too deeply"},
        {header(std::string(40, '[') + std::string(40, ']')), "not a preset: nested too deeply"},
        {std::string(cli::kPresetMaxBytes + 1, ' '), "a preset is at most"},
        {"{\"format\": \"dovedadi-preset\xff\"}", "not JSON: "},
    };
    for (auto& c : cases) {
        cli::Preset p;
        std::string reason;
        EXPECT_FALSE(cli::parsePreset(c.text, &p, &reason)) << c.text.substr(0, 80);
        // rfind with position 0 can match just at the start, so this is a prefix test: the table
        // may leave out the end of a reason, such as the JSON library's own words. The text is cut
        // to 80 characters in messages because two of the cases are huge.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << "got: " << reason << "\nfor: " << c.text.substr(0, 80);
    }
}

// Every problem is named, and the instance is untouched when there is any.
TEST(Preset, BadEntriesApplyNothing)
{
    Fixture f;
    auto inst = f.instance();
    // One instance serves all the cases, and its whole state as text is the yardstick. A case that
    // applied even its valid part, such as gain 0.5 next to the unknown 'gian', would change the
    // text compared at the end of its turn.
    std::string before = cli::formatPreset(cli::capturePreset(*inst));
    struct Case {
        std::string params;
        std::string reason;
    } cases[] = {
        {R"({"gain": 0.5, "gian": 1})", "unknown parameter 'gian'"},
        {R"({"gain": 5})", "gain: 5 is outside its range 0 to 2"},
        {R"({"gain": "lots"})", "gain: 'lots' is not a number"},
        {R"({"gain": true})", "gain: true is not a number"},
        {R"({"mode": 9})", "mode: index 9 is outside 0 to 3"},
        {R"({"mode": 1.5})", "mode: 1.5 is not a whole number"},
        {R"({"mode": "Sideways"})", "mode: 'Sideways' is not one of"},
        {R"({"enabled": 2})", "enabled: 2 is not a boolean (true or false)"},
        {R"({"count": 1e12})", "count: 1000000000000 is not a whole number"},
        {R"({"label": 3})", "label: 3 is not text"},
        {R"({"poke": 1})", "poke is a PushButton and has no value"},
        {R"({"enabled": {"keys": [[1, true]]}})", "enabled does not animate, so it takes no keys"},
        {R"({"gain": {"keys": [[1, 0.5], [2, 3]]}})", "gain: 3 is outside its range 0 to 2 (key at 2)"},
        {R"({"a": 1, "gain": 9})", "unknown parameter 'a'; gain: 9 is outside its range 0 to 2"},
    };
    for (auto& c : cases) {
        cli::Preset p;
        std::string reason;
        // These presets are well formed, so parsing has to succeed. Their faults show when
        // applyPreset holds them against the plug-in's parameters, where several problems are
        // joined with "; " in one reason.
        ASSERT_TRUE(cli::parsePreset(header(c.params), &p, &reason)) << reason;
        EXPECT_FALSE(cli::applyPreset(*inst, p, &reason)) << c.params;
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << "got: " << reason << "\nfor: " << c.params;
        EXPECT_EQ(cli::formatPreset(cli::capturePreset(*inst)), before) << c.params;
    }

    cli::Preset p;
    std::string reason;
    ASSERT_TRUE(cli::parsePreset(R"({"format": "dovedadi-preset", "version": 1, "plugin": "com.example.other",
                                     "params": {"gain": 0.5}})",
                                 &p, &reason));
    // The gain of 0.5 is within range, so the plug-in id is the one ground for refusal here.
    EXPECT_FALSE(cli::applyPreset(*inst, p, &reason));
    EXPECT_EQ(reason, "the preset is for com.example.other, not com.dovedadi.test.fixture");

    // Option text and --set words are read too.
    ASSERT_TRUE(cli::parsePreset(header(R"({"mode": "copy", "enabled": "off", "gain": 0})"), &p, &reason));
    ASSERT_TRUE(cli::applyPreset(*inst, p, &reason)) << reason;
    // "copy" finds the option Copy, index 1, whatever its case, and "off" becomes 0. The gain of 0
    // is the bottom of its range and is accepted.
    EXPECT_EQ(inst->param("mode")->valueAt(0).i, 1);
    EXPECT_EQ(inst->param("enabled")->valueAt(0).i, 0);
}

TEST(Preset, Files)
{
    Fixture f;
    auto inst = f.instance();
    std::string dir = scratchDir("presetfiles");
    std::string reason;
    ASSERT_TRUE(cli::writePresetFile(dir + "/a.json", cli::capturePreset(*inst), &reason)) << reason;
    cli::Preset p;
    ASSERT_TRUE(cli::readPresetFile(dir + "/a.json", &p, &reason)) << reason;
    // The push button poke has no value to save, so it is not among the six.
    EXPECT_EQ(p.params.size(), 6u); // enabled, mode, gain, count, label, leak
    // A default-constructed directory_iterator is the end, so the distance counts the folder's
    // entries: a.json and nothing beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary left";

    EXPECT_FALSE(cli::readPresetFile(dir + "/none.json", &p, &reason));
    EXPECT_EQ(reason, "cannot read preset " + dir + "/none.json");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next line reads it. The reason then joins the path to the parser's own
    // words.
    std::ofstream(dir + "/bad.json") << "{\"format\": 1}";
    EXPECT_FALSE(cli::readPresetFile(dir + "/bad.json", &p, &reason));
    EXPECT_EQ(reason, "preset " + dir + "/bad.json: not a preset: \"format\" is not \"dovedadi-preset\"");
    EXPECT_FALSE(cli::writePresetFile(dir + "/no/such/a.json", p, &reason));
    // The text after the last colon is left unchecked; the prefix holds the path and the fact that
    // the write failed.
    EXPECT_EQ(reason.rfind("cannot write " + dir + "/no/such/a.json: ", 0), 0u) << reason;
    std::filesystem::remove_all(dir);
}
