// A minimal PDF writer: one page per bilevel image, each page one image XObject whose stream
// is an embedded JBIG2 stream decoded by PDF's JBIG2Decode filter (with its global segments,
// such as a shared symbol dictionary, in a JBIG2Globals stream).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tavrix::Pdf {

inline constexpr double PDF_DEFAULT_DPI = 300.0;  // for an image that gives no resolution

struct PdfImage {
    uint32_t uWidth = 0;  // pixels; must match the stream's page information
    uint32_t uHeight = 0;
    double dXDpi = 0;  // 0 or less: PDF_DEFAULT_DPI
    double dYDpi = 0;
    // The embedded form of a JBIG2 page: page information and region segments, no file
    // header, end of page or end of file (the codec's save with flags 0x2 | 0x4 | 0x8).
    std::vector<uint8_t> jbig2Embedded;
    // Segments of page association 0 that the page refers to, or none. Pages that share one
    // (the pages of one file) share its stream in the PDF.
    std::shared_ptr<const std::vector<uint8_t>> jbig2Globals;
};

// A page size in points (1/72 inch).
struct PageSize {
    double dWidth = 0;
    double dHeight = 0;
};

// "A4", "letter" (any case), or WxH with an optional unit after each number or after both:
// pt (the default), mm, cm, in; e.g. "210mmx297mm", "8.5x11in", "595x842".
[[nodiscard]] std::optional<PageSize> ParsePageSize(std::string_view svText, std::string& strError);

struct PdfOptions {
    // Every page this size, the image centred on it at its own size (cut at the edges when
    // larger); none: each page the image's size.
    std::optional<PageSize> pageSize;
    bool bFit = false;     // with pageSize: the image scaled to the page, proportions kept
    std::string strTitle;  // the document information (UTF-8); left out when empty
    std::string strAuthor;
};

// Builds the whole PDF in memory.
[[nodiscard]] bool BuildPdf(const std::vector<PdfImage>& images, std::vector<uint8_t>& pdf, std::string& error,
                            const PdfOptions& options = {});

// The text as a PDF string: a literal "(...)" when it is printable ASCII, else UTF-16BE
// with a byte-order mark as "<FEFF...>" (bytes that are not UTF-8 become U+FFFD).
[[nodiscard]] std::string PdfTextString(std::string_view svUtf8);

}  // namespace Tavrix::Pdf
