/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Our C declarations of the OpenFX binary interface (API 1.x, image-effect API 1.4/1.5
 * with the GPU render extension), written from the published standard. Hosts built
 * against the official headers talk to us through exactly these layouts: every suite
 * is a struct of C function pointers in the standard's member order, handles are opaque
 * pointers, strings are the standard's property and action names.
 */
#ifndef DOVEDADI_OFX_CAPI_H
#define DOVEDADI_OFX_CAPI_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* A Windows DLL exports only what is marked, and a host looks the two entry functions up by name. */
#define OfxExport __declspec(dllexport)
#else
/* Keeps the symbol visible even when the build hides symbols by default. */
#define OfxExport __attribute__((visibility("default")))
#endif

/* ---- basic types ------------------------------------------------------------------ */

typedef int OfxStatus;
/* Counted in frames; a double, so that times between two frames can be given. */
typedef double OfxTime;

/* Each handle points to its own struct type, which is never defined here. The compiler can
   therefore reject a clip handle where a parameter handle is due, while the host stays free to
   choose what lies behind it. */
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;
/* The same type serves descriptors and instances. Our parameter suite defines only on the former
   and reads or writes values only on the latter. */
typedef struct OfxParamSetStruct* OfxParamSetHandle;
typedef struct OfxParamStruct* OfxParamHandle;
/* Our host puts a pointer to its own HostMutex behind this type, cast on the way out and back. */
typedef struct OfxMutex* OfxMutexHandle;
typedef struct OfxInteract* OfxInteractHandle;

typedef struct OfxRangeI { int min, max; } OfxRangeI;
typedef struct OfxRangeD { double min, max; } OfxRangeD;
typedef struct OfxPointI { int x, y; } OfxPointI;
typedef struct OfxPointD { double x, y; } OfxPointD;
/* Pixel rectangles: (x1, y1) inclusive, (x2, y2) exclusive, y upwards. */
typedef struct OfxRectI { int x1, y1, x2, y2; } OfxRectI;
/* Regions in fractional coordinates. As with pixel rectangles, the width is x2 - x1 with nothing
   added: from 0 to 1920 it is 1920. */
typedef struct OfxRectD { double x1, y1, x2, y2; } OfxRectD;

/* ---- host and plug-in records ----------------------------------------------------- */

