#include "cli/image_input.hpp"

#include "cli/common.hpp"
#include "cli/file_io.hpp"
#include "cli/image_bitmap.hpp"

namespace Tavrix::Cli {

bool ImageInput::Open(const std::string& strPath, const ImageInputOptions& options, std::string& strError) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(strPath, bytes, strError)) return false;
    return Open(std::move(bytes), strPath, options, strError);
}

bool ImageInput::Open(std::vector<uint8_t> bytes, const std::string& strPath, const ImageInputOptions& options,
                      std::string& strError) {
    m_options = options;
    m_uBytes = bytes.size();
    m_format = ChooseInputFormat(bytes, strPath, options.forced);
    ImageIo::ImageFileKind kind;
    switch (m_format) {
        case ImageFormat::Pbm: kind = ImageIo::ImageFileKind::Netpbm; break;
        case ImageFormat::Png: kind = ImageIo::ImageFileKind::Png; break;
        case ImageFormat::Tiff: kind = ImageIo::ImageFileKind::Tiff; break;
        default: strError = UnreadableInputText(m_format, bytes, "a PBM, PGM, PPM, PNG or TIFF image"); return false;
    }
    return m_reader.Open(std::move(bytes), kind, options.uMaxPixels, strError);
}

bool ImageInput::Next(InputPage& page, std::string& strError) {
    page = InputPage{};
    ImageIo::SourceImage source;
    if (!m_reader.Next(source, strError)) return false;
    page.strKind = source.strKind;
    ImageIo::BilevelImage image;
    ImageIo::BilevelConversion conversion;
    if (!ImageIo::ToBilevel(source, m_options.threshold, image, conversion) || !ImageToBitmap(image, page.bitmap)) {
        strError = "out of memory for a " + std::to_string(source.Width()) + " x " + std::to_string(source.Height()) +
                   " image";
        return false;
    }
    page.bHasResolution = image.resolution.bKnown;
    if (conversion.bThresholded) {
        page.strConversion = conversion.Describe(page.strKind, m_options.threshold);
        if (m_options.threshold.method == ImageIo::ThresholdMethod::Otsu)
            page.strConversionDetail = std::to_string(conversion.nLevel);
    }
    return true;
}

std::string PageName(const std::string& strFile, size_t uPage, bool bSeveral) {
    return bSeveral ? strFile + " page " + std::to_string(uPage) : strFile;
}

bool ReadPages(ImageInput& input, const std::string& strName, const PageFn& onPage) {
    const bool bKnownSingle = input.PageCount() == std::optional<size_t>(1);
    while (!input.AtEnd()) {
        const size_t uPage = input.PagesRead() + 1;
        InputPage page;
        std::string strError;
        if (!input.Next(page, strError)) return ReportFailure(strName, strError), false;
        // A stream not known to hold one image is named by page unless it ends here.
        const bool bSeveral = !bKnownSingle && (uPage > 1 || !input.AtEnd());
        const std::string strPage = PageName(strName, uPage, bSeveral);
        if (!page.strConversion.empty()) Notice(strPage, page.strConversion, page.strConversionDetail);
        if (!onPage(page, strPage, bSeveral)) return false;
    }
    return true;
}

}  // namespace Tavrix::Cli
