// SPDX-License-Identifier: Apache-2.0
// The effect's parameters, typed once. The description, VodivoParams (fetch, load,
// bypass), the film-stock presets and the control unit's controls all read this
// table; its choices' options come from the catalogue (vodivo_catalogue.h). Hosts
// save projects under these script names, option orders, defaults and ranges, so
// they never change.
#pragma once

#include "vodivo_catalogue.h"

#include <iterator>
#include <span>
#include <string_view>

/// The catalogue's codes for C++ readers of the table (the kernel has its own copy of
/// the same expansion in core/codes.h): a choice's value is its option's code.
namespace vodivo_code {
// Unnamed and unscoped, so each code is a plain name in vodivo_code that converts to int without a
// cast; the four lists therefore share one set of names and must not repeat one.
enum : int { VODIVO_LENSES(VODIVO_CAT_CODE) };
enum : int { VODIVO_LOOKS(VODIVO_CAT_CODE) };
enum : int { VODIVO_STOCKS(VODIVO_CAT_CODE) };
enum : int { VODIVO_VIEWS(VODIVO_CAT_CODE) };
} // namespace vodivo_code

// The kind decides which fields of an entry count, which host parameter is defined for it and
// which handle array holds it. kindsInOrder accepts just Choice and Double after the toggles, so a
// further value kind has to be admitted there as well as in describing, fetching and clamping.
enum class VodivoParamKind { Group, Toggle, Choice, Double };

// An aggregate that the four helpers below fill by position: moving or inserting a member shifts
// what their values land in. Its views and span own nothing; they point at string literals and at
// the option arrays, which live as long as the program.
struct VodivoParamSpec {
    // Must be unique, because vodivoParamIndex returns the first match and a second entry of the
    // same name could not be reached by it.
    std::string_view name; // script name
    VodivoParamKind kind;
    std::string_view label;
    std::string_view hint; // the host panel's tooltip: every entry but the groups
    // One double serves all four kinds. For choices and doubles it is also compared, as a float,
    // with the default of the matching block field, so a default changed here must be changed
    // there too.
    double def;            // Double: value; Choice: option index; Toggle: 1 on; Group: 1 open
    // A value outside min to max is pulled to the nearer end by vodivoClampValue. Choices leave
    // both at 0 and take their upper limit from the number of options.
    double min = 0.0;      // Double: value range, also the display range
    double max = 0.0;
    // A step for the host's control; clamping does not round to it, so 0.123 with a step of 0.01
    // passes unchanged.
    double inc = 0.0;
    // The position in this span is the stored value, so reordering the options changes what a
    // saved number selects.
    std::span<const std::string_view> options = {}; // Choice
    // Compared as text with the groups' labels ("Look"), not with their script names ("grpLook").
    // sectionsKnown stops the build when a label is changed in one place and not in the other.
    std::string_view section = {};                  // the label of the group it sits in
};

