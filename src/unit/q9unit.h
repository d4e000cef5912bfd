/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The control unit as a library of its own inside the bundle, beside the effect's
 * binary: the window code (SDL2, cairo and what they need) lives there, so the effect
 * loads on a machine without a window system and opens the unit only when asked.
 * Plain C on both sides of the line: each library carries its own C++ runtime, so no
 * C++ object, exception or allocation crosses it.
 */
#ifndef DOVEDADI_Q9UNIT_H
#define DOVEDADI_Q9UNIT_H

#ifdef __cplusplus
#include <atomic>
/* One int the unit changes and the effect reads, atomically on both sides: the C
 * and C++ atomic ints share their representation. */
typedef std::atomic<int> q9_atomic_int;
extern "C" {
#else
typedef _Atomic int q9_atomic_int;
#endif

/* The unit library's file name, in the folder of the effect's binary. */
#define Q9_UNIT_LIBRARY "DovedadiUnit.so"
/* Bumped whenever Q9EffectCalls or an entry point changes. */
#define Q9_UNIT_ABI 3

/* The effect instance as the unit reaches it: the Q9Effect operations as C functions
 * on an opaque self, parameters by their index in the parameter table. None of them
 * throws; failures read 0 and write nothing. */
typedef struct Q9EffectCalls {
    int abi; /* Q9_UNIT_ABI */
    void* self;
    double (*getD)(void* self, int param);
    void (*setD)(void* self, int param, double value);
    double (*defD)(void* self, int param);
    int (*getC)(void* self, int param);
    void (*setC)(void* self, int param, int index);
    void (*beginEdit)(void* self);
    void (*endEdit)(void* self);
    /* A copy of the parameters now, or null; released with freeSnapshot, which needs
     * no instance (a snapshot may outlive it). */
    void* (*snapshot)(void* self, int draft);
    void (*freeSnapshot)(void* snapshot);
    /* Renders src (w x h RGB floats, top-down) into dst with the snapshot; stops and
     * answers 0 as soon as *generation != expected, checked once per row. */
    int (*renderSnapshot)(void* self, const void* snapshot, const float* src, int w, int h, float* dst,
                          const q9_atomic_int* generation, int expected);
    /* Where the unit logs from this opening on; null for "/tmp/dovedadi.log". */
    const char* logPath;
} Q9EffectCalls;

/* Exported by the unit library, and nothing else. */
typedef int (*Q9UnitAbiFn)(void);
/* Opens the unit for effect->self and returns when it has closed; the frame (w x h RGB
 * floats, top-down) may be null and must stay valid until the call returns. */
typedef void (*Q9UnitRunFn)(const Q9EffectCalls* effect, const float* frame, int w, int h);
/* Detaches self from its open unit, if any (the window stays open): after it returns
 * the unit never calls into self again. */
typedef void (*Q9UnitCloseFn)(void* self);

#define Q9_UNIT_EXPORT __attribute__((visibility("default")))
Q9_UNIT_EXPORT int q9UnitAbi(void);
Q9_UNIT_EXPORT void q9UnitRun(const Q9EffectCalls* effect, const float* frame, int w, int h);
Q9_UNIT_EXPORT void q9UnitClose(void* self);

#ifdef __cplusplus
}
#endif

#endif /* DOVEDADI_Q9UNIT_H */
