// SPDX-License-Identifier: Apache-2.0
// Parameters into the render block (with section bypass), the film-stock presets, and
// when the host panel's stock choice applies them.
#include "plugin_fixture.h"

#include "host/status.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <map>
#include <set>

namespace {

// Reads a block field by name (the block is flat: four bytes per field).
double field(const VodivoGPUParams& b, std::string_view name)
{
    std::size_t offset = 0;
    bool isInt = false;
    bool found = false;
// Expands once for each block field into a comparison of the wanted name with the field's own, and
// records its offset and whether it is an int. A field added to VODIVO_ALL_FIELDS is thus covered
// without a change here.
#define FIELD_AT(type, fieldName, def)                                                                      \
    if (name == #fieldName) {                                                                              \
        offset = offsetof(VodivoGPUParams, fieldName);                                                    \
        isInt = std::is_same_v<type, int>;                                                                 \
        found = true;                                                                                      \
    }
    VODIVO_ALL_FIELDS(FIELD_AT)
#undef FIELD_AT
    if (!found) throw std::runtime_error("no field " + std::string(name));
    const char* at = reinterpret_cast<const char*>(&b) + offset;
    // The four bytes are copied as the field's own type, since an int read as a float would come
    // out as another number. A double holds both exactly, so callers may compare for equality.
    if (isInt) {
        int v;
        std::memcpy(&v, at, 4);
        return v;
    }
    float v;
    std::memcpy(&v, at, 4);
    return v;
}

class Params : public PluginTest {
protected:
    // Every value away from its default: doubles at their maximum, choices at their
    // last option, so a field left at its default or zeroed shows.
    void moveEverything(dh::Instance* e)
    {
        for (int i = kVodivoFirstValue; i < kVodivoParamCount; ++i) {
            const VodivoParamSpec& p = kVodivoParams[i];
            set(e, std::string(p.name).c_str(), p.kind == VodivoParamKind::Choice ? double(p.options.size() - 1) : p.max);
        }
    }
    double expectedValue(dh::Instance* e, std::string_view name)
    {
        double v = value(e, std::string(name).c_str());
        // The block keeps floats, so the host's double is rounded the same way before comparing;
        // 0.7, for one, is not the same number as a float and as a double.
        return kVodivoParams[vodivoParamIndex(name)].kind == VodivoParamKind::Choice ? v : double(float(v));
    }
};

TEST_F(Params, EachToggleOffOverwritesOnlyItsSectionsListedFields)
{
    dh::Instance* e = makeInstance();
    VodivoPlugin* effect = pluginOf(e);
    moveEverything(e);
    struct Case {
        const char* toggle; // null: all on
        std::set<std::string> bypassed;
        double value;
    };
    // The bypass value is zero except for zoneSize, which gets 0.0001, below the 0.05 that is the
    // least the parameter itself can give. The comparison runs over the whole value list, so a
    // toggle that touched a value outside its set would fail too.
    const Case cases[] = {
        {nullptr, {}, 0.0},
        {"onLook", {"lookSel"}, 0.0},
        {"onFilm",
         {"stock", "filmWarmth", "filmTint", "filmGrade", "print", "colourDensity", "halation", "bloom", "grain",
          "desharpen"},
         0.0},
        {"onZone", {"zoneSize"}, double(0.0001f)},
        {"onLight", {"flare", "ghosts", "veil", "fringe", "edgeColor"}, 0.0},
        {"onGeometry", {"vignette", "curvature", "breathing", "coma"}, 0.0},
        {"onBokeh", {"defocus"}, 0.0},
        {"onMist", {"mist"}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toggle ? c.toggle : "all on");
        // The toggles are put back on in each pass, or the one turned off by the case before would
        // still apply.
        for (int i = kVodivoGroupCount; i < kVodivoFirstValue; ++i)
            set(e, std::string(kVodivoParams[i].name).c_str(), 1);
        if (c.toggle) set(e, c.toggle, 0);

        VodivoGPUParams b = vodivoDefaultBlock();
        b.frameSeed = 0.5f;
        b.sw = 11;
        b.oy = -3;
        effect->params().load(b, 0.0);
        for (int i = kVodivoFirstValue; i < kVodivoParamCount; ++i) {
            std::string_view name = kVodivoParams[i].name;
            double want = c.bypassed.count(std::string(name)) ? c.value : expectedValue(e, name);
            EXPECT_EQ(field(b, name), want) << name;
        }
        // load leaves the seed and the geometry alone.
        EXPECT_EQ(b.frameSeed, 0.5f);
        EXPECT_EQ(b.sw, 11);
        EXPECT_EQ(b.oy, -3);
    }
}

TEST_F(Params, EveryValueIsHeldToItsDeclaredRangeWhenTheBlockIsBuilt)
{
    // Hosts do not all clamp what they store: each value of the page, out of range on
    // both sides, not finite, and inside, as the block receives it.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    dh::Instance* e = makeInstance();
    for (int i = kVodivoFirstValue; i < kVodivoParamCount; ++i) {
        const VodivoParamSpec& p = kVodivoParams[i];
        const std::string name(p.name);
        struct Case {
            double stored;
            double loaded;
        };
        std::vector<Case> cases;
        if (p.kind == VodivoParamKind::Choice) {
            const double last = double(p.options.size() - 1);
            // An index outside the list goes to the nearer end: with six options last is 5, so -1
            // gives 0, and 6 or 2147483647 gives 5.
            cases = {{-1, 0}, {-1000000, 0}, {last + 1, last}, {2147483647.0, last}, {0, 0}, {last, last}};
            if (last >= 1) cases.push_back({1, 1});
        } else {
            const double mid = (p.min + p.max) / 2;
            // Finite numbers go to the nearer end however large they are, while NaN and both
            // infinities give the default: 1e30 loads as the maximum but infinity as p.def. The
            // unit's setD answers differently, with the minimum for NaN and the maximum for
            // infinity.
            cases = {{p.min - 0.5, p.min}, {-1e30, p.min},  {p.max + 0.5, p.max}, {1e30, p.max},
                     {nan, p.def},         {inf, p.def},    {-inf, p.def},        {p.min, p.min},
                     {p.max, p.max},       {mid, mid},      {p.def, p.def}};
        }
        // The parameter goes back to its default after its cases, so there is one stray value at a
        // time.
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << name << " stored " << c.stored);
            set(e, name.c_str(), c.stored);
            VodivoGPUParams b = vodivoDefaultBlock();
            pluginOf(e)->params().load(b, 0.0);
            const double want = p.kind == VodivoParamKind::Choice ? c.loaded : double(float(c.loaded));
            EXPECT_EQ(field(b, name), want);
        }
        set(e, name.c_str(), p.def);
    }
}

