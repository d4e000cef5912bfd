// SPDX-License-Identifier: Apache-2.0
// dovedadi render IN OUT: one frame from a file through the plug-in into a file.
#include "command.h"
#include "image_io.h"

#include <cstdio>
#include <iostream>

namespace dovedadi::cli {

namespace {

class RenderCommand : public Command {
public:
    RenderCommand()
    {
        addPositional("IN", "input image (EXR, TIFF, PNG, JPEG, DPX...)", &m_in);
        addPositional("OUT", "output image; RGBA float where the format allows", &m_out);
        addOption(
            "--set", "NAME=VALUE", "set a parameter (choice: index or option text; boolean: on/off), in order",
            [this](const std::string& v) {
                m_sets.push_back(v);
                return true;
            },
            true);
        addOption("--time", "T", "render time (default 0)",
                  [this](const std::string& v) { return parseNumber("--time", v, &m_request.time); });
        addFlag("--draft", "ask for a draft-quality render", &m_request.draft);
        addOption("--window", "X1,Y1,X2,Y2", "render window in pixels, y up from the bottom row (default: all)",
                  [this](const std::string& v) { return parseWindow(v); });
        addOption("--gpu", "API", "render on the GPU: 'opencl' (the first OpenCL device)",
                  [this](const std::string& v) { return parseGpu(v); });
    }

    const char* name() const override { return "render"; }
    const char* summary() const override { return "render an image file through the plug-in"; }

private:
    bool parseWindow(const std::string& v)
    {
        int r[4];
        char tail;
        if (std::sscanf(v.c_str(), "%d,%d,%d,%d%c", &r[0], &r[1], &r[2], &r[3], &tail) != 4)
            return fail("--window needs X1,Y1,X2,Y2, got '" + v + "'");
        m_request.window = OfxRectI{r[0], r[1], r[2], r[3]};
        if (host::rectEmpty(*m_request.window))
            return fail("--window " + v + " is empty");
        return true;
    }

    bool parseGpu(const std::string& v)
    {
        if (v != "opencl")
            return fail("--gpu takes 'opencl', got '" + v + "'");
        m_request.gpu.openCL = true;
        return true;
    }

    bool execute() override
    {
        std::string reason;
        if (!checkWritable(m_out, &reason))
            return fail(reason);
        auto source = readImage(m_in, &reason);
        if (!source)
            return fail(reason);
        if (m_request.window && !host::rectContains(source->bounds(), *m_request.window)) {
            const OfxRectI& w = *m_request.window;
            return fail("--window " + std::to_string(w.x1) + "," + std::to_string(w.y1) + "," + std::to_string(w.x2) +
                        "," + std::to_string(w.y2) + " lies outside the image 0,0," +
                        std::to_string(source->width()) + "," + std::to_string(source->height()));
        }
        auto instance = createInstance();
        if (!instance)
            return false;
        if (!instance->setInput(kOfxImageEffectSimpleSourceClipName, source))
            return fail(instance->geterror());
        // The edits happen with the host's time at the frame, as in a host's viewer.
        if (!instance->setTime(m_request.time))
            return fail(instance->geterror());
        if (!applySettings(*instance, m_sets))
            return false;
        if (!renderInstance(*instance, m_request))
            return false;
        auto held = instance->heldImages();
        if (!held.empty())
            progress("warning: the plug-in kept " + std::to_string(held.size()) + " image(s) after the render");
        if (!writeImage(m_out, *instance->output(), FileDepth::Best, &reason))
            return fail(reason);
        return true;
    }

    std::string m_in, m_out;
    std::vector<std::string> m_sets;
    host::RenderRequest m_request;
};

} // namespace

std::unique_ptr<Command> makeRenderCommand() { return std::make_unique<RenderCommand>(); }

} // namespace dovedadi::cli
