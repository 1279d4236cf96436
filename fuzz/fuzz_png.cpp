// Reading a PNG from arbitrary bytes: no crash, no leak, a reason for every refusal; and an
// image that reads writes as a PNG that reads back to the same picture.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/png_io.hpp"
#include "fuzz/fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
    using namespace Tavrix::ImageIo;
    Tavrix::Fuzz::OptionTail tail({pData, uSize});
    PngReadOptions options;
    options.nThreshold = tail.Take();
    options.uMaxPixels = uint64_t{1} << 20;  // keeps each run short; larger images are refused
    BilevelImage image;
    PngSourceInfo source;
    std::string strError;
    if (!ReadPng(tail.Rest(), options, image, source, strError)) {
        if (strError.empty()) std::abort();
        return 0;
    }
    std::vector<uint8_t> png;
    if (!WritePng(image, png, strError)) std::abort();
    BilevelImage again;
    if (!ReadPng(png, options, again, source, strError)) std::abort();
    if (again.nWidth != image.nWidth || again.nHeight != image.nHeight) std::abort();
    for (int32_t nY = 0; nY < image.nHeight; ++nY)
        for (int32_t nX = 0; nX < image.nWidth; ++nX)
            if (again.IsBlack(nX, nY) != image.IsBlack(nX, nY)) std::abort();
    return 0;
}