typedef struct OfxHost {
    /* The host's own property set, describing what it supports. It is also the first argument to
       fetchSuite. */
    OfxPropertySetHandle host;
    /* Returns null when the host lacks the suite or that version, so the result must be tested.
       The caller casts it to the struct for exactly that name and version, as nothing else ties
       the two together. */
    const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

/* A function type and not a pointer, hence the star where OfxPlugin uses it. The handle is untyped
   because its meaning depends on the action: an effect descriptor or instance for most, none for
   loading. The status says whether the action was handled. */
typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

/* A plug-in's record, handed out by pointer. The struct and its strings must stay valid while the
   binary is loaded. */
typedef struct OfxPlugin {
    /* Names the kind of plug-in; for image effects it is kOfxImageEffectPluginApi. */
    const char* pluginApi;
    /* For image effects, kOfxImageEffectPluginApiVersion. Not to be confused with the plug-in's
       own version below. */
    int apiVersion;
    /* Hosts store this in saved projects to find the effect again, so a changed identifier looks
       like a different plug-in. */
    const char* pluginIdentifier;
    /* Raised when a new release is not compatible with projects saved by the old one; the minor
       number covers compatible releases. */
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    /* Called before the first action, because the plug-in needs the host record to fetch its
       suites. */
    void (*setHost)(OfxHost* host);
    OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

/* The two symbols a bundle exports. */
typedef int (*OfxGetNumberOfPluginsFn)(void);
/* nth counts from 0 and stays below the number answered by OfxGetNumberOfPluginsFn. */
typedef OfxPlugin* (*OfxGetPluginFn)(int nth);

/* ---- status codes ----------------------------------------------------------------- */

#define kOfxStatOK 0
/* The plain failure code. Our parameter suite uses it for reads and undo groups that the host is
   set to refuse. */
#define kOfxStatFailed ((int)1)
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
/* A plug-in answers this while loading or being described when the host lacks something it cannot
   work without. */
#define kOfxStatErrMissingHostFeature ((int)4)
#define kOfxStatErrUnsupported ((int)5)
/* Our paramDefine gives this when the set does not accept the name as new. */
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
#define kOfxStatErrMemory ((int)8)
/* Our parameter suite answers this for more than a null handle: reading a value from a descriptor
   gives it too. */
#define kOfxStatErrBadHandle ((int)9)
/* Besides indices out of range, our host uses this when paramDeleteKey finds no key at the time
   given. */
#define kOfxStatErrBadIndex ((int)10)
/* An argument of the right type that cannot be used, such as a null out pointer or a curve
   position that is not finite. */
#define kOfxStatErrValue ((int)11)
/* The three replies are answers and not errors, so a test for any status other than kOfxStatOK
   must not treat them as failures. */
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
/* Tells the host that the plug-in did not handle the action and the default behaviour applies. */
#define kOfxStatReplyDefault ((int)14)
/* The image-effect codes start at 1000, well apart from the general ones above. */
#define kOfxStatErrImageFormat ((int)1000)
#define kOfxStatGLOutOfMemory ((int)1001)
#define kOfxStatGLRenderFailed ((int)1002)
/* The GPU names are aliases of the OpenGL ones, with the same numbers, so one switch cannot hold
   both as separate cases. */
#define kOfxStatGPUOutOfMemory kOfxStatGLOutOfMemory
#define kOfxStatGPURenderFailed kOfxStatGLRenderFailed

/* ---- property suite --------------------------------------------------------------- */

#define kOfxPropertySuite "OfxPropertySuite"

/* Properties are typed values addressed by name and index. The type in the function's name must
   match the property's own, and a host refuses names it does not know, so each status matters. */
typedef struct OfxPropertySuiteV1 {
    /* Stores the address only; what it points to stays the responsibility of whoever set it. */
    OfxStatus (*propSetPointer)(OfxPropertySetHandle properties, const char* property, int index, void* value);
    OfxStatus (*propSetString)(OfxPropertySetHandle properties, const char* property, int index, const char* value);
    OfxStatus (*propSetDouble)(OfxPropertySetHandle properties, const char* property, int index, double value);
    OfxStatus (*propSetInt)(OfxPropertySetHandle properties, const char* property, int index, int value);
    /* The N forms write count values starting at index 0, so one call sets a whole rectangle with
       count 4. */
    OfxStatus (*propSetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void* const* value);
    OfxStatus (*propSetStringN)(OfxPropertySetHandle properties, const char* property, int count, const char* const* value);
    OfxStatus (*propSetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, const double* value);
    OfxStatus (*propSetIntN)(OfxPropertySetHandle properties, const char* property, int count, const int* value);
    /* The index counts from 0, and a property with one value is read at index 0. */
    OfxStatus (*propGetPointer)(OfxPropertySetHandle properties, const char* property, int index, void** value);
    /* The type is char** in the standard, yet the text belongs to the host: the caller must
       neither change nor free it. */
    OfxStatus (*propGetString)(OfxPropertySetHandle properties, const char* property, int index, char** value);
    OfxStatus (*propGetDouble)(OfxPropertySetHandle properties, const char* property, int index, double* value);
    OfxStatus (*propGetInt)(OfxPropertySetHandle properties, const char* property, int index, int* value);
    /* The array must have room for count values. When the number is not fixed, propGetDimension
       tells it first. */
    OfxStatus (*propGetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void** value);
    OfxStatus (*propGetStringN)(OfxPropertySetHandle properties, const char* property, int count, char** value);
    OfxStatus (*propGetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, double* value);
    OfxStatus (*propGetIntN)(OfxPropertySetHandle properties, const char* property, int count, int* value);
    /* Returns the property to its default value. */
    OfxStatus (*propReset)(OfxPropertySetHandle properties, const char* property);
    /* The number of values, which can be 0 for a list that is still empty. */
    OfxStatus (*propGetDimension)(OfxPropertySetHandle properties, const char* property, int* count);
} OfxPropertySuiteV1;

/* ---- image effect suite ----------------------------------------------------------- */

#define kOfxImageEffectSuite "OfxImageEffectSuite"

/* The calls on effects, clips and images. Definitions belong to the describe actions; fetching
   images belongs to actions on an instance. */
typedef struct OfxImageEffectSuiteV1 {
    OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
    /* Gives the handle that the parameter suite works on: from a descriptor it is the set to
       define in, from an instance the set with values. */
    OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
    /* Called while describing in a context, once for each clip, the output included. */
    OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name, OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name, OfxImageClipHandle* clip,
                               OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
    /* The image comes back as a property set, which holds the data pointer, bounds and row bytes.
       An image may be unavailable at that time, so the status must be checked before the handle is
       used. */
    OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                              OfxPropertySetHandle* imageHandle);
    /* Due once for each image fetched with success. The data pointer must not be used afterwards. */
    OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
    OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
    /* Returns a plain int and not a status: nonzero means that the host wants the render to stop.
       Long renders ask between pieces of work. */
    int (*abort)(OfxImageEffectHandle imageEffect);
    /* Gives a handle and no address. The address comes from imageMemoryLock, and the handle goes
       back through imageMemoryFree. */
    OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes, OfxImageMemoryHandle* memoryHandle);
    OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
    /* The pointer holds until the matching imageMemoryUnlock; after that the host may move the
       block. */
    OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
    OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

/* ---- parameter suite -------------------------------------------------------------- */

#define kOfxParameterSuite "OfxParameterSuite"

/* Values travel through the C varargs: a double parameter reads into double* and is
 * set with a double; booleans and choices read into int* and are set with an int. */
typedef struct OfxParameterSuiteV1 {
    /* The returned property set is where the plug-in puts the label, default and range of the new
       parameter. */
    OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char* paramType, const char* name,
                             OfxPropertySetHandle* propertySet);
    OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
                                OfxPropertySetHandle* propertySet);
    OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle);
    OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* propHandle);
    /* The ellipsis switches off type checking, so the caller must pass exactly the pointers that
       the parameter's kind calls for: one for a double, three for an RGB colour. */
    OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
    /* Takes two times before the pointers, and for colours and points writes one result for each
       component. */
    OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
    /* Arguments are values and not pointers here. A float is promoted to double and a bool to int,
       which matches what the receiving side reads. */
    OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int* numberOfKeys);
    OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time);
    /* A negative direction searches before the time, a positive one after it, and 0 asks for a key
       at the time itself. */
    OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction, int* index);
    OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
    OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
    /* The target comes first and the source second, as in memcpy. */
    OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset, const OfxRangeD* frameRange);
    /* Edits between this and paramEditEnd form one step for undo, so the two calls must come in
       pairs. */
    OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char* name);
    OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

