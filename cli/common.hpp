// What every jb2 command shares: exit statuses, the failure line, JSON quoting, and lines
// on standard error that several threads may write while a progress bar is shown.
#pragma once

#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace Tavrix::Cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // the command ran and failed
inline constexpr int EXIT_USAGE = 2;   // the command line was wrong

// Prints "jb2: FILE: <words> (<code>)" on standard error and returns EXIT_FAILED.
int ReportFailure(std::string_view strFile, int32_t nResult);
// Prints "jb2: FILE: <words>" for a failure that has no result code; returns EXIT_FAILED.
int ReportFailure(std::string_view strFile, std::string_view strWords);
// Prints "jb2: <words>" and "see jb2 COMMAND --help" for a command line the command
// refuses; returns EXIT_USAGE.
int ReportUsage(std::string_view strCommand, std::string_view strWords);

// How much the commands say on standard error: errors only (-q), the usual notices, or a
// line per file as well (-v). Set once, before any thread runs.
enum class Verbosity { Quiet, Normal, Verbose };
void SetVerbosity(Verbosity verbosity);
[[nodiscard]] Verbosity GetVerbosity();

// A notice about one file that is no failure, such as a gray scan that went through a
// threshold: "jb2: FILE: WHAT[ DETAIL]". Printed at once, or, while notices are held (a
// batch with its progress bar), kept and summarised by kind (WHAT) once at the end.
// Nothing under -q.
void Notice(std::string_view svFile, std::string_view svWhat, std::string_view svDetail = {});
// A line for -v only.
void VerboseLine(std::string_view svLine);
// Holds notices from now on (true), or prints the summary of those held and stops holding.
void HoldNotices(bool bHold);
// Adds -q/--quiet and -v/--verbose to a command; vVerboseHelp says what -v adds.
void AddVerbosityOptions(CLI::App& command, const char* pszVerboseHelp);

// Writes one whole line (a newline is added) to standard error. Lines of different
// threads never mix, and a progress line, when one is shown, is cleared first and drawn
// again below.
void ErrorLine(std::string_view strLine);
// Shows (or, with an empty text, removes) the progress line at the bottom of standard
// error. Only for a terminal: the line is redrawn with a carriage return.
void SetProgressLine(std::string_view strLine);

// The name a file goes by in messages: "standard input/output" for "-".
[[nodiscard]] std::string DisplayName(std::string_view strPath, bool bOutput);

// Comma-separated integers ("3,-1"); nullopt when a field is not an integer.
[[nodiscard]] std::optional<std::vector<long long>> ParseIntegerList(const std::string& strText);
// --resolution's X or X,Y (dots per inch, whole numbers); nullopt for anything else.
[[nodiscard]] std::optional<std::pair<long long, long long>> ParseResolution(const std::string& strText);

// The text as a JSON string literal, quotes included.
[[nodiscard]] std::string JsonString(std::string_view strText);

}  // namespace Tavrix::Cli
