// SPDX-License-Identifier: Apache-2.0
// The lenses, the film stocks and every choice's options, listed once. The kernel's
// codes (core/codes.h), the parameter table's options, the cube generator, the
// cube names and the unit's LCD and selector rings are all expanded from these
// lists: a row's position is its code and its option index, which saved projects
// keep, so rows are only ever added at the end.
//
// Written in the kernel dialect: this file is inlined into the generated GPU texts.
#ifndef VODIVO_CATALOGUE_H
#define VODIVO_CATALOGUE_H

// X(code, option, lcd name, lcd subtitle, selector ring)
#define VODIVO_LENSES(X)                                                        \
    X(LENS_SWIRL58, "Swirl 58", "SWIRL 58", "58mm  SWIRLY BOKEH", "SWIRL")      \
    X(LENS_AMBER50, "Amber 50", "AMBER 50", "50mm  WARM CORE", "AMBER")         \
    X(LENS_CLEAN32, "Clean 32", "CLEAN 32", "32mm  CLEAN MODERN", "CLEAN")      \
    X(LENS_GLOW35, "Glow 35", "GLOW 35", "35mm  SOFT GLOW", "GLOW")             \
    X(LENS_SPEED50, "Speed 50", "SPEED 50", "50mm  FAST VINTAGE", "SPEED")      \
    X(LENS_ANA50, "Ana 50 2x", "ANA 50", "50mm  2x ANAMORPHIC", "ANA")

// The stocks with a colour cube, in cube order (cube = code - 1).
// X(code, option, lcd name, lcd subtitle, selector ring)
#define VODIVO_FILM_STOCKS(X)                                                   \
    X(STK_NIGHT500, "500T Night", "500T NIGHT", "TUNGSTEN  ISO 500", "500T")    \
    X(STK_DAY250, "250D Day", "250D DAY", "DAYLIGHT  ISO 250", "250D")          \
    X(STK_COOL250, "250T Cool", "250T COOL", "TUNGSTEN  ISO 250", "250T")       \
    X(STK_MONOXX, "XX Mono", "XX MONO", "B&W  ISO 250", "XX")                   \
    X(STK_70S100, "100T 70s", "100T 70s", "TUNGSTEN  ISO 100", "100T")

#define VODIVO_STOCKS(X) X(STK_NONE, "None", "NONE", "LENS ONLY", "NONE") VODIVO_FILM_STOCKS(X)

// X(code, option)
#define VODIVO_LOOKS(X)                  \
    X(LOOK_OFF, "Off")                   \
    X(LOOK_NATURAL, "Natural")           \
    X(LOOK_CHARACTER, "Character")       \
    X(LOOK_EXTREME, "Extreme")

#define VODIVO_FLARE_COLOURS(X)          \
    X(FC_LENS, "Lens")                   \
    X(FC_SOURCE, "Source")               \
    X(FC_AMBER, "Amber")                 \
    X(FC_GOLD, "Gold")                   \
    X(FC_SILVER, "Silver")               \
    X(FC_BLUE, "Blue")                   \
    X(FC_CYAN, "Cyan")                   \
    X(FC_MAGENTA, "Magenta")             \
    X(FC_RED, "Red")

#define VODIVO_BOKEH_SHAPES(X)           \
    X(BS_LENS, "Lens")                   \
    X(BS_ROUND, "Round")                 \
    X(BS_HEX, "Hexagon")                 \
    X(BS_OCT, "Octagon")                 \
    X(BS_ANA, "Anamorphic")

#define VODIVO_MIST_TYPES(X)             \
    X(MIST_WHITE, "White Mist")          \
    X(MIST_BLACK, "Black Mist")

#define VODIVO_FORMATS(X)                \
    X(FMT_S35, "Super 35")               \
    X(FMT_FF, "Full Frame")              \
    X(FMT_65, "65mm")

#define VODIVO_QUALITIES(X)              \
    X(Q_DRAFT, "Draft")                  \
    X(Q_FINAL, "Final")

#define VODIVO_VIEWS(X)                  \
    X(VIEW_RESULT, "Result")             \
    X(VIEW_ZONE, "Show Zone")            \
    X(VIEW_SPLIT, "Split")

// Column pickers for the lists above.
#define VODIVO_CAT_CODE(code, ...) code,
#define VODIVO_CAT_OPTION(code, option, ...) option,
#define VODIVO_CAT_COUNT(...) +1

#endif
