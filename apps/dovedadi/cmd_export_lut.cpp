// SPDX-License-Identifier: Apache-2.0
// dovedadi export-lut OUT.cube: the colour part of a look as a 3D LUT, for the set,
// an editor or a monitor. An identity lattice goes through the plug-in itself, as a
// host would render it, with the stages that are not a colour transform switched
// off by their parameters: the lens (blur, swirl, distortion, flare, ghosts, veil,
// fringing, vignette), breathing, mist, bloom, halation, grain and desharpen. What
// stays is white balance, the stock at its grade, colour density, print and the
// global mix, which is what a cube can hold. The file's header says both.
#include "command.h"
#include "image_io.h"
#include "interrupt.h"
#include "preset.h"

#include "host/image.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace dovedadi::cli {

namespace {

// Settings that switch the spatial stages off, applied after the look. A section
// switch keeps the section's values (the header reports them); the film values that
// are spatial sit beside the stock in one section, so they go to 0 one by one.
constexpr const char* kSpatialOff[][2] = {
    {"onLook", "off"},  {"onGeometry", "off"}, {"onLight", "off"}, {"onBokeh", "off"}, {"onMist", "off"},
    {"halation", "0"},  {"bloom", "0"},        {"grain", "0"},     {"desharpen", "0"}, {"viewMode", "Result"},
};
// What the cube holds, in the order of the film camera.
constexpr const char* kColour[] = {"filmWarmth", "filmTint", "stock", "filmGrade", "colourDensity", "print", "globalMix"};
// What it leaves out, reported with its value.
constexpr const char* kLeftOut[] = {"lensSel", "lookSel", "intensity", "mist", "bloom", "halation", "grain",
                                    "desharpen", "breathing"};

class ExportLutCommand : public Command {
public:
    ExportLutCommand()
    {
        addPositional("OUT", "the .cube file to write", &m_out);
        addOption("--preset", "FILE", "the look from a preset (JSON by script name); --set comes after it",
                  [this](const std::string& v) {
                      if (v.empty())
                          return fail("--preset needs a file");
                      m_presetIn = v;
                      return true;
                  });
        addOption(
            "--set", "NAME=VALUE",
            "set a parameter, in order, as dovedadi render does (stock=K brings the stock's preset: set "
            "its values after it)",
            [this](const std::string& v) {
                m_sets.push_back(v);
                return true;
            },
            true);
        addOption("--size", "N", "points per axis: 33 (default) or 65", [this](const std::string& v) {
            if (v != "33" && v != "65")
                return fail("--size takes 33 or 65, got '" + v + "'");
            m_size = std::stoi(v);
            return true;
        });
        addOption("--time", "T", "the time whose values (and keys) the cube takes (default 0)",
                  [this](const std::string& v) { return parseNumber("--time", v, &m_time); });
    }

    const char* name() const override { return "export-lut"; }
    const char* summary() const override { return "write the colour part of a look as a 3D LUT (.cube)"; }

    std::string notes() const override
    {
        return R"(The cube maps Rec.709 display values (gamma 2.4) to the look's, 0 to 1, red
fastest. It holds white balance, the film stock at its grade, colour density, print
and the global mix; the lens, breathing, mist, bloom, halation, grain and desharpen
act on neighbouring pixels and are left out. Its header lists both with their values.
dovedadi render gives the same picture, within the cube's interpolation, with:
  --set onLook=off --set onGeometry=off --set onLight=off --set onBokeh=off
  --set onMist=off --set halation=0 --set bloom=0 --set grain=0 --set desharpen=0
  --set viewMode=Result

Examples:
  dovedadi export-lut night.cube --preset night.json
  dovedadi export-lut day.cube --set "stock=250D Day" --set filmGrade=0.6 --size 65
)";
    }

private:
    std::string value(host::Instance& instance, const char* name)
    {
        host::Param* p = instance.param(name);
        return p ? p->format(p->valueAt(m_time)) : "?";
    }

