// SPDX-License-Identifier: Apache-2.0
// Codes of the block's enumerated fields (from the catalogue, in its order) and the
// constants every stage shares.

#include "vodivo_catalogue.h"

enum { VODIVO_LENSES(VODIVO_CAT_CODE) };
enum { VODIVO_LOOKS(VODIVO_CAT_CODE) };
enum { VODIVO_STOCKS(VODIVO_CAT_CODE) };
enum { VODIVO_FLARE_COLOURS(VODIVO_CAT_CODE) };
enum { VODIVO_BOKEH_SHAPES(VODIVO_CAT_CODE) };
enum { VODIVO_MIST_TYPES(VODIVO_CAT_CODE) };
enum { VODIVO_FORMATS(VODIVO_CAT_CODE) };
enum { VODIVO_QUALITIES(VODIVO_CAT_CODE) };
enum { VODIVO_VIEWS(VODIVO_CAT_CODE) };

#define PI 3.14159265f
// The golden angle in radians: successive samples never line up.
#define GOLDEN 2.39996323f

// Film-stock cubes: 33 points per axis, one cube of 33^3 RGB entries per film stock.
#define LUT_N 33
#define LUT_STOCKS (0 VODIVO_FILM_STOCKS(VODIVO_CAT_COUNT))
