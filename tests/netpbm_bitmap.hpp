// The first image of netpbm bytes as a host bitmap, as the tool reads its inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/image_bitmap.hpp"
#include "imageio/netpbm.hpp"
#include "kernel/bitmap.hpp"

namespace testsupport {

inline bool ReadNetpbmBitmap(const std::vector<uint8_t>& bytes, Tavrix::Kernel::Bitmap& bitmap, std::string& strError,
                             uint64_t uMaxPixels = Tavrix::ImageIo::DEFAULT_MAX_PIXELS) {
    Tavrix::ImageIo::NetpbmReader reader(bytes, uMaxPixels);
    Tavrix::ImageIo::SourceImage image;
    if (!reader.Next(image, strError)) return false;
    if (image.bGray) {
        strError = "not a PBM image";
        return false;
    }
    return Tavrix::ImageIo::ImageToBitmap(image.bilevel, bitmap);
}

}  // namespace testsupport