    std::string header(host::Instance& instance)
    {
        std::string holds, leaves, off;
        for (const char* n : kColour)
            holds += std::string(holds.empty() ? "" : ", ") + n + "=" + value(instance, n);
        for (const char* n : kLeftOut)
            leaves += std::string(leaves.empty() ? "" : ", ") + n + "=" + value(instance, n);
        for (auto& s : kSpatialOff)
            off += std::string(off.empty() ? "" : " ") + "--set " + s[0] + "=" + s[1];
        std::string h;
        h += "# The colour part of a Dovedadi Lens look, written by dovedadi export-lut\n";
        h += "# In and out: Rec.709 display values (gamma 2.4), 0 to 1; red fastest\n";
        h += "# Holds: white balance, film stock, colour density, print, global mix: " + holds + "\n";
        h += "# Leaves out (they act on neighbouring pixels): the lens (blur, swirl, distortion, flare, ghosts, "
             "veil, fringing, vignette), breathing, mist, bloom, halation, grain, desharpen: " + leaves + "\n";
        h += "# The same as dovedadi render with the look and " + off + "\n";
        return h;
    }

    bool execute() override
    {
        installInterruptHandlers(name());
        std::string reason;
        Preset preset;
        if (!m_presetIn.empty() && !readPresetFile(m_presetIn, &preset, &reason))
            return fail(reason);
        if (!checkFolderFor(m_out, &reason))
            return fail(reason);
        auto instance = createInstance();
        if (!instance)
            return false;
        if (!instance->setTime(m_time))
            return fail(instance->geterror());
        if (!m_presetIn.empty() && !applyPreset(*instance, preset, &reason))
            return fail("preset " + m_presetIn + ": " + reason);
        std::vector<std::string> notes;
        if (!applySettings(*instance, m_sets, &notes))
            return false;
        for (const std::string& n : notes)
            progress(n);
        std::string look = header(*instance);
        std::vector<std::string> off;
        for (auto& s : kSpatialOff) {
            if (!instance->param(s[0]))
                return fail(std::string("the plug-in has no parameter ") + s[0] +
                            ": export-lut knows the spatial stages of Dovedadi Lens only");
            off.push_back(std::string(s[0]) + "=" + s[1]);
        }
        if (!applySettings(*instance, off))
            return false;

        // The lattice as one picture: x = r + N g, y = b, values n / (N - 1).
        const int n = m_size;
        auto lattice = std::make_shared<host::ImageBuffer>(OfxRectI{0, 0, n * n, n}, 4);
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r) {
                    float* px = lattice->row(b) + size_t(r + n * g) * 4;
                    px[0] = float(r) / float(n - 1);
                    px[1] = float(g) / float(n - 1);
                    px[2] = float(b) / float(n - 1);
                    px[3] = 1.0f;
                }
        if (!instance->setInput(kOfxImageEffectSimpleSourceClipName, lattice))
            return fail(instance->geterror());
        host::RenderRequest request;
        request.time = m_time;
        if (!renderInstance(*instance, request))
            return false;
        auto out = instance->output();
        if (!out || out->width() != n * n || out->height() != n)
            return fail("the plug-in's output is not the lattice it was given");

        std::string text = look;
        std::string title = value(*instance, "stock");
        text += "TITLE \"Dovedadi Lens " + (title == "None" || title == "?" ? std::string("look") : title) + "\"\n";
        text += "LUT_3D_SIZE " + std::to_string(n) + "\n";
        text += "DOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
        char line[96];
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r) {
                    const float* px = out->row(b) + size_t(r + n * g) * size_t(out->components());
                    float v[3];
                    for (int c = 0; c < 3; ++c)
                        v[c] = std::isfinite(px[c]) ? std::fmin(std::fmax(px[c], 0.0f), 1.0f) : 0.0f;
                    std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", double(v[0]), double(v[1]), double(v[2]));
                    text += line;
                }
        removeLitter(std::filesystem::path(m_out).parent_path().string());
        if (!writeFileAtomically(m_out, text, &reason))
            return fail(reason);
        std::cout << m_out << std::endl;
        return true;
    }

    std::string m_out;
    std::string m_presetIn;
    std::vector<std::string> m_sets;
    int m_size = 33;
    double m_time = 0.0;
};

} // namespace

std::unique_ptr<Command> makeExportLutCommand() { return std::make_unique<ExportLutCommand>(); }

} // namespace dovedadi::cli
