// A minimal PDF writer: one page per bilevel image, each page one image XObject whose stream
// is an embedded JBIG2 stream decoded by PDF's JBIG2Decode filter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tavrix::Kernel {

inline constexpr double PDF_DEFAULT_DPI = 300.0;  // for an image that gives no resolution

struct PdfImage {
    uint32_t uWidth = 0;   // pixels; must match the stream's page information
    uint32_t uHeight = 0;
    double dXDpi = 0;      // 0 or less: PDF_DEFAULT_DPI
    double dYDpi = 0;
    // The embedded form of a JBIG2 page: page information and region segments, no file
    // header, end of page or end of file (the codec's save with flags 0x2 | 0x4 | 0x8).
    std::vector<uint8_t> jbig2Embedded;
    // Segments of page association 0 that the page refers to, or none. Pages that share one
    // (the pages of one file) share its stream in the PDF.
    std::shared_ptr<const std::vector<uint8_t>> jbig2Globals;
};

// Builds the whole PDF in memory.
[[nodiscard]] bool BuildPdf(const std::vector<PdfImage>& images, std::vector<uint8_t>& pdf, std::string& error);

// Writes the PDF to a temporary file beside `path` and renames it over `path` on success,
// so a failure leaves any file already at `path` untouched.
[[nodiscard]] bool WritePdf(const std::string& path, const std::vector<PdfImage>& images, std::string& error);

}  // namespace Tavrix::Kernel