/* ---- parametric parameter suite --------------------------------------------------
 * Curves a plug-in evaluates at any position (a look-up table, say), one per
 * dimension. Without control points a curve is the identity; the control points set
 * on a descriptor are every new instance's default. */

#define kOfxParametricParameterSuite "OfxParametricParameterSuite"

/* In all of these calls curveIndex names the dimension, from 0. Our host answers an index outside
   the set number of dimensions as a bad index. */
typedef struct OfxParametricParameterSuiteV1 {
    OfxStatus (*parametricParamGetValue)(OfxParamHandle param, int curveIndex, OfxTime time,
                                         double parametricPosition, double* returnValue);
    /* The time is declared as double here and as OfxTime above; the two are the same type. */
    OfxStatus (*parametricParamGetNControlPoints)(OfxParamHandle param, int curveIndex, double time,
                                                  int* returnValue);
    OfxStatus (*parametricParamGetNthControlPoint)(OfxParamHandle param, int curveIndex, double time, int nthCtl,
                                                   double* key, double* value);
    /* The bool in this signature is why C code needs stdbool.h. Our host sorts the points
       afterwards, so a moved point may have a new number. */
    OfxStatus (*parametricParamSetNthControlPoint)(OfxParamHandle param, int curveIndex, double time, int nthCtl,
                                                   double key, double value, bool addAnimationKey);
    /* No number is returned for the new point. In our host a point at nearly the same position
       gets the new value instead of a neighbour. */
    OfxStatus (*parametricParamAddControlPoint)(OfxParamHandle param, int curveIndex, double time, double key,
                                                double value, bool addAnimationKey);
    /* Later points move down by one, so a loop that deletes several points should run from the
       highest number. */
    OfxStatus (*parametricParamDeleteControlPoint)(OfxParamHandle param, int curveIndex, int nthCtl);
    OfxStatus (*parametricParamDeleteAllControlPoints)(OfxParamHandle param, int curveIndex);
} OfxParametricParameterSuiteV1;

/* ---- memory suite ----------------------------------------------------------------- */

#define kOfxMemorySuite "OfxMemorySuite"

/* Blocks from memoryAlloc must go back through memoryFree and not through free or delete, since
   the host chooses how they are allocated. */
