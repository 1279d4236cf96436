// PNG input and output through libpng.
//
// A 1-bit PNG keeps its bits and brings its polarity in the palette (1-bit gray: index 0
// black, index 1 white), so that the codec's own rule (a bitmap whose palette entry 0 is
// black is coded inverted) decides the coding; every other PNG is read as 8-bit gray
// (colour through ITU-R BT.601 luminance, transparency composed over white) for a
// threshold to decide.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imageio/image.hpp"

namespace Tavrix::ImageIo {

inline constexpr int DEFAULT_THRESHOLD = 128;

struct PngReadOptions {
    int nThreshold = DEFAULT_THRESHOLD;        // 0-255: a pixel darker than this is black
    uint64_t uMaxPixels = DEFAULT_MAX_PIXELS;  // larger images are refused before allocating
};

// What the PNG was before it became one bit.
struct PngSourceInfo {
    int nBitDepth = 0;   // IHDR bit depth
    int nColorType = 0;  // IHDR colour type (0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA)
    bool bInterlaced = false;
    bool bTransparency = false;  // an alpha channel or a tRNS chunk, composed over white
    bool bThresholded = false;   // the pixels went through the threshold (read as gray)
};

// Reads a PNG from memory: a 1-bit image as it is, anything else as gray (source.bGray).
// On failure returns false and puts a one-line reason into strError.
[[nodiscard]] bool ReadPng(std::span<const uint8_t> bytes, uint64_t uMaxPixels, SourceImage& image,
                           PngSourceInfo& source, std::string& strError);
[[nodiscard]] bool ReadPng(std::span<const uint8_t> bytes, uint64_t uMaxPixels, SourceImage& image,
                           std::string& strError);
// The same, a gray image cut at options.nThreshold.
[[nodiscard]] bool ReadPng(std::span<const uint8_t> bytes, const PngReadOptions& options, BilevelImage& image,
                           PngSourceInfo& source, std::string& strError);

// "8-bit grayscale", "1-bit palette", "16-bit RGB with alpha", ...
[[nodiscard]] std::string DescribePngSource(const PngSourceInfo& source);
// The notice due when a file was thresholded, e.g.
// "jb2: scan.png: converted 8-bit grayscale to 1 bit at threshold 128"; none otherwise.
[[nodiscard]] std::optional<std::string> ConversionNotice(std::string_view svFile, const PngSourceInfo& source,
                                                          int nThreshold);

// Writes a 1-bit grayscale PNG (PNG gray 0 is black), with pHYs when the image has a
// resolution. Pixels are written by what they look like: a bit whose palette entry is
// dark becomes black, whatever the bit value.
[[nodiscard]] bool WritePng(const BilevelImage& image, std::vector<uint8_t>& out, std::string& strError);

}  // namespace Tavrix::ImageIo
