// SPDX-License-Identifier: Apache-2.0
// Parameters: keys and interpolation, plain and keyed sets, plug-in edits answered
// with instance-changed, undo groups, text parsing.
#include "rig.h"

#include <algorithm>
#include <cmath>

using namespace dovedadi::host;
using dovedadi::host::test::Rig;

namespace {

// fetchSuite's result is cast to the struct for this name and version, so the name, the number 1
// and the V1 type must be changed together.
const OfxParameterSuiteV1* paramSuite(Host& host)
{
    return static_cast<const OfxParameterSuiteV1*>(host.fetchSuite(kOfxParameterSuite, 1));
}

// Index of the first log line equal to text at or after from, or -1.
int indexOf(const std::vector<std::string>& log, const std::string& text, int from = 0)
{
    // Callers pass the result of an earlier search as from, and that may be -1. Clamping restarts
    // the search at 0; without it, the cast to size_t would turn -1 into a huge index and nothing
    // would be found.
    for (size_t i = size_t(std::max(0, from)); i < log.size(); ++i)
        if (log[i] == text)
            return int(i);
    return -1;
}

} // namespace

// Linear between keys, constant outside them; step for choices; the plug-in reads
// the same curve at render time through paramGetValueAtTime.
TEST(Params, KeysInterpolateLinearlyAndHoldOutside)
{
    Rig rig;
    Instance& in = *rig.instance;
    ASSERT_TRUE(in.setKey("gain", 0.0, ParamValue::ofDouble(0.2)));
    ASSERT_TRUE(in.setKey("gain", 10.0, ParamValue::ofDouble(1.2)));
    Param* gain = in.param("gain");
    struct Case {
        double t, expected;
    } cases[] = {{-5, 0.2}, {0, 0.2}, {2.5, 0.45}, {5, 0.7}, {10, 1.2}, {20, 1.2}};
    // The value rises by 1.0 over 10 frames, so t = 2.5 gives 0.2 + 0.25 * 1.0 = 0.45. The cases
    // at -5 and 20 lie outside the keys and must give the nearest key's value, not a continued
    // line.
    for (auto c : cases)
        EXPECT_NEAR(gain->valueAt(c.t).d, c.expected, 1e-12) << "t=" << c.t;
    EXPECT_EQ(gain->props().getInt(kOfxParamPropIsAnimating), 1);
    // The slope is (1.2 - 0.2) / 10 = 0.1. The integral over the keys is the mean 0.7 times 10
    // frames, 7.0; before the first key the curve holds 0.2, so -10 to 0 adds up to 2.0.
    EXPECT_NEAR(gain->derivative(5.0), 0.1, 1e-12);
    EXPECT_NEAR(gain->integral(0.0, 10.0), 7.0, 1e-12);
    EXPECT_NEAR(gain->integral(-10.0, 0.0), 2.0, 1e-12);

    ASSERT_TRUE(in.setInput("Source", test::rampImage({0, 0, 4, 4}, 4)));
    RenderRequest req;
    req.time = 5.0;
    ASSERT_TRUE(in.render(req)) << in.geterror();
    // The space after 0.7 is part of the search, so a longer number such as 0.75 does not match.
    EXPECT_NE(rig.lastNote("render").find("gain=0.7 "), std::string::npos) << rig.lastNote("render");
}