typedef struct OfxMemorySuiteV1 {
    OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
    OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;

/* ---- multi-thread suite ----------------------------------------------------------- */

#define kOfxMultiThreadSuite "OfxMultiThreadSuite"

/* A function type, which becomes a pointer when used as a parameter, as in multiThread.
   threadIndex runs from 0 to threadMax - 1, so work can be split by it: with 100 rows and 4 calls,
   call 1 can take rows 25 to 49. */
typedef void(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax, void* customArg);

/* Runs work on the host's threads and offers mutexes for it. The calls that start or ask about
   threads carry no effect handle. */
typedef struct OfxMultiThreadSuiteV1 {
    /* Returns after all calls have finished, so customArg may point to the caller's stack.
       nThreads counts calls, and our host runs more calls than it has workers by sharing them out. */
    OfxStatus (*multiThread)(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg);
    OfxStatus (*multiThreadNumCPUs)(unsigned int* nCPUs);
    OfxStatus (*multiThreadIndex)(unsigned int* threadIndex);
    /* A plain truth value and not a status. Comparing it with kOfxStatOK would turn the answer
       around, as that code is 0. */
    int (*multiThreadIsSpawnedThread)(void);
    /* A lockCount above 0 returns the mutex already held by the calling thread, which must then
       unlock it as many times. */
    OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lockCount);
    /* The const covers the handle and not the mutex behind it, so destroying and locking are still
       allowed. */
    OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
    OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
    OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
    /* Does not wait. Our host answers kOfxStatFailed when another thread holds the mutex, which is
       an ordinary result here. */
    OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;

/* ---- message suite ---------------------------------------------------------------- */

#define kOfxMessageSuite "OfxMessageSuite"

/* The format and the arguments after it follow printf, so text that may contain a percent sign
   should be passed through "%s". */
typedef struct OfxMessageSuiteV1 {
    OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format, ...);
} OfxMessageSuiteV1;

/* Fetched under the same suite name as version 1. The first member is the same, so code that only
   needs message can use either version. */
typedef struct OfxMessageSuiteV2 {
    OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format, ...);
    /* The message stays with the effect until clearPersistentMessage is called, unlike message,
       which is shown once. */
    OfxStatus (*setPersistentMessage)(void* handle, const char* messageType, const char* messageId,
                                      const char* format, ...);
    OfxStatus (*clearPersistentMessage)(void* handle);
} OfxMessageSuiteV2;

/* The message types are passed as the messageType string of both suite versions. */
#define kOfxMessageFatal "OfxMessageFatal"
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
#define kOfxMessageLog "OfxMessageLog"
/* The one type whose answer matters: the status is then kOfxStatReplyYes or kOfxStatReplyNo. */
#define kOfxMessageQuestion "OfxMessageQuestion"

/* ---- generic actions -------------------------------------------------------------- */

#define kOfxActionLoad "OfxActionLoad"
/* Comes after the load action. It describes what holds in every context; clips and parameters
   follow in the describe-in-context action. */
#define kOfxActionDescribe "OfxActionDescribe"
/* The last action before the binary goes, so what the load action set up is released here. */
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
/* Asks the plug-in to write state it keeps privately into its parameters, so that a save or copy
   includes it. */
#define kOfxActionSyncPrivateData "OfxActionSyncPrivateData"
/* Paired with the destroy action. The plug-in usually allocates its own instance data here and
   releases it there. */
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
/* Names in its in-arguments what changed and why. It arrives between the begin and end actions
   below, which lets a plug-in gather several changes into one update. */
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
#define kOfxActionBeginInstanceEdit "OfxActionBeginInstanceEdit"
#define kOfxActionEndInstanceEdit "OfxActionEndInstanceEdit"

/* ---- image effect actions --------------------------------------------------------- */

#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
/* The answer goes into out-arguments named after each clip, built with the prefix
   kOfxImageClipPropRoI_. */
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetTimeDomain "OfxImageEffectActionGetTimeDomain"
/* Answered for each clip with the prefix kOfxImageClipPropFrameRange_, and needed by effects that
   read frames other than the current one. */
#define kOfxImageEffectActionGetFramesNeeded "OfxImageEffectActionGetFramesNeeded"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
/* Lets the host skip a render: the plug-in names the clip, and the time, whose image can be passed
   through unchanged. */
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
/* Opens a run of renders, and the end action closes it, so resources for a whole sequence can be
   held between the two. */
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"
/* Sent once for each context that the effect supports. The clips and parameters are defined during
   this action. */
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"

/* ---- generic properties ----------------------------------------------------------- */

