/*
 * Reads TIFF pages into one-bit or gray images and writes one-bit pages as a CCITT G4 TIFF, all in
 * memory through libtiff's client callbacks. Both directions share MemoryFile, whose position,
 * last error and out-of-memory flag the callbacks update and the reader and writer consult. A
 * reader must be opened first; ReadPage then calls Describe, which also selects the page, and
 * takes either the scanline path or the RGBA path. The writer starts its file at the first
 * AddPage, refuses further work after an encoding failure, and hands over the bytes in Finish once
 * libtiff has closed the file.
 */
#include "imageio/tiff_io.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace Tavrix::ImageIo {
namespace {

// libtiff may allocate at most this much at once for a page (strip buffers and the like),
// and a reader no more than its pixel limit can need (16 bytes a pixel covers 16-bit RGBA
// and a decoding buffer beside it): a small file cannot make it reserve more.
constexpr tmsize_t TIFF_ALLOC_LIMIT = tmsize_t{1} << 30;
// The floor applies below 4,194,304 pixels (64 MiB / 16), so a very small pixel limit does not
// also choke libtiff's own tables and strip buffers.
constexpr tmsize_t TIFF_ALLOC_FLOOR = tmsize_t{64} << 20;

// Turns a pixel limit into a byte limit between the floor and the cap. 10,000,000 pixels give
// 160,000,000 bytes; 1,000,000 would give 16,000,000 and are raised to 67,108,864.
tmsize_t AllocLimitFor(uint64_t uMaxPixels) {
    // Comparing by division first keeps the multiplication below from overflowing when the caller
    // passes a huge limit.
    if (uMaxPixels >= static_cast<uint64_t>(TIFF_ALLOC_LIMIT) / 16) return TIFF_ALLOC_LIMIT;
    return std::max(TIFF_ALLOC_FLOOR, static_cast<tmsize_t>(uMaxPixels * 16));
}
// Rows converted at a time on the general (RGBA) path, rounded up to whole strips.
constexpr uint32_t RGBA_BAND_ROWS = 64;

// A file in memory, read (a span) or written (a vector), for libtiff's client I/O.
struct MemoryFile {
    // Used only while pOutput is null. The bytes are not copied, so they must outlive the open
    // TIFF handle.
    std::span<const uint8_t> input;
    std::vector<uint8_t>* pOutput = nullptr;
    // One position shared by reading, writing and seeking. It may lie past the end: a read there
    // returns 0, a write there grows the vector.
    uint64_t uPos = 0;
    char szError[256] = {};  // libtiff's last error
    // Kept apart from szError because TIFFClose returns nothing: after closing, this flag is how
    // Finish learns that the last writes did not fit.
    bool bOutOfMemory = false;

