// Every image of an input file, one after another, whatever its format: the images of a
// netpbm stream, the pages of a TIFF, the one image of a PNG.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imageio/binarize.hpp"
#include "imageio/image.hpp"

namespace Tavrix::ImageIo {

enum class ImageFileKind { Netpbm, Png, Tiff };

// The kind the first bytes show (PNG signature, TIFF byte order and 42 or 43, netpbm
// magic), or none.
[[nodiscard]] std::optional<ImageFileKind> DetectImageFile(std::span<const uint8_t> head);

class ImageFileReader {
public:
    ImageFileReader();
    ~ImageFileReader();
    ImageFileReader(const ImageFileReader&) = delete;
    ImageFileReader& operator=(const ImageFileReader&) = delete;

    // Takes the file's bytes (kept until the reader goes). False with a reason when the
    // file cannot be opened as that kind.
    [[nodiscard]] bool Open(std::vector<uint8_t> bytes, ImageFileKind kind, uint64_t uMaxPixels, std::string& strError);
    // Whether every image has been read.
    [[nodiscard]] bool AtEnd();
    // The next image; false with a reason (naming the page of a file of several).
    [[nodiscard]] bool Next(SourceImage& image, std::string& strError);
    // The number of images when the format says it up front (TIFF, PNG); none for netpbm
    // streams, known only once read.
    [[nodiscard]] std::optional<size_t> ImageCount() const;
    [[nodiscard]] size_t ImagesRead() const { return m_uRead; }

    struct State;

private:
    std::unique_ptr<State> m_pState;
    size_t m_uRead = 0;
};

// What became of a source image on its way to 1 bit, for notices and --verbose.
struct BilevelConversion {
    bool bThresholded = false;  // the image was gray or colour
    int nLevel = -1;            // the global level used (fixed or Otsu), -1 for Sauvola
    int nWindow = 0;            // the Sauvola window used
    // "converted 8-bit gray PGM to 1 bit at threshold 128", "... at Otsu's threshold" (its
    // level apart, nLevel), "... by sauvola=61,0.34"; strKind is what the image was.
    [[nodiscard]] std::string Describe(const std::string& strKind, const Threshold& threshold) const;
};

// The source's 1-bit image: moved out as it is, or binarised by the threshold. False when
// memory runs out.
[[nodiscard]] bool ToBilevel(SourceImage& source, const Threshold& threshold, BilevelImage& image,
                             BilevelConversion& conversion);

}  // namespace Tavrix::ImageIo
