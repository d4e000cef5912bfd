// SPDX-License-Identifier: Apache-2.0
// Presets: every value parameter of an instance (its value, or its keys) saved by
// script name as JSON, and loaded back onto an instance all or nothing.
//
//   {
//     "format": "dovedadi-preset",
//     "version": 1,
//     "plugin": "com.dovedadi.lens",
//     "pluginVersion": "1.0",
//     "params": {
//       "onLook": true,                              booleans: true / false
//       "lensSel": 5,                                choices: the option index
//       "tstop": 2.8,                                doubles and integers: numbers
//       "defocus": {"keys": [[1001, 0.1], [1048, 1.2]]}   animated: [time, value] pairs
//     }
//   }
//
// Reading also takes a choice's option text ("Ana 50 2x") and the words --set takes
// ("on", "off"). A preset is a snapshot: loading sets exactly the values it lists, the
// way a host restores a saved setup, without asking the plug-in to react (a stock
// named in a preset does not bring its own settings; a saved preset already holds
// them). Parameters it does not name keep their values.
//
//   Preset p;
//   if (!readPresetFile("look.json", &p, &reason) || !applyPreset(instance, p, &reason))
//       fail(reason);
//   if (!writePresetFile("look.json", capturePreset(instance), &reason))
//       fail(reason);
#pragma once

#include "host/instance.h"

#include <string>
#include <string_view>
#include <vector>

namespace dovedadi::cli {

inline constexpr const char* kPresetFormat = "dovedadi-preset";
/// The version this tool writes and the newest it reads.
inline constexpr int kPresetVersion = 1;
/// Larger files are refused before parsing.
inline constexpr size_t kPresetMaxBytes = size_t(4) << 20;

/// A value as the file holds it, before it meets a parameter.
struct PresetScalar {
    enum class Type { Boolean, Number, Text };
    Type type = Type::Number;
    bool boolean = false;
    double number = 0.0;
    std::string text;
};

struct PresetKey {
    double time = 0.0;
    PresetScalar value;
};

struct PresetEntry {
    std::string name;
    PresetScalar value;          ///< when keys is empty
    std::vector<PresetKey> keys; ///< ascending times, none repeated
};

struct Preset {
    int version = kPresetVersion;
    std::string plugin;        ///< plug-in identifier; empty: any
    std::string pluginVersion; ///< "1.0"; informative
    std::vector<PresetEntry> params; ///< file order
};

/// Parses preset text. Safe on any input (size, nesting depth, duplicate names,
/// non-finite numbers and wrong types are refused); false with the reason.
[[nodiscard]] bool parsePreset(std::string_view text, Preset* out, std::string* reason);
/// The JSON text, two-space indented, entries in the preset's order.
std::string formatPreset(const Preset& preset);

/// Every value parameter of the instance in definition order: its keys when it has
/// any, else its value. Choices as indices, booleans as true / false.
Preset capturePreset(host::Instance& instance);
/// Checks every entry against the instance's parameters (known name, a kind with a
/// value, the value's type and range, keys only on animating parameters, the
/// plug-in identifier) and applies nothing unless all pass. The reason lists every
/// problem, each naming its parameter, separated by "; ". Applied entries replace the
/// parameter's value and keys, recorded as one undo group "Load preset".
[[nodiscard]] bool applyPreset(host::Instance& instance, const Preset& preset, std::string* reason);

/// Reads and parses a file; reasons begin with the path.
[[nodiscard]] bool readPresetFile(const std::string& path, Preset* out, std::string* reason);
/// Writes through a temporary file in the same folder, renamed into place.
[[nodiscard]] bool writePresetFile(const std::string& path, const Preset& preset, std::string* reason);

} // namespace dovedadi::cli
