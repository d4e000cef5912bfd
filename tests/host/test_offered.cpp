// SPDX-License-Identifier: Apache-2.0
// What our host offers on each object, held against the OpenFX reference as the
// documentation states it: the property's string, its type and its dimension ("N":
// as many as set), written out here a second time and on purpose as plain strings, so
// a name misspelled in our declarations or in our C header shows.
#include "host/image.h"
#include "host/offered_props.h"

#include <gtest/gtest.h>

#include <map>

namespace dh = dovedadi::host;

namespace {

// Negative so that it cannot equal one of the fixed dimensions written in the tables, which run
// from 1 to 4. When expectMatches meets it, it checks the declaration's variable flag instead of
// comparing numbers.
constexpr int N = -1; // a variable dimension
struct Ref {
    dh::PropType type;
    int dim;
};
using RefSet = std::map<std::string, Ref>;
// One-letter types keep a table entry down to a name and a pair: {D, 2} is a property of two
// doubles, {S, N} a list of strings of open length.
constexpr dh::PropType I = dh::PropType::Int, D = dh::PropType::Double, S = dh::PropType::String,
                       P = dh::PropType::Pointer;

// Types are compared as text so that a failure prints "int" against "double" rather than a raw
// enum value. Whatever is not I, D or S comes out as "pointer", so a further PropType needs its
// own branch here, or it would compare equal to Pointer.
const char* typeName(dh::PropType t)
{
    return t == I ? "int" : t == D ? "double" : t == S ? "string" : "pointer";
}

// Every declared property is in the reference with its type and dimension, and
// every reference property is declared.
void expectMatches(const dh::PropertySet& set, const RefSet& ref)
{
    // Names met in the first loop are kept for the second. The first finds declarations that are
    // unknown or differ in type or dimension; the second finds reference names that were never
    // declared.
    std::set<std::string> seen;
    for (const auto& d : set.declarations()) {
        SCOPED_TRACE(d.name);
        seen.insert(d.name);
        auto it = ref.find(d.name);
        // This has to be an ASSERT because the next lines dereference the iterator. It returns
        // from expectMatches at the first unknown name, so the remaining declarations and the
        // search for missing names are skipped for that set, while the calling test goes on.
        // ASSERT macros also need the function to return void.
        ASSERT_NE(it, ref.end()) << "not a property of this set in the standard";
        EXPECT_STREQ(typeName(d.type), typeName(it->second.type));
        // A variable dimension has no number to compare, so the flag alone is checked. A fixed one
        // must be equal: OfxImagePropBounds declared with 2 instead of 4 fails here.
        if (it->second.dim == N)
            EXPECT_TRUE(d.variable) << "of variable dimension in the standard";
        else
            EXPECT_EQ(d.dimension, it->second.dim);
    }
    // EXPECT rather than ASSERT, so one run lists each missing name and not just the first.
    for (const auto& [name, r] : ref) EXPECT_TRUE(seen.count(name)) << name << " is not offered";
}

// Expected of declareHostProps. The same name can have another shape on another object:
// OfxPropVersion is exactly three ints here but of variable dimension on the effect descriptor, so
// entries cannot be copied between tables unchecked.
const RefSet kHost = {
    {"OfxPropType", {S, 1}}, {"OfxPropName", {S, 1}}, {"OfxPropLabel", {S, 1}}, {"OfxPropAPIVersion", {I, 2}},
    {"OfxPropVersion", {I, 3}}, {"OfxPropVersionLabel", {S, 1}}, {"OfxPropHostOSHandle", {P, 1}},
    {"OfxImageEffectHostPropIsBackground", {I, 1}}, {"OfxImageEffectPropSupportsOverlays", {I, 1}},
    {"OfxImageEffectPropSupportsMultiResolution", {I, 1}}, {"OfxImageEffectPropSupportsTiles", {I, 1}},
    {"OfxImageEffectPropTemporalClipAccess", {I, 1}}, {"OfxImageEffectPropSupportedComponents", {S, N}},
    {"OfxImageEffectPropSupportedContexts", {S, N}}, {"OfxImageEffectPropSupportedPixelDepths", {S, N}},
    {"OfxImageEffectPropMultipleClipDepths", {I, 1}}, {"OfxImageEffectPropSupportsMultipleClipPARs", {I, 1}},
    {"OfxImageEffectPropSetableFrameRate", {I, 1}}, {"OfxImageEffectPropSetableFielding", {I, 1}},
    {"OfxImageEffectInstancePropSequentialRender", {I, 1}}, {"OfxImageEffectPropRenderQualityDraft", {I, 1}},
    {"OfxImageEffectHostPropNativeOrigin", {S, 1}}, {"OfxParamHostPropSupportsCustomInteract", {I, 1}},
    {"OfxParamHostPropSupportsStringAnimation", {I, 1}}, {"OfxParamHostPropSupportsChoiceAnimation", {I, 1}},
    {"OfxParamHostPropSupportsBooleanAnimation", {I, 1}}, {"OfxParamHostPropSupportsCustomAnimation", {I, 1}},
    {"OfxParamHostPropSupportsParametricAnimation", {I, 1}}, {"OfxParamHostPropMaxParameters", {I, 1}},
    {"OfxParamHostPropMaxPages", {I, 1}}, {"OfxParamHostPropPageRowColumnCount", {I, 2}},
    {"OfxImageEffectPropOpenGLRenderSupported", {S, 1}}, {"OfxImageEffectPropOpenCLRenderSupported", {S, 1}},
    {"OfxImageEffectPropCudaRenderSupported", {S, 1}}, {"OfxImageEffectPropCudaStreamSupported", {S, 1}},
    {"OfxImageEffectPropMetalRenderSupported", {S, 1}},
};

// Used twice: alone for the descriptor, and as the base of effectInstance(). An entry added here
// is therefore expected on instances too.
const RefSet kEffectDescriptor = {
    {"OfxPropType", {S, 1}}, {"OfxPropLabel", {S, 1}}, {"OfxPropShortLabel", {S, 1}}, {"OfxPropLongLabel", {S, 1}},
    {"OfxPropVersion", {I, N}}, {"OfxPropVersionLabel", {S, 1}}, {"OfxPropPluginDescription", {S, 1}},
    {"OfxPropPluginDescriptionIsMarkdown", {I, 1}}, {"OfxPluginPropFilePath", {S, 1}},
    {"OfxImageEffectPropSupportedContexts", {S, N}}, {"OfxImageEffectPluginPropGrouping", {S, 1}},
    {"OfxImageEffectPluginPropSingleInstance", {I, 1}}, {"OfxImageEffectPluginRenderThreadSafety", {S, 1}},
    {"OfxImageEffectPluginPropHostFrameThreading", {I, 1}}, {"OfxImageEffectPluginPropOverlayInteractV1", {P, 1}},
    {"OfxImageEffectPluginPropOverlayInteractV2", {P, 1}}, {"OfxImageEffectPropSupportsMultiResolution", {I, 1}},
    {"OfxImageEffectPropSupportsTiles", {I, 1}}, {"OfxImageEffectPropTemporalClipAccess", {I, 1}},
    {"OfxImageEffectPropSupportedPixelDepths", {S, N}}, {"OfxImageEffectPluginPropFieldRenderTwiceAlways", {I, 1}},
    {"OfxImageEffectPropMultipleClipDepths", {I, 1}}, {"OfxImageEffectPropSupportsMultipleClipPARs", {I, 1}},
    {"OfxImageEffectPropClipPreferencesSlaveParam", {S, N}}, {"OfxImageEffectInstancePropSequentialRender", {I, 1}},
    {"OfxPropIcon", {S, 2}}, {"OfxImageEffectPropOpenGLRenderSupported", {S, 1}},
    {"OfxImageEffectPropOpenCLRenderSupported", {S, 1}}, {"OfxImageEffectPropOpenCLSupported", {S, 1}},
    {"OfxImageEffectPropCudaRenderSupported", {S, 1}}, {"OfxImageEffectPropCudaStreamSupported", {S, 1}},
    {"OfxImageEffectPropMetalRenderSupported", {S, 1}},
};

// The instance's properties are declared on top of the descriptor's in the same set, so the
// expectation is built the same way: a copy of the descriptor table plus the instance's additions.
RefSet effectInstance()
{
    RefSet r = kEffectDescriptor;
    // std::map::insert leaves an existing key as it is. A name already in the descriptor table
    // would keep its type and dimension from there, so this list can add properties but not change
    // one.
    r.insert({{"OfxPropInstanceData", {P, 1}}, {"OfxImageEffectPropPluginHandle", {P, 1}},
              {"OfxImageEffectPropProjectSize", {D, 2}}, {"OfxImageEffectPropProjectOffset", {D, 2}},
              {"OfxImageEffectPropProjectExtent", {D, 2}}, {"OfxImageEffectPropPixelAspectRatio", {D, 1}},
              {"OfxImageEffectInstancePropEffectDuration", {D, 1}}, {"OfxImageEffectPropFrameRate", {D, 1}},
              {"OfxPropIsInteractive", {I, 1}}, {"OfxImageEffectPropInAnalysis", {I, 1}}});
    return r;
}

// Like the effect table, this is both the whole expectation for a clip descriptor and the base
// that clipInstance() extends.
const RefSet kClipDescriptor = {
    {"OfxPropType", {S, 1}}, {"OfxPropName", {S, 1}}, {"OfxPropLabel", {S, 1}}, {"OfxPropShortLabel", {S, 1}},
    {"OfxPropLongLabel", {S, 1}}, {"OfxImageEffectPropSupportedComponents", {S, N}},
    {"OfxImageEffectPropTemporalClipAccess", {I, 1}}, {"OfxImageClipPropOptional", {I, 1}},
    {"OfxImageClipPropFieldExtraction", {S, 1}}, {"OfxImageClipPropIsMask", {I, 1}},
    {"OfxImageEffectPropSupportsTiles", {I, 1}},
};

RefSet clipInstance()
{
    RefSet r = kClipDescriptor;
    // Frame ranges are two doubles, first and last frame, whereas frame rates are a single double;
    // the unmapped pair follows the same shapes.
    r.insert({{"OfxImageEffectPropPixelDepth", {S, 1}}, {"OfxImageEffectPropComponents", {S, 1}},
              {"OfxImageClipPropUnmappedPixelDepth", {S, 1}}, {"OfxImageClipPropUnmappedComponents", {S, 1}},
              {"OfxImageEffectPropPreMultiplication", {S, 1}}, {"OfxImagePropPixelAspectRatio", {D, 1}},
              {"OfxImageEffectPropFrameRate", {D, 1}}, {"OfxImageEffectPropFrameRange", {D, 2}},
              {"OfxImageClipPropFieldOrder", {S, 1}}, {"OfxImageClipPropConnected", {I, 1}},
              {"OfxImageEffectPropUnmappedFrameRange", {D, 2}}, {"OfxImageEffectPropUnmappedFrameRate", {D, 1}},
              {"OfxImageClipPropContinuousSamples", {I, 1}}});
    return r;
}

// Stands by itself and is not built on the clip tables, although names such as
// OfxImageEffectPropComponents appear in both. The bounds and the region of definition are four
// ints each, and the render scale is two doubles.
const RefSet kImage = {
    {"OfxPropType", {S, 1}}, {"OfxImageEffectPropPixelDepth", {S, 1}}, {"OfxImageEffectPropComponents", {S, 1}},
    {"OfxImageEffectPropPreMultiplication", {S, 1}}, {"OfxImageEffectPropRenderScale", {D, 2}},
    {"OfxImagePropPixelAspectRatio", {D, 1}}, {"OfxImagePropData", {P, 1}}, {"OfxImagePropBounds", {I, 4}},
    {"OfxImagePropRegionOfDefinition", {I, 4}}, {"OfxImagePropRowBytes", {I, 1}}, {"OfxImagePropField", {S, 1}},
    {"OfxImagePropUniqueIdentifier", {S, 1}},
};

// Builds the expectation for one kind in three layers: the names common to every kind, those of
// kinds that carry a value, and those of the kind itself from the switch.
RefSet param(dh::ParamKind kind)
{
    RefSet r = {
        {"OfxPropType", {S, 1}}, {"OfxPropName", {S, 1}}, {"OfxPropLabel", {S, 1}}, {"OfxPropShortLabel", {S, 1}},
        {"OfxPropLongLabel", {S, 1}}, {"OfxParamPropType", {S, 1}}, {"OfxParamPropScriptName", {S, 1}},
        {"OfxParamPropHint", {S, 1}}, {"OfxParamPropParent", {S, 1}}, {"OfxParamPropSecret", {I, 1}},
        {"OfxParamPropEnabled", {I, 1}}, {"OfxParamPropDataPtr", {P, 1}}, {"OfxPropIcon", {S, 2}},
        {"OfxParamPropCanUndo", {I, 1}}, {"OfxParamPropInteractV1", {P, 1}}, {"OfxParamPropInteractSize", {D, 2}},
        {"OfxParamPropInteractSizeAspect", {D, 1}}, {"OfxParamPropInteractMinimumSize", {D, 2}},
        {"OfxParamPropInteractPreferedSize", {I, 2}}, {"OfxParamPropLayoutHint", {I, 1}},
    };
    using K = dh::ParamKind;
    // Pages, groups and push buttons get none of these as a block. A push button still has
    // OfxParamPropEvaluateOnChange, which its own case below adds.
    if (kind != K::Page && kind != K::Group && kind != K::PushButton)
        r.insert({{"OfxParamPropAnimates", {I, 1}}, {"OfxParamPropIsAnimating", {I, 1}},
                  {"OfxParamPropIsAutoKeying", {I, 1}}, {"OfxParamPropPersistant", {I, 1}},
                  {"OfxParamPropEvaluateOnChange", {I, 1}}, {"OfxParamPropPluginMayWrite", {I, 1}},
                  {"OfxParamPropCacheInvalidation", {S, 1}}});
    // The component count and number type are asked of the host's helpers, not written out per
    // kind. Both must be set before the range lambda and the switch, which use them.
    const int n = dh::paramComponents(kind);
    const dh::PropType num = dh::paramKindIsDouble(kind) ? D : I;
    // The default and its limits share one type and dimension: with n = 2 and doubles, the
    // default, minimum and maximum are each {D, 2}, and so are the display limits.
    auto range = [&](bool display) {
        r.insert({{"OfxParamPropDefault", {num, n}}, {"OfxParamPropMin", {num, n}}, {"OfxParamPropMax", {num, n}}});
        if (display) r.insert({{"OfxParamPropDisplayMin", {num, n}}, {"OfxParamPropDisplayMax", {num, n}}});
    };
    // There is no default case. A kind without a case keeps the common layers alone, so its own
    // properties would then fail as unknown names in expectMatches.
    switch (kind) {
    case K::Page: r.insert({"OfxParamPropPageChild", {S, N}}); break;
    case K::Group: r.insert({"OfxParamPropGroupOpen", {I, 1}}); break;
    case K::PushButton: r.insert({"OfxParamPropEvaluateOnChange", {I, 1}}); break;
    case K::Boolean: r.insert({"OfxParamPropDefault", {I, 1}}); break;
    // The default is an int, the index of an option, while the options are strings. Options and
    // their order both grow with the number of choices, hence N.
    case K::Choice:
        r.insert({{"OfxParamPropDefault", {I, 1}}, {"OfxParamPropChoiceOption", {S, N}},
                  {"OfxParamPropChoiceOrder", {I, N}}});
        break;
    case K::Integer: range(true); break;
    case K::Integer2D:
    case K::Integer3D:
    case K::RGB:
    case K::RGBA:
        range(true);
        // One label per component, so the dimension is n and not N.
        r.insert({"OfxParamPropDimensionLabel", {S, n}});
        break;
    case K::Double:
    case K::Double2D:
    case K::Double3D:
        range(true);
        r.insert({{"OfxParamPropIncrement", {D, 1}}, {"OfxParamPropDigits", {I, 1}}, {"OfxParamPropDoubleType", {S, 1}},
                  {"OfxParamPropDefaultCoordinateSystem", {S, 1}}});
        // A single double can have a time marker; the 2D and 3D kinds get one label per component
        // in its place. Each of the two names is an error on the other form.
        if (n == 1) r.insert({"OfxParamPropShowTimeMarker", {I, 1}});
        else r.insert({"OfxParamPropDimensionLabel", {S, n}});
        break;
    // The default is a string, so range() with its numeric type does not apply and no limits are
    // expected.
    case K::String:
        r.insert({{"OfxParamPropDefault", {S, 1}}, {"OfxParamPropStringMode", {S, 1}},
                  {"OfxParamPropStringFilePathExists", {I, 1}}});
        break;
    case K::Custom: r.insert({{"OfxParamPropDefault", {S, 1}}, {"OfxParamPropCustomCallbackV1", {P, 1}}}); break;
    // No OfxParamPropDefault is listed, so declaring one for this kind would fail as an unknown
    // name.
    case K::Parametric:
        r.insert({{"OfxParamPropParametricDimension", {I, 1}}, {"OfxParamPropParametricRange", {D, 2}},
                  {"OfxParamPropParametricUIColour", {D, N}}, {"OfxParamPropParametricInteractBackground", {P, 1}}});
        break;
    }
    return r;
}

// Each block starts from a fresh PropertySet, because the declare functions add to the set they
// are given and leftovers would count as unknown names. SCOPED_TRACE puts the object or kind into
// the failure text.
TEST(Offered, EverySetHasTheStandardsNamesTypesAndDimensions)
{
    {
        SCOPED_TRACE("host");
        dh::PropertySet p;
        dh::declareHostProps(p, "host", "Host");
        expectMatches(p, kHost);
    }
    {
        SCOPED_TRACE("effect descriptor and instance");
        dh::PropertySet p;
        dh::declareEffectDescriptorProps(p, "/somewhere/X.ofx.bundle");
        // The descriptor must be checked before the instance properties go into the same set;
        // afterwards the additions would fail against this table.
        expectMatches(p, kEffectDescriptor);
        EXPECT_EQ(p.getString("OfxPluginPropFilePath"), "/somewhere/X.ofx.bundle");
        // Serves merely as a distinct address to hand in and find again below; its value is not
        // read.
        int handle = 0;
        dh::declareEffectInstanceProps(p, &handle);
        // The context is in neither table, so the test adds it to the set and to the reference
        // alike before matching.
        p.addString("OfxImageEffectPropContext", {"OfxImageEffectContextFilter"});
        RefSet ref = effectInstance();
        ref.insert({"OfxImageEffectPropContext", {S, 1}});
        expectMatches(p, ref);
        EXPECT_EQ(p.getPointer("OfxImageEffectPropPluginHandle"), &handle);
        // The descriptor step already declared OfxPropType on this set, so the instance step has
        // to change its value, not just leave it there.
        EXPECT_EQ(p.getString("OfxPropType"), "OfxTypeImageEffectInstance");
    }
    {
        SCOPED_TRACE("clip");
        dh::PropertySet p;
        dh::declareClipDescriptorProps(p, "Source");
        expectMatches(p, kClipDescriptor);
        EXPECT_EQ(p.getString("OfxImageClipPropFieldExtraction"), "OfxFieldDoubled");
        // Declared onto the descriptor's set, after the descriptor has been matched, as with the
        // effect above.
        dh::declareClipInstanceProps(p);
        expectMatches(p, clipInstance());
    }
    {
        SCOPED_TRACE("image");
        dh::PropertySet p;
        // A real buffer of 4 by 2 pixels with four components supplies the data pointer, bounds
        // and row bytes; the match itself looks at names, types and dimensions, not at these
        // values.
        dh::ImageBuffer img({0, 0, 4, 2}, 4);
        dh::declareImageProps(p, img, img.data(), img.bounds(), img.rowBytes(), "Source#1");
        expectMatches(p, kImage);
    }
    using K = dh::ParamKind;
    // The list is written by hand. A new kind has to be added here as well as in param(), or it
    // goes unchecked.
    for (K kind : {K::Page, K::Group, K::PushButton, K::Boolean, K::Choice, K::Integer, K::Double, K::String,
                   K::Integer2D, K::Integer3D, K::Double2D, K::Double3D, K::RGB, K::RGBA, K::Custom, K::Parametric}) {
        SCOPED_TRACE(dh::paramKindName(kind));
        dh::PropertySet p;
        dh::declareParamProps(p, kind, "x", true);
        expectMatches(p, param(kind));
    }
}

TEST(Offered, DefaultsAsTheStandardSetsThem)
{
    using K = dh::ParamKind;
    // Numbers animate by default; on a host that animates booleans and choices (ours
    // does) they, like strings, custom and parametric values, do not by default.
    const std::pair<K, int> animates[] = {{K::Double, 1}, {K::Integer, 1}, {K::Double2D, 1}, {K::Integer3D, 1},
                                          {K::RGB, 1},    {K::RGBA, 1},    {K::Boolean, 0},  {K::Choice, 0},
                                          {K::String, 0}, {K::Custom, 0},  {K::Parametric, 0}};
    // A new set for each kind, since each declaration brings its own OfxParamPropAnimates.
    // Boolean, for instance, has the property but must read 0.
    for (auto [kind, on] : animates) {
        dh::PropertySet p;
        dh::declareParamProps(p, kind, "x", false);
        EXPECT_EQ(p.getInt("OfxParamPropAnimates"), on) << dh::paramKindName(kind);
    }
    dh::PropertySet p;
    dh::declareParamProps(p, K::Double, "x", false);
    // The minimum size is doubles and the preferred size ints, though both hold 10 by 10, so each
    // needs its own getter.
    EXPECT_EQ(p.getDoubles("OfxParamPropInteractMinimumSize"), (std::vector<double>{10.0, 10.0}));
    EXPECT_EQ(p.getInts("OfxParamPropInteractPreferedSize"), (std::vector<int>{10, 10}));
    EXPECT_EQ(p.getPointer("OfxParamPropInteractV1"), nullptr);
    EXPECT_EQ(p.getInt("OfxParamPropDigits"), 2);
    EXPECT_EQ(p.getDouble("OfxParamPropIncrement"), 1.0);
    dh::PropertySet host;
    dh::declareHostProps(host, "h", "H");
    // Vectors compare in order, so this fixes the sequence as well as the content: float comes
    // first, then short, then byte.
    EXPECT_EQ(host.getStrings("OfxImageEffectPropSupportedPixelDepths"),
              (std::vector<std::string>{"OfxBitDepthFloat", "OfxBitDepthShort", "OfxBitDepthByte"}));
    EXPECT_EQ(host.getInt("OfxImageEffectPropMultipleClipDepths"), 0);
    EXPECT_EQ(host.getInt("OfxImageEffectPropRenderQualityDraft"), 1);
}

} // namespace
