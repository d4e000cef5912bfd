// SPDX-License-Identifier: Apache-2.0
// Parameters into the render block (with section bypass), the film-stock presets, and
// when the host panel's stock choice applies them.
#include "plugin_fixture.h"

#include "host/status.h"

#include <algorithm>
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

TEST_F(Params, ValuesAreReadAtTheGivenTime)
{
    dh::Instance* e = makeInstance();
    setKeys(e, "tstop", {{0.0, 2.0}, {10.0, 12.0}});
    set(e, "lensSel", 5); // "Ana 50 2x" is stored as its index
    VodivoGPUParams early = vodivoDefaultBlock();
    VodivoGPUParams late = vodivoDefaultBlock();
    pluginOf(e)->params().load(early, 0.0);
    pluginOf(e)->params().load(late, 5.0);
    EXPECT_EQ(early.tstop, 2.0f);
    EXPECT_EQ(late.tstop, 7.0f);
    EXPECT_EQ(late.lensSel, 5);
}

TEST_F(Params, StockPresetsSetTheirElevenParametersAndNothingElse)
{
    const char* touched[] = {"lensSel",  "lookSel",  "filmGrade", "print",     "filmWarmth", "filmTint",
                             "colourDensity", "halation", "bloom", "grain", "desharpen"};
    struct Case {
        int k;
        std::vector<double> values; // as `touched`; empty: nothing changes
    };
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
        moveEverything(e);
        std::vector<std::string> names;
        for (auto& p : e->params().params())
            if (p->hasValue()) names.push_back(p->name());
        std::map<std::string, double> before;
        for (auto& n : names) before[n] = value(e, n.c_str());
        pluginOf(e)->params().applyStock(c.k);
        for (auto& n : names) {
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
    EXPECT_FALSE(dh::statusSucceeded(plugin->lastStatus()));
    // The host works on: the next instance is whole.
    host.faults().missingParams.clear();
    EXPECT_NE(makeInstance(), nullptr);
}

} // namespace
