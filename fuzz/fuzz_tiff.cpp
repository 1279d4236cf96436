// The tool's TIFF reader (libtiff underneath) on arbitrary bytes: every page read or refused
// with a reason, no crash, no leak; a 1-bit page that reads writes as a G4 TIFF that reads
// back to the same picture, a gray one goes through the thresholds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.hpp"
#include "imageio/binarize.hpp"
#include "imageio/tiff_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
    using namespace Tavrix::ImageIo;
    constexpr uint64_t LIMIT = uint64_t{1} << 20;  // keeps each run short
    constexpr size_t MAX_PAGES = 4;
    TiffReader reader;
    std::string strError;
    if (!reader.Open({pData, uSize}, LIMIT, strError)) {
        if (strError.empty()) std::abort();
        return 0;
    }
    for (size_t uPage = 0; uPage < reader.PageCount() && uPage < MAX_PAGES; ++uPage) {
        SourceImage image;
        if (!reader.ReadPage(uPage, image, strError)) {
            if (strError.empty()) std::abort();
            continue;
        }
        if (image.bGray) {
            for (const char* pszThreshold : {"otsu", "sauvola=5,0.2"}) {
                BilevelImage bilevel;
                if (!Binarize(image.gray, *ParseThreshold(pszThreshold, strError), bilevel)) std::abort();
            }
            continue;
        }
        const BilevelImage& page = image.bilevel;
        if (page.nWidth == 0 || page.nHeight == 0) continue;
        TiffWriter writer;
        std::vector<uint8_t> bytes;
        if (!writer.AddPage(page, strError) || !writer.Finish(bytes, strError)) std::abort();
        TiffReader again;
        SourceImage back;
        if (!again.Open(bytes, LIMIT, strError) || !again.ReadPage(0, back, strError) || back.bGray) std::abort();
        if (back.bilevel.nWidth != page.nWidth || back.bilevel.nHeight != page.nHeight) std::abort();
        for (int32_t y = 0; y < page.nHeight; ++y)
            for (int32_t x = 0; x < page.nWidth; ++x)
                if (back.bilevel.IsBlack(x, y) != page.IsBlack(x, y)) std::abort();
    }
    return 0;
}
