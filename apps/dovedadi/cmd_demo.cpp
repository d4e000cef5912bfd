// SPDX-License-Identifier: Apache-2.0
// dovedadi demo: the built-in night street through the plug-in, with the default
// look and a few contrasting settings, plus contact sheets of the lenses and stocks.
#include "command.h"
#include "contact_sheet.h"
#include "image_io.h"
#include "scene.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace dovedadi::cli {

namespace {

// Renders the built-in street scene through the plug-in once for each row of settings, then once
// per lens and once per stock after the first, and writes the pictures into one folder. execute()
// drives it: the scene is saved first, then the plug-in is opened, because the lens and stock
// lists, and so the step total, come from its description. Each look goes through renderLook();
// full-size results go straight to save(), while the half-size ones are gathered as cells for two
// contact sheets. The first failure ends the run.
struct Variant {
    const char* file;
    const char* label;
    std::vector<std::string> settings;
};

// Settings are applied left to right to an untouched instance, so an empty list shows the
// plug-in's defaults. A new row needs no other change, since the loop and the step total both take
// their count from this array.
const Variant kVariants[] = {
    {"default.png", "default look", {}},
    {"ana-flare.png", "Ana 50 2x with flare", {"lensSel=Ana 50 2x", "flare=1.5"}},
    {"heavy-mist.png", "heavy mist", {"mist=2", "mistSize=1.6"}},
    {"film-stock.png", "film stock 500T Night", {"stock=500T Night"}},
    {"look-off.png", "Look off", {"lookSel=Off"}},
};

class DemoCommand : public Command {
public:
    DemoCommand()
    {
        addOption("--out", "DIR", "folder for the pictures (default dovedadi-demo)", [this](const std::string& v) {
            m_out = v;
            return true;
        });
        addOption("--width", "W", "picture width; the height follows at 16:9 (default 960)",
                  [this](const std::string& v) {
                      unsigned w = 0;
                      // The lower limit also bounds the contact sheet pictures: a width of 64
                      // gives a 64x36 scene and 32x18 cells.
                      if (!parseCount("--width", v, &w) || w < 64)
                          return fail("--width needs a whole number from 64 to 1024, got '" + v + "'");
                      m_width = int(w);
                      return true;
                  });
    }

    const char* name() const override { return "demo"; }
    const char* summary() const override { return "render the built-in night street with several looks"; }

private:
    std::string path(const char* file) const { return (std::filesystem::path(m_out) / file).string(); }

    bool step(const std::string& what)
    {
        ++m_step;
        progress("[" + std::to_string(m_step) + "/" + std::to_string(m_steps) + "] " + what);
        return true;
    }

    // A fresh instance per look, so every look starts from the defaults.
    std::shared_ptr<host::ImageBuffer> renderLook(const std::shared_ptr<host::ImageBuffer>& scene,
                                                  const std::vector<std::string>& settings)
    {
        auto instance = createInstance();
        if (!instance)
            return nullptr;
        // The message for a refused input sits on the instance, so it is handed to fail() here;
        // callers see only a null result and add no message of their own.
        if (!instance->setInput(kOfxImageEffectSimpleSourceClipName, scene)) {
            fail(instance->geterror());
            return nullptr;
        }
        if (!applySettings(*instance, settings) || !renderInstance(*instance, {}))
            return nullptr;
        return instance->output();
    }

    bool save(const char* file, const host::ImageBuffer& img)
    {
        std::string reason;
        if (!writeImage(path(file), img, FileDepth::Byte, &reason))
            return fail(reason);
        std::cout << path(file) << std::endl;
        return true;
    }

    std::vector<std::string> options(const char* param)
    {
        // Reads the filter context's parameter descriptors, so execute() has the plug-in describe
        // itself in that context before it calls this.
        const host::ParamSet* set = plugin().paramDescriptors(kOfxImageEffectContextFilter);
        const host::Param* p = set ? set->find(param) : nullptr;
        if (!p || p->kind() != host::ParamKind::Choice) {
            fail(std::string("the plug-in has no choice parameter '") + param + "'");
            return {};
        }
        return p->options();
    }

    bool execute() override
    {
        std::error_code ec;
        std::filesystem::create_directories(m_out, ec);
        if (ec)
            return fail("cannot create " + m_out + ": " + ec.message());
        removeLitter(m_out);
        // Whole-number division rounds down: 960 gives 540, 100 gives 56.
        int h = m_width * 9 / 16;
        auto scene = makeNightStreet(m_width, h);
        if (!save("scene.png", *scene))
            return false;
        // An error already recorded on the command is kept; only when there is none is the
        // plug-in's own message reported.
        if (!openPlugin() || !plugin().describeInContext(kOfxImageEffectContextFilter))
            return hasError() ? false : fail(plugin().geterror());
        auto lenses = options("lensSel");
        auto stocks = options("stock");
        if (lenses.empty() || stocks.size() < 2)
            return false;
        auto started = std::chrono::steady_clock::now();
        // One step is one render: with 6 lenses and 6 stock options this is 5 + 6 + 6 - 1 = 16.
        // The minus one matches the stock loop, which starts at index 1.
        m_steps = int(std::size(kVariants) + lenses.size() + stocks.size() - 1);
        for (const Variant& v : kVariants) {
            step(v.label);
            auto out = renderLook(scene, v.settings);
            if (!out || !save(v.file, *out))
                return false;
        }

        // The sheets use half-size pictures so six fit on a screen.
        auto thumb = makeNightStreet(m_width / 2, h / 2);
        std::vector<SheetCell> cells;
        for (size_t i = 0; i < lenses.size(); ++i) {
            step("lens " + lenses[i]);
            auto out = renderLook(thumb, {"lensSel=" + std::to_string(i)});
            if (!out)
                return false;
            cells.push_back({lenses[i], out});
        }
        std::string reason;
        if (!writeContactSheet(path("lenses.png"), "Dovedadi Lens: the six lenses", cells, 3, &reason))
            return fail(reason);
        std::cout << path("lenses.png") << std::endl;

        cells.clear();
        for (size_t k = 1; k < stocks.size(); ++k) {
            step("stock " + stocks[k]);
            // filmGrade comes second because choosing a stock brings that stock's preset values,
            // which would otherwise replace it.
            auto out = renderLook(thumb, {"stock=" + std::to_string(k), "filmGrade=1"});
            if (!out)
                return false;
            cells.push_back({stocks[k], out});
        }
        if (!writeContactSheet(path("stocks.png"), "Dovedadi Lens: film stocks at Stock Grade 1", cells, 3, &reason))
            return fail(reason);
        std::cout << path("stocks.png") << std::endl;

        // The clock started after the scene was saved and the plug-in opened, so the figure covers
        // the renders and the writing of their pictures.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char took[64];
        std::snprintf(took, sizeof took, "done: %d renders in %.1f s", m_steps, seconds);
        progress(took);
        return true;
    }

    std::string m_out = "dovedadi-demo";
    int m_width = 960;
    int m_step = 0;
    int m_steps = 0;
};

} // namespace

std::unique_ptr<Command> makeDemoCommand() { return std::make_unique<DemoCommand>(); }

} // namespace dovedadi::cli
