// The pages of an input image, one at a time, as host bitmaps for the codec: every image
// of a netpbm stream (PBM, PGM, PPM), the one of a PNG, every page of a TIFF. A 1-bit page
// keeps its bits, its palette carrying the input's polarity, so that the codec's own
// inversion rule (a bitmap whose palette entry 0 is black is coded inverted) decides the
// coding; gray and colour pages go through the threshold.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/formats.hpp"
#include "imageio/binarize.hpp"
#include "imageio/image_file.hpp"
#include "kernel/bitmap.hpp"

namespace Tavrix::Cli {

struct ImageInputOptions {
    std::optional<ImageFormat> forced;                  // --format; otherwise the content decides
    ImageIo::Threshold threshold;                       // gray and colour pages; Otsu by default
    uint64_t uMaxPixels = ImageIo::DEFAULT_MAX_PIXELS;  // larger pages are refused before allocation
};

struct InputPage {
    Kernel::Bitmap bitmap;  // resolution in dots per inch, 0 when the file gives none
    bool bHasResolution = false;
    std::string strKind;  // what the page was: "1-bit TIFF (CCITT G4)", "8-bit grayscale PNG"
    // For the notice of a thresholded page: "converted 8-bit gray PGM to 1 bit at Otsu's
    // threshold" and "131"; both empty for a 1-bit page.
    std::string strConversion, strConversionDetail;
};

class ImageInput {
public:
    // Reads the file ("-" is standard input) and opens it by its content (or --format).
    // False with a one-line reason for anything that is not a readable image file.
    [[nodiscard]] bool Open(const std::string& strPath, const ImageInputOptions& options, std::string& strError);
    // The same over bytes already read; strPath names the file and decides by extension
    // when the content does not.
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
    ImageIo::ImageFileReader m_reader;
    ImageInputOptions m_options;
    ImageFormat m_format = ImageFormat::Unknown;
    uint64_t m_uBytes = 0;
};

// The name of a page in messages: the file's, with " page N" when it holds several (or
// when it is not yet known to hold one only).
[[nodiscard]] std::string PageName(const std::string& strFile, size_t uPage, bool bSeveral);

// Reads every page of an open input in turn: names it (PageName of strName), says a
// thresholded page's notice, and hands it to onPage with its name and whether the file
// holds several. False when a page does not read (reported as strName's failure) or
// onPage returns false.
using PageFn = std::function<bool(InputPage& page, const std::string& strPage, bool bSeveral)>;
[[nodiscard]] bool ReadPages(ImageInput& input, const std::string& strName, const PageFn& onPage);

}  // namespace Tavrix::Cli
