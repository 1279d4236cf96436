// What every jb2 command shares: exit statuses, the failure line, JSON quoting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Jb2Cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // the command ran and failed
inline constexpr int EXIT_USAGE = 2;   // the command line was wrong

// Prints "jb2: FILE: <words> (<code>)" on standard error and returns EXIT_FAILED.
int ReportFailure(std::string_view strFile, int32_t nResult);
// Prints "jb2: FILE: <words>" for a failure that has no result code; returns EXIT_FAILED.
int ReportFailure(std::string_view strFile, std::string_view strWords);

// The text as a JSON string literal, quotes included.
[[nodiscard]] std::string JsonString(std::string_view strText);

}  // namespace Jb2Cli
