/*
 * Works out an input's format from its first bytes or its name, and puts formats into words for
 * messages, names and file extensions. ChooseInputFormat joins the routes: a forced format, then
 * DetectFormat, then FormatFromExtension, which looks its suffix up through ParseFormatName so
 * that extensions and --format values share one list. NotJbig2Text and UnreadableInputText build
 * their sentences on FormatKind. Nothing here keeps state, so the functions can be called in any
 * order.
 */
#include "imageio/formats.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "imageio/netpbm.hpp"
#include "imageio/tiff_io.hpp"

namespace Tavrix::ImageIo {
namespace {

constexpr std::array<uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<uint8_t, 8> JBIG2_ID = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A};

template <size_t N>
bool StartsWith(std::span<const uint8_t> head, const std::array<uint8_t, N>& prefix) {
    // The size test must come first: std::equal reads as many bytes from head as the prefix has
    // and knows nothing of where head ends.
    return head.size() >= N && std::equal(prefix.begin(), prefix.end(), head.begin());
}

// The cast to uint8_t matters where char is signed: a prefix character above 0x7F would otherwise
// compare as a negative number and never equal its byte.
bool StartsWith(std::span<const uint8_t> head, std::string_view svPrefix) {
    return head.size() >= svPrefix.size() &&
           std::equal(svPrefix.begin(), svPrefix.end(), head.begin(),
                      [](char c, uint8_t uc) { return static_cast<uint8_t>(c) == uc; });
}

std::string Lower(std::string_view sv) {
    std::string str(sv);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a non-ASCII byte in a name could give.
    std::transform(str.begin(), str.end(), str.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return str;
}

}  // namespace

ImageFormat DetectFormat(std::span<const uint8_t> head) {
    if (StartsWith(head, PNG_SIGNATURE)) return ImageFormat::Png;
    if (StartsWith(head, JBIG2_ID)) return ImageFormat::Jbig2;
    if (StartsWith(head, std::string_view("%PDF-"))) return ImageFormat::Pdf;
    if (LooksLikeTiff(head)) return ImageFormat::Tiff;
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageFormat::Jpeg;
    if (LooksLikeNetpbm(head)) return ImageFormat::Pbm;
    return ImageFormat::Unknown;
}

ImageFormat FormatFromExtension(std::string_view svPath) {
    // The directory part goes first, so that a dot in it is not taken for the extension's:
    // "out.d/page" leaves "page", which has no dot and is Unknown.
    const size_t uSlash = svPath.find_last_of('/');
    const std::string_view svName = uSlash == std::string_view::npos ? svPath : svPath.substr(uSlash + 1);
    const size_t uDot = svName.find_last_of('.');
    // A name whose only dot is its first character, such as ".png", has no extension. Otherwise
    // the last dot counts: "scan.old.PNG" gives "PNG", hence Png, and "page." gives an empty
    // suffix that ParseFormatName turns down.
    if (uDot == std::string_view::npos || uDot == 0) return ImageFormat::Unknown;
    // The extensions are the names --format takes.
    return ParseFormatName(svName.substr(uDot + 1)).value_or(ImageFormat::Unknown);
}

std::optional<ImageFormat> ParseFormatName(std::string_view svName) {
    const std::string str = Lower(svName);
    if (str == "pbm" || str == "pgm" || str == "ppm" || str == "pnm") return ImageFormat::Pbm;
    if (str == "png") return ImageFormat::Png;
    if (str == "jb2" || str == "jbig2") return ImageFormat::Jbig2;
    if (str == "pdf") return ImageFormat::Pdf;
    if (str == "tiff" || str == "tif") return ImageFormat::Tiff;
    if (str == "jpeg" || str == "jpg") return ImageFormat::Jpeg;
    return std::nullopt;
}

const char* FormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Pbm: return "pbm";
        case ImageFormat::Png: return "png";
        case ImageFormat::Jbig2: return "jb2";
        case ImageFormat::Pdf: return "pdf";
        case ImageFormat::Tiff: return "tiff";
        case ImageFormat::Jpeg: return "jpeg";
        // Unknown leaves the switch for the return below. With no default label, a compiler can
        // warn when a new format is added without a name here.
        case ImageFormat::Unknown: break;
    }
    return "unknown";
}

// Both callers in this file deal with Unknown before they call, as its phrase would not read well
// at the start of their sentences.
const char* FormatKind(ImageFormat format) {
    switch (format) {
        case ImageFormat::Pbm: return "a PBM image";
        case ImageFormat::Png: return "a PNG image";
        case ImageFormat::Jbig2: return "a JBIG2 file";
        case ImageFormat::Pdf: return "a PDF document";
        case ImageFormat::Tiff: return "a TIFF image";
        case ImageFormat::Jpeg: return "a JPEG image";
        case ImageFormat::Unknown: break;
    }
    return "of unknown format";
}

std::string NotJbig2Text(std::span<const uint8_t> bytes) {
    // Tested before detection, since no bytes would come out as Unknown and draw the misleading
    // advice about --embedded.
    if (bytes.empty()) return "the file is empty";
    const ImageFormat format = DetectFormat(bytes);
    if (format == ImageFormat::Jbig2) return {};
    if (format == ImageFormat::Unknown)
        return "no JBIG2 file header (a headerless stream, as a PDF embeds it, needs --embedded)";
    std::string str = std::string(FormatKind(format)) + ", not a JBIG2 file";
    if (format == ImageFormat::Pdf)
        str += " (jb2 pdf writes PDFs; JBIG2 streams taken out of one read with --embedded)";
    else if (format == ImageFormat::Pbm || format == ImageFormat::Png) str += " (jb2 encode makes one of it)";
    return str;
}

// The format is the caller's and is not detected again, so the text names a forced or
// extension-given format as well. Pdf with "PBM or PNG" gives "a PDF document, not PBM or PNG";
// Unknown gives just "not PBM or PNG".
std::string UnreadableInputText(ImageFormat format, std::span<const uint8_t> bytes, const char* pszReads) {
    if (bytes.empty()) return "the file is empty";
    if (format == ImageFormat::Unknown) return std::string("not ") + pszReads;
    return std::string(FormatKind(format)) + ", not " + pszReads;
}

// TIFF and JPEG get the three-letter forms here, unlike in FormatName; ParseFormatName accepts
// both spellings.
const char* FormatExtension(ImageFormat format) {
    switch (format) {
        case ImageFormat::Pbm: return ".pbm";
        case ImageFormat::Png: return ".png";
        case ImageFormat::Jbig2: return ".jb2";
        case ImageFormat::Pdf: return ".pdf";
        case ImageFormat::Tiff: return ".tif";
        case ImageFormat::Jpeg: return ".jpg";
        case ImageFormat::Unknown: break;
    }
    return "";
}

ImageFormat ChooseInputFormat(std::span<const uint8_t> head, std::string_view svPath,
                              std::optional<ImageFormat> forced) {
    if (forced) return *forced;
    const ImageFormat detected = DetectFormat(head);
    // Content outranks the name: a PNG called scan.pdf is Png. The extension is consulted only
    // when the bytes show nothing.
    return detected != ImageFormat::Unknown ? detected : FormatFromExtension(svPath);
}

}  // namespace Tavrix::ImageIo
