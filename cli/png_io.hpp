// PNG input and output of the jb2 tool, through libpng.
//
// Images travel as BilevelImage: one bit per pixel with a two-entry palette that tells
// what each bit value looks like. A 1-bit PNG keeps its bits and brings its polarity in
// the palette (1-bit gray: index 0 black, index 1 white), so that the codec's own rule
// (a bitmap whose palette entry 0 is black is coded inverted) decides the coding; every
// other PNG is thresholded into palette {0: white, 1: black}.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace Tavrix::Cli {

using Kernel::RgbQuad;

inline constexpr RgbQuad RGB_WHITE{255, 255, 255, 0};
inline constexpr RgbQuad RGB_BLACK{0, 0, 0, 0};

// A 1-bit image in memory. Row y starts at data[y * uStride]; pixel x is bit 7 - (x % 8)
// of byte x / 8; a set bit shows palette[1], a clear bit palette[0]. Padding bits past
// the last pixel of a row are 0.
struct BilevelImage {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint32_t uStride = 0;  // bytes per row, (nWidth + 7) / 8
    std::vector<uint8_t> data;
    RgbQuad palette[2] = {RGB_WHITE, RGB_BLACK};
    double dXDpi = 0.0;           // dots per inch, when bHasResolution
    double dYDpi = 0.0;
    bool bHasResolution = false;

    // Sizes the image and clears every pixel to 0; false when a dimension is negative or
    // the pixel store would exceed uMaxBytes.
    [[nodiscard]] bool Allocate(int32_t nNewWidth, int32_t nNewHeight, uint64_t uMaxBytes = UINT64_MAX);
    [[nodiscard]] uint8_t* Row(int32_t nY) { return data.data() + static_cast<size_t>(nY) * uStride; }
    [[nodiscard]] const uint8_t* Row(int32_t nY) const { return data.data() + static_cast<size_t>(nY) * uStride; }
    [[nodiscard]] bool Bit(int32_t nX, int32_t nY) const { return (Row(nY)[nX >> 3] >> (7 - (nX & 7))) & 1; }
    void SetBit(int32_t nX, int32_t nY, bool bSet) {
        uint8_t& uc = Row(nY)[nX >> 3];
        const uint8_t ucMask = static_cast<uint8_t>(0x80u >> (nX & 7));
        uc = bSet ? static_cast<uint8_t>(uc | ucMask) : static_cast<uint8_t>(uc & ~ucMask);
    }
    // Whether pixel (x, y) looks black (its palette entry is darker than mid-gray).
    [[nodiscard]] bool IsBlack(int32_t nX, int32_t nY) const;
};

// std::lround for |d| < 2^63, usable in constant expressions.
[[nodiscard]] constexpr long long RoundHalfAway(double d) {
    const auto n = static_cast<long long>(d);           // toward zero
    const double dFraction = d - static_cast<double>(n);  // exact
    if (dFraction >= 0.5) return n + 1;
    if (dFraction <= -0.5) return n - 1;
    return n;
}
static_assert(RoundHalfAway(2.5) == 3 && RoundHalfAway(-2.5) == -3 && RoundHalfAway(0.49999999999999994) == 0);

// Luminance 0-255 of a colour (ITU-R BT.601 weights).
[[nodiscard]] int Luminance(const RgbQuad& rgb);

inline constexpr int DEFAULT_THRESHOLD = 128;
inline constexpr uint64_t DEFAULT_PNG_MAX_PIXELS = uint64_t{1} << 31;

struct PngReadOptions {
    int nThreshold = DEFAULT_THRESHOLD;          // 0-255: a pixel darker than this is black
    uint64_t uMaxPixels = DEFAULT_PNG_MAX_PIXELS;  // larger images are refused before allocating
};

// What the PNG was before it became one bit.
struct PngSourceInfo {
    int nBitDepth = 0;     // IHDR bit depth
    int nColorType = 0;    // IHDR colour type (0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA)
    bool bInterlaced = false;
    bool bTransparency = false;  // an alpha channel or a tRNS chunk, composed over white
    bool bThresholded = false;   // the pixels went through the threshold
};

// Reads a PNG from memory or from a file ("-" is standard input). On failure returns false
// and puts a one-line reason into strError; the image is then left empty.
[[nodiscard]] bool ReadPng(std::span<const uint8_t> bytes, const PngReadOptions& options, BilevelImage& image,
                           PngSourceInfo& source, std::string& strError);
[[nodiscard]] bool ReadPngFile(const std::string& strPath, const PngReadOptions& options, BilevelImage& image,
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
// Writes to a file ("-" is standard output). A regular file is written under a temporary
// name beside it and renamed into place once complete, so that a failure leaves nothing
// under the target's name.
[[nodiscard]] bool WritePngFile(const std::string& strPath, const BilevelImage& image, std::string& strError);

}  // namespace Tavrix::Cli