TEST(Params, KeySuiteCallsAndTheirErrors)
{
    Rig rig;
    Instance& in = *rig.instance;
    const OfxParameterSuiteV1* ps = paramSuite(rig.host);
    OfxParamHandle gain = in.param("gain")->handle();
    ASSERT_EQ(ps->paramSetValueAtTime(gain, 4.0, 1.5), kOfxStatOK);
    // Set after the key at 4 but earlier in time: the index queries below expect keys ordered by
    // time, not by when they were made.
    ASSERT_EQ(ps->paramSetValueAtTime(gain, 1.0, 0.5), kOfxStatOK);
    ASSERT_EQ(ps->paramSetValueAtTime(gain, 4.0, 1.0), kOfxStatOK); // replaces the key at 4
    unsigned n = 0;
    ASSERT_EQ(ps->paramGetNumKeys(gain, &n), kOfxStatOK);
    EXPECT_EQ(n, 2u);
    double t = -1;
    EXPECT_EQ(ps->paramGetKeyTime(gain, 0, &t), kOfxStatOK);
    EXPECT_EQ(t, 1.0);
    EXPECT_EQ(ps->paramGetKeyTime(gain, 1, &t), kOfxStatOK);
    EXPECT_EQ(t, 4.0);
    // Two keys have indices 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(ps->paramGetKeyTime(gain, 2, &t), kOfxStatErrBadIndex);
    int index = -1;
    // The third argument chooses the direction: 0 wants a key at exactly this time, a negative
    // value the nearest earlier key, a positive one the nearest later. From 3.0 backwards that is
    // the key at 1, index 0; after 5.0 there is none, so the call fails.
    EXPECT_EQ(ps->paramGetKeyIndex(gain, 4.0, 0, &index), kOfxStatOK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(ps->paramGetKeyIndex(gain, 3.0, -1, &index), kOfxStatOK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(ps->paramGetKeyIndex(gain, 3.0, 0, &index), kOfxStatFailed);
    EXPECT_EQ(ps->paramGetKeyIndex(gain, 5.0, 1, &index), kOfxStatFailed);
    // Deleting needs a key at exactly this time; 2.0 lies between two keys and removes neither.
    EXPECT_EQ(ps->paramDeleteKey(gain, 2.0), kOfxStatErrBadIndex);
    // The order matters for the value checked at the end: the key at 4 goes last, so its 1.0
    // remains, not the 0.5 of the key at 1.
    EXPECT_EQ(ps->paramDeleteKey(gain, 1.0), kOfxStatOK);
    EXPECT_EQ(ps->paramDeleteKey(gain, 4.0), kOfxStatOK);
    ASSERT_EQ(ps->paramGetNumKeys(gain, &n), kOfxStatOK);
    EXPECT_EQ(n, 0u);
    // Without keys the parameter keeps the last key's value.
    double v = 0;
    EXPECT_EQ(ps->paramGetValueAtTime(gain, 100.0, &v), kOfxStatOK);
    EXPECT_EQ(v, 1.0);
    // Keys on a parameter that does not animate are refused.
    EXPECT_EQ(ps->paramSetValueAtTime(in.param("mode")->handle(), 1.0, 2), kOfxStatErrValue);
    // The same refusal by the host's own route, which returns false and leaves a message instead
    // of a status.
    EXPECT_FALSE(in.setKey("mode", 1.0, ParamValue::ofInt(2)));
    EXPECT_EQ(in.geterror(), "mode does not animate");
}

// A plain set changes the static value of an unkeyed parameter, and sets a key at
// the host's current time on a keyed one; a keyed set always makes a key.
TEST(Params, PlainAndKeyedSets)
{
    Rig rig;
    Instance& in = *rig.instance;
    const OfxParameterSuiteV1* ps = paramSuite(rig.host);
    OfxParamHandle gain = in.param("gain")->handle();
    ASSERT_EQ(ps->paramSetValue(gain, 0.3), kOfxStatOK);
    EXPECT_TRUE(in.param("gain")->keyTimes().empty());
    // Without keys the static value holds at every time, so an arbitrary 123 must give it too.
    EXPECT_DOUBLE_EQ(in.param("gain")->valueAt(123).d, 0.3);

    // The value goes through a variadic argument, so it must be written 0.0: a plain 0 would be
    // passed as an int where a double is read.
    ASSERT_EQ(ps->paramSetValueAtTime(gain, 0.0, 0.0), kOfxStatOK);
    ASSERT_EQ(ps->paramSetValueAtTime(gain, 10.0, 1.0), kOfxStatOK);
    // The current time must be 5 before the next calls, because paramGetValue and paramSetValue
    // take no time of their own. Halfway between 0.0 and 1.0 the read gives 0.5.
    ASSERT_TRUE(in.setTime(5.0));
    double v = 0;
    ASSERT_EQ(ps->paramGetValue(gain, &v), kOfxStatOK); // at the current time
    EXPECT_DOUBLE_EQ(v, 0.5);
    ASSERT_EQ(ps->paramSetValue(gain, 2.0), kOfxStatOK);
    EXPECT_EQ(in.param("gain")->keyTimes(), (std::vector<double>{0.0, 5.0, 10.0}));
    EXPECT_DOUBLE_EQ(in.param("gain")->valueAt(5.0).d, 2.0);
    // The new key at 5 splits the old segment: 7.5 is now halfway from 2.0 at 5 to 1.0 at 10,
    // which is 1.5.
    EXPECT_DOUBLE_EQ(in.param("gain")->valueAt(7.5).d, 1.5);

    // Integer and string values travel as int and char*.
    ASSERT_EQ(ps->paramSetValue(in.param("count")->handle(), 9), kOfxStatOK);
    ASSERT_EQ(ps->paramSetValue(in.param("label")->handle(), "night"), kOfxStatOK);
    int count = 0;
    // Strings come back as a pointer to characters that belong to the host, so the test reads them
    // and does not free them.
    const char* label = nullptr;
    ASSERT_EQ(ps->paramGetValue(in.param("count")->handle(), &count), kOfxStatOK);
    ASSERT_EQ(ps->paramGetValue(in.param("label")->handle(), &label), kOfxStatOK);
    EXPECT_EQ(count, 9);
    EXPECT_STREQ(label, "night");
}

// A user edit reaches the plug-in wrapped in begin/end instance-changed; the
// plug-in's own set in answer comes back as a plug-in edit, after the user's.
TEST(Params, UserEditAndThePluginsAnswer)
{
    Rig rig;
    Instance& in = *rig.instance;
    // Empties the log so that the searches below see the actions of this one edit and not earlier
    // ones.
    in.clearActionLog();
    ASSERT_TRUE(in.setValueText("mode", "Copy")) << in.geterror();
    // "Copy" is index 1 of the choice. The gain of 0.5 on the next line is not set by the test; it
    // is the fixture's answer to the change of mode.
    EXPECT_EQ(in.param("mode")->valueAt(0).i, 1);
    EXPECT_DOUBLE_EQ(in.param("gain")->valueAt(0).d, 0.5);
    auto log = in.actionLog();
    // Each search starts from the previous hit, so the six positions must rise. If one is missing
    // it is -1, which breaks at least one comparison in the check below even though the following
    // search starts again from 0.
    int b1 = indexOf(log, "OfxActionBeginInstanceChanged OfxChangeUserEdited");
    int c1 = indexOf(log, "OfxActionInstanceChanged mode OfxChangeUserEdited", b1);
    int e1 = indexOf(log, "OfxActionEndInstanceChanged OfxChangeUserEdited", c1);
    int b2 = indexOf(log, "OfxActionBeginInstanceChanged OfxChangePluginEdited", e1);
    int c2 = indexOf(log, "OfxActionInstanceChanged gain OfxChangePluginEdited", b2);
    int e2 = indexOf(log, "OfxActionEndInstanceChanged OfxChangePluginEdited", c2);
    EXPECT_TRUE(b1 >= 0 && c1 > b1 && e1 > c1 && b2 > e1 && c2 > b2 && e2 > c2) << ::testing::PrintToString(log);
    EXPECT_EQ(rig.lastNote("changed gain"), "changed gain OfxChangePluginEdited t=0");
    // The plug-in does not answer its own edit: nothing loops.
    EXPECT_EQ(indexOf(log, "OfxActionInstanceChanged gain OfxChangePluginEdited", c2 + 1), -1);
}

TEST(Params, TimeChangeNotifiesAnimatedParams)
{
    Rig rig;
    Instance& in = *rig.instance;
    // A single key is enough to make gain count as animated; mode has none and must not be told of
    // the new time.
    ASSERT_TRUE(in.setKey("gain", 0.0, ParamValue::ofDouble(0.1)));
    in.clearActionLog();
    ASSERT_TRUE(in.setTime(3.0, true));
    auto log = in.actionLog();
    EXPECT_GE(indexOf(log, "OfxActionInstanceChanged gain OfxChangeTime"), 0) << ::testing::PrintToString(log);
    EXPECT_EQ(indexOf(log, "OfxActionInstanceChanged mode OfxChangeTime"), -1);
}

// Everything the plug-in changes between paramEditBegin and paramEditEnd is one
// named undo group; changes outside groups stand alone.
TEST(Params, UndoGroupsByName)
{
    Rig rig;
    Instance& in = *rig.instance;
    // Starts from an empty history, so the group counts and indices below are exact.
    in.params().clearUndo();
    ASSERT_TRUE(in.press("poke")) << in.geterror();
    // The zeros are the statuses the fixture got back, kOfxStatOK for both the begin and the end.
    EXPECT_EQ(rig.lastNote("poke"), "poke editBegin=0 editEnd=0");
    auto groups = in.params().undoGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Fixture poke");
    ASSERT_EQ(groups[0].changes.size(), 2u);
    EXPECT_EQ(groups[0].changes[0].param, "gain");
    EXPECT_DOUBLE_EQ(groups[0].changes[0].before.d, 1.0);
    EXPECT_DOUBLE_EQ(groups[0].changes[0].after.d, 1.5);
    EXPECT_EQ(groups[0].changes[1].param, "count");
    EXPECT_EQ(groups[0].changes[1].after.i, 7);
    EXPECT_EQ(groups[0].changes[1].reason, ChangeReason::PluginEdited);

    ASSERT_TRUE(in.setValue("count", ParamValue::ofInt(2)));
    // The earlier list is a copy and does not grow, so it is read again after each further change.
    // The user's edit forms its own group with an empty name.
    groups = in.params().undoGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].name, "");
    EXPECT_EQ(groups[1].changes[0].reason, ChangeReason::UserEdited);

    // Nested groups join the outermost; an unmatched end is refused.
    const OfxParameterSuiteV1* ps = paramSuite(rig.host);
    OfxParamSetHandle set = in.params().handle();
    ASSERT_EQ(ps->paramEditBegin(set, "outer"), kOfxStatOK);
    ASSERT_EQ(ps->paramEditBegin(set, "inner"), kOfxStatOK);
    ASSERT_EQ(ps->paramSetValue(in.param("gain")->handle(), 0.25), kOfxStatOK);
    ASSERT_EQ(ps->paramEditEnd(set), kOfxStatOK);
    // Set after the inner end but before the outer one, so it shows that the inner end did not
    // close the group: both changes must land in "outer".
    ASSERT_EQ(ps->paramSetValue(in.param("count")->handle(), 1), kOfxStatOK);
    ASSERT_EQ(ps->paramEditEnd(set), kOfxStatOK);
    EXPECT_EQ(ps->paramEditEnd(set), kOfxStatFailed);
    groups = in.params().undoGroups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2].name, "outer");
    EXPECT_EQ(groups[2].changes.size(), 2u);
}

