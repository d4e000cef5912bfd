// SPDX-License-Identifier: Apache-2.0
#include "colour.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace dovedadi::cli {

namespace {

// Inverse roll-off stops where the forward curve is this many (1 - k) units past
// the knee: the effect's clamp at 1 would otherwise come back as infinity.
constexpr float kRolloffSpan = 8.0f;

// The size test comes first so that b[i] stays in range. The casts are needed because tolower is
// undefined for negative char values, which bytes above 127 can be.
bool iequals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// An empty name means the option was not given, which counts as already being in the effect's
// space, so that side needs no conversion.
bool isEffectSpace(const std::string& s) { return s.empty() || iequals(s, kEffectSpace) || iequals(s, "display"); }

// Applies f in place to at most the first three components, so the alpha of an RGBA pixel is left
// as it was. The row pointer is fetched anew for each y, in bounds coordinates, which copes with a
// window not starting at 0 and with padded rows.
template <typename F> void forEachColour(host::ImageBuffer& img, F f)
{
    int comps = img.components();
    int colours = comps >= 3 ? 3 : comps;
    for (int y = img.bounds().y1; y < img.bounds().y2; ++y) {
        float* p = img.row(y);
        for (int x = 0; x < img.width(); ++x, p += comps)
            for (int c = 0; c < colours; ++c)
                p[c] = f(p[c]);
    }
}

} // namespace

// There is no upper clamp: 1.0 stays 1.0 and larger values remain above it. Linear 0.18 encodes to
// about 0.489.
float displayEncode(float linear)
{
    // NaN fails the test and lands on 0, like negatives.
    return linear > 0.0f ? std::pow(linear, 1.0f / 2.4f) : 0.0f;
}

float displayDecode(float display) { return display > 0.0f ? std::pow(display, 2.4f) : 0.0f; }

// The curve meets y = x at the knee with slope 1, so no edge shows there, and it approaches 1
// above. With k = 0.8 and x = 1.2, s is 0.2 and the result is 0.8 + 0.2 (1 - exp(-2)) = 0.973. k
// must be below 1, or s is no longer a positive divisor.
float highlightRolloff(float x, float k)
{
    // Written as a negated test so that NaN is returned unchanged and displayEncode can turn it
    // into 0.
    if (!(x > k))
        return x;
    float s = 1.0f - k;
    return k + s * -std::expm1(-(x - k) / s);
}

float highlightRolloffInverse(float y, float k)
{
    if (!(y > k))
        return y;
    float s = 1.0f - k;
    float u = (y - k) / s; // in (0, 1) for y below 1
    // Solves the forward curve for x, so 0.973 at k = 0.8 comes back as about 1.2. Limiting u to 1
    // keeps log1p out of its NaN range; at u = 1 it yields infinity, which the next line cuts to k
    // + 8s, or 2.4 at this knee.
    float x = k - s * std::log1p(-std::fmin(u, 1.0f));
    return std::fmin(x, k + kRolloffSpan * s);
}

struct ColourPipeline::Impl {
    std::unique_ptr<OIIO::ColorConfig> config;
    OIIO::ColorProcessorHandle in, out;
    bool convertIn = false, convertOut = false;
    float kneeIn = 0.0f, kneeOut = 0.0f; // 0: no roll-off
    std::string from, to, linear;

    bool apply(const OIIO::ColorProcessor* p, host::ImageBuffer& img, std::string* reason) const
    {
        // A null processor means there is nothing to convert, which is success. init() relies on
        // this when it drops identity processors.
        if (!p)
            return true;
        OIIO::ImageSpec spec(img.width(), img.height(), img.components(), OIIO::TypeDesc::FLOAT);
        // The buffer wraps the image's own memory, so converting buf into itself changes img
        // directly and nothing is copied back.
        OIIO::ImageBuf buf(spec, img.data(), OIIO::AutoStride, img.rowBytes());
        // Alpha here is straight (unassociated): never divide colour by it.
        if (!OIIO::ImageBufAlgo::colorconvert(buf, buf, p, false)) {
            *reason = "colour conversion failed: " + buf.geterror();
            return false;
        }
        return true;
    }
};