#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropType "OfxPropType"
#define kOfxPropName "OfxPropName"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropIcon "OfxPropIcon"
#define kOfxPropTime "OfxPropTime"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
/* Holds one of the three kOfxChange strings below. */
#define kOfxPropChangeReason "OfxPropChangeReason"
#define kOfxPropEffectInstance "OfxPropEffectInstance"
#define kOfxPropHostOSHandle "OfxPropHostOSHandle"
/* A pointer for the plug-in's own use, kept on the instance. The host does not look behind it, so
   the plug-in must free its target when the instance is destroyed. */
#define kOfxPropInstanceData "OfxPropInstanceData"
/* Tells the host that private data has changed and a sync action is due before saving. */
#define kOfxPropParamSetNeedsSyncing "OfxPropParamSetNeedsSyncing"
#define kOfxPropPluginDescriptionIsMarkdown "OfxPropPluginDescriptionIsMarkdown"

/* The kOfxType strings are the values of kOfxPropType, which tells what a property set belongs to. */
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeParameter "OfxTypeParameter"
#define kOfxTypeParameterInstance "OfxTypeParameterInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"

#define kOfxChangeUserEdited "OfxChangeUserEdited"
/* Marks changes made through the parameter suite. A plug-in that writes parameters in answer to a
   change can test for it, so as not to react to its own writes without end. */
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"

/* ---- image effect properties ------------------------------------------------------ */

#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
/* The number a plug-in puts in OfxPlugin.apiVersion. */
#define kOfxImageEffectPluginApiVersion 1

#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"
#define kOfxImageEffectHostPropNativeOrigin "OfxImageEffectHostPropNativeOrigin"
/* The values carry the "k" prefix in the standard itself. */
#define kOfxHostNativeOriginBottomLeft "kOfxImageEffectHostPropNativeOriginBottomLeft"
#define kOfxHostNativeOriginTopLeft "kOfxImageEffectHostPropNativeOriginTopLeft"
#define kOfxHostNativeOriginCenter "kOfxImageEffectHostPropNativeOriginCenter"
#define kOfxImageEffectPropSupportsOverlays "OfxImageEffectPropSupportsOverlays"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
/* A list with one context string at each index; the host describes the effect only in contexts
   that appear here. */
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
/* The standard's string lacks the "Supports" of its macro name. */
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPropSupportsMultipleClipPARs "OfxImageEffectPropSupportsMultipleClipPARs"
#define kOfxImageEffectPropSetableFrameRate "OfxImageEffectPropSetableFrameRate"
#define kOfxImageEffectPropSetableFielding "OfxImageEffectPropSetableFielding"
#define kOfxImageEffectPropClipPreferencesSlaveParam "OfxImageEffectPropClipPreferencesSlaveParam"
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
/* Takes one of the three values below and tells the host how far it may overlap render calls. */
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
/* One render at a time over all instances of the plug-in. */
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
/* Renders may overlap on different instances but not on the same one. */
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
/* Renders may overlap even on one instance, so the render action must not change shared state
   without a lock. */
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"
/* When on, the host splits one frame into pieces and renders them on several threads, which calls
   for a fully safe render action. */
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPluginPropFieldRenderTwiceAlways "OfxImageEffectPluginPropFieldRenderTwiceAlways"
#define kOfxImageEffectPluginPropOverlayInteractV1 "OfxImageEffectPluginPropOverlayInteractV1"
#define kOfxImageEffectPluginPropOverlayInteractV2 "OfxImageEffectPluginPropOverlayInteractV2"
#define kOfxImageEffectInstancePropSequentialRender "OfxImageEffectInstancePropSequentialRender"
#define kOfxImageEffectInstancePropEffectDuration "OfxImageEffectInstancePropEffectDuration"
#define kOfxImageEffectPropOpenGLRenderSupported "OfxImageEffectPropOpenGLRenderSupported"
#define kOfxImageEffectPropOpenGLEnabled "OfxImageEffectPropOpenGLEnabled"
#define kOfxImageEffectPropPluginHandle "OfxImageEffectPropPluginHandle"
#define kOfxPluginPropFilePath "OfxPluginPropFilePath"
#define kOfxImageEffectPropInAnalysis "OfxImageEffectPropInAnalysis"
#define kOfxImageEffectFrameVarying "OfxImageEffectFrameVarying"

