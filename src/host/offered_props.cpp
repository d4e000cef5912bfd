// SPDX-License-Identifier: Apache-2.0
// Every property our host offers on the objects a plug-in reads through handles (the
// host, effect descriptors and instances, clips, images, parameters), in one place,
// with the standard's names, types, dimensions and defaults. Checked property by
// property against the OpenFX reference (tests/host/test_offered.cpp holds the
// reference as the documentation states it). Action arguments are declared where each
// action is called.
#include "host/offered_props.h"

#include "dovedadi_ext.h"

#include "host/image.h"

#include <cfloat>
#include <climits>

namespace dovedadi::host {

// Fills property sets with names, types, dimensions and defaults, so that a plug-in finds a value
// for what it reads before anyone has set it. Each function serves one kind of object and only
// adds to or changes the set it is given. The two instance functions for effects and clips work on
// a copy of the descriptor's set, so what the plug-in said in its describe actions is carried
// along, while images and parameters start from a set of their own. A trailing true goes with
// lists whose length the standard leaves open, and an empty list there waits for the plug-in.
void declareHostProps(PropertySet& p, const std::string& name, const std::string& label)
{
    p.addString(kOfxPropType, {kOfxTypeImageEffectHost});
    p.addString(kOfxPropName, {name.c_str()});
    p.addString(kOfxPropLabel, {label.c_str()});
    // Major, then minor: the host answers as OpenFX 1.4.
    p.addInt(kOfxPropAPIVersion, {1, 4});
    p.addInt(kOfxPropVersion, {1, 0, 0});
    p.addString(kOfxPropVersionLabel, {"1.0"});
    p.addPointer(kOfxPropHostOSHandle);
    p.addInt(kOfxImageEffectHostPropIsBackground, {0});
    // A plug-in that reads 0 here knows that its overlay interacts will not be used, even if it
    // sets their entry points on its descriptor.
    p.addInt(kOfxImageEffectPropSupportsOverlays, {0});
    p.addInt(kOfxImageEffectPropSupportsMultiResolution, {1});
    p.addInt(kOfxImageEffectPropSupportsTiles, {1});
    // With 0 a plug-in may not ask for clip images at times other than the frame being rendered.
    p.addInt(kOfxImageEffectPropTemporalClipAccess, {0});
    p.addString(kOfxImageEffectPropSupportedComponents, {kOfxImageComponentRGBA, kOfxImageComponentRGB}, true);
    p.addString(kOfxImageEffectPropSupportedContexts, {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral},
                true);
    // The depths the host converts its float pictures to and from for a plug-in.
    p.addString(kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthFloat, kOfxBitDepthShort, kOfxBitDepthByte},
                true);
    // Every clip of an instance gets the same depth.
    p.addInt(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
    p.addInt(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
    p.addInt(kOfxImageEffectPropSetableFrameRate, {0});
    p.addInt(kOfxImageEffectPropSetableFielding, {0});
    // Frames are rendered one at a time, but nothing promises their order.
    p.addInt(kOfxImageEffectInstancePropSequentialRender, {0});
    // The tool's --draft: renders may be flagged draft.
    p.addInt(kOfxImageEffectPropRenderQualityDraft, {1});
    // Row 0 is the bottom row and y grows upwards, which is how the bounds given in
    // declareImageProps are to be read.
    p.addString(kOfxImageEffectHostPropNativeOrigin, {kOfxHostNativeOriginBottomLeft});
    p.addInt(kOfxParamHostPropSupportsCustomInteract, {0});
    p.addInt(kOfxParamHostPropSupportsStringAnimation, {0});
    // Choices and booleans may animate here, but declareParamProps still starts them with
    // kOfxParamPropAnimates at 0, so the plug-in has to ask for it. Between keys they hold the
    // earlier key's value, see Param::valueAtLocked.
    p.addInt(kOfxParamHostPropSupportsChoiceAnimation, {1});
    p.addInt(kOfxParamHostPropSupportsBooleanAnimation, {1});
    p.addInt(kOfxParamHostPropSupportsCustomAnimation, {0});
    p.addInt(kOfxParamHostPropSupportsParametricAnimation, {0});
    // By the standard, -1 means that there is no limit.
    p.addInt(kOfxParamHostPropMaxParameters, {-1});
    // Zero pages, and a grid of 0 by 0 below, tell the plug-in that the host has no page layout
    // for parameters.
    p.addInt(kOfxParamHostPropMaxPages, {0});
    p.addInt(kOfxParamHostPropPageRowColumnCount, {0, 0});
    // GPU renders with OpenCL buffers on the first OpenCL device. Metal and CUDA
    // switches are passed on only for stand-in back-ends in tests.
    p.addString(kOfxImageEffectPropOpenGLRenderSupported, {"false"});
    // The GPU switches are strings, "true" or "false", unlike the int switches above. A plug-in
    // reads them with the string calls, so they must not become ints.
    p.addString(kOfxImageEffectPropOpenCLRenderSupported, {"true"});
    p.addString(kOfxImageEffectPropCudaRenderSupported, {"false"});
    p.addString(kOfxImageEffectPropCudaStreamSupported, {"false"});
    p.addString(kOfxImageEffectPropMetalRenderSupported, {"false"});
}

// Sets what holds for an effect until its describe actions say otherwise. The lists of contexts
// and pixel depths start empty, because the standard gives them no default and the plug-in must
// name what it supports.
void declareEffectDescriptorProps(PropertySet& p, const std::string& filePath)
{
    p.addString(kOfxPropType, {kOfxTypeImageEffect});
    p.addString(kOfxPropLabel, {""});
    p.addString(kOfxPropShortLabel, {""});
    p.addString(kOfxPropLongLabel, {""});
    p.addInt(kOfxPropVersion, {0}, true);
    p.addString(kOfxPropVersionLabel, {""});
    p.addString(kOfxPropPluginDescription, {""});
    p.addInt(kOfxPropPluginDescriptionIsMarkdown, {0});
    p.addString(kOfxPluginPropFilePath, {filePath.c_str()});
    p.addString(kOfxImageEffectPropSupportedContexts, {}, true);
    p.addString(kOfxImageEffectPluginPropGrouping, {""});
    p.addInt(kOfxImageEffectPluginPropSingleInstance, {0});
    // Two instances may render at the same time, but one instance gets only one render at a time,
    // unless the plug-in declares more or less than that.
    p.addString(kOfxImageEffectPluginRenderThreadSafety, {kOfxImageEffectRenderInstanceSafe});
    p.addInt(kOfxImageEffectPluginPropHostFrameThreading, {1});
    // Both overlay entry points are declared without a value, so a plug-in can set them although
    // the host reports no overlay support.
    p.addPointer(kOfxImageEffectPluginPropOverlayInteractV1);
    p.addPointer(kOfxImageEffectPluginPropOverlayInteractV2);
    p.addInt(kOfxImageEffectPropSupportsMultiResolution, {1});
    p.addInt(kOfxImageEffectPropSupportsTiles, {1});
    p.addInt(kOfxImageEffectPropTemporalClipAccess, {0});
    p.addString(kOfxImageEffectPropSupportedPixelDepths, {}, true);
    p.addInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, {1});
    p.addInt(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
    p.addInt(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
    p.addString(kOfxImageEffectPropClipPreferencesSlaveParam, {}, true);
    p.addInt(kOfxImageEffectInstancePropSequentialRender, {0});
    // Two file names by the standard, the SVG icon first and the PNG second. A parameter's icon
    // has the same two places.
    p.addString(kOfxPropIcon, {"", ""});
    p.addString(kOfxImageEffectPropOpenGLRenderSupported, {"false"});
    // False here while the host's own switch is true: an OpenCL render needs both sides, and the
    // plug-in has to opt in.
    p.addString(kOfxImageEffectPropOpenCLRenderSupported, {"false"});
    // In the standard this switch is about OpenCL images, while the one above is about OpenCL
    // buffers, the form that OpenCLDevice::upload makes.
    p.addString(kOfxImageEffectPropOpenCLSupported, {"false"});
    p.addString(kOfxImageEffectPropCudaRenderSupported, {"false"});
    p.addString(kOfxImageEffectPropCudaStreamSupported, {"false"});
    p.addString(kOfxImageEffectPropMetalRenderSupported, {"false"});
}

// Turns a copied descriptor set into an instance's set. It needs the properties of
// declareEffectDescriptorProps to be there already and adds those that only an instance has.
void declareEffectInstanceProps(PropertySet& p, void* pluginHandle)
{
    // Set and not added, because the copied set already holds this property with the descriptor's
    // type.
    p.setString(kOfxPropType, kOfxTypeImageEffectInstance);
    // Left for the plug-in to fill with a pointer to its own data.
    p.addPointer(kOfxPropInstanceData);
    // The handle the plug-in's describe action had: the same for all its instances.
    p.addPointer(kOfxImageEffectPropPluginHandle, pluginHandle);
    // Size, offset and extent have to agree. The defaults describe a project of 1920 by 1080 at
    // the origin with square pixels, so size and extent are equal.
    p.addDouble(kOfxImageEffectPropProjectSize, {1920.0, 1080.0});
    p.addDouble(kOfxImageEffectPropProjectOffset, {0.0, 0.0});
    p.addDouble(kOfxImageEffectPropProjectExtent, {1920.0, 1080.0});
    p.addDouble(kOfxImageEffectPropProjectPixelAspectRatio, {1.0});
    p.addDouble(kOfxImageEffectInstancePropEffectDuration, {1.0});
    p.addDouble(kOfxImageEffectPropFrameRate, {24.0});
    p.addInt(kOfxPropIsInteractive, {0});
    p.addInt(kOfxImageEffectPropInAnalysis, {0});
}

// The clip's name stands in for all its labels until the plug-in sets better ones. The list of
// components starts empty and the plug-in must fill it.
void declareClipDescriptorProps(PropertySet& p, const std::string& name)
{
    p.addString(kOfxPropType, {kOfxTypeClip});
    p.addString(kOfxPropName, {name.c_str()});
    p.addString(kOfxPropLabel, {name.c_str()});
    p.addString(kOfxPropShortLabel, {name.c_str()});
    p.addString(kOfxPropLongLabel, {name.c_str()});
    p.addString(kOfxImageEffectPropSupportedComponents, {}, true);
    p.addInt(kOfxImageEffectPropTemporalClipAccess, {0});
    // 0 makes the clip a required input; with 1 the host may leave it unconnected.
    p.addInt(kOfxImageClipPropOptional, {0});
    p.addString(kOfxImageClipPropFieldExtraction, {kOfxImageFieldDoubled});
    p.addInt(kOfxImageClipPropIsMask, {0});
    p.addInt(kOfxImageEffectPropSupportsTiles, {1});
}

// Adds the state of a connected clip to the copied descriptor set. The type property is not
// touched here, as the standard has one type name for clips, unlike effects.
void declareClipInstanceProps(PropertySet& p)
{
    p.addString(kOfxImageEffectPropPixelDepth, {kOfxBitDepthFloat});
    p.addString(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
    // The unmapped depth and components tell what the source has before any conversion for the
    // plug-in, and the pair above tells what the plug-in receives. Both start as float RGBA, which
    // means no conversion.
    p.addString(kOfxImageClipPropUnmappedPixelDepth, {kOfxBitDepthFloat});
    p.addString(kOfxImageClipPropUnmappedComponents, {kOfxImageComponentRGBA});
    p.addString(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
    p.addDouble(kOfxImagePropPixelAspectRatio, {1.0});
    p.addDouble(kOfxImageEffectPropFrameRate, {24.0});
    // First and last frame, both included: 0 to 0 is a single frame.
    p.addDouble(kOfxImageEffectPropFrameRange, {0.0, 0.0});
    p.addString(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone});
    p.addInt(kOfxImageClipPropConnected, {1});
    p.addDouble(kOfxImageEffectPropUnmappedFrameRange, {0.0, 0.0});
    p.addDouble(kOfxImageEffectPropUnmappedFrameRate, {24.0});
    p.addInt(kOfxImageClipPropContinuousSamples, {0});
}

// Describes one image to the plug-in. The pixel layout comes from buffer, but address, bounds and
// row distance come from the caller, so data need not be the buffer's own memory and must match
// the bounds and rowBytes passed with it.
void declareImageProps(PropertySet& p, const ImageBuffer& buffer, void* data, const OfxRectI& bounds,
                       std::ptrdiff_t rowBytes, const std::string& id)
{
    p.addString(kOfxPropType, {kOfxTypeImage});
    p.addString(kOfxImageEffectPropPixelDepth, {depthName(buffer.depth())});
    p.addString(kOfxImageEffectPropComponents, {buffer.componentsName()});
    // Only four components include alpha. Pictures with fewer have nothing to premultiply and are
    // reported as opaque.
    p.addString(kOfxImageEffectPropPreMultiplication,
                {buffer.components() == 4 ? kOfxImagePreMultiplied : kOfxImageOpaque});
    p.addDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    p.addDouble(kOfxImagePropPixelAspectRatio, {1.0});
    p.addPointer(kOfxImagePropData, data);
    // The upper ends x2 and y2 are exclusive: a picture of 1920 by 1080 at the origin gives 0, 0,
    // 1920, 1080.
    p.addInt(kOfxImagePropBounds, {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
    // The same rectangle as the bounds, so the image covers the whole region in which it is
    // defined.
    p.addInt(kOfxImagePropRegionOfDefinition, {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
    // The property is an int, so the row distance must fit one. Packed float RGBA of 1920 pixels
    // gives 1920 x 16 = 30720.
    p.addInt(kOfxImagePropRowBytes, {int(rowBytes)});
    p.addString(kOfxImagePropField, {kOfxImageFieldNone});
    // Plug-ins may cache results under this identifier, so different pixels need different
    // identifiers.
    p.addString(kOfxImagePropUniqueIdentifier, {id.c_str()});
}

// Called from the Param constructor. It declares what all kinds share, then what valued kinds
// share, then what the single kind needs. Param reads its default, range, options and flags back
// from these properties, so names and dimensions here must suit the getters in param.cpp.
void declareParamProps(PropertySet& p, ParamKind kind, const std::string& name, bool instance)
{
    const char* n = name.c_str();
    p.addString(kOfxPropType, {instance ? kOfxTypeParameterInstance : kOfxTypeParameter});
    p.addString(kOfxPropName, {n});
    p.addString(kOfxPropLabel, {n});
    p.addString(kOfxPropShortLabel, {n});
    p.addString(kOfxPropLongLabel, {n});
    p.addString(kOfxParamPropType, {paramTypeName(kind)});
    p.addString(kOfxParamPropScriptName, {n});
    p.addString(kOfxParamPropHint, {""});
    // An empty parent puts the parameter at the top level, outside any group.
    p.addString(kOfxParamPropParent, {""});
    p.addInt(kOfxParamPropSecret, {0});
    p.addInt(kOfxParamPropEnabled, {1});
    p.addPointer(kOfxParamPropDataPtr);
    p.addString(kOfxPropIcon, {"", ""});
    p.addInt(kOfxParamPropCanUndo, {1});
    p.addPointer(kOfxParamPropInteractV1);
    p.addDouble(kOfxParamPropInteractSize, {0.0, 0.0});
    p.addDouble(kOfxParamPropInteractSizeAspect, {1.0});
    p.addDouble(kOfxParamPropInteractMinimumSize, {10.0, 10.0});
    // Ints by the standard, although the minimum size above is a pair of doubles.
    p.addInt(kOfxParamPropInteractPreferedSize, {10, 10});
    p.addInt(kOfxParamPropLayoutHint, {0});

    // The same three kinds are left out in Param::hasValue. The two must agree, because
    // Param::animates reads a property that is declared only in this block.
    const bool valued = kind != ParamKind::Page && kind != ParamKind::Group && kind != ParamKind::PushButton;
    if (valued) {
        // Numbers animate by default; booleans, choices, strings, custom and parametric
        // values may on hosts that animate them, and then do not by default.
        const bool animates = paramKindIsDouble(kind) || paramKindIsInteger(kind);
        p.addInt(kOfxParamPropAnimates, {animates ? 1 : 0});
        p.addInt(kOfxParamPropIsAnimating, {0});
        p.addInt(kOfxParamPropIsAutoKeying, {0});
        p.addInt(kOfxParamPropPersistant, {1});
        p.addInt(kOfxParamPropEvaluateOnChange, {1});
        p.addInt(kOfxParamPropPluginMayWrite, {0});
        p.addString(kOfxParamPropCacheInvalidation, {kOfxParamInvalidateValueChange});
    }
    // There is no default label, so compilers that check enum switches can point out a new kind
    // that is not handled here.
    switch (kind) {
    case ParamKind::Page: p.addString(kOfxParamPropPageChild, {}, true); break;
    case ParamKind::Group: p.addInt(kOfxParamPropGroupOpen, {1}); break;
    // Push buttons skip the block above, so this is the only place where they get this property,
    // and a press causes no new render by default.
    case ParamKind::PushButton: p.addInt(kOfxParamPropEvaluateOnChange, {0}); break;
    case ParamKind::Boolean: p.addInt(kOfxParamPropDefault, {0}); break;
    case ParamKind::Choice:
        // The default is an index into the options, which start empty. Until the plug-in adds
        // options no index passes Param::validate.
        p.addInt(kOfxParamPropDefault, {0});
        p.addString(kOfxParamPropChoiceOption, {}, true);
        p.addInt(kOfxParamPropChoiceOrder, {}, true);
        break;
    case ParamKind::Integer:
        p.addInt(kOfxParamPropDefault, {0});
        // The full int range stands for no limit. Param::minimum and Param::maximum fall back to
        // the same numbers.
        p.addInt(kOfxParamPropMin, {INT_MIN});
        p.addInt(kOfxParamPropMax, {INT_MAX});
        // The display range only guides sliders. Param::validate checks against the minimum and
        // maximum above.
        p.addInt(kOfxParamPropDisplayMin, {INT_MIN});
        p.addInt(kOfxParamPropDisplayMax, {INT_MAX});
        break;
    case ParamKind::Integer2D:
        p.addInt(kOfxParamPropDefault, {0, 0});
        p.addInt(kOfxParamPropMin, {INT_MIN, INT_MIN});
        p.addInt(kOfxParamPropMax, {INT_MAX, INT_MAX});
        p.addInt(kOfxParamPropDisplayMin, {INT_MIN, INT_MIN});
        p.addInt(kOfxParamPropDisplayMax, {INT_MAX, INT_MAX});
        p.addString(kOfxParamPropDimensionLabel, {"x", "y"});
        break;
    case ParamKind::Integer3D:
        p.addInt(kOfxParamPropDefault, {0, 0, 0});
        p.addInt(kOfxParamPropMin, {INT_MIN, INT_MIN, INT_MIN});
        p.addInt(kOfxParamPropMax, {INT_MAX, INT_MAX, INT_MAX});
        p.addInt(kOfxParamPropDisplayMin, {INT_MIN, INT_MIN, INT_MIN});
        p.addInt(kOfxParamPropDisplayMax, {INT_MAX, INT_MAX, INT_MAX});
        p.addString(kOfxParamPropDimensionLabel, {"x", "y", "z"});
        break;
    case ParamKind::Double:
    case ParamKind::Double2D:
    case ParamKind::Double3D: {
        const int dims = paramComponents(kind);
        // Gives every component the same value, as these properties need one value per dimension:
        // for Double2D, all(prop, 0.0) declares {0.0, 0.0}.
        auto all = [&](const char* prop, double v) {
            if (dims == 1) p.addDouble(prop, {v});
            else if (dims == 2) p.addDouble(prop, {v, v});
            else p.addDouble(prop, {v, v, v});
        };
        all(kOfxParamPropDefault, 0.0);
        // The lowest double is -DBL_MAX. DBL_MIN would be the smallest positive normal number and
        // would shut out zero and all negative values.
        all(kOfxParamPropMin, -DBL_MAX);
        all(kOfxParamPropMax, DBL_MAX);
        all(kOfxParamPropDisplayMin, -DBL_MAX);
        all(kOfxParamPropDisplayMax, DBL_MAX);
        // Increment and digits are declared once, whatever the number of dimensions.
        p.addDouble(kOfxParamPropIncrement, {1.0});
        p.addInt(kOfxParamPropDigits, {2});
        p.addString(kOfxParamPropDoubleType, {kOfxParamDoubleTypePlain});
        // Defaults are in canonical coordinates, not fractions of the project size, unless the
        // plug-in chooses otherwise.
        p.addString(kOfxParamPropDefaultCoordinateSystem, {kOfxParamCoordinatesCanonical});
        if (dims == 1) p.addInt(kOfxParamPropShowTimeMarker, {0});
        if (dims == 2) p.addString(kOfxParamPropDimensionLabel, {"x", "y"});
        if (dims == 3) p.addString(kOfxParamPropDimensionLabel, {"x", "y", "z"});
        break;
    }
    case ParamKind::RGB:
        p.addDouble(kOfxParamPropDefault, {0.0, 0.0, 0.0});
        // Colours are not limited to the display range of 0 to 1 below, so a highlight of 4.0 is
        // still a valid value.
        p.addDouble(kOfxParamPropMin, {-DBL_MAX, -DBL_MAX, -DBL_MAX});
        p.addDouble(kOfxParamPropMax, {DBL_MAX, DBL_MAX, DBL_MAX});
        p.addDouble(kOfxParamPropDisplayMin, {0.0, 0.0, 0.0});
        p.addDouble(kOfxParamPropDisplayMax, {1.0, 1.0, 1.0});
        p.addString(kOfxParamPropDimensionLabel, {"r", "g", "b"});
        break;
    case ParamKind::RGBA:
        p.addDouble(kOfxParamPropDefault, {0.0, 0.0, 0.0, 0.0});
        p.addDouble(kOfxParamPropMin, {-DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX});
        p.addDouble(kOfxParamPropMax, {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX});
        p.addDouble(kOfxParamPropDisplayMin, {0.0, 0.0, 0.0, 0.0});
        p.addDouble(kOfxParamPropDisplayMax, {1.0, 1.0, 1.0, 1.0});
        p.addString(kOfxParamPropDimensionLabel, {"r", "g", "b", "a"});
        break;
    case ParamKind::String:
        p.addString(kOfxParamPropDefault, {""});
        p.addString(kOfxParamPropStringMode, {kOfxParamStringIsSingleLine});
        p.addInt(kOfxParamPropStringFilePathExists, {1});
        break;
    case ParamKind::Custom:
        p.addString(kOfxParamPropDefault, {""});
        p.addPointer(kOfxParamPropCustomInterpCallbackV1);
        break;
    // No default property is declared for this kind. Its control points are kept in Param, see
    // Param::defaultValue.
    case ParamKind::Parametric:
        // The number of curves, one unless the plug-in asks for more. Param::curveCount reads it.
        p.addInt(kOfxParamPropParametricDimension, {1});
        p.addDouble(kOfxParamPropParametricRange, {0.0, 1.0});
        // Three numbers, red, green and blue, for each curve; empty leaves the colours to the
        // host.
        p.addDouble(kOfxParamPropParametricUIColour, {}, true);
        p.addPointer(kOfxParamPropParametricInteractBackground);
        break;
    }
}

// Kept apart from declareEffectDescriptorProps, so that the set declared there holds the
// standard's names alone and this one can be added on top.
void declareEffectDescriptorExtensions(PropertySet& p)
{
    // Empty unless the plug-in says: what its binary carries for the GPUs.
    p.addString(kDovedadiPropGpuCode, {}, true);
}

} // namespace dovedadi::host
