/*
 * Reads PBM images into 1-bit bitmaps and writes them back, with black as 1 in the stream. Reading
 * takes one istream in strict order: magic, width, height, then pixels, and the header helpers
 * leave the first byte they do not want for the next step. Range and size limit are checked before
 * the bitmap is allocated. Writing has one implementation that pushes bytes into a callback, and
 * the stream version wraps it with a sink of its own. Failures return false with words in sError;
 * what was already read or sent is not undone.
 */
#include "cli/pbm.hpp"

#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <vector>

namespace Tavrix::Cli {
namespace {

// Skips white space and # comments of a PBM header.
void SkipSpaceAndComments(std::istream& in) {
    for (;;) {
        const int c = in.peek();
        // A comment runs up to and including its newline. The good() test ends the loop when the
        // stream stops inside a comment; the next peek then gives EOF and the function returns.
        if (c == '#') {
            while (in.good() && in.get() != '\n') {
            }
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            in.get();
        } else {
            return;
        }
    }
}

// Reads one decimal number and leaves the byte after it unread, because a raw image needs that
// byte as its separator. Ten digits pass and an eleventh fails, leading zeros included, so the
// value cannot overflow 64 bits.
bool ReadNumber(std::istream& in, uint64_t& uValue) {
    SkipSpaceAndComments(in);
    uValue = 0;
    int nDigits = 0;
    while (in.good() && in.peek() >= '0' && in.peek() <= '9') {
        uValue = uValue * 10 + static_cast<uint64_t>(in.get() - '0');
        if (++nDigits > 10) return false;
    }
    return nDigits > 0;
}

}  // namespace

bool ReadPbm(std::istream& in, Kernel::Bitmap& bitmap, std::string& sError, uint64_t uMaxPixels) {
    char magic[2] = {};
    in.read(magic, 2);
    if (in.gcount() != 2 || magic[0] != 'P' || (magic[1] != '4' && magic[1] != '1')) {
        sError = "not a PBM image (P4 or P1)";
        return false;
    }
    const bool bRaw = magic[1] == '4';
    uint64_t uWidth = 0, uHeight = 0;
    if (!ReadNumber(in, uWidth) || !ReadNumber(in, uHeight)) {
        sError = "PBM header without a valid width and height";
        return false;
    }
    // The bitmap's padded rows count, and a width of 0 as 1: its rows still cost work.
    if (uWidth > INT32_MAX || uHeight > INT32_MAX || Kernel::PagePixelCost(uWidth, uHeight) > uMaxPixels) {
        sError = "PBM image of " + std::to_string(uWidth) + " x " + std::to_string(uHeight) +
                 " pixels is larger than the limit";
        return false;
    }
    if (bRaw) {
        // Exactly one white-space byte ends the header of a raw image.
        const int c = in.get();
        // Only this byte is consumed: a second white-space byte, or a #, already belongs to the
        // pixels.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            sError = "PBM header not followed by white space";
            return false;
        }
    }
    if (!bitmap.Allocate(static_cast<int32_t>(uWidth), static_cast<int32_t>(uHeight), 1)) {
        sError = "out of memory for a " + std::to_string(uWidth) + " x " + std::to_string(uHeight) + " image";
        return false;
    }
    const Kernel::RgbQuad palette[2] = {{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}};
    bitmap.SetPalette(palette, 2);