TEST_F(Params, ARenderWithValuesOutOfRangeIsTheRenderAtTheRangesEnds)
{
    struct Case {
        const char* name;
        double outside; // as a host may pass it
        double end;     // the range's end it stands for
    };
    const Case cases[] = {
        {"defocus", 9.0, 2.0},        {"grain", 50.0, 2.0},        {"tstop", 0.5, 1.3},
        {"bokehStretch", -1e30, -1.0}, {"halation", 1e9, 2.0},      {"zoneSize", -4.0, 0.05},
        {"zoneAngle", 720.0, 90.0},   {"lensSel", 17, 5},          {"viewMode", -3, 0},
    };
    const OfxRectI bounds{0, 0, 24, 16};
    // Renders a fixed test picture on a new instance with one parameter changed and returns the
    // output as floats. Equal settings must give equal bits on two separate instances, for the
    // comparisons below rest on that; the render time is 1.0 in both.
    auto renderWith = [&](const char* name, double v) {
        dh::Instance* e = makeInstance(bounds);
        dh::ImageBuffer& src = source(e);
        for (int y = bounds.y1; y < bounds.y2; ++y)
            for (int x = bounds.x1; x < bounds.x2; ++x) {
                float* px = at(src, x, y);
                // Isolated full-red pixels, at x 0, 7, 14, 21 and y 0, 5, 10, 15, give effects
                // that spread light something to spread. Elsewhere red climbs from 0.1 to 0.79
                // across the picture.
                px[0] = (x % 7 == 0 && y % 5 == 0) ? 1.0f : 0.1f + 0.03f * float(x);
                px[1] = 0.2f + 0.04f * float(y);
                px[2] = 0.4f;
                px[3] = 1.0f;
            }
        set(e, name, v);
        set(e, "grain", std::string_view(name) == "grain" ? v : 0.5); // grain on, so its amount shows
        EXPECT_EQ(render(e, 1.0, bounds), kOfxStatOK);
        dh::ImageBuffer& out = output(e);
        std::vector<float> pixels;
        for (int y = bounds.y1; y < bounds.y2; ++y)
            for (int x = bounds.x1; x < bounds.x2; ++x) pixels.insert(pixels.end(), at(out, x, y), at(out, x, y) + 4);
        destroy(e);
        return pixels;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> outside = renderWith(c.name, c.outside);
        const std::vector<float> end = renderWith(c.name, c.end);
        ASSERT_EQ(outside.size(), end.size());
        // The comparison is by bits, with no tolerance: holding a value to its range must give the
        // very same render as setting the range's end.
        EXPECT_EQ(std::memcmp(outside.data(), end.data(), outside.size() * sizeof(float)), 0);
        for (float v : outside) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f) << v;
    }
    // NaN stands for the default.
    const std::vector<float> nanDefocus = renderWith("defocus", std::numeric_limits<double>::quiet_NaN());
    // 0.15 repeats the default of defocus and has to follow it if the parameter table changes.
    const std::vector<float> defaultDefocus = renderWith("defocus", 0.15);
    EXPECT_EQ(std::memcmp(nanDefocus.data(), defaultDefocus.data(), nanDefocus.size() * sizeof(float)), 0);
}

