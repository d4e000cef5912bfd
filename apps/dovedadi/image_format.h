// SPDX-License-Identifier: Apache-2.0
// What an image file holds besides the colour the effect sees, and how a render is
// written back in the same form, as a finishing artist expects of oiiotool:
//
//   channels   R, G, B and A found by name; other channels (Z, AOVs) go through
//              untouched where the output format holds them, else are left out
//              with a note. RGB stays RGB unless the input or --alpha asks.
//   depth      8, 10, 12, 16-bit integers, half or float as the input had them
//              (DPX and TIFF bit depths included); where the output format cannot
//              hold that, the nearest depth that holds its values. --depth forces.
//   compression the input's, when the output is the same format; --compression forces.
//   windows    OpenEXR data and display windows: the effect renders the data
//              window, the output keeps both.
//   metadata   the input's attributes (timecode, DPX header, EXIF...) minus those
//              that describe the old encoding.
//
// Host images of a file are placed in its display window, OpenFX style: x from the
// display window's left edge, y up from its bottom row. A file without a display
// window of its own has bounds (0, 0, width, height).
#pragma once

#include "host/image.h"

#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>
#include <vector>

namespace dovedadi::cli {

enum class SampleDepth { Keep, Int8, Int10, Int12, Int16, Half, Float };

/// "8", "10", "12", "16", "half", "float" (what --depth takes).
[[nodiscard]] bool parseSampleDepth(const std::string& text, SampleDepth* depth);
/// "8-bit", "10-bit", "half", "float".
std::string sampleDepthName(SampleDepth depth);
/// What --depth takes for it: "10", "half".
std::string sampleDepthArg(SampleDepth depth);

/// What a render writes beyond the pixels: the user's overrides.
struct OutputOptions {
    SampleDepth depth = SampleDepth::Keep;
    std::string compression; ///< empty: the input's where the format matches, else the format's default
    bool alpha = false;      ///< give an input without alpha an alpha channel (1 where the effect says so)
    /// --from or --to changed the values' colour space: the input's colour labels
    /// (OpenImageIO's colour space, an ICC profile) no longer describe them.
    bool colourConverted = false;
};

/// Which part of a multi-part (or multi-page) file to read: empty for the first,
/// a part number from 0, or an OpenEXR part's name.
struct ReadOptions {
    std::string part;
};

/// The file an image came from, as far as writing it back needs it.
struct ImageLayout {
    OIIO::ImageSpec spec;       ///< the part read, as the file describes it
    std::string format;         ///< OpenImageIO's format name: "openexr", "dpx"...
    bool fromFile = false;      ///< false: no file behind the pixels (a movie frame)
    int part = 0;
    std::vector<std::string> partNames; ///< one per part ("" where a part has no name)
    int colour[3] = {-1, -1, -1}; ///< file channels taken as R, G, B (one channel three times for grey)
    int alpha = -1;
    std::vector<int> extras;    ///< every other channel, in file order
    std::vector<float> extraPixels; ///< their values over the data window, top row first
    std::vector<std::string> notes; ///< how channels were chosen, when it was not plain R, G, B, A (no path)

    /// The depth of the colour channels.
    SampleDepth colourDepth() const;
    /// "part 1 \"beauty\"" or "part 1".
    std::string partLabel() const;
};

/// The file's header, channels chosen, no pixels. False with a reason naming the file.
[[nodiscard]] bool readLayout(const std::string& path, const ReadOptions& options, ImageLayout* layout,
                              std::string* reason);
/// The same from a file already open (opened with "oiio:UnassociatedAlpha" set); it is
/// left at the chosen part.
[[nodiscard]] bool readLayout(OIIO::ImageInput& in, const std::string& path, const ReadOptions& options,
                              ImageLayout* layout, std::string* reason);
/// Opens a file for reading with channels as data (alpha never multiplied in); null
/// with a reason naming the file.
std::unique_ptr<OIIO::ImageInput> openImageFile(const std::string& path, std::string* reason);

/// Human name of an OpenImageIO format: "OpenEXR", "DPX", "PNG".
std::string formatLabel(const std::string& format);

/// How a render's result goes into a file: the spec to open it with and where each
/// of its channels comes from.
struct OutputPlan {
    OIIO::ImageSpec spec;
    /// Per output channel: 0-3 the rendered R, G, B, A; 4 + k the source's extras[k].
    std::vector<int> from;
    bool windows = false;       ///< the format keeps data and display windows
    std::vector<std::string> notes; ///< channels left out, depth changed (no path)
};

/// The plan for writing a result with `components` channels (3 or 4) to path, as the
/// source layout (null: no file behind it, float where the format has it) and the
/// options say. False with a reason where the format cannot hold what was asked.
[[nodiscard]] bool planOutput(const std::string& path, const ImageLayout* source, int components,
                              const OutputOptions& options, OutputPlan* plan, std::string* reason);

/// The spec and pixels of one result: the plan's channels, the result's pixels over
/// its bounds in the source's display window, extras from the source layout.
/// Pixels are floats, top row first, interleaved; only the rows from rowBegin to
/// rowEnd (counted from the top; -1: the last) when a band is enough.
void layOut(const host::ImageBuffer& result, const ImageLayout* source, const OutputPlan& plan,
            OIIO::ImageSpec* spec, std::vector<float>* pixels, int rowBegin = 0, int rowEnd = -1);

} // namespace dovedadi::cli
