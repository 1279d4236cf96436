// Which image format a file is: by its content on input, by its name on output, or as
// the user's --format says.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Tavrix::Cli {

// Pbm stands for the netpbm family on input (PBM, PGM, PPM), for PBM on output.
enum class ImageFormat { Unknown, Pbm, Png, Tiff, Jbig2, Pdf };

// Bytes of a file's start that DetectFormat needs at most.
inline constexpr size_t FORMAT_PROBE_BYTES = 8;

// The format a file's first bytes show: the PNG signature, a netpbm magic ("P1" to "P6")
// followed by white space or a comment, a TIFF byte order and version, the JBIG2 file
// header's identification string, "%PDF-". A JBIG2 stream without a file header
// (embedded) shows nothing and is Unknown.
[[nodiscard]] ImageFormat DetectFormat(std::span<const uint8_t> head);
// The format a file name's extension names (.pbm, .pgm, .ppm, .pnm, .png, .tif, .tiff,
// .jb2, .jbig2, .pdf, any case).
[[nodiscard]] ImageFormat FormatFromExtension(std::string_view svPath);
// A --format value: "pbm" (or "pgm", "ppm", "pnm"), "png", "tiff" (or "tif"), "jb2" (or
// "jbig2"), "pdf", any case.
[[nodiscard]] std::optional<ImageFormat> ParseFormatName(std::string_view svName);
// "pbm", "png", "tiff", "jb2", "pdf", "unknown".
[[nodiscard]] const char* FormatName(ImageFormat format);
// ".pbm", ".png", ".tif", ".jb2", ".pdf", "" for Unknown.
[[nodiscard]] const char* FormatExtension(ImageFormat format);

// An input's format: a forced one wins, else the content, else the extension (a
// headerless JBIG2 stream named .jb2), else Unknown.
[[nodiscard]] ImageFormat ChooseInputFormat(std::span<const uint8_t> head, std::string_view svPath,
                                            std::optional<ImageFormat> forced = std::nullopt);
// An output's format: a forced one wins, else the extension, else the fallback (for "-"
// and names without a known extension).
[[nodiscard]] ImageFormat ChooseOutputFormat(std::string_view svPath, std::optional<ImageFormat> forced,
                                             ImageFormat fallback);

// Reads up to FORMAT_PROBE_BYTES from the start of a file and detects its format;
// Unknown when the file cannot be read.
[[nodiscard]] ImageFormat DetectFileFormat(const std::string& strPath);

}  // namespace Tavrix::Cli