TEST_F(Params, ValuesAreReadAtTheGivenTime)
{
    dh::Instance* e = makeInstance();
    setKeys(e, "tstop", {{0.0, 2.0}, {10.0, 12.0}});
    set(e, "lensSel", 5); // "Ana 50 2x" is stored as its index
    VodivoGPUParams early = vodivoDefaultBlock();
    VodivoGPUParams late = vodivoDefaultBlock();
    pluginOf(e)->params().load(early, 0.0);
    // Time 5 is midway between the keys: 2 + 0.5 * (12 - 2) = 7.
    pluginOf(e)->params().load(late, 5.0);
    EXPECT_EQ(early.tstop, 2.0f);
    EXPECT_EQ(late.tstop, 7.0f);
    EXPECT_EQ(late.lensSel, 5);
}

TEST_F(Params, StockPresetsSetTheirElevenParametersAndNothingElse)
{
    // The order matters: position i here names the parameter for position i in the rows of values
    // below.
    const char* touched[] = {"lensSel",  "lookSel",  "filmGrade", "print",     "filmWarmth", "filmTint",
                             "colourDensity", "halation", "bloom", "grain", "desharpen"};
    struct Case {
        int k;
        std::vector<double> values; // as `touched`; empty: nothing changes
    };
    // 0 is no stock, and -1 and 6 lie outside the presets 1 to 5; none of the three may change
    // anything.
    const Case cases[] = {
        {0, {}},
        {6, {}},
        {-1, {}},
        {1, {5, 2, 1.0, 0.0, 0.0, 0.0, 0.15, 1.26, 0.6, 0.7, 0.3}},
        {2, {1, 2, 1.0, 0.0, 0.0, 0.0, 0.0, 0.7, 0.3, 0.49, 0.2}},
        {3, {2, 1, 1.0, 0.0, 0.0, 0.0, 0.0, 0.7, 0.22, 0.63, 0.25}},
        {4, {3, 2, 1.0, 0.0, 0.0, 0.0, 0.0, 0.56, 0.75, 1.26, 0.4}},
        {5, {0, 2, 1.0, 0.0, 0.0, 0.0, 0.0, 0.98, 0.45, 1.12, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stock " << c.k);
        dh::Instance* e = makeInstance();
        // With the values moved to their ends beforehand, a preset value of 0.0 can be told from a
        // parameter the preset failed to write.
        moveEverything(e);
        // The list comes from the instance and not from touched, so a preset writing a further
        // parameter is caught. That includes stock itself, which applyStock leaves alone.
        std::vector<std::string> names;
        for (auto& p : e->params().params())
            if (p->hasValue()) names.push_back(p->name());
        std::map<std::string, double> before;
        for (auto& n : names) before[n] = value(e, n.c_str());
        pluginOf(e)->params().applyStock(c.k);
        for (auto& n : names) {
            // For stock 4 and grain, the name is found at position 9 and the row's value there is
            // 1.26. A name not in touched must keep its value from before.
            auto it = std::find(std::begin(touched), std::end(touched), n);
            if (c.values.empty() || it == std::end(touched))
                EXPECT_EQ(value(e, n.c_str()), before[n]) << n;
            else
                EXPECT_EQ(value(e, n.c_str()), c.values[it - std::begin(touched)]) << n;
            EXPECT_TRUE(keyTimes(e, n.c_str()).empty()) << n << ": a preset never sets keys";
        }
        destroy(e);
    }
}

TEST_F(Params, HostPanelStockChoiceAppliesThePresetOnlyForUserEdits)
{
    struct Case {
        dh::ChangeReason reason;
        int stock;
        bool applied;
    };
    // setC applies the preset itself when the unit writes stock, so a notice of a plug-in edit
    // must not do it again. A time change is no choice by the user and must not overwrite
    // settings.
    const Case cases[] = {
        {dh::ChangeReason::UserEdited, 4, true},
        {dh::ChangeReason::PluginEdited, 4, false},
        {dh::ChangeReason::Time, 4, false},
        {dh::ChangeReason::UserEdited, 0, false}, // "None" leaves the rest as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << dh::changeReasonName(c.reason) << " stock " << c.stock);
        dh::Instance* e = makeInstance();
        set(e, "stock", c.stock);
        set(e, "halation", 0.1);
        set(e, "mist", 0.3);
        EXPECT_TRUE(e->paramChanged("stock", c.reason, 2.0)) << e->geterror();
        EXPECT_EQ(e->lastStatus(), kOfxStatOK);
        // 0.56 and lens 3 belong to preset 4; otherwise the halation set above and lens 0 of a new
        // instance remain.
        EXPECT_EQ(value(e, "halation"), c.applied ? 0.56 : 0.1);
        EXPECT_EQ(value(e, "lensSel"), c.applied ? 3.0 : 0.0);
        EXPECT_EQ(value(e, "mist"), 0.3);
        EXPECT_EQ(panelCalls().runs, 0);
        destroy(e);
    }
}

TEST_F(Params, AnInstanceWithoutOneOfItsParametersIsNotCreated)
{
    // A host that lost a parameter: construction fails with a status, and no
    // half-built instance is left behind for later actions.
    host.faults().missingParams = {"coma"};
    EXPECT_EQ(plugin->createInstance(kOfxImageEffectContextFilter), nullptr);
    EXPECT_NE(plugin->lastStatus(), kOfxStatOK);
    // OK is not the lone success code in OFX, so the failure is checked through statusSucceeded
    // too.
    EXPECT_FALSE(dh::statusSucceeded(plugin->lastStatus()));
    // The host works on: the next instance is whole.
    host.faults().missingParams.clear();
    EXPECT_NE(makeInstance(), nullptr);
}

} // namespace