TEST(Params, RefusedUndoGroupsFault)
{
    Rig rig;
    // Set before the press, since the fixture opens its group while answering it. Both statuses
    // then read 1, kOfxStatFailed.
    rig.host.faults().refuseUndoGroups = true;
    ASSERT_TRUE(rig.instance->press("poke"));
    EXPECT_EQ(rig.lastNote("poke"), "poke editBegin=1 editEnd=1");
    // The values still change; they are simply not grouped.
    EXPECT_DOUBLE_EQ(rig.instance->param("gain")->valueAt(0).d, 1.5);
}

TEST(Params, TextValuesAndTheirErrors)
{
    Rig rig;
    Instance& in = *rig.instance;
    // The rows share one instance and run in order. Limits are inclusive (count takes 10, refuses
    // 11), names of choices and booleans match in either case, and a choice also takes its index.
    // "nan" does parse as a number and is refused by a separate rule, hence its different message.
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        const char* error; // exact message when refused
    } cases[] = {
        {"enabled", "off", true, ""},
        {"enabled", "TRUE", true, ""},
        {"enabled", "maybe", false, "enabled: 'maybe' is not a boolean (on, off, true, false, 1 or 0)"},
        {"mode", "Fill", true, ""},
        {"mode", "fill", true, ""},
        {"mode", "1", true, ""},
        {"mode", "4", false, "mode: index 4 is outside 0 to 3"},
        {"mode", "Blur", false, "mode: 'Blur' is not one of \"Invert\", \"Copy\", \"Fill\", \"Fail\" or an index 0 to 3"},
        {"gain", "1.25", true, ""},
        {"gain", "2.5", false, "gain: 2.5 is outside its range 0 to 2"},
        {"gain", "-0.01", false, "gain: -0.01 is outside its range 0 to 2"},
        {"gain", "abc", false, "gain: 'abc' is not a number"},
        {"gain", "nan", false, "gain: nan is not a finite number"},
        {"count", "10", true, ""},
        {"count", "11", false, "count: 11 is outside its range 0 to 10"},
        {"count", "2.5", false, "count: '2.5' is not a whole number"},
        {"label", "any text", true, ""},
        {"grpMain", "1", false, "grpMain is a Group and has no value"},
        {"poke", "1", false, "poke is a PushButton and has no value"},
        {"nosuch", "1", false, "unknown parameter 'nosuch'"},
    };
    for (auto& c : cases) {
        bool ok = in.setValueText(c.name, c.text);
        EXPECT_EQ(ok, c.ok) << c.name << "=" << c.text;
        // Accepted rows expect an empty message, so a success must clear the error of a refused
        // row before it: "Fill" comes right after "maybe".
        EXPECT_EQ(in.geterror(), c.error) << c.name << "=" << c.text;
    }
    // The way back from value to text: the index becomes the option's name and 0 becomes "off".
    // The value is passed in, so the edits above do not matter.
    EXPECT_EQ(in.param("mode")->format(ParamValue::ofInt(2)), "Fill");
    EXPECT_EQ(in.param("enabled")->format(ParamValue::ofInt(0)), "off");
}

