// Reads a bilevel input image (PBM or PNG, chosen by content or by --format) into a host
// bitmap whose palette carries the input's polarity, so that the codec's own inversion
// rule (a bitmap whose palette entry 0 is black is coded inverted) decides the coding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/formats.hpp"
#include "imageio/png_io.hpp"
#include "kernel/bitmap.hpp"

namespace Tavrix::Cli {

struct ImageInputOptions {
    std::optional<ImageFormat> forced;       // --format; otherwise the content decides
    int nThreshold = ImageIo::DEFAULT_THRESHOLD;      // for grayscale and colour PNGs
    uint64_t uMaxPixels = uint64_t{1} << 31; // larger images are refused before allocation
};

struct ImageInputInfo {
    ImageFormat format = ImageFormat::Unknown;
    uint64_t uBytes = 0;           // the size of the input file
    bool bHasResolution = false;   // a PNG with pHYs: the bitmap holds it
    std::optional<std::string> notice;  // the one-line notice of a thresholded PNG
};

// "-" is standard input. False with a one-line reason for anything that is not a
// complete PBM or PNG image.
[[nodiscard]] bool ReadBilevelImage(const std::string& strPath, const ImageInputOptions& options,
                                    Kernel::Bitmap& bitmap, ImageInputInfo& info, std::string& strError);

// The same over the bytes of a file already read (strPath names it in messages and
// decides by extension when the content does not); the bytes may be released on the way.
[[nodiscard]] bool ReadBilevelBytes(std::vector<uint8_t>& bytes, const std::string& strPath,
                                    const ImageInputOptions& options, Kernel::Bitmap& bitmap, ImageInputInfo& info,
                                    std::string& strError);

}  // namespace Tavrix::Cli
