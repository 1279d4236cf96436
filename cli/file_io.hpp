// Whole-file reads and all-or-nothing writes for the jb2 tool.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Tavrix::Cli {

// Reads a whole file ("-" is standard input); false with a reason on failure.
[[nodiscard]] bool ReadWholeFile(const std::string& strPath, std::vector<uint8_t>& bytes, std::string& strError);

// Writes bytes to a file ("-" is standard output). A regular file is written under a
// unique temporary name in the same folder and renamed over the target only once every
// byte reached the disk, so a failure never leaves a partial file under the target's name
// (nor a temporary one). Safe to call from several threads at once.
[[nodiscard]] bool WriteFileAtomically(const std::string& strPath, std::span<const uint8_t> bytes,
                                       std::string& strError);

}  // namespace Tavrix::Cli
