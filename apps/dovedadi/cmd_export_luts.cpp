// SPDX-License-Identifier: Apache-2.0
// dovedadi export-luts DIR: the five film stocks as 33-point .cube files, for
// grading software and monitors that load cubes.
#include "command.h"
#include "interrupt.h"

#include "vodivo_lut.h"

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
        for (int stock = 1; stock <= VODIVO_LUT_STOCKS; ++stock) {
            std::string path = (std::filesystem::path(m_dir) / vodivoCubeFileName(stock)).string();
            // Through the tool's own temporaries: a signal or a later run removes them.
            std::string error;
            if (!writeFileAtomically(path, vodivoCubeText(stock), &error))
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