namespace vodivo_table_detail {
// Static storage matters here: the table keeps spans into these arrays, and the parameters'
// clamping reads their sizes at run time.
inline constexpr std::string_view kLens[] = {VODIVO_LENSES(VODIVO_CAT_OPTION)};
inline constexpr std::string_view kLook[] = {VODIVO_LOOKS(VODIVO_CAT_OPTION)};
// Option k takes its preset from row k - 1 of kVodivoStockPresets, and option 0 has none, so the
// order here and the order of those rows must agree.
inline constexpr std::string_view kStock[] = {VODIVO_STOCKS(VODIVO_CAT_OPTION)};
inline constexpr std::string_view kFlareColour[] = {VODIVO_FLARE_COLOURS(VODIVO_CAT_OPTION)};
inline constexpr std::string_view kBokehShape[] = {VODIVO_BOKEH_SHAPES(VODIVO_CAT_OPTION)};
inline constexpr std::string_view kMistType[] = {VODIVO_MIST_TYPES(VODIVO_CAT_OPTION)};
inline constexpr std::string_view kFormat[] = {VODIVO_FORMATS(VODIVO_CAT_OPTION)};
// Option 0 has to stay the draft setting: vodivoBuildBlock writes 0 into the block's quality when
// the host asks for a draft render.
inline constexpr std::string_view kQuality[] = {VODIVO_QUALITIES(VODIVO_CAT_OPTION)};
inline constexpr std::string_view kView[] = {VODIVO_VIEWS(VODIVO_CAT_OPTION)};

// A group's section is its own label. That lets vodivoDescribeParams file the group under the same
// key its members look up, and lets sectionsKnown test groups and members alike. The hint stays
// empty, which hintsGiven allows for groups alone.
constexpr VodivoParamSpec grp(std::string_view name, std::string_view label, bool open)
{
    return {name, VodivoParamKind::Group, label, {}, open ? 1.0 : 0.0, 0, 0, 0, {}, label};
}
// Toggles start at 1.0, so an untouched instance bypasses nothing. The three zeros are range
// fields that toggles do not use.
constexpr VodivoParamSpec tog(std::string_view name, std::string_view label, std::string_view section,
                              std::string_view hint)
{
    return {name, VodivoParamKind::Toggle, label, hint, 1.0, 0, 0, 0, {}, section};
}
// def is an option index, counted from 0: lookSel's 2 selects the third option. max stays 0 here
// and is not the limit; vodivoMaxOf derives that from the options, and choicesInRange checks def
// against it.
constexpr VodivoParamSpec chc(std::string_view name, std::string_view label, std::string_view section, int def,
                              std::span<const std::string_view> options, std::string_view hint)
{
    return {name, VodivoParamKind::Choice, label, hint, double(def), 0, 0, 0, options, section};
}
// The four numbers are default, lowest, highest and step, all doubles, so a swapped pair still
// compiles. For tstop, 2.0, 1.3, 22.0, 0.1 means it starts at 2, runs from 1.3 to 22 and moves by
// 0.1.
constexpr VodivoParamSpec dbl(std::string_view name, std::string_view label, std::string_view section, double def,
                              double min, double max, double inc, std::string_view hint)
{
    return {name, VodivoParamKind::Double, label, hint, def, min, max, inc, {}, section};
}
} // namespace vodivo_table_detail

