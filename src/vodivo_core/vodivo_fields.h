// SPDX-License-Identifier: Apache-2.0
// The render parameter block, listed once. Every target's VodivoGPUParams, the
// default block and the PARAMS_BEGIN locals are expanded from these lists, so the
// host side and all kernels agree field for field (53 four-byte fields, 212 bytes).
//
// Written in the kernel dialect: this file is inlined into the generated GPU texts.
#ifndef VODIVO_FIELDS_H
#define VODIVO_FIELDS_H

// Fields 1..46: the effect's parameters under their script names.
// X(type, name, default)
#define VODIVO_PARAM_FIELDS(X)      \
    X(int, lensSel, 0)              \
    X(int, lookSel, 2)              \
    X(float, tstop, 2.0f)           \
    X(float, intensity, 1.0f)       \
    X(float, swirl, 1.0f)           \
    X(float, softness, 1.0f)        \
    X(int, stock, 0)                \
    X(float, filmWarmth, 0.0f)      \
    X(float, filmTint, 0.0f)        \
    X(float, filmGrade, 0.0f)       \
    X(float, print, 0.0f)           \
    X(float, colourDensity, 0.0f)   \
    X(float, halation, 0.0f)        \
    X(float, bloom, 0.0f)           \
    X(float, grain, 0.0f)           \
    X(float, desharpen, 0.0f)       \
    X(float, zoneX, 0.0f)           \
    X(float, zoneY, 0.0f)           \
    X(float, zoneSize, 0.45f)       \
    X(float, zoneShape, 0.0f)       \
    X(float, zoneAngle, 0.0f)       \
    X(float, zoneFalloff, 0.5f)     \
    X(float, flare, 1.0f)           \
    X(int, flareColor, 0)           \
    X(float, flareThresh, 0.85f)    \
    X(float, ghosts, 1.0f)          \
    X(float, veil, 1.0f)            \
    X(float, fringe, 1.0f)          \
    X(float, edgeColor, 1.0f)       \
    X(float, vignette, 1.0f)        \
    X(float, curvature, 1.0f)       \
    X(float, breathing, 0.0f)       \
    X(float, coma, 1.0f)            \
    X(float, defocus, 0.15f)        \
    X(float, bokehBright, 1.0f)     \
    X(float, bokehEdge, 0.0f)       \
    X(float, bokehStretch, 0.0f)    \
    X(int, bokehShape, 0)           \
    X(int, mistType, 0)             \
    X(float, mist, 0.0f)            \
    X(float, mistSize, 1.0f)        \
    X(float, mistWarmth, 0.15f)     \
    X(int, format, 0)               \
    X(float, globalMix, 1.0f)       \
    X(int, quality, 1)              \
    X(int, viewMode, 0)

// Fields 47..53: set by the render action (seed) and the image geometry.
#define VODIVO_FRAME_FIELDS(X)      \
    X(float, frameSeed, 0.0f)       \
    X(int, sw, 0)                   \
    X(int, sh, 0)                   \
    X(int, dw, 0)                   \
    X(int, dh, 0)                   \
    X(int, ox, 0)                   \
    X(int, oy, 0)

#define VODIVO_ALL_FIELDS(X) VODIVO_PARAM_FIELDS(X) VODIVO_FRAME_FIELDS(X)

// One member of the block, as every target declares it.
#define VODIVO_FIELD_MEMBER(type, name, def) type name;

#define VODIVO_FIELD_COUNT 53
#define VODIVO_PARAM_FIELD_COUNT 46
#define VODIVO_BLOCK_BYTES 212

#endif
