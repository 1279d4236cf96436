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