// Definition order is display order: groups, then the toggles (each first in its
// section), then the values.
inline constexpr VodivoParamSpec kVodivoParams[] = {
    vodivo_table_detail::grp("grpLook", "Look", true),
    vodivo_table_detail::grp("grpFilm", "Film", false),
    vodivo_table_detail::grp("grpZone", "Zone", false),
    vodivo_table_detail::grp("grpLight", "Light", false),
    vodivo_table_detail::grp("grpGeometry", "Geometry", false),
    vodivo_table_detail::grp("grpBokeh", "Bokeh", false),
    vodivo_table_detail::grp("grpMist", "Mist", false),
    vodivo_table_detail::grp("grpCamera", "Camera", false),
    vodivo_table_detail::grp("grpOutput", "Output", false),

    vodivo_table_detail::tog("onLook", "Look On", "Look",
                             "Untick to bypass the whole Look section (its settings are kept)"),
    vodivo_table_detail::tog("onFilm", "Film On", "Film",
                             "Untick to bypass the whole Film section (its settings are kept)"),
    vodivo_table_detail::tog("onZone", "Zone On", "Zone",
                             "Untick to bypass the whole Zone section (its settings are kept)"),
    vodivo_table_detail::tog("onLight", "Light On", "Light",
                             "Untick to bypass the whole Light section (its settings are kept)"),
    vodivo_table_detail::tog("onGeometry", "Geometry On", "Geometry",
                             "Untick to bypass the whole Geometry section (its settings are kept)"),
    vodivo_table_detail::tog("onBokeh", "Bokeh On", "Bokeh",
                             "Untick to bypass the whole Bokeh section (its settings are kept)"),
    vodivo_table_detail::tog("onMist", "Mist On", "Mist",
                             "Untick to bypass the whole Mist section (its settings are kept)"),

    vodivo_table_detail::chc("lensSel", "Lens", "Look", 0, vodivo_table_detail::kLens,
                             "The lens character: Swirl 58 swirling bokeh and fringes, Amber 50 warm glow and eight-bladed bokeh, Clean 32 crisp and restrained, Glow 35 soft glow around highlights, Speed 50 shallow focus and coma, Ana 50 2x anamorphic with oval bokeh and long blue streaks"),
    vodivo_table_detail::chc("lookSel", "Look", "Look", 2, vodivo_table_detail::kLook,
                             "How strongly the lens shows its character: Off leaves the picture as shot (the Film, Mist and Output settings still apply), Natural about half, Character full, Extreme about one and a half times"),
    vodivo_table_detail::dbl("tstop", "Aperture T", "Look", 2.0, 1.3, 22.0, 0.1,
                             "Aperture as a T-stop: 1.3 is wide open (shallow focus, strongest vignette), 22 is stopped down (almost everything sharp); 2 is the lens as designed"),
    vodivo_table_detail::dbl("intensity", "Intensity", "Look", 1.0, 0.0, 1.5, 0.01,
                             "Scales every effect of the lens look: 0 none, 1 as the look sets it, 1.5 half again as much"),
    vodivo_table_detail::dbl("swirl", "Swirl", "Look", 1.0, 0.0, 2.0, 0.01,
                             "The swirl that smears out-of-focus areas around the frame's centre: 0 none, 1 the lens's own, 2 twice that"),
    vodivo_table_detail::dbl("softness", "Softness", "Look", 1.0, 0.0, 2.0, 0.01,
                             "Softness towards the corners: 0 sharp to the edges, 1 the lens's own, 2 twice that"),
    vodivo_table_detail::chc("stock", "Film Stock", "Film", 0, vodivo_table_detail::kStock,
                             "The film stock whose colour table the Stock Grade mixes in. Choosing one here also sets its matching lens, look and film values (Lens, Look, Stock Grade, Print, Warmth, Green / Magenta, Colour Density, Halation, Bloom, Grain, Desharpen); None changes nothing else"),
    vodivo_table_detail::dbl("filmWarmth", "Warmth", "Film", 0.0, -1.0, 1.0, 0.01,
                             "White balance: -1 cool (towards blue), 0 neutral, 1 warm (towards amber)"),
    vodivo_table_detail::dbl("filmTint", "Green / Magenta", "Film", 0.0, -1.0, 1.0, 0.01,
                             "White balance tint: -1 towards magenta, 0 neutral, 1 towards green (green scaled by up to 15 %)"),
    vodivo_table_detail::dbl("filmGrade", "Stock Grade", "Film", 0.0, 0.0, 1.0, 0.01,
                             "How much of the chosen stock's colour table is mixed in: 0 none, 1 all (nothing without a stock)"),
    vodivo_table_detail::dbl("print", "Print", "Film", 0.0, 0.0, 1.0, 0.01,
                             "Print-film contrast and colour over the result: 0 none, 1 full"),
    vodivo_table_detail::dbl("colourDensity", "Colour Density", "Film", 0.0, 0.0, 1.0, 0.01,
                             "Film-dye colour density, richer and deeper colours: 0 none, 1 full"),
    vodivo_table_detail::dbl("halation", "Halation", "Film", 0.0, 0.0, 2.0, 0.01,
                             "The reddish glow film gives around bright lights, in the stock's own colour: 0 none, 1 normal, 2 heavy"),
    vodivo_table_detail::dbl("bloom", "Bloom", "Film", 0.0, 0.0, 2.0, 0.01,
                             "Soft glow spreading from bright areas: 0 none, 2 strongest"),
    vodivo_table_detail::dbl("grain", "Grain", "Film", 0.0, 0.0, 2.0, 0.01,
                             "Film grain, finer on larger formats: 0 none, 1 normal, 2 heavy"),
    vodivo_table_detail::dbl("desharpen", "Desharpen", "Film", 0.0, 0.0, 1.0, 0.01,
                             "Takes the digital edge off fine detail: 0 none, 1 full"),
    vodivo_table_detail::dbl("zoneX", "Zone X", "Zone", 0.0, -1.0, 1.0, 0.01,
                             "Horizontal centre of the clean zone that stays sharp, in half frame widths: -1 left edge, 0 centre, 1 right edge"),
    vodivo_table_detail::dbl("zoneY", "Zone Y", "Zone", 0.0, -1.0, 1.0, 0.01,
                             "Vertical centre of the clean zone, in half frame heights: -1 bottom edge, 0 centre, 1 top edge"),
    vodivo_table_detail::dbl("zoneSize", "Zone Size", "Zone", 0.45, 0.05, 1.5, 0.01,
                             "Radius of the clean zone in half the frame's short side: 0.05 a small spot, 1 touching the short edges, 1.5 larger than the frame's height"),
    vodivo_table_detail::dbl("zoneShape", "Zone Shape", "Zone", 0.0, -1.0, 1.0, 0.01,
                             "Shape of the clean zone: 0 a circle, 1 twice as wide as tall, -1 twice as tall as wide"),
    vodivo_table_detail::dbl("zoneAngle", "Zone Angle", "Zone", 0.0, -90.0, 90.0, 1.0,
                             "Rotation of the clean zone in degrees, counter-clockwise: -90 to 90"),
    vodivo_table_detail::dbl("zoneFalloff", "Zone Falloff", "Zone", 0.5, 0.0, 1.0, 0.01,
                             "Softness of the clean zone's edge: 0 a hard edge, 1 a long gradual blend"),
    vodivo_table_detail::dbl("flare", "Flare", "Light", 1.0, 0.0, 2.0, 0.01,
                             "Horizontal flare streaks from bright lights: 0 none, 1 the lens's own, 2 twice that"),
    vodivo_table_detail::chc("flareColor", "Flare Colour", "Light", 0, vodivo_table_detail::kFlareColour,
                             "Colour of the flare streaks and ghosts: Lens uses the lens's own tint, Source the colour of each light, the others a fixed colour"),
    vodivo_table_detail::dbl("flareThresh", "Flare Threshold", "Light", 0.85, 0.5, 1.0, 0.01,
                             "How bright a light must be to flare (luma): 0.5 even mid-bright areas, 1 only clipped highlights"),
    vodivo_table_detail::dbl("ghosts", "Ghosts", "Light", 1.0, 0.0, 2.0, 0.01,
                             "Ghost reflections of bright lights mirrored through the centre: 0 none, 1 the lens's own, 2 twice that"),
    vodivo_table_detail::dbl("veil", "Veil", "Light", 1.0, 0.0, 2.0, 0.01,
                             "Veiling glare that lifts the blacks near bright lights: 0 none, 1 the lens's own, 2 twice that"),
    vodivo_table_detail::dbl("fringe", "Fringe", "Light", 1.0, 0.0, 2.0, 0.01,
                             "Purple fringing on high-contrast edges near lights: 0 none, 1 the lens's own, 2 twice that"),
    vodivo_table_detail::dbl("edgeColor", "Edge Colour", "Light", 1.0, 0.0, 2.0, 0.01,
                             "Colour fringes towards the corners (lateral chromatic aberration): 0 none, 1 the lens's own, 2 twice that"),
    vodivo_table_detail::dbl("vignette", "Vignette", "Geometry", 1.0, 0.0, 2.0, 0.01,
                             "Darkening towards the corners, stronger wide open and on larger formats: 0 none, 1 the lens's own, 2 twice that"),
    vodivo_table_detail::dbl("curvature", "Curvature", "Geometry", 1.0, -2.0, 2.0, 0.01,
                             "Lens distortion: positive bends straight lines outwards (barrel), negative inwards (pincushion), 0 none, 1 the lens's own"),
    vodivo_table_detail::dbl("breathing", "Breathing", "Geometry", 0.0, -1.0, 1.0, 0.01,
                             "Focus breathing, the picture's scale: positive enlarges it, negative shrinks it, by up to 3 %"),
    vodivo_table_detail::dbl("coma", "Coma", "Geometry", 1.0, 0.0, 2.0, 0.01,
                             "Comet-shaped smear of points towards the corners: 0 none, 1 the lens's own, 2 twice that"),
    vodivo_table_detail::dbl("defocus", "Defocus", "Bokeh", 0.15, 0.0, 2.0, 0.01,
                             "How far out of focus the picture outside the clean zone is: 0 in focus, 2 strongly defocused into bokeh"),
    vodivo_table_detail::dbl("bokehBright", "Bokeh Brightness", "Bokeh", 1.0, 0.0, 2.0, 0.01,
                             "Extra brightness of near-clipped lights inside the blur, for glowing bokeh discs: 0 none, 1 normal, 2 strongest"),
    vodivo_table_detail::dbl("bokehEdge", "Bokeh Edge", "Bokeh", 0.0, -1.0, 1.0, 0.01,
                             "Bokeh disc edges: -1 soft, fading out; 0 the lens's own; 1 bright rims"),
    vodivo_table_detail::dbl("bokehStretch", "Bokeh Stretch", "Bokeh", 0.0, -1.0, 1.0, 0.01,
                             "Bokeh disc shape: 0 the lens's own, 1 stretched twice as tall, -1 twice as wide"),
    vodivo_table_detail::chc("bokehShape", "Bokeh Shape", "Bokeh", 0, vodivo_table_detail::kBokehShape,
                             "Shape of the bokeh discs: Lens uses the lens's own aperture, Round, Hexagon and Octagon are blade shapes, Anamorphic tall ovals"),
    vodivo_table_detail::chc("mistType", "Mist Type", "Mist", 0, vodivo_table_detail::kMistType,
                             "White Mist lifts the shadows with a haze and glows around highlights; Black Mist glows around highlights and keeps the blacks and the contrast"),
    vodivo_table_detail::dbl("mist", "Mist", "Mist", 0.0, 0.0, 2.0, 0.01,
                             "Strength of the mist filter: 0 none, 1 normal, 2 heavy"),
    vodivo_table_detail::dbl("mistSize", "Mist Size", "Mist", 1.0, 0.25, 2.0, 0.01,
                             "How far the mist spreads: 0.25 close around lights, 1 normal, 2 across the frame"),
    vodivo_table_detail::dbl("mistWarmth", "Mist Warmth", "Mist", 0.15, -1.0, 1.0, 0.01,
                             "Colour of the mist's glow: -1 cool, 0 neutral, 1 warm"),
    vodivo_table_detail::chc("format", "Format", "Camera", 0, vodivo_table_detail::kFormat,
                             "The camera's film format: larger formats give shallower focus, more vignetting, finer grain and less halation"),
    vodivo_table_detail::dbl("globalMix", "Global Intensity", "Output", 1.0, 0.0, 1.0, 0.01,
                             "Mix of the whole finished look over the source: 0 the source unchanged, 1 the full look"),
    vodivo_table_detail::chc("quality", "Quality", "Output", 1, vodivo_table_detail::kQuality,
                             "Draft uses fewer blur and scatter samples for speed; Final gives the full picture (hosts' draft renders always use Draft)"),
    vodivo_table_detail::chc("viewMode", "View", "Output", 0, vodivo_table_detail::kView,
                             "Result shows the look; Show Zone marks the clean zone over it; Split shows the source on the left half and the look on the right"),
};

