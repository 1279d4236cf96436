// The JBIG2 images of a PDF: every image XObject whose last filter is JBIG2Decode, page by
// page in the document's order and within a page in the order its content stream draws
// them, with its JBIG2Globals stream. The PDF is read by libqpdf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrix::Pdf {

// A PDF that cannot be read, or a JBIG2 image in it that cannot be had; the words say which
// (the page and the image), the caller names the file.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& sWhat) : std::runtime_error(sWhat) {}
};

struct Jbig2Image {
    uint32_t uPage = 0;            // from 1, in the order of the document's pages
    uint32_t uImage = 0;           // from 1, within its page as drawn (images in nested forms included)
    std::string sName;             // its name in the resources that draw it, e.g. "/Im0"
    int64_t nWidth = 0;            // /Width and /Height of the image dictionary (0: missing)
    int64_t nHeight = 0;
    std::vector<uint8_t> data;     // the embedded JBIG2 stream, filters before JBIG2Decode undone
    std::vector<uint8_t> globals;  // the JBIG2Globals stream, decoded; empty when there is none
    std::string sError;            // not empty: the image's data cannot be had, and why
};

// Calls onImage for each JBIG2 image of the PDF in turn (one image held at a time), on each
// page as the page draws them (Do operators, forms followed into where they are drawn), then
// those its resources hold that it does not draw. An image used twice on a page is given
// once for that page, where it is first drawn. Throws Error for a file that is not a
// PDF libqpdf can read; an image whose data cannot be had comes with sError set. What
// onImage throws passes through. sDescription names an in-memory PDF in libqpdf's messages.
void ForEachJbig2Image(const std::string& sPath, const std::function<void(const Jbig2Image&)>& onImage);
void ForEachJbig2Image(const uint8_t* pPdf, size_t uSize, const std::string& sDescription,
                       const std::function<void(const Jbig2Image&)>& onImage);
// The file that holds libqpdf is C++17 (pdf/CMakeLists.txt says why): it does without this.
#if __cplusplus >= 202002L
inline void ForEachJbig2Image(std::span<const uint8_t> pdf, const std::string& sDescription,
                              const std::function<void(const Jbig2Image&)>& onImage) {
    ForEachJbig2Image(pdf.data(), pdf.size(), sDescription, onImage);
}
#endif

// True when the file begins as a PDF does ("%PDF-" within its first 1024 bytes).
[[nodiscard]] bool LooksLikePdf(const std::string& sPath);

}  // namespace Tavrix::Pdf
