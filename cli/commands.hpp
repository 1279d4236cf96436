// The jb2 commands. Each Register function adds one subcommand to the app; when that
// subcommand runs, its callback stores the process exit status in nExit.
#pragma once

namespace CLI {
class App;
}

namespace Tavrix::Cli {

void RegisterInfoCommand(CLI::App& app, int& nExit);    // cli/cmd_info.cpp
void RegisterDecodeCommand(CLI::App& app, int& nExit);  // cli/cmd_decode.cpp
void RegisterEncodeCommand(CLI::App& app, int& nExit);  // cli/cmd_encode.cpp
void RegisterPdfCommand(CLI::App& app, int& nExit);     // cli/cmd_pdf.cpp
void RegisterHelpCommand(CLI::App& app, int& nExit);    // cli/cmd_help.cpp

}  // namespace Tavrix::Cli
