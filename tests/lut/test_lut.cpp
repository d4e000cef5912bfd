// SPDX-License-Identifier: Apache-2.0
// The stored film-stock table: pinned entries, decoding, the stocks' character,
// smoothness around the pinned entries, and the .cube export.
#include "vodivo_lut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int N = VODIVO_LUT_POINTS;

// Position of one value in the flat table. The channel varies fastest, then red, green, blue and
// last the cube. With 33 points per axis, one step in red moves 3 values, one in green 99 and one
// in blue 3267. The size_t casts make the products run in that type instead of int.
size_t index(int cube, int r, int g, int b, int ch)
{
    return size_t(cube) * VODIVO_LUT_CUBE_VALUES + ((size_t(b) * N + g) * N + r) * 3 + ch;
}

// Returns int so that callers can subtract entries and get negative results.
int stored(int cube, int r, int g, int b, int ch) { return VODIVO_LUT16[index(cube, r, g, b, ch)]; }

// Grid coordinates, not colour values: they run from 0 to N - 1, so 16 of 0 to 32 is an input of
// exactly one half.
struct Pin {
    const char* what;
    int r, g, b;
};
constexpr Pin kPins[6] = {{"black", 0, 0, 0},  {"mid grey", 16, 16, 16}, {"white", 32, 32, 32},
                          {"pure red", 32, 0, 0}, {"pure green", 0, 32, 0}, {"pure blue", 0, 0, 32}};

// The stocks' reference entries, in kPins order.
constexpr int kTelling[5][6][3] = {
    {{768, 1049, 1714}, {28545, 33205, 31725}, {63906, 62620, 59070},
     {60872, 0, 0}, {156, 57666, 156}, {0, 228, 65535}},
    {{705, 833, 429}, {32615, 28430, 23130}, {64150, 60963, 56774},
     {65535, 0, 0}, {229, 57061, 229}, {0, 0, 65535}},
    {{0, 211, 367}, {18858, 28380, 32686}, {65015, 65282, 65118},
     {59018, 0, 0}, {0, 54799, 0}, {0, 437, 65535}},
    {{640, 640, 640}, {33160, 33160, 33160}, {64946, 64946, 64946},
     {18661, 18661, 18661}, {39675, 39675, 39675}, {4091, 4091, 4091}},
    {{556, 1008, 1229}, {30334, 30724, 30520}, {64097, 63007, 59507},
     {64765, 0, 0}, {5964, 52766, 0}, {85, 0, 65535}},
};

TEST(LutTable, TellingEntriesAreExact)
{
    for (int s = 0; s < VODIVO_LUT_STOCKS; ++s)
        for (int p = 0; p < 6; ++p)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(stored(s, kPins[p].r, kPins[p].g, kPins[p].b, ch), kTelling[s][p][ch])
                    << VODIVO_LUT_STOCK_NAMES[s] << " " << kPins[p].what << " channel " << ch;
}

TEST(LutTable, LastElementIsBlueOfSeventiesWhite)
{
    // The highest coordinates must reach the last element. Each cube has 33 * 33 * 33 * 3 = 107811
    // values, so this is 4 * 107811 + 107810 = 539054, one less than the total of five cubes.
    EXPECT_EQ(index(4, 32, 32, 32, 2), size_t(VODIVO_LUT_VALUES - 1));
    EXPECT_EQ(VODIVO_LUT16[VODIVO_LUT_VALUES - 1], 59507);
    EXPECT_FLOAT_EQ(vodivoLutFloats()[VODIVO_LUT_VALUES - 1], 0.9080186f);
}

TEST(LutTable, FloatTableIsTheDecodedStoredTable)
{
    EXPECT_EQ(VODIVO_LUT_SCALE, static_cast<float>(1.0 / 65535.0));
    // Both ends of the 16-bit range must decode to exactly 0 and 1, with no rounding error left
    // over.
    EXPECT_EQ(0.0f * VODIVO_LUT_SCALE, 0.0f);
    EXPECT_EQ(65535.0f * VODIVO_LUT_SCALE, 1.0f);
    const float* f = vodivoLutFloats();
    ASSERT_NE(f, nullptr);
    // Mismatches are counted, so a broken table gives one failure instead of one for each of its
    // values.
    size_t mismatches = 0;
    for (int i = 0; i < VODIVO_LUT_VALUES; ++i)
        mismatches += f[i] != static_cast<float>(VODIVO_LUT16[i]) * VODIVO_LUT_SCALE;
    EXPECT_EQ(mismatches, 0u);
    // A second call must return the same pointer, not a newly decoded table.
    EXPECT_EQ(vodivoLutFloats(), f);
}

