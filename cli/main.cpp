// jb2: the command-line face of the JBIG2 codec.
#include <CLI/CLI.hpp>

#include <cstring>
#include <string>

#include "cli/commands.hpp"
#include "cli/common.hpp"

namespace {

struct Command {
    const char* pszName;
    void (*pRegister)(CLI::App& app, int& nExit);
};

// In the order the usage lists them.
constexpr Command COMMANDS[] = {
    {"info", Tavrix::Cli::RegisterInfoCommand},     {"decode", Tavrix::Cli::RegisterDecodeCommand},
    {"encode", Tavrix::Cli::RegisterEncodeCommand}, {"pdf", Tavrix::Cli::RegisterPdfCommand},
    {"help", Tavrix::Cli::RegisterHelpCommand},
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"jb2: JBIG2 files (ITU-T T.88) to and from PBM, PGM, PPM, PNG, TIFF and PDF; jb2 help shows examples",
                 "jb2"};
    app.set_version_flag("--version", "jb2 " TAVRIX_VERSION);
    app.require_subcommand(1);
    // A usage error: one line in the style of every error, the command's usage, and where
    // its options are explained; not the whole help.
    app.failure_message([](const CLI::App* pApp, const CLI::Error& error) {
        const CLI::App* pCommand = pApp;
        for (const CLI::App* pSub : pApp->get_subcommands()) pCommand = pSub;
        const std::string strName = pCommand == pApp ? "jb2" : "jb2 " + pCommand->get_name();
        return "jb2: " + std::string(error.what()) + "\n" + CLI::Formatter().make_usage(pCommand, strName) + "see " +
               strName + " --help\n";
    });

    // Building a command's options costs more than most small conversions. When the first
    // argument names a command, CLI11 takes it as that command and, with one command
    // allowed, never looks at the others again: their options are not built. A lone
    // --version needs none. Any other command line gets them all, for the usage and its
    // errors.
    int nExit = Tavrix::Cli::EXIT_OK;
    const Command* pNamed = nullptr;
    for (const Command& command : COMMANDS)
        if (argc > 1 && std::strcmp(argv[1], command.pszName) == 0) pNamed = &command;
    // A first word that is no command (nor an option) gets its own line, not the parser's
    // complaint that a command is required.
    if (pNamed == nullptr && (argc < 2 || argv[1][0] != '-')) {
        std::string strNames;
        for (const Command& command : COMMANDS) strNames += std::string(strNames.empty() ? "" : "|") + command.pszName;
        Tavrix::Cli::ErrorLine(argc < 2 ? std::string("jb2: a command is needed")
                                        : "jb2: '" + std::string(argv[1]) + "' is not a command");
        Tavrix::Cli::ErrorLine("Usage: jb2 " + strNames + " ... (jb2 --help tells more)");
        return Tavrix::Cli::EXIT_USAGE;
    }
    if (pNamed != nullptr) {
        pNamed->pRegister(app, nExit);
    } else if (!(argc == 2 && std::strcmp(argv[1], "--version") == 0)) {
        for (const Command& command : COMMANDS) command.pRegister(app, nExit);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version arrive here too, with exit code 0.
        const int nParse = app.exit(error);
        return nParse == 0 ? Tavrix::Cli::EXIT_OK : Tavrix::Cli::EXIT_USAGE;
    }
    return nExit;
}
