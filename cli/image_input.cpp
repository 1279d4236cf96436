/*
 * Loads a file into an image reader, then walks the reader's pages, naming each one, saying its
 * conversion notice and passing it to a callback. OpenImageFile has to succeed before ReadPages is
 * of use.
 */
#include "cli/image_input.hpp"

#include "cli/common.hpp"
#include "cli/file_io.hpp"

namespace Tavrix::Cli {

bool OpenImageFile(ImageInput& input, const std::string& strPath, const ImageInputOptions& options,
                   std::string& strError) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(strPath, bytes, strError)) return false;
    return input.Open(std::move(bytes), strPath, options, strError);
}

std::string PageName(const std::string& strFile, size_t uPage, bool bSeveral) {
    return bSeveral ? strFile + " page " + std::to_string(uPage) : strFile;
}

bool ReadPages(ImageInput& input, const std::string& strName, const PageFn& onPage) {
    while (!input.AtEnd()) {
        // Made anew on each turn, so onPage must move or copy whatever it wants to keep.
        InputPage page;
        std::string strError;
        if (!input.Next(page, strError)) return ReportFailure(strName, strError), false;
        const std::string strPage = PageName(strName, page.uNumber, page.bSeveral);
        if (!page.strConversion.empty()) Notice(strPage, page.strConversion, page.strConversionDetail);
        // Stops without a message: reporting is left to onPage.
        if (!onPage(page, strPage, page.bSeveral)) return false;
    }
    return true;
}

}  // namespace Tavrix::Cli