TEST(LutTable, MonoStockHasEqualChannelsAndItsSensitivities)
{
    // Zero-based cube index; the file functions further down use code 4 for the same stock.
    constexpr int mono = 3;
    size_t unequal = 0;
    for (int b = 0; b < N; ++b)
        for (int g = 0; g < N; ++g)
            for (int r = 0; r < N; ++r)
                unequal += stored(mono, r, g, b, 0) != stored(mono, r, g, b, 1) ||
                           stored(mono, r, g, b, 0) != stored(mono, r, g, b, 2);
    EXPECT_EQ(unequal, 0u);
    const float* f = vodivoLutFloats();
    // Channel 0 can stand for all three, as they were just shown to be equal. The pinned entries
    // give 18661 / 65535 = 0.285, 39675 / 65535 = 0.605 and 4091 / 65535 = 0.062.
    EXPECT_NEAR(f[index(mono, 32, 0, 0, 0)], 0.28f, 0.01f);
    EXPECT_NEAR(f[index(mono, 0, 32, 0, 0)], 0.61f, 0.01f);
    EXPECT_NEAR(f[index(mono, 0, 0, 32, 0)], 0.06f, 0.01f);
}

// Each grey is compared with the one before it, in every channel. Equal neighbours pass, so a flat
// stretch at either end is allowed.
TEST(LutTable, NeutralAxisNeverFalls)
{
    for (int s = 0; s < VODIVO_LUT_STOCKS; ++s)
        for (int ch = 0; ch < 3; ++ch)
            for (int t = 1; t < N; ++t)
                EXPECT_GE(stored(s, t, t, t, ch), stored(s, t - 1, t - 1, t - 1, ch))
                    << VODIVO_LUT_STOCK_NAMES[s] << " channel " << ch << " at " << t;
}

// The stocks' casts hold across the mid-tones, not only at the pinned grey.
TEST(LutTable, MidToneCharacter)
{
    // Covers input greys from 0.375 to 0.6875, on both sides of the pinned 16.
    for (int t = 12; t <= 22; ++t) {
        const double in = t / 32.0;
        auto v = [&](int s, int ch) { return stored(s, t, t, t, ch) / 65535.0; };
        SCOPED_TRACE("input grey " + std::to_string(t) + "/32");
        // Night: cyan-green, red held back.
        EXPECT_GT(v(0, 1) - v(0, 0), 0.03);
        EXPECT_GT(v(0, 2) - v(0, 0), 0.02);
        // Day: warm, red over green over blue.
        EXPECT_GT(v(1, 0) - v(1, 1), 0.02);
        EXPECT_GT(v(1, 1) - v(1, 2), 0.03);
        // Cool: strongly blue.
        EXPECT_GT(v(2, 2) - v(2, 0), 0.12);
        // Seventies: nearly neutral and a little dark.
        const double lo = std::min({v(4, 0), v(4, 1), v(4, 2)});
        const double hi = std::max({v(4, 0), v(4, 1), v(4, 2)});
        EXPECT_LT(hi - lo, 0.015);
        EXPECT_LT(hi, in);
    }
}

// A pinned entry must sit on the cube's smooth surface, not on a bump: along every
// axis, the second differences whose stencil touches the pin are no larger than
// those a few cells further along the same line (with room for 16-bit rounding) and
// no larger than the cube's 99th percentile. Returns what fails, or "".
std::string bumpAt(const std::vector<int>& cube, const Pin& pin, int p99)
{
    // Same layout as index(), without the cube offset, because the vector holds a single cube.
    auto at = [&](int r, int g, int b, int ch) { return cube[((size_t(b) * N + g) * N + r) * 3 + ch]; };
    for (int axis = 0; axis < 3; ++axis)
        for (int ch = 0; ch < 3; ++ch) {
            // The first and last entries stay 0, since a point at the edge has a neighbour on one
            // side only; the loops below skip them.
            std::array<int, N> d2{};
            for (int i = 1; i < N - 1; ++i) {
                // Starts from the pin for every i, and value() replaces just the coordinate on the
                // current axis, so the samples lie on the line through the pin.
                int q[3] = {pin.r, pin.g, pin.b};
                auto value = [&](int k) {
                    q[axis] = k;
                    return at(q[0], q[1], q[2], ch);
                };
                // Zero on a straight ramp. One point raised by 130 on such a ramp gives 260 at the
                // point itself and 130 at each neighbour.
                d2[i] = std::abs(value(i - 1) - 2 * value(i) + value(i + 1));
            }
            const int c = axis == 0 ? pin.r : axis == 1 ? pin.g : pin.b;
            int nearPin = 0, away = 0;
            // These are the three stencils that include the pin. For a pin at coordinate 0 only i
            // = 1 is in range, and at 32 only i = 31.
            for (int i = c - 1; i <= c + 1; ++i)
                if (i >= 1 && i < N - 1)
                    nearPin = std::max(nearPin, d2[i]);
            // A stencil centred three cells away reaches to two cells from the pin, so the
            // reference never includes the pinned value. Pins at an edge have reference cells on
            // one side only.
            for (int o = 3; o <= 5; ++o)
                for (int i : {c - o, c + o})
                    if (i >= 1 && i < N - 1)
                        away = std::max(away, d2[i]);
            // Either limit alone is enough to fail. With 100 further along, up to 149 is accepted
            // near the pin, provided the cube's p99 is not lower.
            if (nearPin > 1.25 * away + 24 || nearPin > p99)
                return std::string(pin.what) + " axis " + std::to_string(axis) + " channel " + std::to_string(ch) +
                       ": second difference " + std::to_string(nearPin) + " near the pin, " + std::to_string(away) +
                       " further along, cube p99 " + std::to_string(p99);
        }
    return {};
}

