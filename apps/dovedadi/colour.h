// SPDX-License-Identifier: Apache-2.0
// Colour conversion around the effect. The effect takes and gives Rec.709 display
// values with a pure 2.4 power (BT.1886 with black at 0); OpenImageIO's built-in
// name for that curve is "Gamma2.4" (its "Rec709" is the camera curve, 0.45 power
// with a linear toe, which is not the same). The tool calls it "Gamma2.4" too, and
// also accepts "display".
//
// --from SPACE: OpenImageIO converts SPACE to linear light (its built-in "linear",
// or an OpenColorIO config's linear space), then, for a scene-linear SPACE, the
// highlight roll-off below, then the 2.4 encode:
//
//   roll-off (linear, knee k, default 0.8):
//     y = x                                        for x <= k
//     y = k + (1 - k) * (1 - exp(-(x - k) / (1 - k)))   above: C1 at k, never reaches 1
//   encode: v = max(y, 0) ^ (1 / 2.4)
//
// so 1.0 linear shows as 0.969, 2.0 as 0.9998, and nothing clips hard. --to SPACE
// runs the same steps backwards (2.4 decode, the roll-off's inverse for a
// scene-linear SPACE, capped at k + 8 (1 - k), then OpenImageIO to SPACE), so a
// plate that goes in and out linear keeps its values below about 2.4.
#pragma once

#include "host/image.h"

#include <memory>
#include <string>

namespace dovedadi::cli {

/// The effect's own space.
inline constexpr const char* kEffectSpace = "Gamma2.4";
inline constexpr double kDefaultKnee = 0.8;

float displayEncode(float linear);  ///< max(x, 0) ^ (1 / 2.4); NaN gives 0
float displayDecode(float display); ///< max(v, 0) ^ 2.4
float highlightRolloff(float x, float knee);
float highlightRolloffInverse(float y, float knee);

struct ColourOptions {
    std::string from;        ///< empty or the effect's space: no conversion
    std::string to;
    std::string ocioConfig;  ///< empty: OpenImageIO's built-in spaces
    std::string linearSpace; ///< the config's linear Rec.709 space; empty: its scene_linear role
    /// Roll-off: "auto" (scene-linear spaces only), "off", or a knee for any space.
    std::string rolloff = "auto";
};

class ColourPipeline {
public:
    ColourPipeline();
    ~ColourPipeline();
    /// Checks the names and builds the conversions; false with a reason naming the
    /// space (and listing the known ones).
    [[nodiscard]] bool init(const ColourOptions& options, std::string* reason);
    bool convertsInput() const;
    bool convertsOutput() const;
    /// In place, RGB channels only (alpha stays as it is: it is not multiplied in).
    [[nodiscard]] bool toEffect(host::ImageBuffer& image, std::string* reason) const;
    [[nodiscard]] bool fromEffect(host::ImageBuffer& image, std::string* reason) const;
    /// "sRGB -> Gamma2.4 (no roll-off)", for the summary; empty without conversions.
    std::string describe() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace dovedadi::cli
