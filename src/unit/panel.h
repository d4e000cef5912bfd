// SPDX-License-Identifier: Apache-2.0
// Opening, running and closing the unit for an instance: the registry of open
// units, the window's size from the screen and the frame's shape, the artwork
// folder, and the hop to the unit's UI thread. q9effect.h declares the entry points.
#pragma once

#include "draw/canvas.h"
#include "model/effect_link.h"
#include "platform/platform.h"
#include "q9effect.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace q9 {

/// Open units by instance; lock gLock before any EffectLink's mutex, never after.
extern std::map<Q9Effect*, std::shared_ptr<EffectLink>> gRefs;
extern std::mutex gLock;
/// The window's frame at the last close of any unit (UI thread only); its origin
/// places the next opening.
extern Rect gLastFrame;

/// The window's layout, in points.
struct UnitGeometry {
    double s;       // layout units -> points on the control surface
    double bw, bh;  // control surface (body) size
    double pw, ph;  // monitor size
    double width, height; // window content
    Rect preview;   // in the window, y down
    Rect surface;
};

/// From the main screen's usable area (1440 x 900 when unknown) and the grabbed
/// frame's size (16:9 when there is none).
UnitGeometry unitGeometry(const std::optional<Rect>& screen, int frameW, int frameH);

/// "<Contents>/Resources/panel/" for a binary at "<Contents>/Linux-x86-64/...", else "".
std::string resourceDirFromPath(const std::string& binaryPath);
/// The folder of the bundle holding this code, or "" outside a bundle.
std::string resourceDir();
/// An artwork image from the resource folder, or null.
std::shared_ptr<Image> loadImage(const char* name);

/// The body of q9PanelRun; UI thread only.
void runOnMain(Q9Effect* effect, const float* frame, int w, int h);

} // namespace q9