    // Follows the vector while writing, so the size libtiff sees grows with the output.
    [[nodiscard]] uint64_t Size() const { return pOutput != nullptr ? pOutput->size() : input.size(); }
};

// Copies what is left at the position, up to nSize, and advances. With 100 bytes, position 90 and
// a request for 20, it copies 10; the next call returns 0.
tmsize_t OnRead(thandle_t pHandle, void* pBuffer, tmsize_t nSize) {
    auto* pFile = static_cast<MemoryFile*>(pHandle);
    // Writing reads back what it wrote (the chain of directories).
    const uint8_t* pData = pFile->pOutput != nullptr ? pFile->pOutput->data() : pFile->input.data();
    // Must come before the subtraction below, which would wrap around for a position past the end.
    if (nSize <= 0 || pFile->uPos >= pFile->Size()) return 0;
    const size_t uCount = std::min<uint64_t>(static_cast<uint64_t>(nSize), pFile->Size() - pFile->uPos);
    std::memcpy(pBuffer, pData + pFile->uPos, uCount);
    pFile->uPos += uCount;
    return static_cast<tmsize_t>(uCount);
}

// Writes at the position rather than appending, since libtiff goes back to patch earlier offsets
// such as the link to the next directory. Returns -1 on failure, which libtiff takes as a write
// error.
tmsize_t OnWrite(thandle_t pHandle, void* pBuffer, tmsize_t nSize) {
    auto* pFile = static_cast<MemoryFile*>(pHandle);
    if (pFile->pOutput == nullptr || nSize < 0) return -1;
    if (nSize == 0) return 0;
    std::vector<uint8_t>& out = *pFile->pOutput;
    const uint64_t uEnd = pFile->uPos + static_cast<uint64_t>(nSize);
    try {
        // Grows only when the write ends past the current size; patching 4 bytes in the middle
        // leaves the size alone. A gap left by a seek past the end is filled with zeros.
        if (uEnd > out.size()) out.resize(static_cast<size_t>(uEnd));
    } catch (const std::bad_alloc&) {
        // The exception is stopped here because it must not travel through libtiff's C code; the
        // flag carries the reason to AddPage or Finish.
        pFile->bOutOfMemory = true;
        return -1;
    }
    std::memcpy(out.data() + pFile->uPos, pBuffer, static_cast<size_t>(nSize));
    pFile->uPos = uEnd;
    return nSize;
}

// Moves the shared position without touching the data, even past the end. Any nWhence other than
// SEEK_CUR and SEEK_END counts from the start.
toff_t OnSeek(thandle_t pHandle, toff_t uOffset, int nWhence) {
    auto* pFile = static_cast<MemoryFile*>(pHandle);
    uint64_t uBase = 0;
    if (nWhence == SEEK_CUR) uBase = pFile->uPos;
    else if (nWhence == SEEK_END) uBase = pFile->Size();
    // Offsets come as unsigned; a negative one relative to the position wraps around.
    pFile->uPos = uBase + uOffset;
    // For example, position 100 with offset 2^64 - 10 lands on 90.
    return pFile->uPos;
}

// Nothing to release: the bytes belong to the caller or to the writer's State.
int OnClose(thandle_t) { return 0; }
toff_t OnSize(thandle_t pHandle) { return static_cast<MemoryFile*>(pHandle)->Size(); }

// Reading maps the bytes in place: libtiff decodes strips straight from them.
int OnMap(thandle_t pHandle, void** ppBase, toff_t* puSize) {
    auto* pFile = static_cast<MemoryFile*>(pHandle);
    // Output cannot be mapped, because the vector may move when it grows; returning 0 makes
    // libtiff use OnRead and OnSeek instead.
    if (pFile->pOutput != nullptr) return 0;
    *ppBase = const_cast<uint8_t*>(pFile->input.data());
    *puSize = pFile->input.size();
    return 1;
}
// OnMap hands out existing memory, so there is nothing to undo.
void OnUnmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* pUser, const char* pszModule, const char* pszFormat, va_list args) {
    auto* pFile = static_cast<MemoryFile*>(pUser);
    // libtiff's messages name their function first; the words follow.
    (void)pszModule;
    // Each error overwrites the one before, and a long message is cut to 255 characters. Callers
    // clear szError before an operation so that a stale message is not blamed on it.
    std::vsnprintf(pFile->szError, sizeof pFile->szError, pszFormat, args);
    return 1;  // handled: libtiff's global handler stays silent
}
// Warnings (unknown tags, odd but readable values) are not worth a line.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Opens a TIFF handle over the MemoryFile, or returns null. The address of the file serves both as
// I/O handle and as the handlers' user data, so the object must stay in place until TIFFClose.
TIFF* OpenMemory(MemoryFile& file, const char* pszMode, tmsize_t nAllocLimit = TIFF_ALLOC_LIMIT) {
    TIFFOpenOptions* pOptions = TIFFOpenOptionsAlloc();
    if (pOptions == nullptr) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(pOptions, nAllocLimit);
    // Set in the options rather than after opening, so that errors raised by the open itself also
    // reach szError.
    TIFFOpenOptionsSetErrorHandlerExtR(pOptions, OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(pOptions, OnWarning, &file);
    TIFF* pTiff =
        TIFFClientOpenExt("memory", pszMode, &file, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap, OnUnmap, pOptions);
    // libtiff copies the options when opening, so they can be freed at once, whether or not the
    // open succeeded.
    TIFFOpenOptionsFree(pOptions);
    return pTiff;
}

// Appends libtiff's last message, if there is one, to the caller's own words.
std::string LibtiffError(const MemoryFile& file, const char* pszWhat) {
    return file.szError[0] != '\0' ? std::string(pszWhat) + ": " + file.szError : std::string(pszWhat);
}

// Returns null for a code without a name here, and TiffPageInfo::Describe then prints the number.
const char* CompressionName(uint16_t uCompression) {
    switch (uCompression) {
        case COMPRESSION_NONE: return "uncompressed";
        case COMPRESSION_CCITTRLE: return "CCITT modified Huffman";
        case COMPRESSION_CCITTFAX3: return "CCITT G3";
        case COMPRESSION_CCITTFAX4: return "CCITT G4";
        case COMPRESSION_LZW: return "LZW";
        case COMPRESSION_OJPEG:
        case COMPRESSION_JPEG: return "JPEG";
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return "Deflate";
        case COMPRESSION_PACKBITS: return "PackBits";
        case COMPRESSION_JBIG: return "JBIG";
        case COMPRESSION_LZMA: return "LZMA";
        case COMPRESSION_ZSTD: return "ZSTD";
        case COMPRESSION_WEBP: return "WebP";
        default: return nullptr;
    }
}

// Scales 0-65535 to 0-255 with rounding to nearest: 65535 gives 255, 128 gives 0 and 129 gives 1.
// The largest intermediate value, 16,744,192, fits easily in 32 bits.
uint8_t Scale16(uint32_t u) { return static_cast<uint8_t>((u * 255 + 32767) / 65535); }

}  // namespace