// 62 entries: 9 groups, 7 toggles and 46 values. It also sizes the handle arrays in VodivoParams,
// which are indexed by table index.
inline constexpr int kVodivoParamCount = int(std::size(kVodivoParams));

// Counting the table itself keeps the section boundaries right when an entry is added. A count
// says nothing about position, so using it as a boundary relies on kindsInOrder.
constexpr int vodivoCountKind(VodivoParamKind k)
{
    int n = 0;
    for (const VodivoParamSpec& p : kVodivoParams) n += p.kind == k ? 1 : 0;
    return n;
}
// 9, and thereby also the index of the first toggle: loops that skip the groups start here.
inline constexpr int kVodivoGroupCount = vodivoCountKind(VodivoParamKind::Group);
// 7, two fewer than the groups, because Camera and Output have no toggle. Added to the 9 groups,
// it puts the first value at index 16.
inline constexpr int kVodivoToggleCount = vodivoCountKind(VodivoParamKind::Toggle);
// 46, which must equal the number of parameter fields in the render block; tableMatchesBlock
// compares the two.
inline constexpr int kVodivoValueCount =
    vodivoCountKind(VodivoParamKind::Choice) + vodivoCountKind(VodivoParamKind::Double);
/// Where the values start: they follow the groups and the toggles.
inline constexpr int kVodivoFirstValue = kVodivoGroupCount + kVodivoToggleCount;

