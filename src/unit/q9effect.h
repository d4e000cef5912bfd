// SPDX-License-Identifier: Apache-2.0
// The effect instance as the control unit sees it, and the unit's entry points. The
// unit never sees OpenFX: it reads and writes parameters by their table id (the
// parameter table, vodivo_param_table.h), groups edits, and renders parameter
// snapshots over small RGB frames.
#pragma once

#include "vodivo_param_table.h"

#include <atomic>
#include <memory>
#include <string>

/// Every operation answers without throwing: an id that is not of the kind asked
/// for, or a refusal of the host's, reads 0 and writes nothing.
class Q9Effect {
public:
    virtual ~Q9Effect() = default;
    /// Double parameter at the panel time.
    virtual double getD(VodivoParamId param) = 0;
    /// Clamped to the parameter's range (NaN becomes the minimum); keyed only when keys exist.
    virtual void setD(VodivoParamId param, double value) = 0;
    virtual double defD(VodivoParamId param) = 0;
    /// Choice option index at the panel time.
    virtual int getC(VodivoParamId param) = 0;
    /// Plain set, as a user's choice: the film stock also sets its preset.
    virtual void setC(VodivoParamId param, int index) = 0;
    /// Nested; the outermost pair is one undo group "Dovedadi panel".
    virtual void beginEdit() = 0;
    virtual void endEdit() = 0;
    /// A shared copy of the parameters now (a VodivoGPUParams, type-erased).
    virtual std::shared_ptr<void> snapshot(bool draft) = 0;
    /// Renders src (w x h RGB floats, top-down) into dst with the snapshot; stops
    /// (returning false) as soon as *generation != expected, checked once per row.
    virtual bool renderSnapshot(const std::shared_ptr<void>& snapshot, const float* src, int w, int h,
                                float* dst, const std::atomic<int>* generation, int expected) = 0;
};

/// Why the unit cannot open in this process, in words naming what is missing; ""
/// when it can. Asked before each opening (the unit lives in a library of its own that
/// a machine without a window system cannot load).
std::string q9PanelUnavailable();
/// Opens the unit for the instance and returns when it has closed. The frame (w x h
/// RGB floats, top-down) may be null; it must stay valid until the call returns.
void q9PanelRun(Q9Effect* effect, const float* frame, int w, int h);
/// Detaches the instance from its open unit, if any; the window stays open.
void q9PanelClose(Q9Effect* effect);
/// No behaviour; part of the unit's interface to the plug-in side.
void q9PanelRefresh(Q9Effect* effect);
/// Where the unit's diagnostic log goes from the next opening on: the file a host
/// asked for (kQ9LogPathHostProp), or null for "/tmp/dovedadi.log".
void q9PanelLogTo(const char* path);