// Checks the four signature bytes only: the byte-order mark, then 42 (classic TIFF) or 43
// (BigTIFF) in that byte order. Little-endian classic is 'I' 'I' 42 0, big-endian 'M' 'M' 0 42.
// Whether the rest can be read is for Open to find out.
bool LooksLikeTiff(std::span<const uint8_t> head) {
    if (head.size() < 4) return false;
    if (head[0] == 'I' && head[1] == 'I') return (head[2] == 42 || head[2] == 43) && head[3] == 0;
    if (head[0] == 'M' && head[1] == 'M') return head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return false;
}

// Builds texts such as "1-bit TIFF (CCITT G4)" or "8-bit RGB TIFF (JPEG)"; ReadPage uses them for
// strKind and in its error messages.
std::string TiffPageInfo::Describe() const {
    std::string strKind = std::to_string(uBitsPerSample) + "-bit ";
    // Tested before the general gray case, which would otherwise call a bilevel page "1-bit gray".
    if (uSamplesPerPixel == 1 && uBitsPerSample == 1 &&
        (uPhotometric == PHOTOMETRIC_MINISWHITE || uPhotometric == PHOTOMETRIC_MINISBLACK)) {
        strKind = "1-bit ";
    } else if (uPhotometric == PHOTOMETRIC_MINISWHITE || uPhotometric == PHOTOMETRIC_MINISBLACK) {
        strKind += uSamplesPerPixel > 1 ? "gray with alpha " : "gray ";
    } else if (uPhotometric == PHOTOMETRIC_PALETTE) {
        strKind += "palette ";
    } else if (uPhotometric == PHOTOMETRIC_RGB || uPhotometric == PHOTOMETRIC_YCBCR) {
        strKind += uSamplesPerPixel > 3 ? "RGB with alpha " : "RGB ";
    } else if (uPhotometric == PHOTOMETRIC_SEPARATED) {
        strKind += "CMYK ";
    } else {
        strKind += "colour ";
    }
    const char* pszCompression = CompressionName(uCompression);
    return strKind + "TIFF (" +
           (pszCompression != nullptr ? std::string(pszCompression) : "compression " + std::to_string(uCompression)) +
           ")";
}

// --- Reading -------------------------------------------------------------------------

struct TiffReader::State {
    // libtiff holds the address of this member. State lives on the heap, so that address stays
    // fixed for as long as the handle is open.
    MemoryFile file;
    TIFF* pTiff = nullptr;
    uint64_t uMaxPixels = DEFAULT_MAX_PIXELS;
    // The body runs before the members are destroyed, so file still exists while TIFFClose calls
    // back into it.
    ~State() {
        if (pTiff != nullptr) TIFFClose(pTiff);
    }
};

// Defined here, where State is a complete type, as the owning pointer needs in order to delete it.
TiffReader::TiffReader() = default;
TiffReader::~TiffReader() = default;