/// Table index of a script name, -1 when there is none.
constexpr int vodivoParamIndex(std::string_view name)
{
    // A linear search with an exact, case-sensitive comparison; "stock" gives 22, after 16 groups
    // and toggles and the six Look values.
    for (int i = 0; i < kVodivoParamCount; ++i)
        if (kVodivoParams[i].name == name) return i;
    // A normal answer for host parameters defined outside the table, such as "openPanel". Code
    // that indexes an array with the result has to exclude -1 first or rest on the checks made by
    // namesKnown.
    return -1;
}

/// A parameter by its table index: what the control unit and the effect pass each
/// other. Made from a script name at compile time (vodivoParam), so a misspelt name
/// fails the build; -1 is no parameter.
struct VodivoParamId {
    // Starting at -1 makes a default-made id mean "none" instead of the first group, which sits at
    // index 0.
    int index = -1;
    // Compares the index, so two ids that mean "none" are equal; the compiler derives != from
    // this.
    constexpr bool operator==(const VodivoParamId&) const = default;
};

/// The id of a script name; a name the table does not hold does not compile.
consteval VodivoParamId vodivoParam(std::string_view name)
{
    const int i = vodivoParamIndex(name);
    // Nothing is thrown at run time. The function is evaluated during compilation, and reaching a
    // throw there is not a constant expression, so the compiler rejects the call.
    if (i < 0) throw "no such parameter";
    return VodivoParamId{i};
}

