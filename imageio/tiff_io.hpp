// TIFF through libtiff: every page of a file, bilevel (any compression libtiff reads:
// CCITT G3 and G4, LZW, PackBits, Deflate, none), gray and colour; and bilevel pages
// written as CCITT G4, one file of several pages.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imageio/image.hpp"

namespace Tavrix::ImageIo {

// "II*\0" or "MM\0*" (classic TIFF), "II+\0" or "MM\0+" (BigTIFF).
[[nodiscard]] bool LooksLikeTiff(std::span<const uint8_t> head);

// What a page holds, read from its tags alone.
struct TiffPageInfo {
    uint32_t uWidth = 0, uHeight = 0;
    uint16_t uBitsPerSample = 1, uSamplesPerPixel = 1;
    uint16_t uPhotometric = 0, uCompression = 1, uFillOrder = 1, uOrientation = 1;
    bool bTiled = false;
    Resolution resolution;
    // "1-bit TIFF (CCITT G4)", "8-bit gray TIFF (LZW)", "8-bit RGB TIFF (none)".
    [[nodiscard]] std::string Describe() const;
};

// Reads the pages of a TIFF held in memory (the bytes must outlive the reader). A 1-bit
// page with one sample (PhotometricInterpretation MinIsWhite or MinIsBlack) comes as a
// 1-bit image whose palette carries the polarity; FillOrder is undone by libtiff; every
// other page comes as gray (colour through ITU-R BT.601 luminance, transparency composed
// over white). Safe to use one reader per thread.
class TiffReader {
public:
    TiffReader();
    ~TiffReader();
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    [[nodiscard]] bool Open(std::span<const uint8_t> bytes, uint64_t uMaxPixels, std::string& strError);
    [[nodiscard]] size_t PageCount() const { return m_uPages; }
    [[nodiscard]] bool Describe(size_t uPage, TiffPageInfo& info, std::string& strError);
    [[nodiscard]] bool ReadPage(size_t uPage, SourceImage& image, std::string& strError);

    struct State;

private:
    std::unique_ptr<State> m_pState;
    size_t m_uPages = 0;
};

// Writes 1-bit pages as one TIFF in memory: CCITT G4, MinIsWhite (a set bit is black,
// whichever palette entry the image makes black), one strip per page, the resolution in
// dots per inch when the image has one, and the page number on each page.
class TiffWriter {
public:
    TiffWriter();
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    [[nodiscard]] bool AddPage(const BilevelImage& image, std::string& strError);
    // Completes the file; out gets its bytes.
    [[nodiscard]] bool Finish(std::vector<uint8_t>& out, std::string& strError);

    struct State;

private:
    std::unique_ptr<State> m_pState;
};

}  // namespace Tavrix::ImageIo
