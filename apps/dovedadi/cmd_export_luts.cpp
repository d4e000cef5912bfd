// SPDX-License-Identifier: Apache-2.0
// dovedadi export-luts DIR: the five film stocks as 33-point .cube files, for
// grading software and monitors that load cubes. The cubes come from the plug-in
// (kDovedadiActionCube): the loaded bundle's own, whichever build made this tool.
#include "command.h"
#include "interrupt.h"

#include "dovedadi_ext.h"
#include "host/status.h"

#include <filesystem>
#include <iostream>

namespace dovedadi::cli {

namespace {

class ExportLutsCommand : public Command {
public:
    ExportLutsCommand() { addPositional("DIR", "folder for the five .cube files (made if missing)", &m_dir); }

    const char* name() const override { return "export-luts"; }
    const char* summary() const override { return "write the five film stocks as .cube files"; }

private:
    bool execute() override
    {
        std::error_code ec;
        std::filesystem::create_directories(m_dir, ec);
        if (ec || !std::filesystem::is_directory(m_dir))
            return fail("cannot create " + m_dir + (ec ? ": " + ec.message() : ": not a folder"));
        removeLitter(m_dir);
        if (!openPlugin())
            return false;
        for (int stock = 1;; ++stock) {
            host::PropertySet in("cube arguments"), out("cube results");
            in.addInt(kDovedadiPropCubeStock, {stock});
            out.addString(kDovedadiPropCubeFileName, {""});
            out.addString(kDovedadiPropCubeText, {""});
            OfxStatus st = plugin().call(kDovedadiActionCube, nullptr, in.handle(), out.handle());
            if (st == kOfxStatErrValue && stock > 1)
                break; // past the last stock
            const std::string name = out.getString(kDovedadiPropCubeFileName);
            if (st != kOfxStatOK || name.empty() || name.find('/') != std::string::npos)
                return fail(bundlePath() + " gives no film-stock cubes (" + host::statusName(st) + ")");
            std::string path = (std::filesystem::path(m_dir) / name).string();
            // Through the tool's own temporaries: a signal or a later run removes them.
            std::string error;
            if (!writeFileAtomically(path, out.getString(kDovedadiPropCubeText), &error))
                return fail(error);
            std::cout << path << "\n";
        }
        std::cout << std::flush;
        return true;
    }

    std::string m_dir;
};

} // namespace

std::unique_ptr<Command> makeExportLutsCommand() { return std::make_unique<ExportLutsCommand>(); }

} // namespace dovedadi::cli