/// The table entry of an id, or null for an id outside the table.
constexpr const VodivoParamSpec* vodivoSpec(VodivoParamId id)
{
    // Both ends are tested because an id can be built from any int: -1 and 62 give null, 0 and 61
    // give entries. The pointer refers to the static table and does not expire.
    return id.index >= 0 && id.index < kVodivoParamCount ? &kVodivoParams[id.index] : nullptr;
}

/// The largest value a choice or double takes: the last option's index, or the
/// range's end.
constexpr double vodivoMaxOf(const VodivoParamSpec& p)
{
    // Four options give 3.0. The size becomes a double before 1 is subtracted, so an empty list
    // gives -1 and not a huge wrapped unsigned number. Groups and toggles would give 0, their
    // unused max, so the result has meaning for choices and doubles alone.
    return p.kind == VodivoParamKind::Choice ? double(p.options.size()) - 1.0 : p.max;
}

// ---- section bypass --------------------------------------------------------------------

/// A toggle that is off overwrites these block fields with value; the rest of its
/// section still reaches the kernel.
struct VodivoBypass {
    // Looked up by name when a block is loaded; namesKnown makes sure it names an entry of kind
    // Toggle.
    std::string_view toggle;
    // Ten slots because onFilm lists ten fields; shorter lists leave the rest null, and readers
    // must skip those. An eleventh field in one row needs a larger array.
    const char* fields[10]; // unused slots null
    // Shared by the whole row and written without clamping, so it may lie outside a field's
    // declared range. A choice field receives it converted to int.
    double value;
};