std::vector<int> cubeValues(int s)
{
    // The two pointers select the range constructor, which widens every entry to int. The result
    // is a copy, so a caller may change it without touching the table.
    return {VODIVO_LUT16 + index(s, 0, 0, 0, 0), VODIVO_LUT16 + index(s, 0, 0, 0, 0) + VODIVO_LUT_CUBE_VALUES};
}

int secondDifferenceP99(const std::vector<int>& cube)
{
    std::vector<int> all;
    // Distance in the flat vector between neighbours along red, green and blue, in the same order
    // as the axis numbers in bumpAt.
    const size_t stride[3] = {3, size_t(N) * 3, size_t(N) * N * 3};
    for (int axis = 0; axis < 3; ++axis)
        for (int b = 0; b < N; ++b)
            for (int g = 0; g < N; ++g)
                for (int r = 0; r < N; ++r) {
                    const int k = axis == 0 ? r : axis == 1 ? g : b;
                    // Edge points lack one neighbour, and the stencil below would read a wrong
                    // cell or run outside the vector.
                    if (k < 1 || k > N - 2)
                        continue;
                    const size_t i = ((size_t(b) * N + g) * N + r) * 3;
                    for (int ch = 0; ch < 3; ++ch)
                        all.push_back(std::abs(cube[i + ch - stride[axis]] - 2 * cube[i + ch] + cube[i + ch + stride[axis]]));
                }
    // Puts the element of that rank in its place without sorting the rest. There are 303831
    // differences per cube, so the one returned has index 300792.
    std::nth_element(all.begin(), all.begin() + all.size() * 99 / 100, all.end());
    return all[all.size() * 99 / 100];
}

TEST(LutTable, PinnedEntriesSitOnSmoothSurroundings)
{
    for (int s = 0; s < VODIVO_LUT_STOCKS; ++s) {
        const std::vector<int> cube = cubeValues(s);
        const int p99 = secondDifferenceP99(cube);
        for (const Pin& pin : kPins)
            EXPECT_EQ(bumpAt(cube, pin, p99), "") << VODIVO_LUT_STOCK_NAMES[s];
    }
}

// The criterion above does catch a pin forced onto the surface: a 0.2 % step at one
// pinned entry (as a naive overwrite of a smooth cube would leave) is reported.
TEST(LutTable, BumpCriterionCatchesAForcedEntry)
{
    for (int s = 0; s < VODIVO_LUT_STOCKS; ++s)
        for (const Pin& pin : kPins) {
            // A fresh copy for every pin, so that earlier steps do not add up.
            std::vector<int> cube = cubeValues(s);
            // Taken before the step is forced in, so the limit describes the smooth cube.
            const int p99 = secondDifferenceP99(cube);
            // The final + 1 picks the green channel; the other two keep their values.
            int& v = cube[((size_t(pin.b) * N + pin.g) * N + pin.r) * 3 + 1];
            // 130 of 65535 is about 0.2 %. High values go down and low ones up, which keeps the
            // result within 0 to 65535 even at black and white.
            v = v > 32768 ? v - 130 : v + 130;
            EXPECT_NE(bumpAt(cube, pin, p99), "") << VODIVO_LUT_STOCK_NAMES[s] << " " << pin.what;
        }
}

TEST(LutCubeFile, StandardNames)
{
    const char* expected[] = {"1_500T_Night.cube", "2_250D_Day.cube", "3_250T_Cool.cube", "4_XX_Mono.cube",
                              "5_100T_70s.cube"};
    // Codes count from 1, while the arrays and the cubes in the table count from 0.
    for (int code = 1; code <= 5; ++code)
        EXPECT_EQ(vodivoCubeFileName(code), expected[code - 1]);
    EXPECT_EQ(vodivoCubeFileName(0), "");
    EXPECT_EQ(vodivoCubeFileName(6), "");
}

