// SPDX-License-Identifier: Apache-2.0
#include "image_format.h"

#include "image_read.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>

namespace dovedadi::cli {

namespace {

using D = SampleDepth;

// What a format holds, for the formats people deliver in. `held` is what --depth may
// ask for; `automatic` what is chosen without it (DPX holds float, but few programs
// read float DPX: it only comes when asked).
struct FormatCaps {
    // Compared exactly with OpenImageIO's format_name(), so the spelling has to be the library's.
    const char* format;
    const char* label;
    std::vector<SampleDepth> held;
    // Must not be empty: chooseDepth falls back to the first entry.
    std::vector<SampleDepth> automatic;
    // In lower case, because checkCompression lowers the asked name before it searches. An empty
    // list, or "none" alone, means the format offers no choice.
    std::vector<std::string> compressions;
    std::vector<std::string> leveled; ///< compressions that take ":LEVEL"
    std::string levels;               ///< the levels' range, for messages
};

const std::vector<FormatCaps>& allCaps()
{
    // Built once, on first use, and never changed, so the pointers capsOf hands out stay valid.
    static const std::vector<FormatCaps> caps = {
        {"openexr", "OpenEXR", {D::Half, D::Float}, {D::Half, D::Float},
         {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"}, {"zip", "zips", "dwaa", "dwab"},
         "zip 1-9, dwa 1-1000"},
        {"tiff", "TIFF", {D::Int8, D::Int10, D::Int12, D::Int16, D::Half, D::Float},
         {D::Int8, D::Int10, D::Int12, D::Int16, D::Half, D::Float}, {"none", "lzw", "zip", "packbits"}, {}, ""},
        {"dpx", "DPX", {D::Int8, D::Int10, D::Int12, D::Int16, D::Float}, {D::Int8, D::Int10, D::Int12, D::Int16},
         {"none"}, {}, ""},
        {"png", "PNG", {D::Int8, D::Int16}, {D::Int8, D::Int16}, {"zip"}, {"zip"}, "0-9"},
        {"jpeg", "JPEG", {D::Int8}, {D::Int8}, {}, {}, ""},
        {"targa", "Targa", {D::Int8}, {D::Int8}, {}, {}, ""},
        {"bmp", "BMP", {D::Int8}, {D::Int8}, {}, {}, ""},
        {"hdr", "Radiance HDR", {D::Float}, {D::Float}, {}, {}, ""},
    };
    return caps;
}

// Null for a format outside the table. Callers then skip their checks and leave the decision to
// the writer.
const FormatCaps* capsOf(const std::string& format)
{
    for (const FormatCaps& c : allCaps())
        if (format == c.format)
            return &c;
    return nullptr;
}

// The nearest depth that holds the values of `source`, in order of preference.
std::vector<SampleDepth> preference(SampleDepth source)
{
    // Each list names all six depths, so chooseDepth finds a match for any non-empty automatic
    // set. A 10-bit source going to PNG, which has 8 and 16, passes over 10 and 12 and gets 16.
    // Keep falls to the default and prefers float.
    switch (source) {
    case D::Int8: return {D::Int8, D::Int10, D::Int12, D::Int16, D::Half, D::Float};
    // Half's 11 significant bits hold 10-bit values; 12 and 16 bits need float.
    case D::Int10: return {D::Int10, D::Int12, D::Int16, D::Half, D::Float, D::Int8};
    case D::Int12: return {D::Int12, D::Int16, D::Float, D::Half, D::Int10, D::Int8};
    case D::Int16: return {D::Int16, D::Float, D::Half, D::Int12, D::Int10, D::Int8};
    case D::Half: return {D::Half, D::Float, D::Int16, D::Int12, D::Int10, D::Int8};
    default: return {D::Float, D::Half, D::Int16, D::Int12, D::Int10, D::Int8};
    }
}

bool contains(const std::vector<SampleDepth>& v, SampleDepth d) { return std::find(v.begin(), v.end(), d) != v.end(); }

SampleDepth chooseDepth(const FormatCaps* caps, SampleDepth source)
{
    // With no table entry the source's depth is taken as it is, and float when there is no source
    // depth.
    if (!caps)
        return source == D::Keep ? D::Float : source;
    for (SampleDepth d : preference(source))
        if (contains(caps->automatic, d))
            return d;
    return caps->automatic.front();
}

OIIO::TypeDesc typeOf(SampleDepth d)
{
    switch (d) {
    case D::Int8: return OIIO::TypeDesc::UINT8;
    // 10- and 12-bit samples travel in 16-bit words; planOutput states the real width in
    // oiio:BitsPerSample, using bitsOf.
    case D::Int10:
    case D::Int12:
    case D::Int16: return OIIO::TypeDesc::UINT16;
    case D::Half: return OIIO::TypeDesc::HALF;
    default: return OIIO::TypeDesc::FLOAT;
    }
}

// 0 means the sample type already tells the width and no attribute is needed.
int bitsOf(SampleDepth d) { return d == D::Int10 ? 10 : d == D::Int12 ? 12 : 0; }

SampleDepth depthOfChannel(const OIIO::ImageSpec& s, int channel)
{
    OIIO::TypeDesc t = s.channelformat(channel);
    // The type alone cannot tell 10 or 12 bits from 16, as all three arrive as 16-bit integers.
    // Types not listed below, such as 32-bit integers and double, count as float.
    int bits = s.get_int_attribute("oiio:BitsPerSample", 0);
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8: return D::Int8;
    case OIIO::TypeDesc::UINT16:
    case OIIO::TypeDesc::INT16: return bits == 10 ? D::Int10 : bits == 12 ? D::Int12 : D::Int16;
    case OIIO::TypeDesc::HALF: return D::Half;
    default: return D::Float;
    }
}

std::string lower(std::string s)
{
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string joinWords(const std::vector<std::string>& items, const char* last = " or ")
{
    std::string out;
    // Three items give "a, b or c". The first item is tested first, so a single one gets no
    // joining word.
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
    return out;
}

// Channel roles: "R", "r", "red" (and the same after a layer prefix "diffuse.").
int roleOf(const std::string& name)
{
    // Returns 0 to 2 for red, green and blue, 3 for alpha, 4 for luminance and -1 for anything
    // else. Callers strip the layer prefix before they ask.
    std::string n = lower(name);
    if (n == "r" || n == "red")
        return 0;
    if (n == "g" || n == "green")
        return 1;
    if (n == "b" || n == "blue")
        return 2;
    if (n == "a" || n == "alpha")
        return 3;
    if (n == "y" || n == "l" || n == "luminance")
        return 4;
    return -1;
}

// Chooses the channels of one part; false only for a part with no channel at all.
void chooseChannels(ImageLayout& L)
{
    const OIIO::ImageSpec& s = L.spec;
    const int n = s.nchannels;
    auto find = [&](const std::string& layer, int role) {
        for (int c = 0; c < n; ++c) {
            const std::string& name = s.channelnames[size_t(c)];
            // Split at the last dot, so "a.b.R" is channel R of layer "a.b". The first match in
            // file order wins.
            size_t dot = name.find_last_of('.');
            std::string prefix = dot == std::string::npos ? "" : name.substr(0, dot);
            std::string base = dot == std::string::npos ? name : name.substr(dot + 1);
            if (prefix == layer && roleOf(base) == role)
                return c;
        }
        return -1;
    };
    // Unlayered R, G, B first; else the first layer that has all three.
    std::vector<std::string> layers{""};
    // Layers are listed in the order they first appear, after the empty name that stands for
    // unlayered channels; that order decides which complete layer is taken.
    for (const std::string& name : s.channelnames) {
        size_t dot = name.find_last_of('.');
        if (dot != std::string::npos && std::find(layers.begin(), layers.end(), name.substr(0, dot)) == layers.end())
            layers.push_back(name.substr(0, dot));
    }
    std::string layer;
    bool found = false;
    for (const std::string& l : layers)
        if (find(l, 0) >= 0 && find(l, 1) >= 0 && find(l, 2) >= 0) {
            layer = l;
            found = true;
            break;
        }
    if (found) {
        // Stored by role, not by file order: channels A, B, G, R give colour 3, 2, 1 and, below,
        // alpha 0.
        for (int i = 0; i < 3; ++i)
            L.colour[i] = find(layer, i);
        if (!layer.empty())
            L.notes.push_back("no R, G, B channels of its own: rendering layer " + layer);
    } else if (int y = find("", 4); y >= 0) {
        // The same index three times is how a layout marks a grey picture; planOutput compares
        // colour[0] with colour[1] to see it.
        L.colour[0] = L.colour[1] = L.colour[2] = y;
    } else if (n >= 3) {
        for (int i = 0; i < 3; ++i)
            L.colour[i] = i;
        L.notes.push_back("no channels named R, G, B: taking " + s.channelnames[0] + ", " + s.channelnames[1] +
                          ", " + s.channelnames[2] + " as colour");
    } else {
        // Channel 0 exists because readLayout refuses a part without channels before it calls
        // this.
        L.colour[0] = L.colour[1] = L.colour[2] = 0;
        L.notes.push_back("no channels named R, G, B: taking " + s.channelnames[0] + " as grey");
    }
    // The alpha of the layer being rendered comes first, and the unlayered one serves when that
    // layer has none.
    L.alpha = find(layer, 3);
    if (L.alpha < 0 && !layer.empty())
        L.alpha = find("", 3);
    // OpenImageIO marks alpha in formats without channel names (a grey + alpha PNG).
    if (L.alpha < 0 && s.alpha_channel >= 0 && s.alpha_channel != L.colour[0] && s.alpha_channel != L.colour[1] &&
        s.alpha_channel != L.colour[2])
        L.alpha = s.alpha_channel;
    // Kept in file order. A channel's position in this list, not its number in the file, is what
    // planOutput records and layOut uses to find its samples.
    for (int c = 0; c < n; ++c)
        if (c != L.colour[0] && c != L.colour[1] && c != L.colour[2] && c != L.alpha)
            L.extras.push_back(c);
}

// Attributes that describe the old encoding rather than the picture.
bool derivedAttribute(const std::string& name)
{
    static const char* const kDerived[] = {"compression", "tiff:Compression", "dpx:ImageDescriptor",
                                           "openexr:chunkCount", "openexr:levelmode", "openexr:roundingmode",
                                           "planarconfig", "tiff:PlanarConfiguration"};
    for (const char* d : kDerived)
        if (name == d)
            return true;
    // rfind with position 0 can match only at the start, so these are prefix tests. They also drop
    // oiio:ColorSpace and oiio:Gamma, which planOutput lets through in one case.
    return name.rfind("oiio:", 0) == 0 || name.rfind("thumbnail_", 0) == 0;
}

bool checkCompression(const FormatCaps* caps, const std::string& format, const std::string& asked,
                      const std::string& path, std::string* reason)
{
    // Nothing is known about this format's compressions, so the name goes to the writer unchecked.
    if (!caps)
        return true;
    std::string label = caps->label;
    // Formats with no choice. DPX still accepts "none", since that is what it does anyway; JPEG,
    // whose list is empty, refuses every value.
    if (caps->compressions.empty() || (caps->compressions.size() == 1 && caps->compressions[0] == "none")) {
        if (caps->compressions.size() == 1 && asked == "none")
            return true;
        *reason = "cannot write " + path + ": " + label + " files take no --compression" +
                  (format == "dpx" ? " (DPX is written uncompressed)" : "");
        return false;
    }
    size_t colon = asked.find(':');
    // Without a colon, find returns npos and substr takes the whole text.
    std::string base = lower(asked.substr(0, colon));
    bool known = std::find(caps->compressions.begin(), caps->compressions.end(), base) != caps->compressions.end();
    bool leveled = std::find(caps->leveled.begin(), caps->leveled.end(), base) != caps->leveled.end();
    bool levelOk = true;
    if (colon != std::string::npos) {
        std::string level = asked.substr(colon + 1);
        char* end = nullptr;
        long v = std::strtol(level.c_str(), &end, 10);
        // For OpenEXR "dwaa:45" passes. "zip:" fails for its empty level, "zip:x" because strtol
        // stops before the end, and "piz:3" because piz takes no level.
        levelOk = leveled && !level.empty() && end && !*end && v >= 0 && v <= 1000;
    }
    if (known && levelOk)
        return true;
    std::string list = joinWords(caps->compressions);
    *reason = "cannot write " + path + ": " + label + " files take --compression " + list +
              (caps->leveled.empty() ? "" : " (" + joinWords(caps->leveled, " and ") + " also NAME:LEVEL, " +
                                                 caps->levels + ")") +
              ", not '" + asked + "'";
    return false;
}

} // namespace

// Case does not matter, so "HALF" works. On false the depth is left as it was. Keep has no word
// here: it is what the absence of the option means.
bool parseSampleDepth(const std::string& text, SampleDepth* depth)
{
    static const std::pair<const char*, SampleDepth> kNames[] = {
        {"8", D::Int8}, {"10", D::Int10}, {"12", D::Int12}, {"16", D::Int16}, {"half", D::Half}, {"float", D::Float}};
    for (auto& [name, d] : kNames)
        if (lower(text) == name) {
            *depth = d;
            return true;
        }
    return false;
}

std::string sampleDepthName(SampleDepth depth)
{
    switch (depth) {
    case D::Int8: return "8-bit";
    case D::Int10: return "10-bit";
    case D::Int12: return "12-bit";
    case D::Int16: return "16-bit";
    case D::Half: return "half";
    case D::Float: return "float";
    // Keep has no depth of its own, so messages fall back to a phrase.
    default: return "the input's depth";
    }
}

// The reverse of parseSampleDepth: the word to type after --depth, used where a note tells the
// user how to get another depth. Keep has no word and comes out as "float".
std::string sampleDepthArg(SampleDepth depth)
{
    switch (depth) {
    case D::Int8: return "8";
    case D::Int10: return "10";
    case D::Int12: return "12";
    case D::Int16: return "16";
    case D::Half: return "half";
    default: return "float";
    }
}

std::string formatLabel(const std::string& format)
{
    if (const FormatCaps* c = capsOf(format))
        return c->label;
    // A format outside the table is shown by its library name in capitals.
    std::string up = format;
    for (char& ch : up)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return up;
}

SampleDepth ImageLayout::colourDepth() const
{
    // Keep tells planOutput that no file depth is known, and chooseDepth then starts from float.
    if (!fromFile || colour[0] < 0)
        return D::Keep;
    // The red channel speaks for all three; green and blue are not looked at.
    return depthOfChannel(spec, colour[0]);
}

std::string ImageLayout::partLabel() const
{
    // Falls back to the number alone when the part has no name or the list does not reach it.
    std::string name = part < int(partNames.size()) ? partNames[size_t(part)] : "";
    return "part " + std::to_string(part) + (name.empty() ? "" : " \"" + name + "\"");
}

std::unique_ptr<OIIO::ImageInput> openImageFile(const std::string& path, std::string* reason)
{
    // Files are untrusted bytes: the reader runs on one thread (RELIABILITY.md
    // measures what that costs), and TIFF's parallel strip and tile decoding, which
    // runs on OpenImageIO's shared pool and crashes on damaged strips (a strip's size
    // in the header changed), is off for the process.
    static const bool serial = OIIO::attribute("tiff:multithread", 0);
    // Only the reader the name implies: by default OpenImageIO tries every reader it
    // has on a file its own reader refused, and some (RLA) abort on garbage.
    static const bool named = OIIO::attribute("try_all_readers", 0);
    (void)serial;
    (void)named;
    // Runs before OpenImageIO opens the file, so a file refused here never reaches its reader. The
    // reason is then the one checkHeaders gave.
    if (!checkHeaders(path, reason))
        return nullptr;
    OIIO::ImageSpec config;
    // Asks the reader to hand over colour as stored, instead of multiplying it by alpha for files
    // that keep the two apart. planOutput sets the same attribute on the writing side, so values
    // are not multiplied on the way through.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        // Its messages may run over many lines (one per failed strip): the first says
        // what happened.
        std::string e = OIIO::geterror();
        // A one-line message has no newline; find then gives npos and the whole text stays.
        e = e.substr(0, e.find('\n'));
        while (!e.empty() && (e.back() == '\r' || e.back() == ' '))
            e.pop_back();
        *reason = "cannot read " + path + ": " + (e.empty() ? "not an image file this tool reads" : e);
        return nullptr;
    }
    in->threads(1);
    return in;
}

bool readLayout(const std::string& path, const ReadOptions& options, ImageLayout* layout, std::string* reason)
{
    auto in = openImageFile(path, reason);
    // A null reader ends the call here, with the reason openImageFile has already set.
    return in && readLayout(*in, path, options, layout, reason);
}

bool readLayout(OIIO::ImageInput& in, const std::string& path, const ReadOptions& options, ImageLayout* layout,
                std::string* reason)
{
    *layout = ImageLayout{};
    ImageLayout& L = *layout;
    L.fromFile = true;
    L.format = in.format_name();
    // Parts and their names; a file of thousands of pages is not a picture we render.
    constexpr int kMaxParts = 4096;
    // seek_subimage fails past the last part, which is how the count is found. That failure leaves
    // an error behind, so it is fetched and dropped after the loop; otherwise it could show up in
    // a later message.
    for (int p = 0; p < kMaxParts && in.seek_subimage(p, 0); ++p) {
        const OIIO::ImageSpec& s = in.spec();
        // The library's own attribute wins, and the plain "name" is used where that is missing. A
        // part with neither gets an empty name, which keeps the list in step with the part
        // numbers.
        std::string name = s.get_string_attribute("oiio:subimagename", s.get_string_attribute("name"));
        L.partNames.push_back(name);
    }
    (void)in.geterror();
    if (L.partNames.empty()) {
        *reason = "cannot read " + path + ": no image in it";
        return false;
    }
    if (!options.part.empty()) {
        const std::string& want = options.part;
        bool number = std::all_of(want.begin(), want.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        int found = -1;
        // Fewer than six digits keeps stoi in range. A valid number wins over a name: "1" picks
        // part 1 even if part 0 is called "1". A number past the end can still match a name below.
        if (number && want.size() < 6 && std::stoi(want) < int(L.partNames.size()))
            found = std::stoi(want);
        for (size_t p = 0; found < 0 && p < L.partNames.size(); ++p)
            if (!L.partNames[p].empty() && L.partNames[p] == want)
                found = int(p);
        if (found < 0) {
            std::string list;
            for (size_t p = 0; p < L.partNames.size() && p < 12; ++p)
                list += (p ? ", " : "") + std::to_string(p) + (L.partNames[p].empty() ? "" : " \"" + L.partNames[p] + "\"");
            if (L.partNames.size() > 12)
                list += ", ...";
            *reason = "--part " + want + ": " + path + " has no such part (" +
                      (L.partNames.size() == 1 ? std::string("one part: ") : std::to_string(L.partNames.size()) + " parts: ") +
                      list + ")";
            return false;
        }
        L.part = found;
    }
    // Counting left the reader beyond the wanted part, so it has to be moved back before its spec
    // is read.
    if (!in.seek_subimage(L.part, 0)) {
        *reason = "cannot read " + path + ": " + in.geterror();
        return false;
    }
    L.spec = in.spec();
    // chooseChannels uses channel numbers to index the names, so the two counts have to agree.
    if (L.spec.nchannels <= 0 || int(L.spec.channelnames.size()) != L.spec.nchannels) {
        *reason = "cannot read " + path + ": no channels";
        return false;
    }
    chooseChannels(L);
    return true;
}

// Settles everything about the output except its size: channels, depths, metadata, compression and
// notes for the user. It renders and writes nothing; layOut later fills in the size and the
// pixels. A null source, or one not from a file, means a generated picture, and only then does
// components say whether there is alpha.
bool planOutput(const std::string& path, const ImageLayout* source, int components, const OutputOptions& options,
                OutputPlan* plan, std::string* reason)
{
    *plan = OutputPlan{};
    // create picks a writer by the name's extension and does not open the file, so planning leaves
    // an existing output untouched.
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        (void)OIIO::geterror();
        *reason = "cannot write " + path + ": no image format for that name";
        return false;
    }
    const std::string format = out->format_name();
    const FormatCaps* caps = capsOf(format);
    const std::string label = formatLabel(format);
    const bool fromFile = source && source->fromFile;
    const bool sameFormat = fromFile && source->format == format;

    // Only an explicit --depth is refused. 10-bit for PNG fails here, while a 10-bit input without
    // the option is quietly moved to 16-bit further down, with a note.
    if (options.depth != D::Keep && caps && !contains(caps->held, options.depth)) {
        std::vector<std::string> names;
        for (SampleDepth d : caps->held)
            names.push_back(sampleDepthName(d));
        *reason = "cannot write " + path + ": " + label + " files hold " + joinWords(names) + " samples, not " +
                  sampleDepthName(options.depth) + " (--depth)";
        return false;
    }
    if (!options.compression.empty() && !checkCompression(caps, format, options.compression, path, reason))
        return false;

    // Channels: the source's order, colour and alpha rendered, the rest passed through.
    const bool holdsAlpha = out->supports("alpha");
    // Whether the writer takes any number of channels, which the extras need.
    const bool holdsAny = out->supports("nchannels");
    // names, plan->from and sourceChannel run in parallel, one entry per output channel. Whatever
    // adds to one must add to all three at the same place.
    std::vector<std::string> names;
    std::vector<int> sourceChannel; // file channel of each output channel, -1 for none
    bool hasAlpha = fromFile ? source->alpha >= 0 : components == 4;
    bool wantAlpha = hasAlpha || options.alpha;
    if (fromFile) {
        const OIIO::ImageSpec& s = source->spec;
        bool grey = source->colour[0] == source->colour[1];
        std::vector<std::string> leftOut;
        int lastColour = -1;
        for (int c = 0; c < s.nchannels; ++c) {
            int role = -1;
            for (int i = 0; i < 3; ++i)
                if (source->colour[i] == c)
                    role = i;
            if (c == source->alpha)
                role = 3;
            if (role >= 0 && role < 3) {
                // For grey all three colour entries equal c, so role ended as 2. One input channel
                // becomes three outputs, each with its own rendered component.
                if (grey) {
                    // A film look colours a grey picture: it comes back as RGB.
                    for (int i = 0; i < 3; ++i) {
                        names.push_back(std::string(1, "RGB"[i]));
                        plan->from.push_back(i);
                        sourceChannel.push_back(c);
                    }
                } else {
                    names.push_back(s.channelnames[size_t(c)]);
                    plan->from.push_back(role);
                    sourceChannel.push_back(c);
                }
                // Remembered so that an added alpha can go right after the colour.
                lastColour = int(names.size()) - 1;
                continue;
            }
            if (role == 3) {
                if (!holdsAlpha) {
                    leftOut.push_back(s.channelnames[size_t(c)]);
                    continue;
                }
                names.push_back(s.channelnames[size_t(c)]);
                plan->from.push_back(3);
                sourceChannel.push_back(c);
                continue;
            }
            if (!holdsAny) {
                leftOut.push_back(s.channelnames[size_t(c)]);
                continue;
            }
            // Rendered components take codes 0 to 3, so extras start at 4. With extras {4, 6},
            // channel 6 is at position 1 and gets code 5; layOut takes the 4 off again.
            size_t k = size_t(std::find(source->extras.begin(), source->extras.end(), c) - source->extras.begin());
            names.push_back(s.channelnames[size_t(c)]);
            plan->from.push_back(4 + int(k));
            sourceChannel.push_back(c);
        }
        if (!hasAlpha && options.alpha) {
            if (holdsAlpha) {
                // R, G, B, Z becomes R, G, B, A, Z. The -1 records that no file channel stands
                // behind this one.
                names.insert(names.begin() + lastColour + 1, "A");
                plan->from.insert(plan->from.begin() + lastColour + 1, 3);
                sourceChannel.insert(sourceChannel.begin() + lastColour + 1, -1);
            } else {
                leftOut.push_back("A (--alpha)");
            }
        }
        if (!leftOut.empty())
            plan->notes.push_back(label + " files hold " + (holdsAlpha ? "R, G, B and A" : "R, G and B") +
                                  " only: channel" + (leftOut.size() > 1 ? "s " : " ") + joinWords(leftOut, " and ") +
                                  " left out");
        if (grey)
            plan->notes.push_back("grey input: the look is written as RGB");
    } else {
        for (int i = 0; i < 3; ++i) {
            names.push_back(std::string(1, "RGB"[i]));
            plan->from.push_back(i);
            sourceChannel.push_back(-1);
        }
        if (wantAlpha && holdsAlpha) {
            names.push_back("A");
            plan->from.push_back(3);
            sourceChannel.push_back(-1);
        }
    }

    // Depths: forced, or the input's where the format holds it, else the nearest.
    SampleDepth colourDepth = options.depth != D::Keep ? options.depth
                                                       : chooseDepth(caps, fromFile ? source->colourDepth() : D::Keep);
    const bool perChannel = out->supports("channelformats");
    std::vector<SampleDepth> depths;
    for (size_t i = 0; i < names.size(); ++i) {
        SampleDepth d = colourDepth;
        // An extra keeps its own depth, such as float Z beside half colour, if the writer allows a
        // type per channel and --depth did not force one. Codes from 4 up always have a file
        // channel, so the index is valid.
        if (plan->from[i] >= 4 && options.depth == D::Keep && perChannel)
            d = chooseDepth(caps, depthOfChannel(source->spec, sourceChannel[i]));
        depths.push_back(d);
    }
    if (fromFile && options.depth == D::Keep && source->colourDepth() != colourDepth) {
        SampleDepth was = source->colourDepth();
        // Two reasons for a change need two notes. A float input to DPX lands on 16-bit although
        // DPX holds float, so the note names the option; a half input to PNG lands on 16-bit
        // because PNG has no half.
        if (caps && contains(caps->held, was))
            plan->notes.push_back("written " + sampleDepthName(colourDepth) + ": " + label + " files are written " +
                                  sampleDepthName(was) + " only when --depth " + sampleDepthArg(was) + " asks");
        else
            plan->notes.push_back("written " + sampleDepthName(colourDepth) + ": " + label +
                                  " files do not hold the input's " + sampleDepthName(was) + " samples");
    }

    OIIO::ImageSpec& spec = plan->spec;
    // The 1x1 size is a placeholder that layOut replaces.
    spec = OIIO::ImageSpec(1, 1, int(names.size()), typeOf(colourDepth));
    if (fromFile) {
        // Metadata first, so nothing below is overwritten by an old value.
        bool keepColourLabel = sameFormat && !options.colourConverted;
        for (const OIIO::ParamValue& p : source->spec.extra_attribs) {
            std::string n = p.name().string();
            if (derivedAttribute(n) && !(keepColourLabel && (n == "oiio:ColorSpace" || n == "oiio:Gamma")))
                continue;
            // The profile describes the colours as they were before the conversion.
            if (options.colourConverted && n == "ICCProfile")
                continue;
            spec.attribute(n, p.type(), p.data());
        }
        // Tiling follows the input only within one format, and only if the input was tiled;
        // otherwise the spec stays untiled.
        if (sameFormat && out->supports("tiles") && source->spec.tile_width > 0) {
            spec.tile_width = source->spec.tile_width;
            spec.tile_height = source->spec.tile_height;
            spec.tile_depth = 1;
        }
    }
    spec.channelnames = names;
    // Both are found again from the new channel list, as channels may have been added, dropped or
    // moved since the input.
    spec.alpha_channel = -1;
    spec.z_channel = -1;
    for (size_t i = 0; i < names.size(); ++i) {
        if (plan->from[i] == 3)
            spec.alpha_channel = int(i);
        if (names[i] == "Z")
            spec.z_channel = int(i);
    }
    // Channels are data here: no writer may multiply colour by alpha.
    if (spec.alpha_channel >= 0)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    // Compares storage types, not depths. When all agree, channelformats stays empty, which means
    // one type for the whole picture.
    bool mixed = std::any_of(depths.begin(), depths.end(), [&](SampleDepth d) { return typeOf(d) != typeOf(colourDepth); });
    if (mixed)
        for (SampleDepth d : depths)
            spec.channelformats.push_back(typeOf(d));
    // Only 10 and 12 bits need this; without it the file would be written as plain 16-bit.
    if (bitsOf(colourDepth))
        spec.attribute("oiio:BitsPerSample", bitsOf(colourDepth));

    std::string compression = options.compression;
    // The input's compression was left out with the derived attributes, so it is put back here,
    // and only for the same format, since names differ between formats. If the text stays empty,
    // the writer uses its own default.
    if (compression.empty() && sameFormat)
        compression = source->spec.get_string_attribute("compression");
    if (!compression.empty()) {
        std::string base = lower(compression.substr(0, compression.find(':')));
        if (format == "png") {
            // PNG is always deflate; the level is its own attribute.
            size_t colon = compression.find(':');
            // "zip:9" gives level 9 and "zip" alone gives 6.
            spec.attribute("png:compressionLevel", colon == std::string::npos ? 6 : std::atoi(compression.c_str() + colon + 1));
        } else {
            spec.attribute("compression", compression);
        }
    }

    plan->windows = out->supports("displaywindow");
    if (fromFile && !plan->windows) {
        const OIIO::ImageSpec& s = source->spec;
        // Said only when something is lost: if the data window equals the display window, the file
        // means the same without one.
        if (s.x != s.full_x || s.y != s.full_y || s.width != s.full_width || s.height != s.full_height)
            plan->notes.push_back(label + " files have no display window: the data window (" + std::to_string(s.width) +
                                  "x" + std::to_string(s.height) + ") is written as the whole picture");
    }
    return true;
}

// Fills in the size the plan left open and copies rows rowBegin up to, but not including, rowEnd
// into pixels, interleaved in the plan's channel order. The spec describes the whole picture even
// when only a band of rows is asked for, so a caller can work through it in pieces.
void layOut(const host::ImageBuffer& result, const ImageLayout* source, const OutputPlan& plan, OIIO::ImageSpec* spec,
            std::vector<float>* pixels, int rowBegin, int rowEnd)
{
    *spec = plan.spec;
    const OfxRectI& b = result.bounds();
    const int w = result.width(), h = result.height();
    spec->width = w;
    spec->height = h;
    spec->depth = 1;
    const bool fromFile = source && source->fromFile;
    if (plan.windows && fromFile) {
        const OIIO::ImageSpec& s = source->spec;
        spec->full_x = s.full_x;
        spec->full_y = s.full_y;
        spec->full_width = s.full_width;
        spec->full_height = s.full_height;
        spec->full_depth = 1;
        spec->x = s.full_x + b.x1;
        // The buffer counts y upwards and the file downwards, so the top edge y2 is turned round:
        // with a display window 1080 high starting at 0, y2 = 1000 gives y = 80.
        spec->y = s.full_y + s.full_height - b.y2;
    } else {
        spec->x = spec->y = 0;
        spec->full_x = spec->full_y = 0;
        spec->full_width = w;
        spec->full_height = h;
        spec->full_depth = 1;
    }
    // Extras pass through where the result covers the source's data window exactly.
    const bool extrasFit = fromFile && w == source->spec.width && h == source->spec.height;
    const size_t nextra = fromFile ? source->extras.size() : 0;
    const size_t nch = plan.from.size();
    // A negative rowEnd means down to the last row.
    if (rowEnd < 0 || rowEnd > h)
        rowEnd = h;
    // Keeps the band from having a negative height, which would wrap in the size below.
    rowBegin = std::clamp(rowBegin, 0, rowEnd);
    // The zero fill is also the final value of extras when they do not fit the result.
    pixels->assign(size_t(w) * size_t(rowEnd - rowBegin) * nch, 0.0f);
    const int comps = result.components();
    for (int r = rowBegin; r < rowEnd; ++r) {
        // Row 0 is the top of the file and the highest y in the buffer: bounds 0 to 1080 start at
        // 1079.
        const int y = b.y2 - 1 - r;
        float* dst = pixels->data() + size_t(r - rowBegin) * size_t(w) * nch;
        for (int x = 0; x < w; ++x, dst += nch) {
            const float* px = static_cast<const float*>(result.pixelAddress(b.x1 + x, y));
            for (size_t c = 0; c < nch; ++c) {
                // Codes 0 to 2 are rendered colour, 3 is alpha, written as 1 when the result has
                // only three components, and 4 up are extras. Extras are indexed by the picture's
                // row r, not the row within the band, since extraPixels starts at the top of the
                // picture. With w = 100 and two extras, r = 1, x = 3 and code 5 read sample 103 *
                // 2 + 1 = 207.
                int from = plan.from[c];
                if (from < 3)
                    dst[c] = px[from];
                else if (from == 3)
                    dst[c] = comps == 4 ? px[3] : 1.0f;
                else if (extrasFit)
                    dst[c] = source->extraPixels[(size_t(r) * size_t(w) + size_t(x)) * nextra + size_t(from - 4)];
            }
        }
    }
}

} // namespace dovedadi::cli
