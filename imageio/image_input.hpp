// The pages of an input image, one at a time, as host bitmaps for the codec (jb2 encode's
// and jb2 pdf's inputs, the Python module's read): every image
// of a netpbm stream (PBM, PGM, PPM), the one of a PNG, every page of a TIFF. A 1-bit page
// keeps its bits, its palette carrying the input's polarity, so that the codec's own
// inversion rule (a bitmap whose palette entry 0 is black is coded inverted) decides the
// coding; gray and colour pages go through the threshold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imageio/binarize.hpp"
#include "imageio/formats.hpp"
#include "imageio/image_file.hpp"
#include "kernel/bitmap.hpp"

namespace Tavrix::ImageIo {

struct ImageInputOptions {
    std::optional<ImageFormat> forced;         // --format; otherwise the content decides
    Threshold threshold;                       // gray and colour pages; Otsu by default
    uint64_t uMaxPixels = DEFAULT_MAX_PIXELS;  // larger pages are refused before allocation
};

struct InputPage {
    Kernel::Bitmap bitmap;  // resolution in dots per inch, 0 when the file gives none
    bool bHasResolution = false;
    size_t uNumber = 0;     // 1 for the file's first page
    bool bSeveral = false;  // the file holds several pages (or is not known to hold one only)
    std::string strKind;    // what the page was: "1-bit TIFF (CCITT G4)", "8-bit grayscale PNG"
    // For the notice of a thresholded page: "converted 8-bit gray PGM to 1 bit at Otsu's
    // threshold" and "131"; both empty for a 1-bit page.
    std::string strConversion, strConversionDetail;
};

class ImageInput {
public:
    // Opens the file's bytes by their content (or --format); strPath names the file and
    // decides by extension when the content does not. False with a one-line reason for
    // anything that is not a readable image file.
    [[nodiscard]] bool Open(std::vector<uint8_t> bytes, const std::string& strPath, const ImageInputOptions& options,
                            std::string& strError);
    [[nodiscard]] bool AtEnd() { return m_reader.AtEnd(); }
    // The next page; false with a reason that names the page in a file of several.
    [[nodiscard]] bool Next(InputPage& page, std::string& strError);
    [[nodiscard]] uint64_t FileBytes() const { return m_uBytes; }
    [[nodiscard]] size_t PagesRead() const { return m_reader.ImagesRead(); }
    [[nodiscard]] std::optional<size_t> PageCount() const { return m_reader.ImageCount(); }
    [[nodiscard]] ImageFormat Format() const { return m_format; }

private:
    ImageFileReader m_reader;
    ImageInputOptions m_options;
    ImageFormat m_format = ImageFormat::Unknown;
    uint64_t m_uBytes = 0;
};

}  // namespace Tavrix::ImageIo
