/*
 * Extracts the JBIG2 images of one PDF into a folder, one output per decoded page. The PDF walker
 * calls back for each image; the callback decodes it, names the results and hands them to the
 * caller's write function. Two counters shared with the callback, images met and images fully
 * written, decide the summary and the exit code. A bad image is reported and passed over, while an
 * error thrown by the walker ends the run.
 */
#include "cli/pdf_input.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/common.hpp"
#include "jbig2read/jbig2_read.hpp"
#include "pdf/jbig2_images.hpp"

namespace Tavrix::Cli {

namespace {
namespace fs = std::filesystem;
}  // namespace

std::string PdfImageOutputPath(const std::string& sPdf, const std::string& sOutDir, uint32_t uPage, uint32_t uImage,
                               uint32_t uSubpage, const std::string& sExtension) {
    // Appended piece by piece: GCC 12 at -O3 takes a chain of + on temporaries for an
    // overlapping copy (-Wrestrict).
    std::string sName = fs::path(sPdf).stem().string();
    sName += "-p";
    sName += std::to_string(uPage);
    sName += "-i";
    sName += std::to_string(uImage);
    // The first page of a stream goes unnumbered. For scan.pdf, page 3, image 1 and .png, subpage
    // 1 gives scan-p3-i1.png and subpage 2 gives scan-p3-i1-2.png.
    if (uSubpage > 1) {
        sName += "-";
        sName += std::to_string(uSubpage);
    }
    sName += sExtension;
    return (fs::path(sOutDir) / sName).string();
}

int DecodePdfImages(const std::string& sPdf, const PdfDecodeRequest& request) {
    std::error_code error;
    // A folder that already exists is no error here, so repeated runs may share one.
    fs::create_directories(request.sOutDir, error);
    if (error || !fs::is_directory(request.sOutDir))
        return ReportFailure(request.sOutDir, "cannot use as output folder: " + error.message());

    Tavrix::Jbig2Read::Jbig2ReadOptions read;
    read.uMaxPixels = request.uMaxPixels;
    // JBIG2 data in a PDF has no file header and keeps shared segments in a separate stream, which
    // is why the globals are set again for each image below.
    read.bEmbedded = true;
    size_t uImages = 0, uWritten = 0;
    try {
        Tavrix::Pdf::ForEachJbig2Image(sPdf, [&](const Tavrix::Pdf::Jbig2Image& image) {
            ++uImages;
            const std::string sWhich =
                sPdf + ": page " + std::to_string(image.uPage) + ", image " + std::to_string(image.uImage) + " (" +
                image.sName + ")";
            if (!image.sError.empty()) {
                ReportFailure(sPdf, image.sError);
                // Leaves only the callback. The image is already counted in uImages, so the run
                // still ends in EXIT_FAILED.
                return;
            }
            read.globals = image.globals;
            // Every page of the stream decoded before any is written: nothing of an image that fails.
            std::vector<Tavrix::Jbig2Read::Jbig2Page> pages;
            std::string sError;
            if (!Tavrix::Jbig2Read::DecodeJbig2Pages(image.data, read, pages, sError)) {
                ReportFailure(sWhich, sError);
                return;
            }
            bool bAll = true;
            for (size_t i = 0; i < pages.size(); ++i) {
                const std::string sOut = PdfImageOutputPath(sPdf, request.sOutDir, image.uPage, image.uImage,
                                                            static_cast<uint32_t>(i + 1), request.sExtension);
                if (request.write(pages[i].bitmap, sOut, sError) == 0) {
                    ReportFailure(DisplayName(sOut, true), sError);
                    bAll = false;
                }
            }
            // One failed page keeps the whole image out of the count, though its other pages are
            // still written.
            if (bAll) ++uWritten;
        });
    } catch (const Tavrix::Pdf::Error& pdfError) {
        // Images written before the exception stay in the folder, but no summary line follows.
        return ReportFailure(sPdf, pdfError.what());
    }
    if (uImages == 0) return ReportFailure(sPdf, "the PDF holds no JBIG2 image");
    std::string sSummary = "jb2 decode: " + sPdf + ": " + std::to_string(uWritten) + " of " + std::to_string(uImages) +
                           " JBIG2 images written to " + request.sOutDir;
    ErrorLine(sSummary);
    return uWritten == uImages ? EXIT_OK : EXIT_FAILED;
}

}  // namespace Tavrix::Cli