ColourPipeline::ColourPipeline() : m(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which exists only in
// this file.
ColourPipeline::~ColourPipeline() = default;

bool ColourPipeline::init(const ColourOptions& o, std::string* reason)
{
    m->convertIn = !isEffectSpace(o.from);
    m->convertOut = !isEffectSpace(o.to);
    float knee = 0.0f;
    bool forced = false;
    // Checked before the early return below, so a bad value fails even when no conversion was
    // requested.
    if (o.rolloff != "auto" && o.rolloff != "off") {
        char* end = nullptr;
        double k = std::strtod(o.rolloff.c_str(), &end);
        // The *end test rejects trailing text such as "0.8x", and the negated range test also
        // rejects NaN. The range keeps 1 - k above zero for the roll-off functions.
        if (o.rolloff.empty() || !end || *end || !(k >= 0.1 && k <= 0.99)) {
            *reason = "--rolloff takes auto, off or a knee from 0.1 to 0.99, got '" + o.rolloff + "'";
            return false;
        }
        knee = float(k);
        forced = true;
    }
    // With nothing to convert no config is loaded, so a broken $OCIO cannot stop such a run.
    if (!m->convertIn && !m->convertOut)
        return true;

    m->config = std::make_unique<OIIO::ColorConfig>(o.ocioConfig);
    // Without --ocio and without $OCIO the built-in spaces serve; the complaint
    // about the missing config is no error then.
    const char* env = std::getenv("OCIO");
    bool configNamed = !o.ocioConfig.empty() || (env && *env);
    // Reading the error also clears it; otherwise has_error() below would refuse the built-in
    // spaces.
    if (!configNamed)
        (void)m->config->geterror();
    if (m->config->has_error() || (configNamed && m->config->getNumColorSpaces() <= 0)) {
        std::string e = m->config->geterror();
        *reason = "cannot use colour config " + (o.ocioConfig.empty() ? std::string("$OCIO") : o.ocioConfig) +
                  (e.empty() ? "" : ": " + e);
        return false;
    }
    m->linear = o.linearSpace;
    // The linear working space is the one given, else the config's scene_linear role, else the
    // name "linear". Both processors go through it.
    if (m->linear.empty()) {
        const char* role = m->config->getColorSpaceNameByRole("scene_linear");
        m->linear = role && *role ? role : "linear";
    }
    auto known = [&]() {
        std::string list;
        for (const std::string& n : m->config->getColorSpaceNames())
            list += (list.empty() ? "" : ", ") + n;
        // OpenImageIO's pure powers exist only among its built-in spaces.
        if (!configNamed)
            list += std::string(list.empty() ? "" : ", ") + "GammaX.Y (a pure power, e.g. Gamma2.2)";
        return list + (list.empty() ? "" : ", ") + kEffectSpace;
    };
    auto linearSpace = [&](const std::string& s) {
        return iequals(s, m->linear) || iequals(s, "linear") || m->config->isColorSpaceLinear(s);
    };
    // The named argument is the space the user typed, which is a for the input side and b for the
    // output side. On failure *reason is filled and the handle is null.
    auto make = [&](const std::string& a, const std::string& b, const char* flag,
                    const std::string& named) -> OIIO::ColorProcessorHandle {
        auto p = m->config->createColorProcessor(a, b);
        if (!p) {
            (void)m->config->geterror();
            *reason = std::string(flag) + ": unknown colour space '" + named + "' (known: " + known() + ")";
        }
        return p;
    };
    if (m->convertIn) {
        m->from = o.from;
        m->in = make(o.from, m->linear, "--from", o.from);
        if (!m->in)
            return false;
        // A knee given as a number applies to any input space, while auto sets one for linear
        // spaces only. With off, kneeIn stays 0.
        if (o.rolloff != "off")
            m->kneeIn = forced ? knee : (linearSpace(o.from) ? float(kDefaultKnee) : 0.0f);
    }
    if (m->convertOut) {
        m->to = o.to;
        m->out = make(m->linear, o.to, "--to", o.to);
        if (!m->out)
            return false;
        if (o.rolloff != "off")
            m->kneeOut = forced ? knee : (linearSpace(o.to) ? float(kDefaultKnee) : 0.0f);
    }
    // Identity processors (linear to linear) cost a pass for nothing.
    if (m->in && m->in->isNoOp())
        m->in.reset();
    // Only the processor is dropped. convertOut stays true, so the 2.4 power and the roll-off
    // still run for linear output.
    if (m->out && m->out->isNoOp())
        m->out.reset();
    return true;
}

bool ColourPipeline::convertsInput() const { return m->convertIn; }
bool ColourPipeline::convertsOutput() const { return m->convertOut; }

bool ColourPipeline::toEffect(host::ImageBuffer& img, std::string* reason) const
{
    if (!m->convertIn)
        return true;
    // The order is fixed: convert to linear, roll off, then encode, since the knee is defined on
    // linear values. At knee 0.8, linear 1.0 becomes 0.926 and then about 0.969.
    if (!m->apply(m->in.get(), img, reason))
        return false;
    float k = m->kneeIn;
    forEachColour(img, [k](float v) { return displayEncode(k > 0.0f ? highlightRolloff(v, k) : v); });
    return true;
}

bool ColourPipeline::fromEffect(host::ImageBuffer& img, std::string* reason) const
{
    if (!m->convertOut)
        return true;
    float k = m->kneeOut;
    // Mirrors toEffect in reverse order: decode, undo the roll-off, then convert, because the
    // output processor expects linear values.
    forEachColour(img, [k](float v) {
        float lin = displayDecode(v);
        return k > 0.0f ? highlightRolloffInverse(lin, k) : lin;
    });
    return m->apply(m->out.get(), img, reason);
}

// Empty when neither side converts. A side whose processor was dropped as an identity is still
// named, since its encode or decode still runs.
std::string ColourPipeline::describe() const
{
    auto knee = [](float k) {
        if (k <= 0.0f)
            return std::string(", no roll-off");
        char b[48];
        std::snprintf(b, sizeof b, ", roll-off above %.2f", double(k));
        return std::string(b);
    };
    std::string s;
    if (m->convertIn)
        s += "in " + m->from + " -> " + kEffectSpace + knee(m->kneeIn);
    if (m->convertOut)
        s += std::string(s.empty() ? "" : "; ") + "out " + kEffectSpace + " -> " + m->to + knee(m->kneeOut);
    return s;
}

} // namespace dovedadi::cli