#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
/* Two doubles, x then y. At 0.5 a 1920 pixel wide frame is 960 pixels wide, so sizes given in
   full-frame pixels must be scaled by it. */
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectPropProjectOffset "OfxImageEffectPropProjectOffset"
#define kOfxImageEffectPropProjectExtent "OfxImageEffectPropProjectExtent"
/* The standard's string lacks the "Project" of its macro name. */
#define kOfxImageEffectPropProjectPixelAspectRatio "OfxImageEffectPropPixelAspectRatio"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"
#define kOfxImageEffectPropUnmappedFrameRate "OfxImageEffectPropUnmappedFrameRate"
#define kOfxImageEffectPropUnmappedFrameRange "OfxImageEffectPropUnmappedFrameRange"
#define kOfxImageEffectPropFrameStep "OfxImageEffectPropFrameStep"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
/* Four ints in pixels. Only this area is to be written, and it can be smaller than the output
   image's bounds. */
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
#define kOfxImageEffectPropRegionOfInterest "OfxImageEffectPropRegionOfInterest"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
#define kOfxImageEffectPropRenderQualityDraft "OfxImageEffectPropRenderQualityDraft"
/* Out-argument name prefixes of the regions-of-interest and frames-needed actions,
 * followed by the clip's name. */
#define kOfxImageClipPropRoI_ "OfxImageClipPropRoI_"
/* The trailing underscore belongs to the string: for the clip named Source the full name is
   OfxImageClipPropFrameRange_Source. */
#define kOfxImageClipPropFrameRange_ "OfxImageClipPropFrameRange_"

/* The context decides which clips an effect must define; a filter, for example, has one source
   clip and the output. */
#define kOfxImageEffectContextGenerator "OfxImageEffectContextGenerator"
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextTransition "OfxImageEffectContextTransition"
#define kOfxImageEffectContextPaint "OfxImageEffectContextPaint"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectContextRetimer "OfxImageEffectContextRetimer"

/* The standard fixes these two clip names, so an effect must define its clips with exactly this
   spelling. */
#define kOfxImageEffectOutputClipName "Output"
#define kOfxImageEffectSimpleSourceClipName "Source"

/* ---- clips and images ------------------------------------------------------------- */

#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImageClipPropFieldExtraction "OfxImageClipPropFieldExtraction"
/* An optional clip may have nothing attached, so test this before fetching an image from it. */
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
/* The unmapped properties tell what the clip had before the host converted it for the effect. */
#define kOfxImageClipPropUnmappedComponents "OfxImageClipPropUnmappedComponents"
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"
#define kOfxImageClipPropContinuousSamples "OfxImageClipPropContinuousSamples"
#define kOfxImageClipPropFieldOrder "OfxImageClipPropFieldOrder"

/* Points to the pixel at the lower left corner of the bounds, (x1, y1). With a GPU render it is
   not an address that the CPU can read. */
#define kOfxImagePropData "OfxImagePropData"
/* The area that is really in memory, in pixels. Reads outside it are out of range even where the
   clip's region of definition goes further. */
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
/* The step from one row to the next, which can exceed the pixels' own size and can be negative. A
   1920 pixel row of float RGBA takes at least 1920 * 4 * 4 = 30720 bytes, but the address of the
   next row must come from this value. */
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropField "OfxImagePropField"
/* A string that changes when the image content does, so it can serve as a cache key. */
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"

/* Reported for clips with nothing connected, as is kOfxImageComponentNone. */
#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"

#define kOfxImageComponentNone "OfxImageComponentNone"
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"

#define kOfxImageOpaque "OfxImageOpaque"
/* The strings of the two premultiplied states contain "Alpha", which the macro names leave out. */
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"

/* The field strings drop the "Image" of their macro names. */
#define kOfxImageFieldNone "OfxFieldNone"
#define kOfxImageFieldBoth "OfxFieldBoth"
#define kOfxImageFieldLower "OfxFieldLower"
#define kOfxImageFieldUpper "OfxFieldUpper"
/* Also the values of kOfxImageClipPropFieldExtraction (with kOfxImageFieldBoth). */
#define kOfxImageFieldSingle "OfxFieldSingle"
#define kOfxImageFieldDoubled "OfxFieldDoubled"

/* ---- parameters ------------------------------------------------------------------- */