// One row per toggle, naming the fields that silence the section and not the whole section: with
// onLight off, flareColor and flareThresh still carry their settings. The 0.0001 for zoneSize is
// below that parameter's lowest value of 0.05 and survives because load writes these values after
// the clamped ones.
inline constexpr VodivoBypass kVodivoBypass[] = {
    {"onLook", {"lookSel"}, 0.0},
    {"onFilm",
     {"stock", "filmWarmth", "filmTint", "filmGrade", "print", "colourDensity", "halation", "bloom", "grain",
      "desharpen"},
     0.0},
    // Shrunk to almost nothing rather than 0: the zone's size stays positive.
    {"onZone", {"zoneSize"}, 0.0001},
    {"onLight", {"flare", "ghosts", "veil", "fringe", "edgeColor"}, 0.0},
    {"onGeometry", {"vignette", "curvature", "breathing", "coma"}, 0.0},
    {"onBokeh", {"defocus"}, 0.0},
    {"onMist", {"mist"}, 0.0},
};

// ---- film-stock presets ----------------------------------------------------------------

/// Set in this order, each with a plain (unkeyed) set.
inline constexpr std::string_view kVodivoStockFields[] = {"lensSel",  "lookSel",       "filmGrade", "print",
                                                          "filmWarmth", "filmTint",    "colourDensity",
                                                          "halation", "bloom",         "grain",     "desharpen"};
/// Rows for stocks 1..5 ("None" has no preset), columns as kVodivoStockFields.
inline constexpr double kVodivoStockPresets[][std::size(kVodivoStockFields)] = {
    {5, 2, 1.0, 0.0, 0.0, 0.0, 0.15, 1.26, 0.6, 0.7, 0.3},  // 500T Night
    {1, 2, 1.0, 0.0, 0.0, 0.0, 0.0, 0.7, 0.3, 0.49, 0.2},   // 250D Day
    {2, 1, 1.0, 0.0, 0.0, 0.0, 0.0, 0.7, 0.22, 0.63, 0.25}, // 250T Cool
    {3, 2, 1.0, 0.0, 0.0, 0.0, 0.0, 0.56, 0.75, 1.26, 0.4}, // XX Mono
    {0, 2, 1.0, 0.0, 0.0, 0.0, 0.0, 0.98, 0.45, 1.12, 0.5}, // 100T 70s
};

