// SPDX-License-Identifier: Apache-2.0
// Standard OpenFX names the host answers that the shared C declarations do not carry
// (yet). Private to the host library.
#pragma once

#include "ofx_capi.h"

#ifndef kOfxParamPropStringMode
// Supplies property names and values as string macros for code that includes it after the shared C
// declarations. Each definition sits under its own #ifndef, and ofx_capi.h is included first, so a
// definition there wins and nothing is defined twice. Host and plug-in meet only through the text
// of the string, never the macro's name, so a changed letter makes a different property without
// any compile error.
#define kOfxParamPropStringMode "OfxParamPropStringMode"
#endif
#ifndef kOfxParamStringIsSingleLine
#define kOfxParamStringIsSingleLine "OfxParamStringIsSingleLine"
#endif
#ifndef kOfxParamPropStringFilePathExists
#define kOfxParamPropStringFilePathExists "OfxParamPropStringFilePathExists"
#endif
#ifndef kOfxParamPropDefaultCoordinateSystem
#define kOfxParamPropDefaultCoordinateSystem "OfxParamPropDefaultCoordinateSystem"
#endif
#ifndef kOfxParamCoordinatesCanonical
// A value and not a property: declareParamProps gives it as the default of the coordinate system
// above.
#define kOfxParamCoordinatesCanonical "OfxParamCoordinatesCanonical"
#endif
#ifndef kOfxParamPropInteractV1
#define kOfxParamPropInteractV1 "OfxParamPropInteractV1"
#endif
#ifndef kOfxParamPropInteractSize
#define kOfxParamPropInteractSize "OfxParamPropInteractSize"
#endif
#ifndef kOfxParamPropInteractSizeAspect
#define kOfxParamPropInteractSizeAspect "OfxParamPropInteractSizeAspect"
#endif
#ifndef kOfxParamPropInteractMinimumSize
#define kOfxParamPropInteractMinimumSize "OfxParamPropInteractMinimumSize"
#endif
#ifndef kOfxParamPropInteractPreferedSize
// The spelling "Prefered" is part of the name and has to stay.
#define kOfxParamPropInteractPreferedSize "OfxParamPropInteractPreferedSize"
#endif
#ifndef kOfxParamPropPageSkipRow
#define kOfxParamPropPageSkipRow "OfxParamPropPageSkipRow"
#endif
#ifndef kOfxParamPropPageSkipColumn
#define kOfxParamPropPageSkipColumn "OfxParamPropPageSkipColumn"
#endif
#ifndef kOfxImageEffectHostPropNativeOriginBottomLeft
// This string starts with a k, unlike the others here. It is compared as it stands, so the k must
// not be dropped.
#define kOfxImageEffectHostPropNativeOriginBottomLeft "kOfxImageEffectHostPropNativeOriginBottomLeft"
#endif
#ifndef kOfxImageEffectPropOpenGLEnabled
#define kOfxImageEffectPropOpenGLEnabled "OfxImageEffectPropOpenGLEnabled"
#endif
#ifndef kOfxImageEffectPropInAnalysis
#define kOfxImageEffectPropInAnalysis "OfxImageEffectPropInAnalysis"
#endif
#ifndef kOfxImageEffectPluginPropOverlayInteractV2
#define kOfxImageEffectPluginPropOverlayInteractV2 "OfxImageEffectPluginPropOverlayInteractV2"
#endif
#ifndef kOfxImageEffectPropClipPreferencesSlaveParam
#define kOfxImageEffectPropClipPreferencesSlaveParam "OfxImageEffectPropClipPreferencesSlaveParam"
#endif
#ifndef kOfxImageEffectFrameVarying
#define kOfxImageEffectFrameVarying "OfxImageEffectFrameVarying"
#endif
#ifndef kOfxImageEffectPropPluginHandle
// Holds a pointer, the handle that declareEffectInstanceProps receives from its caller.
#define kOfxImageEffectPropPluginHandle "OfxImageEffectPropPluginHandle"
#endif
#ifndef kOfxPropPluginDescriptionIsMarkdown
#define kOfxPropPluginDescriptionIsMarkdown "OfxPropPluginDescriptionIsMarkdown"
#endif
#ifndef kOfxImageEffectPropOpenCLSupported
#define kOfxImageEffectPropOpenCLSupported "OfxImageEffectPropOpenCLSupported"
#endif
#ifndef kOfxImageEffectPropOpenCLRenderSupported
// Differs from the name above only by "Render". They are two properties, and effect descriptors
// declare both.
#define kOfxImageEffectPropOpenCLRenderSupported "OfxImageEffectPropOpenCLRenderSupported"
#endif
#ifndef kOfxImageEffectPropOpenCLImage
#define kOfxImageEffectPropOpenCLImage "OfxImageEffectPropOpenCLImage"
#endif
#ifndef kOfxParamPropShowTimeMarker
// Declared only for doubles with one dimension.
#define kOfxParamPropShowTimeMarker "OfxParamPropShowTimeMarker"
#endif
#ifndef kOfxImageFieldDoubled
#define kOfxImageFieldDoubled "OfxFieldExtractDoubled"
#endif