// Opens a file and counts its pages. The new State replaces any earlier one, which closes the
// earlier file. The bytes are only referenced and must stay valid and unchanged as long as pages
// are read.
bool TiffReader::Open(std::span<const uint8_t> bytes, uint64_t uMaxPixels, std::string& strError) {
    m_pState = std::make_unique<State>();
    // Reset before anything can fail, so that after a failed Open every page index is refused.
    m_uPages = 0;
    m_pState->file.input = bytes;
    m_pState->uMaxPixels = uMaxPixels;
    m_pState->pTiff = OpenMemory(m_pState->file, "r", AllocLimitFor(uMaxPixels));
    if (m_pState->pTiff == nullptr) {
        strError = LibtiffError(m_pState->file, "not a readable TIFF file");
        return false;
    }
    // Counting walks the chain of directories; libtiff stops at a loop.
    m_uPages = TIFFNumberOfDirectories(m_pState->pTiff);
    if (m_uPages == 0) {
        strError = "a TIFF file without pages";
        return false;
    }
    return true;
}

// Makes the page libtiff's current directory and collects its tags. ReadPage depends on that
// selection, not just on the returned info. uPage counts from 0, the messages from 1.
bool TiffReader::Describe(size_t uPage, TiffPageInfo& info, std::string& strError) {
    info = TiffPageInfo{};
    if (m_pState == nullptr || m_pState->pTiff == nullptr || uPage >= m_uPages) {
        strError = "no page " + std::to_string(uPage + 1);
        return false;
    }
    TIFF* pTiff = m_pState->pTiff;
    // Drops the message of an earlier call, so that a failure below reports its own cause.
    m_pState->file.szError[0] = '\0';
    if (!TIFFSetDirectory(pTiff, static_cast<tdir_t>(uPage))) {
        strError = LibtiffError(m_pState->file, ("cannot read TIFF page " + std::to_string(uPage + 1)).c_str());
        return false;
    }
    if (!TIFFGetField(pTiff, TIFFTAG_IMAGEWIDTH, &info.uWidth) ||
        !TIFFGetField(pTiff, TIFFTAG_IMAGELENGTH, &info.uHeight)) {
        strError = "TIFF page " + std::to_string(uPage + 1) + " has no width or height";
        return false;
    }
    // The defaulted getter supplies the TIFF standard's value for a missing tag: 1 bit, 1 sample,
    // uncompressed, most significant bit first, top-left.
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_BITSPERSAMPLE, &info.uBitsPerSample);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_SAMPLESPERPIXEL, &info.uSamplesPerPixel);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_COMPRESSION, &info.uCompression);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_FILLORDER, &info.uFillOrder);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_ORIENTATION, &info.uOrientation);
    // Without the tag, a bilevel page is taken as faxes and most scanners write it.
    if (!TIFFGetField(pTiff, TIFFTAG_PHOTOMETRIC, &info.uPhotometric))
        info.uPhotometric = info.uSamplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    info.bTiled = TIFFIsTiled(pTiff) != 0;
    float fX = 0, fY = 0;
    uint16_t uUnit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_RESOLUTIONUNIT, &uUnit);
    // The resolution is filled in only when both values are present and positive and the unit is a
    // real length; a file that gives just an aspect ratio keeps the default of info.
    if (TIFFGetField(pTiff, TIFFTAG_XRESOLUTION, &fX) && TIFFGetField(pTiff, TIFFTAG_YRESOLUTION, &fY) && fX > 0 &&
        fY > 0 && (uUnit == RESUNIT_INCH || uUnit == RESUNIT_CENTIMETER)) {
        // Converts to dots per inch: 100 pixels per centimetre become 254.
        const double dScale = uUnit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        info.resolution = Resolution{fX * dScale, fY * dScale, true};
    }
    return true;
}