#define kOfxParamTypeInteger "OfxParamTypeInteger"
/* These strings are the paramType of paramDefine, and the type settles which varargs the value
   calls take. */
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
#define kOfxParamTypeChoice "OfxParamTypeChoice"
/* Four components, so reading takes four double pointers: red, green, blue and alpha. */
#define kOfxParamTypeRGBA "OfxParamTypeRGBA"
#define kOfxParamTypeRGB "OfxParamTypeRGB"
#define kOfxParamTypeDouble2D "OfxParamTypeDouble2D"
/* The integer points are passed as ints, one for each component, unlike the double ones. */
#define kOfxParamTypeInteger2D "OfxParamTypeInteger2D"
#define kOfxParamTypeDouble3D "OfxParamTypeDouble3D"
#define kOfxParamTypeInteger3D "OfxParamTypeInteger3D"
#define kOfxParamTypeString "OfxParamTypeString"
#define kOfxParamTypeCustom "OfxParamTypeCustom"
/* Groups, pages and push buttons arrange or trigger things and have no value to read. */
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePage "OfxParamTypePage"
#define kOfxParamTypePushButton "OfxParamTypePushButton"
/* Its curves are reached through the parametric suite and not through paramGetValue. */
#define kOfxParamTypeParametric "OfxParamTypeParametric"

/* The host properties from here on tell what the host can do, so a plug-in reads them before it
   asks for such a feature. */
#define kOfxParamHostPropSupportsCustomAnimation "OfxParamHostPropSupportsCustomAnimation"
#define kOfxParamHostPropSupportsStringAnimation "OfxParamHostPropSupportsStringAnimation"
#define kOfxParamHostPropSupportsBooleanAnimation "OfxParamHostPropSupportsBooleanAnimation"
#define kOfxParamHostPropSupportsChoiceAnimation "OfxParamHostPropSupportsChoiceAnimation"
#define kOfxParamHostPropSupportsCustomInteract "OfxParamHostPropSupportsCustomInteract"
#define kOfxParamHostPropMaxParameters "OfxParamHostPropMaxParameters"
#define kOfxParamHostPropMaxPages "OfxParamHostPropMaxPages"
#define kOfxParamHostPropPageRowColumnCount "OfxParamHostPropPageRowColumnCount"
#define kOfxParamHostPropSupportsParametricAnimation "OfxParamHostPropSupportsParametricAnimation"

#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropScriptName "OfxParamPropScriptName"
#define kOfxParamPropHint "OfxParamPropHint"
/* Has as many values as the parameter has components: one for a double, four for an RGBA colour. */
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropAnimates "OfxParamPropAnimates"
#define kOfxParamPropIsAnimating "OfxParamPropIsAnimating"
#define kOfxParamPropIsAutoKeying "OfxParamPropIsAutoKeying"
/* The spelling is the standard's own; a corrected one would name a property that hosts do not
   know. */
#define kOfxParamPropPersistant "OfxParamPropPersistant"
#define kOfxParamPropEvaluateOnChange "OfxParamPropEvaluateOnChange"
#define kOfxParamPropPluginMayWrite "OfxParamPropPluginMayWrite"
#define kOfxParamPropCacheInvalidation "OfxParamPropCacheInvalidation"
#define kOfxParamPropCanUndo "OfxParamPropCanUndo"
/* Hides the parameter from the user interface. It keeps its value and can still be read. */
#define kOfxParamPropSecret "OfxParamPropSecret"
#define kOfxParamPropEnabled "OfxParamPropEnabled"
/* The name of the group parameter that this one sits in. */
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropGroupOpen "OfxParamPropGroupOpen"
#define kOfxParamPropDataPtr "OfxParamPropDataPtr"
/* One label at each index. The parameter's value is such an index, from 0, so inserting a label in
   the middle changes the meaning of saved values. */
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
#define kOfxParamPropChoiceOrder "OfxParamPropChoiceOrder"
/* The bounds of the value itself; the display pair below limits only what a slider shows. */
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
/* Often narrower than the real range: a slider may show 0 to 1 while values up to 10 are accepted. */
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropIncrement "OfxParamPropIncrement"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamPropDimensionLabel "OfxParamPropDimensionLabel"
#define kOfxParamPropDoubleType "OfxParamPropDoubleType"
/* Set on a page parameter, one child name at each index, in the order of display. */
#define kOfxParamPropPageChild "OfxParamPropPageChild"
#define kOfxParamPropLayoutHint "OfxParamPropLayoutHint"
#define kOfxParamPropShowTimeMarker "OfxParamPropShowTimeMarker"
#define kOfxParamPropStringMode "OfxParamPropStringMode"
#define kOfxParamPropStringFilePathExists "OfxParamPropStringFilePathExists"
#define kOfxParamPropDefaultCoordinateSystem "OfxParamPropDefaultCoordinateSystem"
#define kOfxParamPropInteractV1 "OfxParamPropInteractV1"
#define kOfxParamPropInteractSize "OfxParamPropInteractSize"
#define kOfxParamPropInteractSizeAspect "OfxParamPropInteractSizeAspect"
#define kOfxParamPropInteractMinimumSize "OfxParamPropInteractMinimumSize"
/* This spelling too is the standard's and must stay. */
#define kOfxParamPropInteractPreferedSize "OfxParamPropInteractPreferedSize"
/* The standard's string is not its macro's name. */
#define kOfxParamPropCustomInterpCallbackV1 "OfxParamPropCustomCallbackV1"
/* The number of curves. It may be set after paramDefine, and our host adjusts the curves the next
   time one is used. */
