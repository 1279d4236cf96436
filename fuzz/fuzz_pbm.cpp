// The tool's netpbm reader on arbitrary bytes: every image of a stream (PBM, PGM, PPM) read
// or refused with a reason, no crash, no leak; a PBM image that reads writes as a PBM that
// reads back to the same pixels, a gray one goes through each threshold; and a stream never
// gives more images than its bytes can hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/image_bitmap.hpp"
#include "fuzz/fuzz_common.hpp"
#include "imageio/binarize.hpp"
#include "imageio/netpbm.hpp"
#include "imageio/pbm.hpp"
#include "kernel/bitmap.hpp"

namespace {

using namespace Tavrix::ImageIo;

constexpr uint64_t LIMIT = uint64_t{1} << 20;  // keeps each run short

void CheckBilevel(const BilevelImage& image) {
    Tavrix::Kernel::Bitmap bitmap;
    if (!Tavrix::ImageIo::ImageToBitmap(image, bitmap)) std::abort();
    std::string strError;
    std::ostringstream out;
    if (!WritePbm(out, bitmap, strError)) std::abort();
    const std::string strBack = out.str();
    const std::vector<uint8_t> back(strBack.begin(), strBack.end());
    NetpbmReader reader(back, LIMIT);
    SourceImage again;
    if (!reader.Next(again, strError) || again.bGray || !reader.AtEnd()) std::abort();
    if (again.bilevel.nWidth != image.nWidth || again.bilevel.nHeight != image.nHeight) std::abort();
    for (int32_t y = 0; y < image.nHeight; ++y)
        for (int32_t x = 0; x < image.nWidth; ++x)
            if (again.bilevel.IsBlack(x, y) != image.IsBlack(x, y)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
    const std::vector<uint8_t> bytes(pData, pData + uSize);
    NetpbmReader reader(bytes, LIMIT);
    while (!reader.AtEnd()) {
        SourceImage image;
        std::string strError;
        if (!reader.Next(image, strError)) {
            if (strError.empty()) std::abort();
            break;
        }
        if (reader.ImagesRead() > uSize / 2) std::abort();  // each image has at least "P4"
        if (!image.bGray) {
            CheckBilevel(image.bilevel);
            continue;
        }
        for (const char* pszThreshold : {"128", "otsu", "sauvola=7,0.3"}) {
            const Threshold threshold = *ParseThreshold(pszThreshold, strError);
            BilevelImage bilevel;
            if (!Binarize(image.gray, threshold, bilevel)) std::abort();
            if (bilevel.nWidth != image.gray.nWidth || bilevel.nHeight != image.gray.nHeight) std::abort();
        }
    }
    return 0;
}