namespace {

// Rows straight from libtiff's scanlines: 1-bit pages into the image's rows, 8- and 16-bit
// gray or RGB (contiguous samples) through a row buffer.
bool ReadScanlines(TIFF* pTiff, const TiffPageInfo& info, SourceImage& image) {
    // Relies on ReadPage having allocated the image and chosen a suitable layout: untiled,
    // top-left, with 1 sample, or 3 contiguous RGB samples. Rows are read in ascending order, as
    // compressed strips decode sequentially.
    const auto nHeight = static_cast<int32_t>(info.uHeight);
    if (!image.bGray) {
        // libtiff writes a whole scanline straight into the image row, so a different length would
        // overrun the row or leave part of it unset.
        if (static_cast<uint64_t>(TIFFScanlineSize64(pTiff)) != image.bilevel.uStride) return false;
        for (int32_t nY = 0; nY < nHeight; ++nY)
            if (TIFFReadScanline(pTiff, image.bilevel.Row(nY), static_cast<uint32_t>(nY), 0) < 0) return false;
        // The last byte of a row may carry arbitrary bits from the file beyond the image width.
        image.bilevel.ClearPadding();
        return true;
    }
    const uint64_t uScanline = static_cast<uint64_t>(TIFFScanlineSize64(pTiff));
    const uint64_t uSamples = uint64_t{info.uWidth} * info.uSamplesPerPixel;
    // The loop below indexes by width, samples and depth, so the scanline must hold exactly that
    // many bytes: 100 pixels of 16-bit RGB need 100 * 3 * 2 = 600.
    if (uScanline != uSamples * (info.uBitsPerSample / 8)) return false;
    std::vector<uint8_t> row;
    try {
        row.resize(static_cast<size_t>(uScanline));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // In MinIsWhite pages 0 is white, so levels are flipped to the usual gray: 0 becomes 255. RGB
    // pages have another photometric value and are not flipped.
    const bool bInvert = info.uPhotometric == PHOTOMETRIC_MINISWHITE;
    for (int32_t nY = 0; nY < nHeight; ++nY) {
        if (TIFFReadScanline(pTiff, row.data(), static_cast<uint32_t>(nY), 0) < 0) return false;
        uint8_t* pOut = image.gray.Row(nY);
        for (uint32_t uX = 0; uX < info.uWidth; ++uX) {
            // Room for three is enough because ReadPage sends only pages of 1 or 3 samples here;
            // admitting alpha would need a larger array.
            uint32_t auSample[3];
            for (uint32_t uC = 0; uC < info.uSamplesPerPixel; ++uC) {
                const size_t uIndex = size_t{uX} * info.uSamplesPerPixel + uC;
                if (info.uBitsPerSample == 8) {
                    auSample[uC] = row[uIndex];
                } else {
                    uint16_t u16;
                    // Copied instead of cast, as the row is a plain byte buffer.
                    std::memcpy(&u16, row.data() + 2 * uIndex, 2);  // libtiff gives native byte order
                    auSample[uC] = Scale16(u16);
                }
            }
            const int nLevel = info.uSamplesPerPixel == 1 ? static_cast<int>(auSample[0])
                                                          : Luminance(auSample[0], auSample[1], auSample[2]);
            pOut[uX] = static_cast<uint8_t>(bInvert ? 255 - nLevel : nLevel);
        }
    }
    return true;
}

// Everything else through libtiff's RGBA conversion (palettes, YCbCr, JPEG, CMYK, tiles,
// other orientations, odd depths), a band of rows at a time where the page's orientation
// allows (top-left), else the whole page at once.
bool ReadRgba(TIFF* pTiff, const TiffPageInfo& info, SourceImage& image, char (&szError)[1024]) {
    // Both calls put their reason into szError, which ReadPage reports when libtiff's error
    // handler left nothing.
    TIFFRGBAImage rgba{};
    if (!TIFFRGBAImageOK(pTiff, szError) || !TIFFRGBAImageBegin(&rgba, pTiff, 0, szError)) return false;
    // Releases the RGBA state on every return from here on, including the out-of-memory and
    // decoding failures.
    struct End {
        TIFFRGBAImage* p;
        ~End() { TIFFRGBAImageEnd(p); }
    } end{&rgba};
    // libtiff's default puts the bottom row first; this makes row 0 of the raster the top row.
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    uint32_t uBand = info.uHeight;
    if (info.uOrientation == ORIENTATION_TOPLEFT && !info.bTiled) {
        uint32_t uStripRows = info.uHeight;
        TIFFGetFieldDefaulted(pTiff, TIFFTAG_ROWSPERSTRIP, &uStripRows);
        // A missing tag defaults to a huge row count meaning one strip. Clamping brings it down to
        // the page height, keeps the rounding below from overflowing and rules out a division by
        // zero. The height is at least 1, since ReadPage returns early for empty pages.
        uStripRows = std::clamp<uint32_t>(uStripRows, 1, info.uHeight);
        // Whole strips keep a strip from being decoded for two bands. With 10 rows a strip, (64 +
        // 9) / 10 * 10 = 70 rows; with a single strip of 1000 rows the band is the whole page.
        uBand = std::min(info.uHeight, (RGBA_BAND_ROWS + uStripRows - 1) / uStripRows * uStripRows);
    } else if (info.uOrientation == ORIENTATION_TOPLEFT && info.bTiled) {
        uint32_t uTileRows = info.uHeight;
        TIFFGetField(pTiff, TIFFTAG_TILELENGTH, &uTileRows);
        uTileRows = std::clamp<uint32_t>(uTileRows, 1, info.uHeight);
        // The same rounding for tile rows: tiles 256 high give bands of 256 rows.
        uBand = std::min(info.uHeight, (RGBA_BAND_ROWS + uTileRows - 1) / uTileRows * uTileRows);
    }
    std::vector<uint32_t> raster;
    try {
        raster.resize(size_t{info.uWidth} * uBand);
    } catch (const std::bad_alloc&) {
        std::snprintf(szError, sizeof szError, "out of memory");
        return false;
    }
    const bool bBilevel = !image.bGray;
    // The last band may be shorter: 1000 rows in bands of 70 make 14 full bands and one of 20.
    for (uint32_t uY = 0; uY < info.uHeight; uY += uBand) {
        const uint32_t uRows = std::min(uBand, info.uHeight - uY);
        rgba.row_offset = static_cast<int>(uY);
        rgba.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba, raster.data(), info.uWidth, uRows)) return false;
        for (uint32_t uRow = 0; uRow < uRows; ++uRow) {
            const uint32_t* pPixel = raster.data() + size_t{uRow} * info.uWidth;
            const auto nY = static_cast<int32_t>(uY + uRow);
            for (uint32_t uX = 0; uX < info.uWidth; ++uX) {
                const uint32_t u = pPixel[uX];
                // Samples come premultiplied by alpha: over white, add what alpha leaves.
                const int nClear = 255 - static_cast<int>(TIFFGetA(u));
                // A fully transparent pixel is 0 + 255 = 255, white; black at alpha 128 gives 0 +
                // 127 = 127. The minimum guards against rounding pushing the sum over 255.
                const int nLevel = std::min(255, Luminance(TIFFGetR(u), TIFFGetG(u), TIFFGetB(u)) + nClear);
                // libtiff has already resolved the polarity, so a set bit means black here
                // whatever the file's photometric tag says.
                if (bBilevel) image.bilevel.SetBit(static_cast<int32_t>(uX), nY, nLevel < 128);
                else image.gray.Row(nY)[uX] = static_cast<uint8_t>(nLevel);
            }
        }
    }
    return true;
}

}  // namespace

