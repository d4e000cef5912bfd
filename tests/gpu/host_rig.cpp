// SPDX-License-Identifier: Apache-2.0
#include "host_rig.h"

#include "ofx_capi.h"

#include <cstring>

// Drives the linked-in plug-in through a host in the same process. The constructor links it and
// creates one instance, render feeds that instance a source, settings and a request, and the two
// free functions convert between test pictures and host images.
extern "C" OfxPlugin* OfxGetPlugin(int nth);

namespace vodivo_test {

using namespace dovedadi::host;

// On failure m_instance stays null and m_error holds the reason; render then returns false at
// once.
HostRig::HostRig(HostOptions options, HostFaults faults) : m_rig(std::move(options), std::move(faults))
{
    if (!m_rig.linkPlugin(OfxGetPlugin(0))) {
        m_error = m_rig.error();
        return;
    }
    m_instance = m_rig.createInstance();
    if (!m_instance)
        m_error = m_rig.error();
}

// Stops at the first step the host refuses. out is written only after a successful render.
bool HostRig::render(const std::shared_ptr<ImageBuffer>& source, const std::vector<Setting>& settings,
                     const RenderRequest& request, std::vector<float>* out)
{
    if (!m_instance)
        return false;
    if (!m_instance->setInput(kOfxImageEffectSimpleSourceClipName, source)) {
        m_error = m_instance->geterror();
        return false;
    }
    for (const Setting& s : settings)
        if (!m_instance->setValueText(s.first, s.second)) {
            m_error = m_instance->geterror();
            return false;
        }
    if (!m_instance->render(request)) {
        m_error = m_instance->geterror();
        return false;
    }
    *out = packedPixels(*m_instance->output());
    return true;
}

std::shared_ptr<ImageBuffer> makeHostPicture(int width, int height, int components, int x1, int y1)
{
    const RgbaImage picture = makeTestPicture(width, height);
    auto image = std::make_shared<ImageBuffer>(OfxRectI{x1, y1, x1 + width, y1 + height}, components);
    for (int y = 0; y < height; ++y) {
        // Rows are addressed in image coordinates: with y1 = 5, picture row 0 goes to row 5.
        float* row = image->row(y1 + y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[x * components + c] = picture.pixels[(size_t(y) * width + x) * 4 + c];
    }
    return image;
}

std::vector<float> packedPixels(const ImageBuffer& image)
{
    const size_t rowFloats = size_t(image.width()) * image.components();
    std::vector<float> out(rowFloats * image.height());
    // Copied row by row, since the image's rows may be padded.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(&out[y * rowFloats], image.row(image.bounds().y1 + y), rowFloats * sizeof(float));
    return out;
}

} // namespace vodivo_test