// The 2D, 3D, colour and parametric kinds through the suites, on the fixture that
// defines one of each (tests/fixtures/kinds).
TEST(Params, MultiValuedAndParametricKindsThroughTheSuites)
{
    // Built by hand because this test opens another bundle. Locals are destroyed in reverse order,
    // so the host, declared first, outlives the bundle and the instance.
    Host host;
    Bundle bundle(host);
    ASSERT_TRUE(bundle.open(DOVEDADI_KINDS_BUNDLE)) << bundle.geterror();
    auto plugin = bundle.plugin(0);
    auto in = plugin->createInstance(kOfxImageEffectContextFilter);
    ASSERT_NE(in, nullptr) << plugin->geterror();
    const OfxParameterSuiteV1* ps = paramSuite(host);

    // Colours and vectors interpolate per component, integers rounded.
    ASSERT_TRUE(in->setKey("tint", 0.0, ParamValue::ofComponents({0.0, 0.0, 0.0})));
    ASSERT_TRUE(in->setKey("tint", 10.0, ParamValue::ofComponents({1.0, 0.5, 0.2})));
    double rgb[3] = {};
    // The call writes one double for each component, so it needs three pointers. At 5, halfway,
    // each is half of the second key: 0.5, 0.25 and 0.1.
    ASSERT_EQ(ps->paramGetValueAtTime(in->param("tint")->handle(), 5.0, &rgb[0], &rgb[1], &rgb[2]), kOfxStatOK);
    EXPECT_NEAR(rgb[0], 0.5, 1e-12);
    EXPECT_NEAR(rgb[1], 0.25, 1e-12);
    EXPECT_NEAR(rgb[2], 0.1, 1e-12);
    ASSERT_EQ(ps->paramGetDerivative(in->param("tint")->handle(), 5.0, &rgb[0], &rgb[1], &rgb[2]), kOfxStatOK);
    // The second component climbs 0.5 in 10 frames, a slope of 0.05. The integrals are mean times
    // length: 0.5 * 10 = 5 for the first and 0.1 * 10 = 1 for the third.
    EXPECT_NEAR(rgb[1], 0.05, 1e-12);
    ASSERT_EQ(ps->paramGetIntegral(in->param("tint")->handle(), 0.0, 10.0, &rgb[0], &rgb[1], &rgb[2]), kOfxStatOK);
    EXPECT_NEAR(rgb[0], 5.0, 1e-12);
    EXPECT_NEAR(rgb[2], 1.0, 1e-12);
    ASSERT_TRUE(in->setKey("ipos", 0.0, ParamValue::ofComponents({0, 0})));
    ASSERT_TRUE(in->setKey("ipos", 4.0, ParamValue::ofComponents({3, -3})));
    int xy[2] = {};
    ASSERT_EQ(ps->paramGetValueAtTime(in->param("ipos")->handle(), 1.0, &xy[0], &xy[1]), kOfxStatOK);
    // A quarter of the way gives 0.75 and -0.75. Both go to the nearest whole number, away from
    // zero here; cutting off the fraction would give 0 for each.
    EXPECT_EQ(xy[0], 1); // 0.75 rounded
    EXPECT_EQ(xy[1], -1);
    EXPECT_EQ(ps->paramGetDerivative(in->param("ipos")->handle(), 1.0, &rgb[0], &rgb[1]), kOfxStatErrUnsupported);
    // The plug-in's own set takes one value a component.
    ASSERT_EQ(ps->paramSetValue(in->param("pos")->handle(), 0.25, -0.5), kOfxStatOK);
    EXPECT_EQ(in->param("pos")->staticValue().c[1], -0.5);

    // Parametric: the instance starts from its descriptor's control points; the
    // plug-in's edits are recorded and answered with instance-changed.
    const auto* curves =
        static_cast<const OfxParametricParameterSuiteV1*>(host.fetchSuite(kOfxParametricParameterSuite, 1));
    ASSERT_NE(curves, nullptr);
    OfxParamHandle curve = in->param("curve")->handle();
    int n = -1;
    double v = 0.0, key = 0.0;
    ASSERT_EQ(curves->parametricParamGetNControlPoints(curve, 0, 0.0, &n), kOfxStatOK);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(curves->parametricParamGetValue(curve, 0, 0.0, 0.5, &v), kOfxStatOK);
    // Curve 0 runs from 0 at key 0 to 0.5 at key 1, so key 0.5 gives 0.25.
    EXPECT_NEAR(v, 0.25, 1e-12);
    ASSERT_EQ(curves->parametricParamGetValue(curve, 1, 0.0, 0.3, &v), kOfxStatOK);
    EXPECT_NEAR(v, 0.3, 1e-12) << "a curve without points is the identity";
    ASSERT_EQ(curves->parametricParamAddControlPoint(curve, 1, 0.0, 0.5, 0.9, false), kOfxStatOK);
    ASSERT_EQ(curves->parametricParamGetNthControlPoint(curve, 1, 0.0, 0, &key, &v), kOfxStatOK);
    EXPECT_EQ(key, 0.5);
    EXPECT_EQ(v, 0.9);
    EXPECT_TRUE(in->flushPluginChanges()) << in->geterror();
    // Semicolons separate the curves, commas the points, and each point is key:value. The added
    // 0.5:0.9 shows up in the second curve of the instance's value, while the default below keeps
    // that curve empty.
    EXPECT_EQ(in->param("curve")->format(in->param("curve")->staticValue()), "0:0,1:0.5;0.5:0.9;0:1,1:0");
    EXPECT_EQ(in->param("curve")->format(in->param("curve")->defaultValue()), "0:0,1:0.5;;0:1,1:0");
    ASSERT_EQ(curves->parametricParamDeleteControlPoint(curve, 1, 0), kOfxStatOK);
    ASSERT_EQ(curves->parametricParamDeleteAllControlPoints(curve, 2), kOfxStatOK);
    ASSERT_EQ(curves->parametricParamGetNControlPoints(curve, 2, 0.0, &n), kOfxStatOK);
    EXPECT_EQ(n, 0);
    // The parameter has three curves, 0 to 2, so 3 and -1 are the nearest indices outside. A point
    // index past the end gives the same status, but a parameter of another kind gives
    // kOfxStatErrBadHandle.
    EXPECT_EQ(curves->parametricParamGetValue(curve, 3, 0.0, 0.5, &v), kOfxStatErrBadIndex);
    EXPECT_EQ(curves->parametricParamGetValue(curve, -1, 0.0, 0.5, &v), kOfxStatErrBadIndex);
    EXPECT_EQ(curves->parametricParamGetNthControlPoint(curve, 0, 0.0, 9, &key, &v), kOfxStatErrBadIndex);
    EXPECT_EQ(curves->parametricParamGetValue(in->param("tint")->handle(), 0, 0.0, 0.5, &v), kOfxStatErrBadHandle);
    EXPECT_EQ(curves->parametricParamAddControlPoint(curve, 0, 0.0, std::nan(""), 1.0, false), kOfxStatErrValue);
    const auto groups = in->params().undoGroups();
    // A lower bound, because the keys and the set of pos above may count as well. The three curve
    // edits, one addition and two deletions, are made outside a named group and stand alone.
    EXPECT_GE(groups.size(), 3u);
    // Called explicitly so that its result can be checked, while the bundle and host still exist.
    EXPECT_TRUE(in->destroy());
}
