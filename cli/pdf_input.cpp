#include "cli/pdf_input.hpp"

#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "cli/common.hpp"
#include "pdf/jbig2_images.hpp"
#include "t88/decoder.hpp"
#include "t88/error.hpp"

namespace Tavrix::Cli {

namespace {

namespace fs = std::filesystem;

// A decoded page as the tool's 1-bit bitmap: index 0 white, 1 black, as PBM has them.
bool ToKernelBitmap(const Tavrix::T88::Bitmap& page, Tavrix::Kernel::Bitmap& bitmap, std::string& sError) {
    if (page.uWidth > INT32_MAX || page.uHeight > INT32_MAX ||
        !bitmap.Allocate(static_cast<int32_t>(page.uWidth), static_cast<int32_t>(page.uHeight), 1)) {
        sError = "a page of " + std::to_string(page.uWidth) + " x " + std::to_string(page.uHeight) +
                 " pixels cannot be held";
        return false;
    }
    const Tavrix::Kernel::RgbQuad palette[2] = {{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}};
    bitmap.SetPalette(palette, 2);
    for (uint32_t y = 0; y < page.uHeight; ++y) {
        const uint8_t* pRow = page.Row(y);
        std::copy(pRow, pRow + page.uStride, bitmap.Row(static_cast<int32_t>(y)));
    }
    return true;
}

}  // namespace

std::string PdfImageOutputPath(const std::string& sPdf, const std::string& sOutDir, uint32_t uPage, uint32_t uImage,
                               uint32_t uSubpage, const std::string& sExtension) {
    std::string sName = fs::path(sPdf).stem().string() + "-p" + std::to_string(uPage) + "-i" + std::to_string(uImage);
    if (uSubpage > 1) sName += "-" + std::to_string(uSubpage);
    return (fs::path(sOutDir) / sName).string() + sExtension;
}

int DecodePdfImages(const std::string& sPdf, const PdfDecodeRequest& request) {
    std::error_code error;
    fs::create_directories(request.sOutDir, error);
    if (error || !fs::is_directory(request.sOutDir))
        return ReportFailure(request.sOutDir, "cannot use as output folder: " + error.message());

    Tavrix::T88::DecodeLimits limits;
    limits.uMaxPixels = request.uMaxPixels;
    size_t uImages = 0, uWritten = 0;
    try {
        Tavrix::Pdf::ForEachJbig2Image(sPdf, [&](const Tavrix::Pdf::Jbig2Image& image) {
            ++uImages;
            const std::string sWhich =
                sPdf + ": page " + std::to_string(image.uPage) + ", image " + std::to_string(image.uImage) + " (" +
                image.sName + ")";
            if (!image.sError.empty()) {
                ReportFailure(sPdf, image.sError);
                return;
            }
            std::vector<Tavrix::T88::DecodedPage> pages;
            try {
                pages = Tavrix::T88::DecodeAllPages(image.data, true, image.globals, limits);
            } catch (const Tavrix::T88::Error& decodeError) {
                ReportFailure(sWhich, decodeError.what());
                return;
            } catch (const std::bad_alloc&) {
                ReportFailure(sWhich, "out of memory");
                return;
            }
            if (pages.empty()) {
                ReportFailure(sWhich, "the JBIG2 stream holds no page");
                return;
            }
            bool bAll = true;
            for (size_t i = 0; i < pages.size(); ++i) {
                const std::string sOut = PdfImageOutputPath(sPdf, request.sOutDir, image.uPage, image.uImage,
                                                            static_cast<uint32_t>(i + 1), request.sExtension);
                std::string sError;
                Tavrix::Kernel::Bitmap bitmap;
                if (!ToKernelBitmap(pages[i].bitmap, bitmap, sError) || request.write(bitmap, sOut, sError) == 0) {
                    ReportFailure(DisplayName(sOut, true), sError);
                    bAll = false;
                }
            }
            if (bAll) ++uWritten;
        });
    } catch (const Tavrix::Pdf::Error& pdfError) {
        return ReportFailure(sPdf, pdfError.what());
    }
    if (uImages == 0) return ReportFailure(sPdf, "the PDF holds no JBIG2 image");
    std::string sSummary = "jb2 decode: " + sPdf + ": " + std::to_string(uWritten) + " of " + std::to_string(uImages) +
                           " JBIG2 images written to " + request.sOutDir;
    ErrorLine(sSummary);
    return uWritten == uImages ? EXIT_OK : EXIT_FAILED;
}

}  // namespace Tavrix::Cli