// Decodes one page, to bits if it is 1-bit black and white and to gray otherwise, leaving any
// threshold to the caller.
bool TiffReader::ReadPage(size_t uPage, SourceImage& image, std::string& strError) {
    image = SourceImage{};
    TiffPageInfo info;
    if (!Describe(uPage, info, strError)) return false;
    const std::string strPage = m_uPages > 1 ? " (page " + std::to_string(uPage + 1) + ")" : "";
    // Checked before Allocate, so that a small file claiming huge dimensions is refused without
    // reserving memory.
    if (!WithinPixelLimit(info.uWidth, info.uHeight, m_pState->uMaxPixels)) {
        strError = "TIFF image of " + std::to_string(info.uWidth) + " x " + std::to_string(info.uHeight) +
                   " pixels is over the limit of " + std::to_string(m_pState->uMaxPixels) + " pixels" + strPage;
        return false;
    }
    const bool bMonochrome = info.uPhotometric == PHOTOMETRIC_MINISWHITE || info.uPhotometric == PHOTOMETRIC_MINISBLACK;
    // A 1-bit palette page does not qualify: its two colours need not be black and white, so it is
    // read as gray.
    const bool bOneBit = info.uBitsPerSample == 1 && info.uSamplesPerPixel == 1 && bMonochrome;
    uint16_t uPlanar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(m_pState->pTiff, TIFFTAG_PLANARCONFIG, &uPlanar);
    const bool bPlainLayout = !info.bTiled && info.uOrientation == ORIENTATION_TOPLEFT;
    // Separate colour planes are excluded for RGB because each scanline would then hold one colour
    // only; with a single sample the planar setting makes no difference.
    const bool bScanlineGray =
        bPlainLayout && (info.uBitsPerSample == 8 || info.uBitsPerSample == 16) &&
        ((info.uSamplesPerPixel == 1 && bMonochrome) ||
         (info.uSamplesPerPixel == 3 && info.uPhotometric == PHOTOMETRIC_RGB && uPlanar == PLANARCONFIG_CONTIG));

    image.bGray = !bOneBit;
    image.strKind = info.Describe();
    const auto nWidth = static_cast<int32_t>(info.uWidth);
    const auto nHeight = static_cast<int32_t>(info.uHeight);
    const bool bAllocated =
        image.bGray ? image.gray.Allocate(nWidth, nHeight) : image.bilevel.Allocate(nWidth, nHeight);
    if (!bAllocated) {
        strError = "out of memory for a " + std::to_string(nWidth) + " x " + std::to_string(nHeight) + " image";
        return false;
    }
    image.gray.resolution = image.bilevel.resolution = info.resolution;
    const bool bScanlineBilevel = bOneBit && bPlainLayout;
    // Only the scanline path copies raw bits, where 0 is black in such a file, so the palette has
    // to say so. ReadRgba writes its own polarity and must not get this palette.
    if (bScanlineBilevel && info.uPhotometric == PHOTOMETRIC_MINISBLACK) {
        image.bilevel.palette[0] = RGB_BLACK;
        image.bilevel.palette[1] = RGB_WHITE;
    }
    // An empty page counts as read. Returning here also keeps zero heights away from ReadRgba,
    // whose clamping needs at least one row.
    if (nWidth == 0 || nHeight == 0) return true;

    m_pState->file.szError[0] = '\0';
    char szRgbaError[1024] = {};
    const bool bRead = bScanlineBilevel || bScanlineGray ? ReadScanlines(m_pState->pTiff, info, image)
                                                         : ReadRgba(m_pState->pTiff, info, image, szRgbaError);
    if (!bRead) {
        // Takes the most specific reason at hand: libtiff's handler, then the RGBA interface, then
        // a general text for a size check that failed silently.
        const std::string strWhy = m_pState->file.szError[0] != '\0' ? m_pState->file.szError
                                   : szRgbaError[0] != '\0'          ? szRgbaError
                                                                     : "unexpected sample layout";
        strError = "cannot decode the " + info.Describe() + strPage + ": " + strWhy;
        // Drops the rows decoded before the failure, so the caller does not get half a page.
        image = SourceImage{};
        return false;
    }
    return true;
}

