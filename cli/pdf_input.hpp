// jb2 decode FILE.pdf -o DIR: every JBIG2 image of a PDF (pdf/jbig2_images.hpp), decoded by
// the T.88 library with its globals, written as DIR/<name>-p<page>-i<image>.<ext>.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kernel/bitmap.hpp"

namespace Tavrix::Cli {

// Writes one decoded image under its output name; the bytes written, or 0 with words in
// sError (nothing then appears under that name).
using WriteImageFn = std::function<uint64_t(const Tavrix::Kernel::Bitmap& bitmap, const std::string& sOut,
                                            std::string& sError)>;

struct PdfDecodeRequest {
    std::string sOutDir;
    std::string sExtension;      // ".pbm" or ".png"
    uint64_t uMaxPixels = 0;     // per page and per region
    WriteImageFn write;
};

// The output name of an image: DIR/<PDF's stem>-p<page>-i<image><ext>, and "-<n>" before the
// extension for the n-th page (n > 1) of an embedded stream that holds several.
[[nodiscard]] std::string PdfImageOutputPath(const std::string& sPdf, const std::string& sOutDir, uint32_t uPage,
                                             uint32_t uImage, uint32_t uSubpage, const std::string& sExtension);

// Decodes and writes every JBIG2 image of the PDF, reporting each failure (the PDF's name,
// the page and the image) and a summary line on standard error. EXIT_OK when every image
// was written, EXIT_FAILED when the PDF cannot be read, holds no JBIG2 image or any image
// failed (the others are still written).
int DecodePdfImages(const std::string& sPdf, const PdfDecodeRequest& request);

}  // namespace Tavrix::Cli
