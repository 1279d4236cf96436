// Moves images between BilevelImage and a host bitmap (kernel::Bitmap, or any
// type with its Allocate / SetPalette / Row / Handle members). The palette travels
// unchanged, so the codec's inversion rule sees the polarity the input file had.
#pragma once

#include <cstring>

#include "imageio/image.hpp"

namespace Tavrix::ImageIo {

// Resolution in the host's units: the codec stores the host's number unchanged, and our
// host counts dots per inch.
[[nodiscard]] inline int32_t DpiToHostResolution(double dDpi) {
    return dDpi > 0 && dDpi < 2147483647.0 ? static_cast<int32_t>(RoundHalfAway(dDpi)) : 0;
}

template <class BitmapT>
[[nodiscard]] bool ImageToBitmap(const BilevelImage& image, BitmapT& bitmap) {
    if (!bitmap.Allocate(image.nWidth, image.nHeight, 1)) return false;
    const size_t uRowBytes = (static_cast<size_t>(image.nWidth) + 7) / 8;
    // A page 0 pixels wide has rows of no bytes, and no store to copy from.
    for (int32_t nY = 0; nY < image.nHeight && uRowBytes > 0; ++nY)
        std::memcpy(bitmap.Row(nY), image.Row(nY), uRowBytes);
    bitmap.SetPalette(image.palette, 2);
    if (image.resolution.bKnown) {
        bitmap.Handle()->XResolution = DpiToHostResolution(image.resolution.dXDpi);
        bitmap.Handle()->YResolution = DpiToHostResolution(image.resolution.dYDpi);
    }
    return true;
}

// A bitmap without a two-entry palette is taken as the codec's rows are: 1 is black.
template <class BitmapT>
[[nodiscard]] bool BitmapToImage(const BitmapT& bitmap, BilevelImage& image) {
    const auto* pHandle = bitmap.Handle();
    if (pHandle->BitsPerPixel != 1 || !image.Allocate(pHandle->Width, pHandle->Height)) return false;
    const size_t uRowBytes = image.uStride;
    for (int32_t nY = 0; nY < image.nHeight && uRowBytes > 0; ++nY)
        std::memcpy(image.Row(nY), bitmap.Row(nY), uRowBytes);
    if (const int nTail = image.nWidth & 7; nTail != 0) {
        for (int32_t nY = 0; nY < image.nHeight; ++nY)
            image.Row(nY)[uRowBytes - 1] &= static_cast<uint8_t>(0xFFu << (8 - nTail));
    }
    if (pHandle->pPalette != nullptr && pHandle->nColors >= 2) {
        image.palette[0] = pHandle->pPalette[0];
        image.palette[1] = pHandle->pPalette[1];
    } else {
        image.palette[0] = RGB_WHITE;
        image.palette[1] = RGB_BLACK;
    }
    const bool bKnown = pHandle->XResolution > 0 && pHandle->YResolution > 0;
    image.resolution =
        bKnown ? Resolution{double(pHandle->XResolution), double(pHandle->YResolution), true} : Resolution{};
    return true;
}

}  // namespace Tavrix::ImageIo