#define kOfxParamPropParametricDimension "OfxParamPropParametricDimension"
#define kOfxParamPropParametricUIColour "OfxParamPropParametricUIColour"
#define kOfxParamPropParametricInteractBackground "OfxParamPropParametricInteractBackground"
/* Two doubles, the lowest and highest position at which the curves are evaluated. */
#define kOfxParamPropParametricRange "OfxParamPropParametricRange"
/* Pseudo parameter names a page may list to leave a gap. */
#define kOfxParamPageSkipRow "OfxParamPageSkipRow"
#define kOfxParamPageSkipColumn "OfxParamPageSkipColumn"

/* The double types are hints for how the host shows and scales a value; the value still travels as
   a plain double. */
#define kOfxParamDoubleTypePlain "OfxParamDoubleTypePlain"
#define kOfxParamDoubleTypeAngle "OfxParamDoubleTypeAngle"
#define kOfxParamDoubleTypeScale "OfxParamDoubleTypeScale"
#define kOfxParamDoubleTypeTime "OfxParamDoubleTypeTime"
#define kOfxParamDoubleTypeAbsoluteTime "OfxParamDoubleTypeAbsoluteTime"

#define kOfxParamStringIsSingleLine "OfxParamStringIsSingleLine"

#define kOfxParamCoordinatesCanonical "OfxParamCoordinatesCanonical"

/* These tell the host how much of its cache a change spoils: the times at which the value differs,
   everything from there to the end, or all of it. */
#define kOfxParamInvalidateValueChange "OfxParamInvalidateValueChange"
#define kOfxParamInvalidateValueChangeToEnd "OfxParamInvalidateValueChangeToEnd"
#define kOfxParamInvalidateAll "OfxParamInvalidateAll"

/* ---- GPU render extension ----------------------------------------------------------
 * Descriptor properties are strings: "false", "true" or "needed". The per-render
 * switches are ints in the render action's in-arguments, with the host's queue or
 * stream beside them; image data pointers are then device buffers of that API. */

#define kOfxImageEffectPropOpenCLRenderSupported "OfxImageEffectPropOpenCLRenderSupported"
/* OpenCL images (rather than buffers): the descriptor switch and the image property. */
#define kOfxImageEffectPropOpenCLSupported "OfxImageEffectPropOpenCLSupported"
#define kOfxImageEffectPropOpenCLImage "OfxImageEffectPropOpenCLImage"
/* Set for each render. The effect must look at it before touching image data, since the same data
   property holds a CPU address when it is off. */
#define kOfxImageEffectPropOpenCLEnabled "OfxImageEffectPropOpenCLEnabled"
/* The host's queue, passed as a pointer property. The effect puts its work there and does not
   release the queue. */
#define kOfxImageEffectPropOpenCLCommandQueue "OfxImageEffectPropOpenCLCommandQueue"
#define kOfxImageEffectPropCudaRenderSupported "OfxImageEffectPropCudaRenderSupported"
#define kOfxImageEffectPropCudaEnabled "OfxImageEffectPropCudaEnabled"
#define kOfxImageEffectPropCudaStreamSupported "OfxImageEffectPropCudaStreamSupported"
/* The CUDA stream to put work on, so that it runs in order with the host's own. */
#define kOfxImageEffectPropCudaStream "OfxImageEffectPropCudaStream"
#define kOfxImageEffectPropMetalRenderSupported "OfxImageEffectPropMetalRenderSupported"
/* At most one GPU interface is switched on for a render; with none on, the images are in CPU
   memory. */
#define kOfxImageEffectPropMetalEnabled "OfxImageEffectPropMetalEnabled"
/* An id<MTLCommandQueue> passed as a plain pointer. It belongs to the host, so bridging it must
   not take over ownership. */
#define kOfxImageEffectPropMetalCommandQueue "OfxImageEffectPropMetalCommandQueue"

#ifdef __cplusplus
}
#endif

#endif /* DOVEDADI_OFX_CAPI_H */
