// Which format a file is: by its content, by its name, or as the user's --format says;
// and what to say of an input that is not what a reader takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Tavrix::ImageIo {

// Pbm stands for the netpbm family on input (PBM, PGM, PPM), for PBM on output. Jpeg is
// recognised (for messages) but neither read nor written.
enum class ImageFormat { Unknown, Pbm, Png, Jbig2, Pdf, Tiff, Jpeg };

// Bytes of a file's start that DetectFormat needs at most.
inline constexpr size_t FORMAT_PROBE_BYTES = 8;

// The format a file's first bytes show: the PNG signature, a netpbm magic ("P1" to "P6")
// followed by white space or a comment, the JBIG2 file header's identification string,
// "%PDF-", a TIFF's "II*\0" or "MM\0*" (or BigTIFF's 43), a JPEG's FF D8 FF. A JBIG2 stream without a file header (embedded)
// shows nothing and is Unknown.
[[nodiscard]] ImageFormat DetectFormat(std::span<const uint8_t> head);
// The format a file name's extension names (.pbm, .pgm, .ppm, .pnm, .png, .jb2, .jbig2,
// .pdf, .tif, .tiff, .jpg, .jpeg, any case).
[[nodiscard]] ImageFormat FormatFromExtension(std::string_view svPath);
// A --format value: "pbm" (or "pgm", "ppm", "pnm"), "png", "tiff" (or "tif"), "jb2" (or
// "jbig2"), "pdf", any case.
[[nodiscard]] std::optional<ImageFormat> ParseFormatName(std::string_view svName);
// "pbm", "png", "jb2", "pdf", "tiff", "jpeg", "unknown".
[[nodiscard]] const char* FormatName(ImageFormat format);
// What an input of that format is, for messages: "a PBM image", "a PDF document", ...
[[nodiscard]] const char* FormatKind(ImageFormat format);
// Why bytes that a JBIG2 reader was given are not a JBIG2 file, when their start says it
// ("the file is empty", "a PNG image, not a JBIG2 file", or, with nothing recognised, that
// a headerless stream needs --embedded); empty when they start with a JBIG2 file header.
[[nodiscard]] std::string NotJbig2Text(std::span<const uint8_t> bytes);
// Why the input cannot be read by a command that reads only pszReads ("PBM or PNG"):
// what it is instead, or that it is empty.
[[nodiscard]] std::string UnreadableInputText(ImageFormat format, std::span<const uint8_t> bytes, const char* pszReads);
// ".pbm", ".png", ".jb2", ".pdf", ".tif", ".jpg", "" for Unknown.
[[nodiscard]] const char* FormatExtension(ImageFormat format);

// An input's format: a forced one wins, else the content, else the extension (a
// headerless JBIG2 stream named .jb2), else Unknown.
[[nodiscard]] ImageFormat ChooseInputFormat(std::span<const uint8_t> head, std::string_view svPath,
                                            std::optional<ImageFormat> forced = std::nullopt);

}  // namespace Tavrix::ImageIo
