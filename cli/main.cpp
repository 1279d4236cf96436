// jb2: the command-line face of the JBIG2 codec.
#include <CLI/CLI.hpp>

#include "cli/commands.hpp"
#include "cli/common.hpp"

int main(int argc, char** argv) {
    CLI::App app{"jb2: describe, decode and encode single-page JBIG2 files (ITU-T T.88, generic region); jb2 help shows examples", "jb2"};
    app.set_version_flag("--version", "jb2 " TAVRIX_VERSION);
    app.require_subcommand(1);
    app.failure_message(CLI::FailureMessage::help);  // a usage error shows the usage

    int nExit = Jb2Cli::EXIT_OK;
    Jb2Cli::RegisterInfoCommand(app, nExit);
    Jb2Cli::RegisterDecodeCommand(app, nExit);
    Jb2Cli::RegisterEncodeCommand(app, nExit);
    Jb2Cli::RegisterPdfCommand(app, nExit);
    Jb2Cli::RegisterHelpCommand(app, nExit);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version arrive here too, with exit code 0.
        const int nParse = app.exit(error);
        return nParse == 0 ? Jb2Cli::EXIT_OK : Jb2Cli::EXIT_USAGE;
    }
    return nExit;
}