namespace vodivo_table_detail {
// Checks at build time what load and applyStock rely on at run time: they index the handle arrays
// with looked-up positions and do not test for -1 themselves.
constexpr bool namesKnown()
{
    for (std::size_t i = 0; i < std::size(kVodivoBypass); ++i) {
        int t = vodivoParamIndex(kVodivoBypass[i].toggle);
        // The sign is tested first because index -1 must not be read; the kind test then catches a
        // name that exists but is not a toggle, whose handle in m_toggles would be null.
        if (t < 0 || kVodivoParams[t].kind != VodivoParamKind::Toggle) return false;
        for (std::size_t j = 0; j < std::size(kVodivoBypass[i].fields); ++j) {
            const char* f = kVodivoBypass[i].fields[j];
            // One comparison rejects two mistakes: an unknown name gives -1 and a group or toggle
            // gives 0 to 15, all below the first value at 16. Null slots are skipped, as short
            // rows have them.
            if (f && vodivoParamIndex(f) < kVodivoFirstValue) return false;
        }
    }
    // The same test for the preset columns, without a null check, since this array's length comes
    // from its own list and has no unused slots.
    for (std::size_t i = 0; i < std::size(kVodivoStockFields); ++i)
        if (vodivoParamIndex(kVodivoStockFields[i]) < kVodivoFirstValue) return false;
    return true;
}
// Needed because vodivoDescribeParams finds a parent with map::at, which throws for a section that
// has no group; a misspelt section stops the build here instead.
constexpr bool sectionsKnown()
{
    for (const VodivoParamSpec& p : kVodivoParams) {
        bool found = false;
        // Looks at the first kVodivoGroupCount entries and takes them to be the groups, which
        // kindsInOrder confirms. A group passes by matching its own label.
        for (int g = 0; g < kVodivoGroupCount; ++g) found = found || kVodivoParams[g].label == p.section;
        if (!found) return false;
    }
    return true;
}
// The order carries meaning: groups must be described before the entries that name them as parent,
// and the index ranges used for toggles, values and block fields are cut from the counts.
constexpr bool kindsInOrder()
{
    for (int i = 0; i < kVodivoParamCount; ++i) {
        VodivoParamKind k = kVodivoParams[i].kind;
        // With the present counts, indices 0 to 8 must be groups, 9 to 15 toggles, and 16 to 61
        // choices or doubles, in any mixture.
        bool want = i < kVodivoGroupCount     ? k == VodivoParamKind::Group
                    : i < kVodivoFirstValue ? k == VodivoParamKind::Toggle
                                            : (k == VodivoParamKind::Choice || k == VodivoParamKind::Double);
        if (!want) return false;
    }
    return true;
}
} // namespace vodivo_table_detail

// The 0 begins a sum that the catalogue's list continues, and + binds tighter than ==, so the row
// count is compared with the whole sum. A stock added to the catalogue without a preset row fails
// here.
static_assert(std::size(kVodivoStockPresets) == 0 VODIVO_FILM_STOCKS(VODIVO_CAT_COUNT),
              "one preset row per film stock of the catalogue");
static_assert(vodivo_table_detail::namesKnown(), "bypass or preset names a parameter that does not exist");
static_assert(vodivo_table_detail::sectionsKnown(), "a parameter sits in a section without a group");
static_assert(vodivo_table_detail::kindsInOrder(), "groups, then toggles, then values");

namespace vodivo_table_detail {
// Separate from the checks above because it indexes the table with the preset names, which
// namesKnown has to have vetted. Doubles are not looked at; their values are clamped when they are
// read.
constexpr bool choicesInRange()
{
    // Written as "not within" so that a NaN fails too. An empty option list also fails, since its
    // largest value is -1 and no default reaches from 0 to that.
    for (const VodivoParamSpec& p : kVodivoParams)
        if (p.kind == VodivoParamKind::Choice && !(p.def >= 0 && p.def <= vodivoMaxOf(p))) return false;
    // The presets' lens and look are options of theirs.
    for (const auto& row : kVodivoStockPresets)
        for (std::size_t j = 0; j < std::size(kVodivoStockFields); ++j) {
            const VodivoParamSpec& p = kVodivoParams[vodivoParamIndex(kVodivoStockFields[j])];
            // Columns 0 and 1, lensSel and lookSel, are the choices among the preset fields. In
            // the first row that tests 5 against the lenses and 2 against the looks.
            if (p.kind == VodivoParamKind::Choice && !(row[j] >= 0 && row[j] <= vodivoMaxOf(p))) return false;
        }
    return true;
}
} // namespace vodivo_table_detail
// applyStock converts these numbers to int and hands them to the host without clamping, so a bad
// index has to be caught here.
static_assert(vodivo_table_detail::choicesInRange(), "a choice's default or preset is not one of its options");

namespace vodivo_table_detail {
constexpr bool hintsGiven()
{
    // Starts after the groups, whose helper passes no hint.
    for (int i = kVodivoGroupCount; i < kVodivoParamCount; ++i)
        if (kVodivoParams[i].hint.empty()) return false;
    return true;
}
} // namespace vodivo_table_detail
static_assert(vodivo_table_detail::hintsGiven(), "every toggle, choice and double has a hint");