// --- Writing -------------------------------------------------------------------------

struct TiffWriter::State {
    // The destructor's TIFFClose may still write, and it runs before this vector is destroyed.
    std::vector<uint8_t> bytes;
    MemoryFile file;
    TIFF* pTiff = nullptr;
    uint16_t uPages = 0;
    // Set once the file cannot be started or a page breaks off, and not cleared again: the output
    // may then hold a partial page, so AddPage and Finish both refuse.
    bool bFailed = false;
    ~State() {
        if (pTiff != nullptr) TIFFClose(pTiff);
    }
};

// The vector and the MemoryFile sit in the same heap object, so this pointer stays valid for the
// life of the State.
TiffWriter::TiffWriter() : m_pState(std::make_unique<State>()) { m_pState->file.pOutput = &m_pState->bytes; }
TiffWriter::~TiffWriter() = default;

// Appends one page as a single G4 strip and closes its directory, leaving libtiff ready for the
// next page.
bool TiffWriter::AddPage(const BilevelImage& image, std::string& strError) {
    State& state = *m_pState;
    if (state.bFailed) {
        strError = "an earlier page failed";
        return false;
    }
    // Refused before the file is touched, so bFailed stays clear and other pages can still be
    // added.
    if (image.nWidth <= 0 || image.nHeight <= 0) {
        strError = "a TIFF page needs at least one pixel, the image is " + std::to_string(image.nWidth) + " x " +
                   std::to_string(image.nHeight);
        return false;
    }
    // Opened at the first valid page; a null handle is how Finish recognises that there is nothing
    // to write.
    if (state.pTiff == nullptr) {
        state.pTiff = OpenMemory(state.file, "w");
        if (state.pTiff == nullptr) {
            state.bFailed = true;
            strError = LibtiffError(state.file, "cannot start a TIFF file");
            return false;
        }
    }
    TIFF* pTiff = state.pTiff;
    TIFFSetField(pTiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.nWidth));
    TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.nHeight));
    TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(pTiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(pTiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(image.nHeight));
    // The number of pages is not known while they come; 0 says so.
    TIFFSetField(pTiff, TIFFTAG_PAGENUMBER, state.uPages, 0);
    // Without a usable resolution the tags are left out instead of holding an invented value.
    if (image.resolution.bKnown && image.resolution.dXDpi > 0 && image.resolution.dYDpi > 0) {
        TIFFSetField(pTiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(pTiff, TIFFTAG_XRESOLUTION, static_cast<float>(image.resolution.dXDpi));
        TIFFSetField(pTiff, TIFFTAG_YRESOLUTION, static_cast<float>(image.resolution.dYDpi));
    }
    // MinIsWhite: a set bit is black. Rows whose black is 0 go out inverted.
    const bool bInvert = !image.OneIsBlack();
    std::vector<uint8_t> row;
    try {
        row.resize(image.uStride);
    } catch (const std::bad_alloc&) {
        state.bFailed = true;
        strError = "out of memory";
        return false;
    }
    // Number of pixels in a partly filled last byte, 0 when the width is a multiple of 8.
    const unsigned uTail = static_cast<unsigned>(image.nWidth) & 7;
    bool bOk = true;
    for (int32_t nY = 0; nY < image.nHeight && bOk; ++nY) {
        const uint8_t* pRow = image.Row(nY);
        if (bInvert) {
            for (size_t u = 0; u < image.uStride; ++u) row[u] = static_cast<uint8_t>(~pRow[u]);
        } else {
            // Copied even when no inversion is needed, since the tail is masked below and the
            // caller's image is const.
            std::memcpy(row.data(), pRow, image.uStride);
        }
        // Clears the padding, which the inversion may have turned to ones. Width 10 leaves a tail
        // of 2: 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the top two bits. A tail of 0
        // must be skipped, as its mask would be 0 and wipe out eight real pixels.
        if (uTail != 0) row[image.uStride - 1] &= static_cast<uint8_t>(0xFF00u >> uTail);
        bOk = TIFFWriteScanline(pTiff, row.data(), static_cast<uint32_t>(nY), 0) >= 0;
    }
    // Writing the directory completes this page and starts a fresh one, so the next AddPage sets
    // all tags again.
    if (!bOk || !TIFFWriteDirectory(pTiff)) {
        state.bFailed = true;
        strError = state.file.bOutOfMemory ? "out of memory" : LibtiffError(state.file, "TIFF encoding failed");
        return false;
    }
    ++state.uPages;
    return true;
}

// Closes the file and moves its bytes to out; on failure out is left untouched.
bool TiffWriter::Finish(std::vector<uint8_t>& out, std::string& strError) {
    State& state = *m_pState;
    if (state.bFailed || state.pTiff == nullptr) {
        strError = state.pTiff == nullptr ? "no page to write" : "an earlier page failed";
        return false;
    }
    // Closing can still flush data through OnWrite, so the out-of-memory flag is checked only
    // afterwards and the bytes are taken last.
    TIFFClose(state.pTiff);
    // Keeps the destructor from closing the handle a second time, and makes a repeated Finish
    // report that there is no page.
    state.pTiff = nullptr;
    if (state.file.bOutOfMemory) {
        strError = "out of memory";
        return false;
    }
    out = std::move(state.bytes);
    // Puts the moved-from vector into a known, empty state.
    state.bytes.clear();
    return true;
}

}  // namespace Tavrix::ImageIo