    const auto nWidth = static_cast<int32_t>(uWidth);
    const auto nHeight = static_cast<int32_t>(uHeight);
    const size_t uRowBytes = (static_cast<size_t>(uWidth) + 7) / 8;
    for (int32_t y = 0; y < nHeight; ++y) {
        uint8_t* pRow = bitmap.Row(y);
        if (bRaw) {
            in.read(reinterpret_cast<char*>(pRow), static_cast<std::streamsize>(uRowBytes));
            // With a width of 0 both sides are 0, so such rows pass without data.
            if (static_cast<size_t>(in.gcount()) != uRowBytes) {
                sError = "PBM image ends at row " + std::to_string(y) + " of " + std::to_string(nHeight);
                return false;
            }
            // Clears the padding bits the file may have set. At width 10 the last byte holds 2
            // pixels: 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps just those.
            if (uWidth % 8) pRow[uRowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (uWidth % 8));
            continue;
        }
        for (int32_t x = 0; x < nWidth; ++x) {
            // Plain pixels may stand together or apart, and line ends need not match rows, so
            // exactly one digit is taken after each skip.
            SkipSpaceAndComments(in);
            const int c = in.get();
            if (c != '0' && c != '1') {
                sError = c == EOF ? "PBM image ends at row " + std::to_string(y) + " of " + std::to_string(nHeight)
                                  : "plain PBM pixel that is neither 0 nor 1";
                return false;
            }
            // Only ones are stored, so zeros depend on Allocate handing out cleared rows. Pixel 10
            // goes to byte 1 with the mask 0x80 >> 2 = 0x20.
            if (c == '1') pRow[x >> 3] = static_cast<uint8_t>(pRow[x >> 3] | (0x80 >> (x & 7)));
        }
    }
    return true;
}

bool WritePbmTo(const Kernel::Bitmap& bitmap, const std::function<bool(std::span<const uint8_t>)>& sink,
                std::string& sError) {
    const Kernel::BitmapHandle* pHandle = bitmap.Handle();
    if (pHandle->BitsPerPixel != 1 || pHandle->Width < 0 || pHandle->Height < 0) {
        sError = "only 1-bit images can be written as PBM";
        return false;
    }
    // Entry 0 alone decides. Without a palette, or with any other colour there, the bits go out
    // uninverted.
    const bool bInvert = pHandle->pPalette != nullptr && pHandle->nColors > 0 && pHandle->pPalette[0].rgbRed == 0 &&
                         pHandle->pPalette[0].rgbGreen == 0 && pHandle->pPalette[0].rgbBlue == 0;
    const std::string strHeader = "P4\n" + std::to_string(pHandle->Width) + ' ' + std::to_string(pHandle->Height) + '\n';
    bool bOk = sink({reinterpret_cast<const uint8_t*>(strHeader.data()), strHeader.size()});
    const size_t uRowBytes = (static_cast<size_t>(pHandle->Width) + 7) / 8;
    const unsigned uRest = static_cast<unsigned>(pHandle->Width) % 8;
    // Rows go out as they stand unless they must be inverted or their padding bits cleared.
    const bool bAsTheyStand = !bInvert && uRest == 0;
    // One buffer serves every changed row, so a sink must be done with the bytes before it
    // returns.
    std::vector<uint8_t> row(bAsTheyStand ? 0 : uRowBytes);
    for (int32_t y = 0; y < pHandle->Height && bOk; ++y) {
        const uint8_t* pRow = bitmap.Row(y);
        if (bAsTheyStand) {
            bOk = sink({pRow, uRowBytes});
            continue;
        }
        // Separate loops, so that each is a plain copy the compiler vectorises.
        if (bInvert) {
            for (size_t i = 0; i < uRowBytes; ++i) row[i] = static_cast<uint8_t>(~pRow[i]);
        } else {
            std::memcpy(row.data(), pRow, uRowBytes);
        }
        // Has to follow the inversion, which turns clear padding into ones.
        if (uRest) row[uRowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> uRest);
        bOk = sink(row);
    }
    if (!bOk) sError = "could not write the PBM image";
    return bOk;
}

bool WritePbm(std::ostream& out, const Kernel::Bitmap& bitmap, std::string& sError) {
    const auto sink = [&out](std::span<const uint8_t> bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    };
    if (!WritePbmTo(bitmap, sink, sError)) return false;
    // Buffered bytes may fail only when they leave the buffer, so success waits for the flush.
    out.flush();
    if (!out) {
        sError = "could not write the PBM image";
        return false;
    }
    return true;
}

}  // namespace Tavrix::Cli
