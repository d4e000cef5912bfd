// SPDX-License-Identifier: Apache-2.0
// The effect instance as the control unit sees it (Q9Effect), and the unit button.
#include "plugin_fixture.h"

#include <cmath>
#include <limits>

namespace {

// The unit's id of a script name; -1 (none) for a name the table does not hold.
VodivoParamId id(const char* name) { return VodivoParamId{vodivoParamIndex(name)}; }

// Holds one effect instance seen from both ends: e is the host's side, q9 the plug-in object
// behind it. A call through q9 is judged by what the host then stores. Neither pointer is freed
// here.
class PanelHost : public PluginTest {
protected:
    void SetUp() override
    {
        // GoogleTest calls only the most derived SetUp, so the base one must be called by hand. A
        // failed ASSERT here keeps the test body from running with a null pointer.
        PluginTest::SetUp();
        e = makeInstance();
        ASSERT_NE(e, nullptr);
        q9 = pluginOf(e);
        ASSERT_NE(q9, nullptr);
    }
    dh::Instance* e = nullptr;
    VodivoPlugin* q9 = nullptr;
};

TEST_F(PanelHost, ReadsGiveZeroForUnknownOrMistypedNames)
{
    set(e, "tstop", 5.6);
    set(e, "lensSel", 3);
    EXPECT_EQ(q9->getD(id("tstop")), 5.6);
    EXPECT_EQ(q9->getC(id("lensSel")), 3);
    EXPECT_EQ(q9->defD(id("zoneSize")), 0.45);
    EXPECT_EQ(q9->getD(id("lensSel")), 0.0) << "a choice read as a double";
    EXPECT_EQ(q9->getC(id("tstop")), 0) << "a double read as a choice";
    EXPECT_EQ(q9->getD(id("noSuch")), 0.0);
    EXPECT_EQ(q9->getC(id("noSuch")), 0);
    EXPECT_EQ(q9->defD(id("noSuch")), 0.0);
    // The noSuch reads try the index -1 below the table; this one tries the first index past its
    // end.
    EXPECT_EQ(q9->getD(VodivoParamId{kVodivoParamCount}), 0.0);
    EXPECT_EQ(q9->getD(id("onLook")), 0.0) << "a boolean";
    // The failed fetches left the good ones working.
    EXPECT_EQ(q9->getD(id("tstop")), 5.6);
    // Four writes that must change nothing: two to a name not in the table and two with the setter
    // of the other type. The values set at the start, 3 and 5.6, have to survive.
    q9->setD(id("noSuch"), 1.0);
    q9->setC(id("noSuch"), 1);
    q9->setD(id("lensSel"), 2.0);
    q9->setC(id("tstop"), 2);
    EXPECT_EQ(value(e, "lensSel"), 3.0);
    EXPECT_EQ(value(e, "tstop"), 5.6);
}

TEST_F(PanelHost, SetDClampsToTheRangeAndNanGivesTheMinimum)
{
    // The expected values show the limits: tstop runs from 1.3 to 22, zoneAngle starts at -90 and
    // mistWarmth at -1. NaN becomes the minimum and an infinity the nearer end. This differs from
    // building the render block, where load turns NaN and both infinities into the parameter's
    // default.
    const struct {
        const char* name;
        double in;
        double stored;
    } cases[] = {
        {"tstop", 100.0, 22.0},
        {"tstop", 0.5, 1.3},
        {"tstop", std::nan(""), 1.3},
        {"tstop", std::numeric_limits<double>::infinity(), 22.0},
        {"tstop", -std::numeric_limits<double>::infinity(), 1.3},
        {"zoneAngle", -120.0, -90.0},
        {"curvature", 1.25, 1.25},
        {"mistWarmth", std::nan(""), -1.0},
    };
    for (const auto& c : cases) {
        q9->setD(id(c.name), c.in);
        EXPECT_EQ(value(e, c.name), c.stored) << c.name << " <- " << c.in;
        EXPECT_TRUE(keyTimes(e, c.name).empty()) << "a parameter without keys gets none";
    }
}

TEST_F(PanelHost, SetDKeysAnimatedParametersAtThePanelTime)
{
    setKeys(e, "swirl", {{0.0, 0.2}, {20.0, 1.0}});
    // The button fixes the panel time.
    ASSERT_TRUE(e->paramChanged("openPanel", dh::ChangeReason::UserEdited, 10.0)) << e->geterror();
    // Time 10 lies halfway between the keys, so the value is 0.2 + 0.5 * (1.0 - 0.2) = 0.6.
    EXPECT_DOUBLE_EQ(q9->getD(id("swirl")), 0.6);
    // Since swirl has keys, the write adds one at the panel time 10 instead of replacing the
    // curve; 1.5 then holds at 10 while the outer keys keep 0.2 and 1.0.
    q9->setD(id("swirl"), 1.5);
    EXPECT_EQ(keyTimes(e, "swirl"), (std::vector<double>{0.0, 10.0, 20.0}));
    EXPECT_EQ(value(e, "swirl", 10.0), 1.5);
    EXPECT_EQ(value(e, "swirl", 0.0), 0.2);
    EXPECT_EQ(value(e, "swirl", 20.0), 1.0);
    EXPECT_EQ(q9->getD(id("swirl")), 1.5);
}

TEST_F(PanelHost, SetCStockAppliesThePresetOnceOtherChoicesNone)
{
    // Choosing a stock through the unit writes the preset's values as well as the choice; 1, 0.7
    // and 0.49 are the lens, halation and grain of preset 2.
    q9->setC(id("stock"), 2);
    EXPECT_EQ(value(e, "stock"), 2.0);
    EXPECT_EQ(value(e, "lensSel"), 1.0);
    EXPECT_EQ(value(e, "halation"), 0.7);
    EXPECT_EQ(value(e, "grain"), 0.49);

    set(e, "halation", 0.0);
    // Stock 2 is still chosen and halation has just been zeroed, so if another choice applied the
    // preset again, halation would be back at 0.7.
    q9->setC(id("lensSel"), 4);
    q9->setC(id("format"), 2);
    EXPECT_EQ(value(e, "lensSel"), 4.0);
    EXPECT_EQ(value(e, "halation"), 0.0);
    EXPECT_TRUE(keyTimes(e, "stock").empty());
}

TEST_F(PanelHost, NestedEditsMakeOneUndoGroupAndRefusalsKeepTheCount)
{
    auto groupNames = [&] {
        std::vector<std::string> names;
        for (auto& g : e->params().undoGroups()) names.push_back(g.name + (g.open ? " (open)" : ""));
        return names;
    };
    // The depth goes 1, 2, 1, 0, and the host is to see a group for the outermost pair alone.
    q9->beginEdit();
    q9->beginEdit();
    q9->endEdit();
    q9->endEdit();
    q9->endEdit(); // unbalanced: nothing
    EXPECT_EQ(groupNames(), (std::vector<std::string>{"Dovedadi panel"}));
    EXPECT_EQ(e->params().groupDepth(), 0);

    e->params().clearUndo();
    // With the host refusing to open a group, endEdit must still bring the count back to zero. A
    // count left at 1 would make the next beginEdit look nested and open no group.
    host.faults().refuseUndoGroups = true;
    q9->beginEdit();
    q9->endEdit();
    host.faults().refuseUndoGroups = false;
    // The refused pair left the count balanced: the next pair opens and closes a group.
    q9->beginEdit();
    q9->endEdit();
    EXPECT_EQ(groupNames(), (std::vector<std::string>{"Dovedadi panel"}));
    EXPECT_EQ(e->params().groupDepth(), 0);
}

TEST_F(PanelHost, TheButtonOpensTheUnitInsideOneUndoGroup)
{
    dh::ImageBuffer& src = source(e);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            float* p = at(src, x, y);
            p[0] = float(x);
            p[1] = float(y);
            p[2] = 0.5f;
            p[3] = 0.1f;
        }
    panelCalls().whileOpen = [](Q9Effect* unit) {
        // The unit's own gestures, nested inside the opening.
        for (int i = 0; i < 3; ++i) {
            unit->beginEdit();
            unit->setD(id("tstop"), 4.0 + i);
            unit->endEdit();
        }
    };
    ASSERT_TRUE(e->paramChanged("openPanel", dh::ChangeReason::UserEdited, 7.0)) << e->geterror();
    const PanelCalls& c = panelCalls();
    EXPECT_EQ(c.runs, 1);
    EXPECT_EQ(c.runHost, static_cast<Q9Effect*>(q9));
    ASSERT_EQ(c.w, 16);
    ASSERT_EQ(c.h, 12);
    EXPECT_FALSE(c.frameWasNull);
    // Top row first, alpha dropped.
    EXPECT_EQ(c.frame[0], 0.0f);
    // The first frame pixel comes from source row 11, the top one, as OFX rows count upwards. Red
    // 1 at index 3 shows that the next pixel begins after three floats. In the last frame row,
    // pixel 5 starts at (11 * 16 + 5) * 3 = 543.
    EXPECT_EQ(c.frame[1], 11.0f);
    EXPECT_EQ(c.frame[3], 1.0f);
    EXPECT_EQ(c.frame[(11 * 16 + 5) * 3 + 1], 0.0f);
    EXPECT_EQ(c.frame[(11 * 16 + 5) * 3 + 0], 5.0f);
    auto groups = e->params().undoGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Dovedadi panel");
    EXPECT_FALSE(groups[0].open);
    EXPECT_EQ(groups[0].changes.size(), 3u);
    EXPECT_EQ(value(e, "tstop"), 6.0);
    EXPECT_EQ(q9->panelTime(), 7.0);
}

