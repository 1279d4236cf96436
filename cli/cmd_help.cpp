// jb2 help: the commands in brief and examples for the common tasks.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/help_text.hpp"

namespace Tavrix::Cli {

void RegisterHelpCommand(CLI::App& app, int& nExit) {
    CLI::App* pCommand = app.add_subcommand("help", "Show the commands and examples for the common tasks");
    pCommand->callback([&nExit] {
        std::cout << Tavrix::Cli::HELP_TEXT;
        std::cout.flush();
        nExit = std::cout ? EXIT_OK : ReportFailure("standard output", "could not write");
    });
}

}  // namespace Tavrix::Cli
