// The text of `jb2 help`: the commands in brief and examples for the common tasks. The
// manual page (docs/jb2.1.md) carries the same examples at greater length.
#pragma once

#include <string_view>

namespace Tavrix::Cli {

// One line per command.
extern const std::string_view HELP_COMMANDS;
// Worked command lines for a scan to JBIG2, JBIG2 to PNG, many pages to one PDF and
// batches.
extern const std::string_view HELP_EXAMPLES;
// What `jb2 help` prints: usage, HELP_COMMANDS, HELP_EXAMPLES and where to read more.
extern const std::string_view HELP_TEXT;

}  // namespace Tavrix::Cli
