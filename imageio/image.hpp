// The images the tool's readers and writers pass around: a 1-bit image with the palette
// that says what each bit value looks like, and an 8-bit gray image waiting for a
// threshold. Both keep the file's resolution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "kernel/bitmap.hpp"
#include "kernel/requests.hpp"

namespace Tavrix::ImageIo {

using Kernel::RgbQuad;

inline constexpr RgbQuad RGB_WHITE{255, 255, 255, 0};
inline constexpr RgbQuad RGB_BLACK{0, 0, 0, 0};

// Every reader refuses an image above this many pixels before it allocates; the one limit
// of the tool, settable with --max-pixels.
inline constexpr uint64_t DEFAULT_MAX_PIXELS = Kernel::DEFAULT_MAX_PIXELS;

// Whether an image of uWidth x uHeight is within uMaxPixels, counted as the host bitmap it
// becomes takes it (Kernel::PagePixelCost: padded rows, a width of 0 as 1).
[[nodiscard]] constexpr bool WithinPixelLimit(uint64_t uWidth, uint64_t uHeight, uint64_t uMaxPixels) {
    // A page of no rows still has a row's worth of buffers: it counts as one row.
    return uWidth <= INT32_MAX && uHeight <= INT32_MAX &&
           Kernel::PagePixelCost(uWidth, uHeight == 0 ? 1 : uHeight) <= uMaxPixels;
}

// std::lround for |d| < 2^63, usable in constant expressions.
[[nodiscard]] constexpr long long RoundHalfAway(double d) {
    const auto n = static_cast<long long>(d);             // toward zero
    const double dFraction = d - static_cast<double>(n);  // exact
    if (dFraction >= 0.5) return n + 1;
    if (dFraction <= -0.5) return n - 1;
    return n;
}
static_assert(RoundHalfAway(2.5) == 3 && RoundHalfAway(-2.5) == -3 && RoundHalfAway(0.49999999999999994) == 0);

// Luminance 0-255 of a colour (ITU-R BT.601 weights, rounded).
[[nodiscard]] constexpr int Luminance(uint32_t uRed, uint32_t uGreen, uint32_t uBlue) {
    return static_cast<int>((299u * uRed + 587u * uGreen + 114u * uBlue + 500u) / 1000u);
}
[[nodiscard]] constexpr int Luminance(const RgbQuad& rgb) { return Luminance(rgb.rgbRed, rgb.rgbGreen, rgb.rgbBlue); }
static_assert(Luminance(255, 255, 255) == 255 && Luminance(0, 0, 0) == 0);

// Dots per inch in both directions, when the file gave them.
struct Resolution {
    double dXDpi = 0.0;
    double dYDpi = 0.0;
    bool bKnown = false;
};

// A 1-bit image in memory. Row y starts at data[y * uStride]; pixel x is bit 7 - (x % 8)
// of byte x / 8; a set bit shows palette[1], a clear bit palette[0]. Padding bits past
// the last pixel of a row are 0.
struct BilevelImage {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint32_t uStride = 0;  // bytes per row, (nWidth + 7) / 8
    std::vector<uint8_t> data;
    RgbQuad palette[2] = {RGB_WHITE, RGB_BLACK};
    Resolution resolution;

    // Sizes the image and clears every pixel to 0; false when a dimension is negative or
    // the pixel store would exceed uMaxBytes or memory runs out.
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
    [[nodiscard]] bool IsBlack(int32_t nX, int32_t nY) const { return Luminance(palette[Bit(nX, nY) ? 1 : 0]) < 128; }
    // Whether a set bit is the black one (palette entry 1 darker than entry 0).
    [[nodiscard]] bool OneIsBlack() const { return Luminance(palette[1]) < Luminance(palette[0]); }
    // Clears the bits past the last pixel of every row.
    void ClearPadding();
};

// An 8-bit gray image, 0 black to 255 white, one byte per pixel, rows packed.
struct GrayImage {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    std::vector<uint8_t> data;
    Resolution resolution;

    [[nodiscard]] bool Allocate(int32_t nNewWidth, int32_t nNewHeight);
    [[nodiscard]] uint8_t* Row(int32_t nY) {
        return data.data() + static_cast<size_t>(nY) * static_cast<size_t>(nWidth);
    }
    [[nodiscard]] const uint8_t* Row(int32_t nY) const {
        return data.data() + static_cast<size_t>(nY) * static_cast<size_t>(nWidth);
    }
};

// One image of an input file as its reader found it: already 1 bit, or gray (colour is
// turned into luminance on reading) for the threshold to decide.
struct SourceImage {
    bool bGray = false;
    BilevelImage bilevel;          // when !bGray
    GrayImage gray;                // when bGray
    std::string strKind;           // what the file held, for messages: "8-bit gray PGM", "1-bit TIFF (CCITT G4)"
    bool bAlphaOverWhite = false;  // transparency was composed over white

    [[nodiscard]] int32_t Width() const { return bGray ? gray.nWidth : bilevel.nWidth; }
    [[nodiscard]] int32_t Height() const { return bGray ? gray.nHeight : bilevel.nHeight; }
    [[nodiscard]] const Resolution& GetResolution() const { return bGray ? gray.resolution : bilevel.resolution; }
};

}  // namespace Tavrix::ImageIo
