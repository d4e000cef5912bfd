// SPDX-License-Identifier: Apache-2.0
// Codes of the block's enumerated fields and the constants every stage shares.

enum { LENS_SWIRL58 = 0, LENS_AMBER50 = 1, LENS_CLEAN32 = 2, LENS_GLOW35 = 3, LENS_SPEED50 = 4, LENS_ANA50 = 5 };
enum { LOOK_OFF = 0, LOOK_NATURAL = 1, LOOK_CHARACTER = 2, LOOK_EXTREME = 3 };
enum { STK_NONE = 0, STK_NIGHT500 = 1, STK_DAY250 = 2, STK_COOL250 = 3, STK_MONOXX = 4, STK_70S100 = 5 };
enum {
    FC_LENS = 0, FC_SOURCE = 1, FC_AMBER = 2, FC_GOLD = 3, FC_SILVER = 4,
    FC_BLUE = 5, FC_CYAN = 6, FC_MAGENTA = 7, FC_RED = 8
};
enum { BS_LENS = 0, BS_ROUND = 1, BS_HEX = 2, BS_OCT = 3, BS_ANA = 4 };
enum { MIST_WHITE = 0, MIST_BLACK = 1 };
enum { FMT_S35 = 0, FMT_FF = 1, FMT_65 = 2 };
enum { Q_DRAFT = 0, Q_FINAL = 1 };
enum { VIEW_RESULT = 0, VIEW_ZONE = 1, VIEW_SPLIT = 2 };

#define PI 3.14159265f
// The golden angle in radians: successive samples never line up.
#define GOLDEN 2.39996323f

// Film-stock cubes: 33 points per axis, five cubes of 33^3 RGB entries.
#define LUT_N 33
#define LUT_STOCKS 5
