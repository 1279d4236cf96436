// A small set of files made by the project's own encoder: every template, TPGDON on and
// off, the end marker on and off, several AT choices, and the data length 0xFFFFFFFF.
// The fuzz corpora are generated from it (make_corpus), and the reliability tests inject
// their faults into the same files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "entry/result.hpp"
#include "kernel/bitmap.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

namespace Tavrix::Seeds {

using Kernel::Bitmap;
using Kernel::Codecs::FILEJBIG2OPTIONS;

// Where the pieces of a file with all six parts stand.
inline constexpr size_t OFS_PAGE_INFO = 13;
inline constexpr size_t OFS_REGION = 43;             // the region segment header
inline constexpr size_t OFS_REGION_LENGTH = 43 + 7;  // its data length field
inline constexpr size_t TRAILER_SIZE = 22;           // end-of-page and end-of-file segments
inline size_t RegionRecordSize(int nTemplate) { return nTemplate == 0 ? 37 : 31; }
inline uint32_t RegionDataHeaderSize(int nTemplate) { return nTemplate == 0 ? 26 : 20; }

struct AtChoice {
    const char* pszName;
    int8_t at[8];  // A1X, A1Y, ... A4X, A4Y (templates 1 to 3 use A1 only)
};
// Nominal positions, the farthest an AT pixel can reach, and all on the current row.
inline const AtChoice AT_CHOICES[] = {
    {"nominal", {3, -1, -3, -1, 2, -2, -2, -2}},
    {"far", {127, -128, -128, -1, -128, 0, 5, -7}},
    {"row", {-1, 0, -2, 0, -3, 0, -4, 0}},
};

struct SeedFile {
    std::string sName;
    int nTemplate = 0;
    bool bTPGDON = false;
    bool bEndMarker = true;
    bool bLengthUnknown = false;  // data length 0xFFFFFFFF, marker and row count after the data
    FILEJBIG2OPTIONS options{};
    int32_t nWidth = 0, nHeight = 0;
    std::vector<uint8_t> pixels;  // rows of (W + 7) / 8 bytes, 1 = black
    std::vector<uint8_t> bytes;   // the file
    [[nodiscard]] bool Pixel(int32_t x, int32_t y) const {
        return (pixels[static_cast<size_t>(y) * RowBytes() + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
    }
    [[nodiscard]] size_t RowBytes() const { return (static_cast<size_t>(nWidth) + 7) / 8; }
    [[nodiscard]] size_t HeaderSize() const { return OFS_REGION + RegionRecordSize(nTemplate); }
};

// A page with some structure: a frame, strokes, a few repeated and white rows (so typical
// prediction has rows to skip) and a little noise, from a seed.
inline std::vector<uint8_t> SeedPixels(int32_t nWidth, int32_t nHeight, uint32_t uSeed) {
    const size_t uRow = (static_cast<size_t>(nWidth) + 7) / 8;
    std::vector<uint8_t> rows(uRow * static_cast<size_t>(nHeight), 0);
    uint32_t uState = uSeed * 2654435761u + 1;
    auto next = [&] { return uState = uState * 1103515245u + 12345u; };
    auto set = [&](int32_t x, int32_t y) {
        rows[static_cast<size_t>(y) * uRow + static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    };
    for (int32_t y = 0; y < nHeight; ++y) {
        if (y % 7 == 3 && y > 0) {  // a repeated row
            for (size_t i = 0; i < uRow; ++i) rows[static_cast<size_t>(y) * uRow + i] = rows[(y - 1) * uRow + i];
            continue;
        }
        if (y % 5 == 0) continue;  // a white row
        for (int32_t x = 0; x < nWidth; ++x) {
            const bool bFrame = x == 0 || x == nWidth - 1 || y == nHeight - 1;
            const bool bStroke = (x + y) % 9 == 0 || (x / 3 + y / 2) % 11 == 0;
            if (bFrame || bStroke || (next() >> 16) % 13 == 0) set(x, y);
        }
    }
    return rows;
}

// Saves the pixels with the options; an empty vector when the save fails.
inline std::vector<uint8_t> SaveToBytes(int32_t nWidth, int32_t nHeight, const std::vector<uint8_t>& pixels,
                                        const FILEJBIG2OPTIONS& options) {
    Bitmap bitmap;
    if (!bitmap.Allocate(nWidth, nHeight)) return {};
    const Kernel::RgbQuad palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    bitmap.SetPalette(palette, 2);
    const size_t uRow = (static_cast<size_t>(nWidth) + 7) / 8;
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x)
            bitmap.SetPixel(x, y, (pixels[static_cast<size_t>(y) * uRow + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1);
    Kernel::MemoryRedirects out;
    if (Kernel::SaveFile(out, "seed.jb2", bitmap, options) != Kernel::Codecs::RESULT_SUCCESS) return {};
    return out.Data();
}

// Turns a saved file with the end marker into one whose region does not give its length:
// the data length becomes 0xFFFFFFFF and the row count (T.88 7.4.6.4) follows the marker.
inline std::vector<uint8_t> WithUnknownLength(std::vector<uint8_t> file, uint32_t uHeight) {
    const size_t uAt = OFS_REGION_LENGTH;
    const uint32_t uLength = (uint32_t{file[uAt]} << 24) | (uint32_t{file[uAt + 1]} << 16) |
                             (uint32_t{file[uAt + 2]} << 8) | file[uAt + 3];
    const size_t uEnd = OFS_REGION + 11 + uLength;  // just after the marker
    for (size_t i = 0; i < 4; ++i) file[uAt + i] = 0xFF;
    const uint8_t aucRows[4] = {static_cast<uint8_t>(uHeight >> 24), static_cast<uint8_t>(uHeight >> 16),
                                static_cast<uint8_t>(uHeight >> 8), static_cast<uint8_t>(uHeight)};
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(uEnd), aucRows, aucRows + 4);
    return file;
}

inline FILEJBIG2OPTIONS OptionsFor(int nTemplate, const AtChoice& at, bool bTPGDON, bool bEndMarker) {
    FILEJBIG2OPTIONS o{};
    o.ucTemplateType = static_cast<uint8_t>(nTemplate);
    o.uSaveFlags = (bTPGDON ? Kernel::Codecs::SAVE_TPGDON : 0) | (bEndMarker ? 0 : Kernel::Codecs::SAVE_NO_END_MARKER);
    o.GBATX1 = at.at[0], o.GBATY1 = at.at[1], o.GBATX2 = at.at[2], o.GBATY2 = at.at[3];
    o.GBATX3 = at.at[4], o.GBATY3 = at.at[5], o.GBATX4 = at.at[6], o.GBATY4 = at.at[7];
    return o;
}

// Every template x TPGDON x end marker with the nominal AT pixels, the other AT choices
// for templates 0 and 1, and the unknown data length for every template and TPGDON.
// Pages are small (a few dozen pixels), so that a fault at every allocation, byte and
// bit stays cheap.
inline std::vector<SeedFile> MakeSeedFiles(int32_t nWidth = 37, int32_t nHeight = 13) {
    std::vector<SeedFile> files;
    uint32_t uSeed = 1;
    auto add = [&](int nTemplate, const AtChoice& at, bool bTPGDON, bool bEndMarker, bool bUnknown) {
        SeedFile f;
        f.nTemplate = nTemplate;
        f.bTPGDON = bTPGDON;
        f.bEndMarker = bEndMarker;
        f.bLengthUnknown = bUnknown;
        f.options = OptionsFor(nTemplate, at, bTPGDON, bEndMarker);
        f.nWidth = nWidth;
        f.nHeight = nHeight;
        f.pixels = SeedPixels(nWidth, nHeight, uSeed++);
        f.bytes = SaveToBytes(nWidth, nHeight, f.pixels, f.options);
        if (f.bytes.empty()) return;
        if (bUnknown) f.bytes = WithUnknownLength(std::move(f.bytes), static_cast<uint32_t>(nHeight));
        // Appended piece by piece: GCC 12 at -O3 takes "literal" + std::string&& for an
        // overlapping copy (-Wrestrict).
        std::string sName(1, 't');
        sName += std::to_string(nTemplate);
        sName += '-';
        sName += at.pszName;
        if (bTPGDON) sName += "-tpgd";
        if (!bEndMarker) sName += "-nomarker";
        if (bUnknown) sName += "-nolength";
        f.sName = std::move(sName);
        files.push_back(std::move(f));
    };
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate)
        for (bool bTPGDON : {false, true})
            for (bool bMarker : {true, false}) add(nTemplate, AT_CHOICES[0], bTPGDON, bMarker, false);
    for (int nTemplate = 0; nTemplate < 2; ++nTemplate)
        for (size_t i = 1; i < std::size(AT_CHOICES); ++i) add(nTemplate, AT_CHOICES[i], nTemplate == 1, true, false);
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate)
        for (bool bTPGDON : {false, true}) add(nTemplate, AT_CHOICES[0], bTPGDON, true, true);
    return files;
}

}  // namespace Tavrix::Seeds
