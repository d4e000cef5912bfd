// SPDX-License-Identifier: Apache-2.0
// The five film-stock colour cubes: Rec.709 display colour in, Rec.709 display
// colour out, 33 points per axis, stored as 16-bit values (v stands for v / 65535).
// Cube s, grid point (r, g, b), channel ch lives at
//   s * VODIVO_LUT_CUBE_VALUES + ((b * 33 + g) * 33 + r) * 3 + ch   (red fastest).
#pragma once

#include "vodivo_catalogue.h"

#include <string>

/// Grid points per axis; point n stands for the input value n / 32.
inline constexpr int VODIVO_LUT_POINTS = 33;
/// Number of cubes, one per film stock, in stock-code order (cube = stock - 1).
inline constexpr int VODIVO_LUT_STOCKS = 0 VODIVO_FILM_STOCKS(VODIVO_CAT_COUNT);
/// Values per cube: 33 * 33 * 33 entries of R, G, B.
inline constexpr int VODIVO_LUT_CUBE_VALUES = VODIVO_LUT_POINTS * VODIVO_LUT_POINTS * VODIVO_LUT_POINTS * 3;
/// Values in the whole table.
inline constexpr int VODIVO_LUT_VALUES = VODIVO_LUT_CUBE_VALUES * VODIVO_LUT_STOCKS;
/// The single-precision number nearest 1 / 65535; every stored value decodes as v times this.
inline constexpr float VODIVO_LUT_SCALE = 1.5259022e-05f;

/// Stock names as the user sees them, indexed by cube (stock code - 1).
inline constexpr const char* VODIVO_LUT_STOCK_NAMES[VODIVO_LUT_STOCKS] = {VODIVO_FILM_STOCKS(VODIVO_CAT_OPTION)};

/// The stored table, generated at build time by vodivo_lutgen.
extern const unsigned short VODIVO_LUT16[VODIVO_LUT_VALUES];

/// The whole table decoded to floats, built once on first use (thread safe) and
/// kept, unchanged, while the module holding it is loaded (its storage is the
/// module's own). For the GPU targets and the CPU build.
const float* vodivoLutFloats();

/// Standard file name of a stock's cube, "1_500T_Night.cube" ... "5_100T_70s.cube";
/// empty for a stock code outside 1..5.
std::string vodivoCubeFileName(int stockCode);

/// The text of stock code 1..5's 33-point .cube file (what vodivoWriteCubeFile
/// writes); empty for a code outside 1..5. For writers that manage their own
/// temporary files.
std::string vodivoCubeText(int stockCode);

/// Writes the cube of stock code 1..5 as a 33-point .cube file (TITLE, LUT_3D_SIZE,
/// red fastest, values in [0, 1]). Writes to a temporary name beside path and renames
/// it into place, so a reader never sees half a file. On failure returns false with
/// the reason in error and leaves no temporary file behind.
[[nodiscard]] bool vodivoWriteCubeFile(int stockCode, const std::string& path, std::string& error);