// Owns a directory for one test and removes it with its contents at the end. Creation can fail
// without throwing, which leaves the path empty, so a test can check for that first.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "vodivo_lut_test.XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs the string's own
        // writable buffer.
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        // With an error code remove_all reports failure through it instead of throwing a
        // filesystem error, which must not escape a destructor.
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// If error is set, reading stopped early and values holds only what came before that point.
struct CubeFile {
    std::string title;
    int size = 0;
    std::vector<double> values;
    std::string error;
};

// A minimal .cube reader: TITLE, LUT_3D_SIZE, comments and rows of three numbers.
CubeFile readCube(const fs::path& path)
{
    CubeFile cube;
    std::ifstream in(path);
    if (!in) {
        cube.error = "cannot open";
        return cube;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("TITLE ", 0) == 0) {
            // The title is what stands between the first and the last quote on the line.
            const size_t a = line.find('"'), b = line.rfind('"');
            cube.title = line.substr(a + 1, b - a - 1);
            continue;
        }
        if (line.rfind("LUT_3D_SIZE ", 0) == 0) {
            // 12 is the length of the keyword with its space, so the number starts there.
            cube.size = std::atoi(line.c_str() + 12);
            continue;
        }
        const char* p = line.data();
        const char* end = p + line.size();
        for (int k = 0; k < 3; ++k) {
            // from_chars does not skip leading spaces, so they are stepped over here.
            while (p < end && *p == ' ')
                ++p;
            double v = 0;
            auto res = std::from_chars(p, end, v);
            if (res.ec != std::errc()) {
                cube.error = "bad row: " + line;
                return cube;
            }
            cube.values.push_back(v);
            p = res.ptr;
        }
        // A row must end right after its third number; a fourth number or even a trailing space is
        // an error.
        if (p != end) {
            cube.error = "trailing text: " + line;
            return cube;
        }
    }
    return cube;
}

TEST(LutCubeFile, WrittenCubesReadBackAsTheTable)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (int code = 1; code <= 5; ++code) {
        const fs::path path = dir.path() / vodivoCubeFileName(code);
        std::string error;
        ASSERT_TRUE(vodivoWriteCubeFile(code, path.string(), error)) << error;
        const CubeFile cube = readCube(path);
        ASSERT_EQ(cube.error, "");
        EXPECT_EQ(cube.title, VODIVO_LUT_STOCK_NAMES[code - 1]);
        EXPECT_EQ(cube.size, 33);
        ASSERT_EQ(cube.values.size(), size_t(VODIVO_LUT_CUBE_VALUES));
        double worst = 0;
        // Values are compared in file order with no reordering, so the file must list its rows as
        // the table does, with red varying fastest.
        for (int i = 0; i < VODIVO_LUT_CUBE_VALUES; ++i)
            worst = std::max(worst, std::abs(cube.values[i] -
                                             VODIVO_LUT16[size_t(code - 1) * VODIVO_LUT_CUBE_VALUES + i] / 65535.0));
        // One 16-bit step is about 0.000015, so this limit is tight enough to tell neighbouring
        // table values apart.
        EXPECT_LE(worst, 1e-6) << vodivoCubeFileName(code);
    }
    // Only the five cubes are left: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

TEST(LutCubeFile, ReplacesAnExistingFile)
{
    TempDir dir;
    const fs::path path = dir.path() / "old.cube";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the writer replaces it.
    std::ofstream(path) << "not a cube\n";
    std::string error;
    ASSERT_TRUE(vodivoWriteCubeFile(4, path.string(), error)) << error;
    EXPECT_EQ(readCube(path).title, "XX Mono");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LutCubeFile, FailuresSayWhyAndLeaveNothing)
{
    TempDir dir;
    struct Case {
        int code;
        fs::path path;
        const char* mentions;
    } cases[] = {
        {0, dir.path() / "a.cube", "code 0"},
        {6, dir.path() / "a.cube", "code 6"},
        {1, dir.path() / "missing" / "a.cube", "missing"},
        {1, "", "empty"},
        {1, dir.path(), ""}, // a directory is in the way
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so a message from an earlier row cannot satisfy the checks of
        // a later one.
        std::string error;
        EXPECT_FALSE(vodivoWriteCubeFile(c.code, c.path.string(), error)) << c.path;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        EXPECT_FALSE(error.empty());
    }
    // None of the five failed writes may leave a file behind, partial or temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

} // namespace
