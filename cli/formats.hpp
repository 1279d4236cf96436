// Which image format a file is, as the commands see it: the input side from imageio/ (by
// content, by name, the words for an input of the wrong kind), the output side by name or
// as the user's --format says.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "imageio/formats.hpp"

namespace Tavrix::Cli {

using ImageIo::ChooseInputFormat;
using ImageIo::DetectFormat;
using ImageIo::FORMAT_PROBE_BYTES;
using ImageIo::FormatExtension;
using ImageIo::FormatFromExtension;
using ImageIo::FormatKind;
using ImageIo::FormatName;
using ImageIo::ImageFormat;
using ImageIo::NotJbig2Text;
using ImageIo::ParseFormatName;
using ImageIo::UnreadableInputText;

// An output's format: a forced one wins, else the extension, else the fallback (for "-"
// and names without a known extension).
[[nodiscard]] ImageFormat ChooseOutputFormat(std::string_view svPath, std::optional<ImageFormat> forced,
                                             ImageFormat fallback);

// A usage error's words when OUT's extension names a format the command does not write
// (pszWrites: "JBIG2 (.jb2)"); empty when it names one of `writes`, or none we know.
[[nodiscard]] std::string UnwrittenOutputText(std::string_view svPath, std::initializer_list<ImageFormat> writes,
                                              const char* pszWrites);

// Reads up to FORMAT_PROBE_BYTES from the start of a file and detects its format;
// Unknown when the file cannot be read.
[[nodiscard]] ImageFormat DetectFileFormat(const std::string& strPath);

}  // namespace Tavrix::Cli
