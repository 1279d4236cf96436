#include "imageio/png_io.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "imageio/binarize.hpp"

namespace Tavrix::ImageIo {
namespace {

constexpr double METRES_PER_INCH = 0.0254;
constexpr int PNG_COLOR_GRAY = 0;
constexpr int PNG_COLOR_RGB = 2;
constexpr int PNG_COLOR_PALETTE = 3;
constexpr int PNG_COLOR_GRAY_ALPHA = 4;
constexpr int PNG_COLOR_RGBA = 6;
// PNG's own bound on width and height; libpng's default limits are far lower.
constexpr png_uint_32 PNG_DIMENSION_LIMIT = 0x7FFFFFFF;
// libpng keeps the ancillary chunks it reads in memory; all but tRNS and pHYs are skipped
// unread (text, ICC profiles and the like say nothing about the pixels), and these bounds
// hold for whatever it still keeps.
constexpr png_alloc_size_t CHUNK_LIMIT = png_alloc_size_t{64} << 20;
constexpr png_uint_32 CHUNK_COUNT_LIMIT = 128;
// Decoding holds a few rows at a time (libpng two or three, we one). A row longer than this
// and than the whole bitmap is refused before anything is allocated: a small file can
// announce a single 2^31-pixel row of 16-bit RGBA, 16 GB.
constexpr uint64_t ROW_LIMIT = uint64_t{64} << 20;

// Adam7: the first column and row of each pass and the steps between them.
constexpr uint32_t ADAM7_X_START[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t ADAM7_X_STEP[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t ADAM7_Y_START[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint32_t ADAM7_Y_STEP[7] = {8, 8, 8, 4, 4, 2, 2};

// The columns (or rows) of uSize that a pass starting at uStart with step uStep covers.
constexpr uint32_t PassCount(uint32_t uSize, uint32_t uStart, uint32_t uStep) {
    return uSize > uStart ? (uSize - uStart + uStep - 1) / uStep : 0;
}
static_assert(PassCount(1, 0, 8) == 1 && PassCount(4, 4, 8) == 0 && PassCount(5, 4, 8) == 1 &&
              PassCount(9, 1, 2) == 4 && PassCount(0x7FFFFFFF, 1, 2) == 0x3FFFFFFF);

bool IsPureBlack(const RgbQuad& rgb) { return rgb.rgbRed == 0 && rgb.rgbGreen == 0 && rgb.rgbBlue == 0; }
bool IsPureWhite(const RgbQuad& rgb) { return rgb.rgbRed == 255 && rgb.rgbGreen == 255 && rgb.rgbBlue == 255; }

// A channel value with coverage ucAlpha composed over white.
uint8_t OverWhite(uint32_t uValue, uint32_t uAlpha) {
    return static_cast<uint8_t>((uValue * uAlpha + 255u * (255u - uAlpha) + 127u) / 255u);
}

RgbQuad Composed(uint8_t ucRed, uint8_t ucGreen, uint8_t ucBlue, uint8_t ucAlpha) {
    return RgbQuad{OverWhite(ucBlue, ucAlpha), OverWhite(ucGreen, ucAlpha), OverWhite(ucRed, ucAlpha), 0};
}

// --- libpng sessions -----------------------------------------------------------------
// libpng reports a fatal error by calling OnPngError, which records the message and
// longjmps back to the setjmp of the Png* function below that made the call. Those
// functions therefore hold nothing that needs a destructor, and no exception crosses
// libpng's frames: the one callback that can meet one catches it and raises a libpng
// error in its place.

struct PngSession {
    png_structp pPng = nullptr;
    png_infop pInfo = nullptr;
    std::span<const uint8_t> input;  // reading: the whole file
    size_t uInputPos = 0;
    std::vector<uint8_t>* pOutput = nullptr;  // writing
    char szError[192] = {};                   // why libpng stopped
};

[[noreturn]] void OnPngError(png_structp pPng, png_const_charp pszMessage) {
    auto* pSession = static_cast<PngSession*>(png_get_error_ptr(pPng));
    const char* psz = pszMessage != nullptr ? pszMessage : "unknown error";
    const size_t uLength = std::min(std::strlen(psz), sizeof pSession->szError - 1);
    std::memcpy(pSession->szError, psz, uLength);
    pSession->szError[uLength] = '\0';
    png_longjmp(pPng, 1);
}

// Warnings are about files that decode all the same (a damaged ancillary chunk, data past
// the image): not worth a line on the terminal.
void OnPngWarning(png_structp, png_const_charp) {}

void OnPngRead(png_structp pPng, png_bytep pDest, size_t uLength) {
    auto* pSession = static_cast<PngSession*>(png_get_io_ptr(pPng));
    if (uLength > pSession->input.size() - pSession->uInputPos) png_error(pPng, "unexpected end of file");
    std::memcpy(pDest, pSession->input.data() + pSession->uInputPos, uLength);
    pSession->uInputPos += uLength;
}

void OnPngWrite(png_structp pPng, png_bytep pSource, size_t uLength) {
    auto* pSession = static_cast<PngSession*>(png_get_io_ptr(pPng));
    bool bStored = true;
    try {
        pSession->pOutput->insert(pSession->pOutput->end(), pSource, pSource + uLength);
    } catch (const std::bad_alloc&) {
        bStored = false;
    }
    if (!bStored) png_error(pPng, "out of memory");  // after the handler: no exception is left in flight
}

void OnPngFlush(png_structp) {}

// Releases a session's libpng structures, whatever state it was left in.
class PngSessionGuard {
public:
    PngSessionGuard(PngSession& session, bool bWriter) : m_session(session), m_bWriter(bWriter) {}
    PngSessionGuard(const PngSessionGuard&) = delete;
    PngSessionGuard& operator=(const PngSessionGuard&) = delete;
    ~PngSessionGuard() {
        if (m_bWriter) png_destroy_write_struct(&m_session.pPng, &m_session.pInfo);
        else png_destroy_read_struct(&m_session.pPng, &m_session.pInfo, nullptr);
    }

private:
    PngSession& m_session;
    bool m_bWriter;
};

// What the reader needs to know of a file before its image data.
struct PngHeader {
    png_uint_32 uWidth = 0;
    png_uint_32 uHeight = 0;
    size_t uRowBytes = 0;  // of a row as the file codes it
    int nBitDepth = 0;
    int nColorType = 0;
    bool bInterlaced = false;
    bool bTrns = false;
    png_uint_16 uTrnsGray = 0;             // the transparent level of a gray file
    uint8_t aucTrnsAlpha[2] = {255, 255};  // the alpha of palette entries 0 and 1
    int nPaletteEntries = 0;
    png_color aPalette[2] = {};  // palette entries 0 and 1, when the palette has both
    bool bPhys = false;
    png_uint_32 uPhysX = 0;
    png_uint_32 uPhysY = 0;
    int nPhysUnit = 0;
};

// False when libpng cannot allocate its structures.
bool PngCreate(PngSession& session, bool bWriter) {
    session.pPng = bWriter ? png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, OnPngError, OnPngWarning)
                           : png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, OnPngError, OnPngWarning);
    if (session.pPng == nullptr) return false;
    session.pInfo = png_create_info_struct(session.pPng);
    return session.pInfo != nullptr;
}

// Reads the signature and every chunk before the image data.
bool PngReadHeader(PngSession& session, PngHeader& header) {
    png_structp pPng = session.pPng;
    png_infop pInfo = session.pInfo;
    if (setjmp(png_jmpbuf(pPng))) return false;
    png_set_read_fn(pPng, &session, OnPngRead);
    png_set_user_limits(pPng, PNG_DIMENSION_LIMIT, PNG_DIMENSION_LIMIT);
    png_set_chunk_cache_max(pPng, CHUNK_COUNT_LIMIT);
    png_set_chunk_malloc_max(pPng, CHUNK_LIMIT);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzz builds only: damaged checksums are let through, so that mutated chunks and image
    // data reach the code behind the checks instead of stopping at them.
    png_set_crc_action(pPng, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(pPng, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    static constexpr png_byte PHYS[] = {'p', 'H', 'Y', 's', '\0'};
    png_set_keep_unknown_chunks(pPng, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);  // all but the core chunks
    png_set_keep_unknown_chunks(pPng, PNG_HANDLE_CHUNK_AS_DEFAULT, PHYS, 1);
    png_read_info(pPng, pInfo);

    int nInterlace = PNG_INTERLACE_NONE;
    png_get_IHDR(pPng, pInfo, &header.uWidth, &header.uHeight, &header.nBitDepth, &header.nColorType, &nInterlace,
                 nullptr, nullptr);
    header.bInterlaced = nInterlace != PNG_INTERLACE_NONE;
    header.uRowBytes = png_get_rowbytes(pPng, pInfo);
    png_bytep pucTrnsAlpha = nullptr;
    int nTrnsEntries = 0;
    png_color_16p pTrnsColour = nullptr;
    if (png_get_tRNS(pPng, pInfo, &pucTrnsAlpha, &nTrnsEntries, &pTrnsColour) != 0) {
        header.bTrns = true;
        if (pTrnsColour != nullptr) header.uTrnsGray = pTrnsColour->gray;
        for (int n = 0; n < 2 && n < nTrnsEntries && pucTrnsAlpha != nullptr; ++n)
            header.aucTrnsAlpha[n] = pucTrnsAlpha[n];
    }
    png_colorp pPalette = nullptr;
    if (png_get_PLTE(pPng, pInfo, &pPalette, &header.nPaletteEntries) != 0 && header.nPaletteEntries >= 2) {
        header.aPalette[0] = pPalette[0];
        header.aPalette[1] = pPalette[1];
    }
    header.bPhys = png_get_pHYs(pPng, pInfo, &header.uPhysX, &header.uPhysY, &header.nPhysUnit) != 0;
    return true;
}

// The PNG's own 1-bit rows, straight into the image; pScratch holds a row of an
// interlaced file.
bool PngReadAsIs(PngSession& session, const PngHeader& header, BilevelImage& image, uint8_t* pScratch) {
    png_structp pPng = session.pPng;
    if (setjmp(png_jmpbuf(pPng))) return false;
    png_read_update_info(pPng, session.pInfo);
    if (png_get_rowbytes(pPng, session.pInfo) != image.uStride) png_error(pPng, "unexpected row size");
    if (!header.bInterlaced) {
        for (int32_t nY = 0; nY < image.nHeight; ++nY) png_read_row(pPng, image.Row(nY), nullptr);
        return true;
    }
    // Each Adam7 pass comes as a small image of its own (libpng leaves out empty ones);
    // its bits go to the pass's columns.
    for (int nPass = 0; nPass < 7; ++nPass) {
        const uint32_t uColumns = PassCount(header.uWidth, ADAM7_X_START[nPass], ADAM7_X_STEP[nPass]);
        const uint32_t uRows = uColumns == 0 ? 0 : PassCount(header.uHeight, ADAM7_Y_START[nPass], ADAM7_Y_STEP[nPass]);
        for (uint32_t uRow = 0; uRow < uRows; ++uRow) {
            png_read_row(pPng, pScratch, nullptr);
            const auto nY = static_cast<int32_t>(ADAM7_Y_START[nPass] + uRow * ADAM7_Y_STEP[nPass]);
            for (uint32_t u = 0; u < uColumns; ++u) {
                const auto nX = static_cast<int32_t>(ADAM7_X_START[nPass] + u * ADAM7_X_STEP[nPass]);
                image.SetBit(nX, nY, (pScratch[u >> 3] >> (7 - (u & 7))) & 1);
            }
        }
    }
    return true;
}

// Decodes as 8-bit gray (bGray: plain gray files of up to 8 bits) or as 8-bit RGBA (all
// others: palettes expanded, transparency as alpha, 16-bit samples cut to their high
// byte) into the gray image. pScratch holds a decoded row.
bool PngReadGray(PngSession& session, const PngHeader& header, bool bGray, GrayImage& image, uint8_t* pScratch) {
    png_structp pPng = session.pPng;
    if (setjmp(png_jmpbuf(pPng))) return false;
    const int nColorType = header.nColorType;
    if (bGray) {
        png_set_expand_gray_1_2_4_to_8(pPng);
    } else {
        png_set_expand(pPng);
        png_set_strip_16(pPng);
        if (nColorType == PNG_COLOR_GRAY || nColorType == PNG_COLOR_GRAY_ALPHA) png_set_gray_to_rgb(pPng);
        if ((nColorType & PNG_COLOR_MASK_ALPHA) == 0 && !header.bTrns) png_set_add_alpha(pPng, 0xFF, PNG_FILLER_AFTER);
    }
    png_read_update_info(pPng, session.pInfo);
    const size_t uChannels = bGray ? 1 : 4;
    if (png_get_bit_depth(pPng, session.pInfo) != 8 || png_get_channels(pPng, session.pInfo) != uChannels ||
        png_get_rowbytes(pPng, session.pInfo) != size_t{header.uWidth} * uChannels)
        png_error(pPng, "unexpected row layout");

    const int nPasses = header.bInterlaced ? 7 : 1;
    for (int nPass = 0; nPass < nPasses; ++nPass) {
        const uint32_t uXStart = header.bInterlaced ? ADAM7_X_START[nPass] : 0;
        const uint32_t uXStep = header.bInterlaced ? ADAM7_X_STEP[nPass] : 1;
        const uint32_t uYStart = header.bInterlaced ? ADAM7_Y_START[nPass] : 0;
        const uint32_t uYStep = header.bInterlaced ? ADAM7_Y_STEP[nPass] : 1;
        const uint32_t uColumns = PassCount(header.uWidth, uXStart, uXStep);
        const uint32_t uRows = uColumns == 0 ? 0 : PassCount(header.uHeight, uYStart, uYStep);
        for (uint32_t uRow = 0; uRow < uRows; ++uRow) {
            png_read_row(pPng, pScratch, nullptr);
            const auto nY = static_cast<int32_t>(uYStart + uRow * uYStep);
            for (uint32_t u = 0; u < uColumns; ++u) {
                int nLevel;
                if (bGray) {
                    nLevel = pScratch[u];
                } else {
                    const uint8_t* pPixel = pScratch + size_t{u} * 4;
                    const RgbQuad rgb = pPixel[3] == 255 ? RgbQuad{pPixel[2], pPixel[1], pPixel[0], 0}
                                                         : Composed(pPixel[0], pPixel[1], pPixel[2], pPixel[3]);
                    nLevel = Luminance(rgb);
                }
                image.Row(nY)[uXStart + u * uXStep] = static_cast<uint8_t>(nLevel);
            }
        }
    }
    return true;
}

// Writes the image as 1-bit gray; bWhite0 and bWhite1 tell what each bit value looks like.
// pRow holds a row.
bool PngWriteImage(PngSession& session, const BilevelImage& image, bool bWhite0, bool bWhite1, uint8_t* pRow) {
    png_structp pPng = session.pPng;
    png_infop pInfo = session.pInfo;
    if (setjmp(png_jmpbuf(pPng))) return false;
    png_set_write_fn(pPng, &session, OnPngWrite, OnPngFlush);
    png_set_user_limits(pPng, PNG_DIMENSION_LIMIT, PNG_DIMENSION_LIMIT);
    png_set_IHDR(pPng, pInfo, static_cast<png_uint_32>(image.nWidth), static_cast<png_uint_32>(image.nHeight), 1,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const Resolution& resolution = image.resolution;
    if (resolution.bKnown && resolution.dXDpi > 0 && resolution.dYDpi > 0)
        png_set_pHYs(pPng, pInfo, static_cast<png_uint_32>(RoundHalfAway(resolution.dXDpi / METRES_PER_INCH)),
                     static_cast<png_uint_32>(RoundHalfAway(resolution.dYDpi / METRES_PER_INCH)), PNG_RESOLUTION_METER);
    // Filters do not pay on 1-bit rows; zlib's default level and strategy do the work.
    png_set_filter(pPng, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(pPng, pInfo);

    // PNG gray 1 is white. A bit value is written as what its palette entry looks like.
    const size_t uRowBytes = (static_cast<size_t>(image.nWidth) + 7) / 8;
    for (int32_t nY = 0; nY < image.nHeight; ++nY) {
        const uint8_t* pSrc = image.Row(nY);
        if (bWhite0 == bWhite1) std::memset(pRow, bWhite0 ? 0xFF : 0x00, uRowBytes);
        else if (bWhite1) std::memcpy(pRow, pSrc, uRowBytes);
        else
            for (size_t u = 0; u < uRowBytes; ++u) pRow[u] = static_cast<uint8_t>(~pSrc[u]);
        png_write_row(pPng, pRow);
    }
    png_write_end(pPng, nullptr);
    return true;
}

// The two colours that a 1-bit gray or 1-bit palette PNG's bit values stand for, after
// transparency; false when the file does not name two colours (a short palette).
bool OneBitColours(const PngHeader& header, RgbQuad aColours[2]) {
    if (header.nColorType == PNG_COLOR_GRAY) {
        for (int nBit = 0; nBit < 2; ++nBit) {
            const uint8_t ucLevel = nBit ? 255 : 0;
            const bool bClear = header.bTrns && header.uTrnsGray == nBit;
            aColours[nBit] = bClear ? RGB_WHITE : RgbQuad{ucLevel, ucLevel, ucLevel, 0};
        }
        return true;
    }
    if (header.nPaletteEntries < 2) return false;
    for (int nIndex = 0; nIndex < 2; ++nIndex) {
        const png_color& entry = header.aPalette[nIndex];
        aColours[nIndex] = Composed(entry.red, entry.green, entry.blue, header.aucTrnsAlpha[nIndex]);
    }
    return true;
}

const char* ColourTypeName(int nColorType) {
    switch (nColorType) {
        case PNG_COLOR_GRAY: return "grayscale";
        case PNG_COLOR_RGB: return "RGB";
        case PNG_COLOR_PALETTE: return "palette";
        case PNG_COLOR_GRAY_ALPHA: return "grayscale with alpha";
        case PNG_COLOR_RGBA: return "RGB with alpha";
        default: return "unknown colour type";
    }
}

}  // namespace

bool ReadPng(std::span<const uint8_t> bytes, uint64_t uMaxPixels, SourceImage& image, PngSourceInfo& source,
             std::string& strError) {
    image = SourceImage{};
    source = PngSourceInfo{};
    PngSession session;
    session.input = bytes;
    const PngSessionGuard guard(session, false);
    if (!PngCreate(session, false)) {
        strError = "out of memory";
        return false;
    }
    PngHeader header;
    if (!PngReadHeader(session, header)) {
        strError = std::string("not a readable PNG file: ") + session.szError;
        return false;
    }
    source.nBitDepth = header.nBitDepth;
    source.nColorType = header.nColorType;
    source.bInterlaced = header.bInterlaced;

    if (!WithinPixelLimit(header.uWidth, header.uHeight, uMaxPixels)) {
        strError = "image of " + std::to_string(header.uWidth) + " x " + std::to_string(header.uHeight) +
                   " pixels is over the limit of " + std::to_string(uMaxPixels) + " pixels";
        return false;
    }
    source.bTransparency =
        header.bTrns || header.nColorType == PNG_COLOR_GRAY_ALPHA || header.nColorType == PNG_COLOR_RGBA;

    // A 1-bit file whose two values are plain black and white keeps its bits; its
    // polarity goes to the palette. Anything else (tinted palettes, a transparent value,
    // more bits) is read as gray, so that the threshold makes dark come out black.
    RgbQuad aColours[2] = {RGB_WHITE, RGB_BLACK};
    const bool bOneBit =
        header.nBitDepth == 1 && (header.nColorType == PNG_COLOR_GRAY || header.nColorType == PNG_COLOR_PALETTE);
    const bool bAsIs = bOneBit && OneBitColours(header, aColours) &&
                       ((IsPureBlack(aColours[0]) && IsPureWhite(aColours[1])) ||
                        (IsPureWhite(aColours[0]) && IsPureBlack(aColours[1])));
    const bool bGray = header.nColorType == PNG_COLOR_GRAY && header.nBitDepth <= 8 && !header.bTrns;

    const uint64_t uStride = (uint64_t{header.uWidth} + 7) / 8;
    const uint64_t uDecodedRowBytes = bAsIs ? uStride : uint64_t{header.uWidth} * (bGray ? 1 : 4);
    const uint64_t uRowBytes = std::max<uint64_t>(header.uRowBytes, uDecodedRowBytes);
    if (uRowBytes > std::max(ROW_LIMIT, uStride * header.uHeight)) {
        strError = "image of " + std::to_string(header.uWidth) + " x " + std::to_string(header.uHeight) +
                   " pixels has rows of " + std::to_string(uRowBytes) + " bytes to decode, over the limit of " +
                   std::to_string(ROW_LIMIT) + " bytes";
        return false;
    }

    // The image and a decoded row, before any pixel data is read.
    image.bGray = !bAsIs;
    source.bThresholded = !bAsIs;
    image.strKind = DescribePngSource(source) + " PNG";
    image.bAlphaOverWhite = source.bTransparency;
    const auto nWidth = static_cast<int32_t>(header.uWidth), nHeight = static_cast<int32_t>(header.uHeight);
    std::vector<uint8_t> scratch;
    try {
        const bool bAllocated = bAsIs ? image.bilevel.Allocate(nWidth, nHeight) : image.gray.Allocate(nWidth, nHeight);
        if (!bAllocated) {
            strError = "out of memory";
            return false;
        }
        if (!bAsIs || header.bInterlaced) scratch.resize(static_cast<size_t>(uDecodedRowBytes));
    } catch (const std::bad_alloc&) {
        image = SourceImage{};
        strError = "out of memory";
        return false;
    }
    // PNG's four-byte numbers stop at 2^31 - 1; a pHYs beyond that is ignored as damaged.
    if (header.bPhys && header.nPhysUnit == PNG_RESOLUTION_METER && header.uPhysX > 0 && header.uPhysY > 0 &&
        header.uPhysX <= PNG_UINT_31_MAX && header.uPhysY <= PNG_UINT_31_MAX) {
        image.bilevel.resolution = image.gray.resolution =
            Resolution{header.uPhysX * METRES_PER_INCH, header.uPhysY * METRES_PER_INCH, true};
    }

    bool bDecoded;
    if (bAsIs) {
        image.bilevel.palette[0] = aColours[0];
        image.bilevel.palette[1] = aColours[1];
        bDecoded = PngReadAsIs(session, header, image.bilevel, scratch.data());
    } else {
        bDecoded = PngReadGray(session, header, bGray, image.gray, scratch.data());
    }
    if (!bDecoded) {
        strError = std::string("corrupt PNG data: ") + session.szError;
        image = SourceImage{};
        return false;
    }
    if (bAsIs) image.bilevel.ClearPadding();
    return true;
}

bool ReadPng(std::span<const uint8_t> bytes, uint64_t uMaxPixels, SourceImage& image, std::string& strError) {
    PngSourceInfo source;
    return ReadPng(bytes, uMaxPixels, image, source, strError);
}

bool ReadPng(std::span<const uint8_t> bytes, const PngReadOptions& options, BilevelImage& image, PngSourceInfo& source,
             std::string& strError) {
    image = BilevelImage{};
    if (options.nThreshold < 0 || options.nThreshold > 255) {
        strError = "threshold " + std::to_string(options.nThreshold) + " is outside 0 to 255";
        return false;
    }
    SourceImage read;
    if (!ReadPng(bytes, options.uMaxPixels, read, source, strError)) return false;
    if (!read.bGray) {
        image = std::move(read.bilevel);
        return true;
    }
    Threshold threshold;
    threshold.method = ThresholdMethod::Level;
    threshold.nLevel = options.nThreshold;
    if (!Binarize(read.gray, threshold, image)) {
        strError = "out of memory";
        return false;
    }
    return true;
}

std::string DescribePngSource(const PngSourceInfo& source) {
    std::string str = std::to_string(source.nBitDepth) + "-bit " + ColourTypeName(source.nColorType);
    if (source.bTransparency && source.nColorType != PNG_COLOR_GRAY_ALPHA && source.nColorType != PNG_COLOR_RGBA)
        str += " with transparency";
    return str;
}

std::optional<std::string> ConversionNotice(std::string_view svFile, const PngSourceInfo& source, int nThreshold) {
    if (!source.bThresholded) return std::nullopt;
    return "jb2: " + std::string(svFile) + ": converted " + DescribePngSource(source) + " to 1 bit at threshold " +
           std::to_string(nThreshold);
}

bool WritePng(const BilevelImage& image, std::vector<uint8_t>& out, std::string& strError) {
    out.clear();
    if (image.nWidth <= 0 || image.nHeight <= 0) {
        strError = "a PNG needs at least one pixel, the image is " + std::to_string(image.nWidth) + " x " +
                   std::to_string(image.nHeight);
        return false;
    }
    if (image.data.size() < static_cast<size_t>(image.uStride) * static_cast<size_t>(image.nHeight) ||
        image.uStride < (static_cast<uint32_t>(image.nWidth) + 7) / 8) {
        strError = "image store is smaller than its size";
        return false;
    }
    PngSession session;
    session.pOutput = &out;
    const PngSessionGuard guard(session, true);
    std::vector<uint8_t> row;
    try {
        row.resize((static_cast<size_t>(image.nWidth) + 7) / 8);
    } catch (const std::bad_alloc&) {
        strError = "out of memory";
        return false;
    }
    if (!PngCreate(session, true)) {
        strError = "out of memory";
        return false;
    }
    const bool bWhite0 = Luminance(image.palette[0]) >= 128;
    const bool bWhite1 = Luminance(image.palette[1]) >= 128;
    if (!PngWriteImage(session, image, bWhite0, bWhite1, row.data())) {
        strError = std::string("PNG encoding failed: ") + session.szError;
        out.clear();
        return false;
    }
    return true;
}

}  // namespace Tavrix::ImageIo