TEST_F(PanelHost, TheButtonWithoutAFloatImageOpensTheUnitWithoutAPicture)
{
    // A host that hands over 16-bit pixels (ours would convert them to float).
    host.faults().forceDepth = true;
    host.faults().depth = dh::PixelDepth::Short;
    setSource(e, std::make_shared<dh::ImageBuffer>(OfxRectI{0, 0, 16, 12}, 4, dh::PixelDepth::Short));
    // The edit reason here is PluginEdited and the unit opens all the same; the reason matters for
    // the stock choice, not for this button.
    ASSERT_TRUE(e->paramChanged("openPanel", dh::ChangeReason::PluginEdited, 0.0)) << e->geterror();
    EXPECT_EQ(panelCalls().runs, 1);
    EXPECT_TRUE(panelCalls().frameWasNull);
    EXPECT_EQ(panelCalls().w, 0);
    EXPECT_EQ(panelCalls().h, 0);
}

TEST_F(PanelHost, WithoutTheUnitsLibraryThePressAnswersInWordsAndTheEffectRenders)
{
    // A machine without the window libraries: the loader's words name what is missing.
    const std::string missing = "libSDL2-2.0.so.0: cannot open shared object file: No such file or directory";
    panelCalls().unavailable = missing;
    host.clearMessages();
    testing::internal::CaptureStderr();
    for (int press = 0; press < 2; ++press)
        ASSERT_TRUE(e->paramChanged("openPanel", dh::ChangeReason::UserEdited, 1.0)) << e->geterror();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(panelCalls().runs, 0);
    EXPECT_TRUE(e->params().undoGroups().empty()) << "no empty undo step for a unit that never opened";
    // Every press is answered through the host; standard error hears it once.
    auto msgs = host.messages();
    ASSERT_EQ(msgs.size(), 2u);
    for (const dh::HostMessage& m : msgs) {
        EXPECT_EQ(m.type, kOfxMessageError);
        EXPECT_NE(m.text.find(missing), std::string::npos) << m.text;
        EXPECT_NE(m.text.find("Dovedadi unit cannot open"), std::string::npos) << m.text;
    }
    std::size_t lines = 0;
    for (std::size_t at = err.find(missing); at != std::string::npos; at = err.find(missing, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_EQ(err.rfind("Dovedadi: ", 0), 0u) << err;
    EXPECT_EQ(render(e, 1.0, {0, 0, 16, 12}), kOfxStatOK);
}

TEST_F(PanelHost, GrabFrameCopiesTopRowFirstWithTheImagesStride)
{
    struct Case {
        const char* what;
        int components;
        dh::PixelDepth depth;
        OfxRectI bounds;
        int w, h;
    };
    // The first case has its origin away from zero: 5 - (-2) = 7 wide and 7 - 3 = 4 high. Size 0
    // by 0 is expected where the image is not float, lacks three colour components or has no area.
    const Case cases[] = {
        {"RGBA", 4, dh::PixelDepth::Float, {-2, 3, 5, 7}, 7, 4},
        {"RGB", 3, dh::PixelDepth::Float, {0, 0, 5, 2}, 5, 2},
        {"byte", 4, dh::PixelDepth::Byte, {0, 0, 5, 2}, 0, 0},
        {"alpha only", 1, dh::PixelDepth::Float, {0, 0, 5, 2}, 0, 0},
        {"empty", 4, dh::PixelDepth::Float, {0, 0, 0, 2}, 0, 0},
    };
    host.faults().rawInputs = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Other depths as a host that does not convert hands them over.
        host.faults().forceDepth = c.depth != dh::PixelDepth::Float;
        host.faults().depth = c.depth;
        setSource(e, std::make_shared<dh::ImageBuffer>(c.bounds, c.components, c.depth));
        dh::ImageBuffer& img = source(e);
        float n = 0.0f;
        for (int y = img.bounds().y1; y < img.bounds().y2; ++y)
            for (int x = img.bounds().x1; x < img.bounds().x2; ++x)
                for (int ch = 0; ch < c.components; ++ch) img.store(x, y, ch, (n += 1.0f));
        std::vector<float> frame;
        int w = -1, h = -1;
        q9->grabFrame(0.0, frame, w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // Frame row y is image row y2 - 1 - y: in the first case frame row 0 is image row 6 and
        // frame row 3 is image row 3.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(frame[(std::size_t(y) * w + x) * 3 + ch],
                              at(img, c.bounds.x1 + x, c.bounds.y2 - 1 - y)[ch]);
    }
    host.faults().missingSource = true;
    std::vector<float> frame{1.0f};
    int w = -1, h = -1;
    q9->grabFrame(0.0, frame, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(PanelHost, GrabFrameReadsRowsRunningDownwardsInMemory)
{
    const OfxRectI b{-3, 2, 6, 7};
    setSource(e, floatImage(b, 4));
    // A sample is 100y + 10x + channel; as 10x + channel stays between -30 and 53, no two samples
    // are equal.
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x)
            for (int ch = 0; ch < 4; ++ch) at(source(e), x, y)[ch] = float(100 * y + 10 * x + ch);
    std::vector<float> upwards, downwards;
    int w = 0, h = 0;
    q9->grabFrame(0.0, upwards, w, h);
    ASSERT_EQ(w, 9);
    ASSERT_EQ(h, 5);
    // The same image is now handed over with its rows in the other memory order; a grab that
    // follows the sign of the row stride gives the same frame.
    host.faults().topDownInputs = true;
    q9->grabFrame(0.0, downwards, w, h);
    EXPECT_EQ(downwards, upwards);
    EXPECT_EQ(upwards[0], float(100 * 6 + 10 * -3)) << "the top row first";
}

TEST_F(PanelHost, SnapshotsHoldTheValuesOfTheirMomentWithTheirOwnQualityAndStillGrain)
{
    set(e, "quality", 0);
    set(e, "grain", 1.25);
    set(e, "onMist", 0);
    set(e, "mist", 1.0);
    auto finalShot = q9->snapshot(false);
    auto draftShot = q9->snapshot(true);
    set(e, "grain", 0.0);
    ASSERT_TRUE(finalShot && draftShot);
    const auto* f = static_cast<const VodivoGPUParams*>(finalShot.get());
    const auto* d = static_cast<const VodivoGPUParams*>(draftShot.get());
    // The argument decides the quality, not the parameter, which was set to 0: the final snapshot
    // has 1, the draft 0.
    EXPECT_EQ(f->quality, 1);
    EXPECT_EQ(d->quality, 0);
    EXPECT_EQ(f->frameSeed, 0.0f);
    EXPECT_EQ(f->grain, 1.25f);
    EXPECT_EQ(f->mist, 0.0f) << "bypass applies";
    EXPECT_EQ(f->sw, 0);
}

TEST_F(PanelHost, RenderSnapshotRendersEveryRowOrStopsOnANewGeneration)
{
    const int w = 9, h = 7;
    std::vector<float> src(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = float(i % 17) / 16.0f;
    set(e, "viewMode", 2);
    auto shot = q9->snapshot(true);
    // The render goes on while this counter equals the number passed with the call. With 3 against
    // 3 it finishes; with 2 it returns false and, as checked below, has written nothing.
    std::atomic<int> generation{3};

    // The source lies between 0 and 1, so a sample still at -1 fails both branches below and
    // betrays a row that was skipped.
    std::vector<float> dst(src.size(), -1.0f);
    EXPECT_TRUE(q9->renderSnapshot(shot, src.data(), w, h, dst.data(), &generation, 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                std::size_t i = (std::size_t(y) * w + x) * 3 + c;
                // w / 2 is 4 for width 9: columns 0 to 3 show the source, columns 4 to 8 the
                // rendered picture.
                if (x < w / 2)
                    ASSERT_EQ(dst[i], src[i]) << "split view passes the top-down source through";
                else
                    ASSERT_TRUE(dst[i] >= 0.0f && dst[i] <= 1.0f);
            }

    std::vector<float> untouched(src.size(), -1.0f);
    EXPECT_FALSE(q9->renderSnapshot(shot, src.data(), w, h, untouched.data(), &generation, 2));
    for (float v : untouched) ASSERT_EQ(v, -1.0f);

    // A picture one pixel wide has w / 2 = 0, so its single pixel falls on the rendered side.
    std::vector<float> one(3, -1.0f);
    EXPECT_TRUE(q9->renderSnapshot(shot, src.data(), 1, 1, one.data(), &generation, 3));
    EXPECT_NE(one[0], -1.0f);

    EXPECT_FALSE(q9->renderSnapshot(nullptr, src.data(), w, h, dst.data(), &generation, 3));
    EXPECT_FALSE(q9->renderSnapshot(shot, src.data(), 0, h, dst.data(), &generation, 3));
}

} // namespace
