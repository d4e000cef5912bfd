// SPDX-License-Identifier: Apache-2.0
// Sources full of NaN, infinities, negative and huge values, through the real
// bundle on the CPU: every look, lens, stock and view gives colour that is finite
// and in [0, 1] outside the split view's source half.
#include "bundle_rig.h"

#include <cctype>
#include <cmath>
#include <ostream>
#include <limits>

namespace reliab {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every hostile value somewhere in the picture, in every channel, alpha included.
float hostile(int x, int y, int c)
{
    // Ordinary values stand among the extremes, so a hostile pixel also has plain neighbours.
    // 1e-42 is a subnormal float, 3.4e38 lies just below the largest finite float, and 65504 is
    // the largest finite half float.
    static const float kValues[] = {kNaN, kInf, -kInf, -1.0f, -1e30f, 1e30f, 3.4e38f, 65504.0f,
                                    0.5f, 1e-42f, -0.0f, 2.0f, 0.25f, 0.75f, 8.0f};
    const int n = int(sizeof kValues / sizeof kValues[0]);
    // The step of 7 shares no factor with the 15 entries, so 15 neighbouring pixels of a row meet
    // each value once in a channel. Adding n before the second remainder keeps the index valid for
    // negative coordinates: x = -5, y = 2, c = 0 gives -29, then -14, then 1, which is +infinity.
    return kValues[((x * 7 + y * 3 + c * 5) % n + n) % n];
}

struct Look {
    // Only the pointer is kept, so it has to name text that outlives the test run; looks() passes
    // string literals.
    const char* what;
    std::vector<std::pair<std::string, std::string>> values;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Look; without it
// a failing parameter is printed as raw bytes.
void PrintTo(const Look& look, std::ostream* os) { *os << look.what; }

class HostilePixels : public ::testing::TestWithParam<Look> {};

TEST_P(HostilePixels, GiveColourInTheUnitRange)
{
    BundleRig rig;
    auto instance = rig.instance();
    ASSERT_NE(instance, nullptr);
    setAll(*instance, GetParam().values);
    // Read back from the instance, so the check follows the view actually set; 2 is the split
    // view, whose source half may hold hostile values.
    const bool split = instance->param("viewMode")->valueAt(0).i == 2;
    for (int components : {4, 3}) {
        // An odd-sized frame, an 11x2 one whose origin is not zero and starts left of it, and a
        // single pixel with no neighbours.
        for (const OfxRectI& b : {OfxRectI{0, 0, 23, 17}, OfxRectI{-5, 2, 6, 4}, OfxRectI{0, 0, 1, 1}}) {
            SCOPED_TRACE(testing::Message() << components << " channels, " << b.x2 - b.x1 << "x" << b.y2 - b.y1);
            ASSERT_TRUE(instance->setInput("Source", picture(b, components, hostile)));
            for (bool draft : {false, true}) {
                dh::RenderRequest req;
                req.draft = draft;
                req.time = 3.0;
                ASSERT_EQ(BundleRig::render(*instance, req), kOfxStatOK) << instance->geterror();
                OutOfRange bad = outOfRange(*instance->output(), b, split, b);
                EXPECT_EQ(bad.count, 0) << bad.first;
            }
        }
    }
    // Checked after all twelve renders of the look, so an image kept by any one of them still
    // shows.
    EXPECT_TRUE(instance->heldImages().empty());
}

// Every lens and stock, every section at full strength, both mists, the zone view,
// the split view and the look switched off.
std::vector<Look> looks()
{
    std::vector<Look> all = {
        {"defaults", {}},
        {"look off", {{"lookSel", "Off"}}},
        {"everything at its maximum",
         {{"lookSel", "Extreme"}, {"intensity", "1.5"}, {"swirl", "2"}, {"softness", "2"}, {"filmGrade", "1"},
          {"print", "1"}, {"colourDensity", "1"}, {"halation", "2"}, {"bloom", "2"}, {"grain", "2"},
          {"desharpen", "1"}, {"flare", "2"}, {"ghosts", "2"}, {"veil", "2"}, {"fringe", "2"}, {"edgeColor", "2"},
          {"vignette", "2"}, {"curvature", "2"}, {"breathing", "1"}, {"coma", "2"}, {"defocus", "2"},
          {"bokehBright", "2"}, {"bokehEdge", "1"}, {"bokehStretch", "1"}, {"mist", "2"}, {"mistSize", "2"}}},
        {"everything at its minimum",
         {{"tstop", "1.3"}, {"filmWarmth", "-1"}, {"filmTint", "-1"}, {"zoneSize", "0.05"}, {"zoneShape", "-1"},
          {"zoneAngle", "-90"}, {"zoneFalloff", "0"}, {"flareThresh", "0.5"}, {"curvature", "-2"},
          {"breathing", "-1"}, {"bokehEdge", "-1"}, {"bokehStretch", "-1"}, {"mistSize", "0.25"},
          {"mistWarmth", "-1"}, {"globalMix", "0.5"}}},
        {"black mist, 65mm, draft", {{"mistType", "Black Mist"}, {"mist", "2"}, {"format", "65mm"}, {"quality", "Draft"}}},
        {"zone view", {{"viewMode", "Show Zone"}, {"zoneSize", "0.3"}}},
        {"split view", {{"viewMode", "Split"}, {"grain", "1"}}},
    };
    // Defocus is raised along with each lens so that its blur is exercised; Hexagon is covered
    // here and the other shapes in the last loop.
    for (const char* lens : {"Swirl 58", "Amber 50", "Clean 32", "Glow 35", "Speed 50", "Ana 50 2x"})
        all.push_back({lens, {{"lensSel", lens}, {"defocus", "1.5"}, {"bokehShape", "Hexagon"}}});
    for (const char* stock : {"500T Night", "250D Day", "250T Cool", "XX Mono", "100T 70s"})
        all.push_back({stock, {{"stock", stock}, {"filmGrade", "1"}}});
    for (const char* shape : {"Lens", "Round", "Octagon", "Anamorphic"})
        all.push_back({shape, {{"bokehShape", shape}, {"defocus", "2"}}});
    return all;
}

std::string lookName(const testing::TestParamInfo<Look>& info)
{
    // GoogleTest accepts only letters, digits and underscores in a parameter name, and names must
    // be unique. "split view" becomes "split_view", so two looks may not differ in punctuation
    // alone.
    std::string n;
    for (char ch : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Looks, HostilePixels, ::testing::ValuesIn(looks()), lookName);

} // namespace
} // namespace reliab
