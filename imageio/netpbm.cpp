/*
 * Decodes the images of a netpbm byte stream one after another into 1-bit or 8-bit gray images,
 * all of it driven by one cursor, m_uPos. Next and Skip both run ReadHeader, which leaves the
 * cursor on the first raster byte, and then ReadRaster, which moves it past the last, so each call
 * starts where the previous one stopped. m_uImages rises only when both steps succeed, and the
 * error texts derive the image's number from it. A failed call does not rewind the cursor.
 */
#include "imageio/netpbm.hpp"

#include <algorithm>
#include <cstring>

namespace Tavrix::ImageIo {
namespace {

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool LooksLikeNetpbm(std::span<const uint8_t> head) {
    return head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
           (IsSpace(head[2]) || head[2] == '#');
}

std::string NetpbmHeader::Describe() const {
    const std::string strPlain = IsPlain() ? "plain " : "";
    if (IsBitmap()) return strPlain + "PBM";
    const std::string strName = IsColour() ? "RGB PPM" : "gray PGM";
    if (uMaxval == 255 || uMaxval == 65535) return (uMaxval == 255 ? "8-bit " : "16-bit ") + strPlain + strName;
    return strPlain + strName + " (maxval " + std::to_string(uMaxval) + ")";
}

// A comment runs up to its line end, which the next round then takes as white space. White space
// and comments may alternate any number of times.
void NetpbmReader::SkipSpaceAndComments() {
    while (m_uPos < m_bytes.size()) {
        const uint8_t uc = m_bytes[m_uPos];
        if (uc == '#') {
            while (m_uPos < m_bytes.size() && m_bytes[m_uPos] != '\n' && m_bytes[m_uPos] != '\r') ++m_uPos;
        } else if (IsSpace(uc)) {
            ++m_uPos;
        } else {
            return;
        }
    }
}

// Leaves the cursor on the byte right after the digits, which ReadHeader relies on to check the
// separator before raw data. uValue is untouched on failure.
bool NetpbmReader::ReadNumber(uint32_t& uValue) {
    SkipSpaceAndComments();
    uint64_t u = 0;
    int nDigits = 0;
    while (m_uPos < m_bytes.size() && m_bytes[m_uPos] >= '0' && m_bytes[m_uPos] <= '9') {
        u = u * 10 + (m_bytes[m_uPos++] - '0');
        // Ten digits keep u below 10^10, so the 64-bit sum cannot overflow. Leading zeros count
        // too, so an eleven-digit 00000000255 is refused.
        if (++nDigits > 10) return false;
    }
    if (nDigits == 0 || u > UINT32_MAX) return false;
    uValue = static_cast<uint32_t>(u);
    return true;
}

std::string NetpbmReader::Where() const {
    return m_uImages == 0 ? std::string() : " (image " + std::to_string(m_uImages + 1) + ")";
}

// Moves the cursor past white space, so it is not a mere query. Comments are not skipped here: a
// '#' after an image counts as data, and ReadHeader then refuses it.
bool NetpbmReader::AtEnd() {
    while (m_uPos < m_bytes.size() && IsSpace(m_bytes[m_uPos])) ++m_uPos;
    return m_uPos >= m_bytes.size();
}

bool NetpbmReader::ReadHeader(NetpbmHeader& header, std::string& strError) {
    header = NetpbmHeader{};
    if (AtEnd()) {
        strError = m_uImages == 0 ? "empty input" : "no image left" + Where();
        return false;
    }
    if (!LooksLikeNetpbm(m_bytes.subspan(m_uPos))) {
        strError = m_uImages == 0 ? "not a PBM, PGM or PPM image (P1 to P6)"
                                  : "data after image " + std::to_string(m_uImages) + " is not a netpbm image";
        return false;
    }
    header.cMagic = static_cast<char>(m_bytes[m_uPos + 1]);
    // Now on the white space or '#' that LooksLikeNetpbm has checked for.
    m_uPos += 2;
    const char* pszName = header.IsBitmap() ? "PBM" : header.IsColour() ? "PPM" : "PGM";
    if (!ReadNumber(header.uWidth) || !ReadNumber(header.uHeight)) {
        strError = std::string(pszName) + " header without a valid width and height" + Where();
        return false;
    }
    // A PBM has no maxval field; its uMaxval stays at the 1 set by the reset above, which
    // ReadRaster takes as one-byte samples.
    if (!header.IsBitmap() && (!ReadNumber(header.uMaxval) || header.uMaxval == 0 || header.uMaxval > 65535)) {
        strError = std::string(pszName) + " header without a maxval from 1 to 65535" + Where();
        return false;
    }
    if (!WithinPixelLimit(header.uWidth, header.uHeight, m_uMaxPixels)) {
        strError = std::string(pszName) + " image of " + std::to_string(header.uWidth) + " x " +
                   std::to_string(header.uHeight) + " pixels is over the limit of " + std::to_string(m_uMaxPixels) +
                   " pixels" + Where();
        return false;
    }
    if (!header.IsPlain()) {
        // Exactly one white-space byte ends the header of a raw image.
        if (m_uPos >= m_bytes.size() || !IsSpace(m_bytes[m_uPos])) {
            strError = std::string(pszName) + " header not followed by white space" + Where();
            return false;
        }
        // Skipping more than one byte would eat pixels, since a raster may well begin with a value
        // such as 0x20 or 0x0A.
        ++m_uPos;
    }
    return true;
}

bool NetpbmReader::ReadRaster(const NetpbmHeader& header, SourceImage& image, bool bStore, std::string& strError) {
    const auto nWidth = static_cast<int32_t>(header.uWidth);
    const auto nHeight = static_cast<int32_t>(header.uHeight);
    const size_t uChannels = header.IsColour() ? 3 : 1;
    const size_t uSampleBytes = header.uMaxval > 255 ? 2 : 1;
    // Raw PBM rows are padded to whole bytes: 10 pixels take 2 bytes, while 10 RGB pixels with
    // two-byte samples take 60.
    const uint64_t uRowBytes =
        header.IsBitmap() ? (uint64_t{header.uWidth} + 7) / 8 : uint64_t{header.uWidth} * uChannels * uSampleBytes;
    const size_t uLeft = m_bytes.size() - m_uPos;
    const char* pszName = header.IsBitmap() ? "PBM" : header.IsColour() ? "PPM" : "PGM";
    const auto endsAt = [&](uint64_t uRow) {
        strError = std::string(pszName) + " image ends at row " + std::to_string(uRow) + " of " +
                   std::to_string(nHeight) + Where();
        return false;
    };
    // Every raw row, and every plain sample (a digit at least), must be there before the
    // image is allocated: a short file cannot make a large allocation.
    const uint64_t uNeeded =
        header.IsPlain() ? uint64_t{header.uWidth} * uChannels * header.uHeight : uRowBytes * header.uHeight;
    if (uLeft < uNeeded) {
        // The whole rows that fit give the zero-based row where the data stops: a raw PBM of 10 x
        // 4 needs 8 bytes, and with 5 left it ends at row 2. For plain images this is an upper
        // bound, as a sample may take more than one byte.
        const uint64_t uPerRow = header.IsPlain() ? uint64_t{header.uWidth} * uChannels : uRowBytes;
        return endsAt(uPerRow == 0 ? 0 : uLeft / uPerRow);
    }
    image = SourceImage{};
    image.bGray = !header.IsBitmap();
    image.strKind = header.Describe();
    if (bStore) {
        const bool bAllocated =
            image.bGray ? image.gray.Allocate(nWidth, nHeight) : image.bilevel.Allocate(nWidth, nHeight);
        if (!bAllocated) {
            strError = "out of memory for a " + std::to_string(nWidth) + " x " + std::to_string(nHeight) + " image";
            return false;
        }
    }
    if (header.uWidth == 0 || header.uHeight == 0) return true;

    if (!header.IsPlain()) {
        const uint8_t* pData = m_bytes.data() + m_uPos;
        // The size is known in advance, so Skip is done here without looking at a sample. pData
        // keeps the raster's start for the loop below.
        m_uPos += static_cast<size_t>(uNeeded);
        if (!bStore) return true;
        for (int32_t nY = 0; nY < nHeight; ++nY, pData += uRowBytes) {
            if (header.IsBitmap()) {
                std::memcpy(image.bilevel.Row(nY), pData, static_cast<size_t>(uRowBytes));
                continue;
            }
            uint8_t* pOut = image.gray.Row(nY);
            const uint32_t uMax = header.uMaxval;
            const auto sample = [&](size_t uIndex) -> uint32_t {
                // Two-byte samples come high byte first.
                return uSampleBytes == 1 ? pData[uIndex] : (uint32_t{pData[2 * uIndex]} << 8) | pData[2 * uIndex + 1];
            };
            for (int32_t nX = 0; nX < nWidth; ++nX) {
                const auto u = static_cast<size_t>(nX);
                if (uChannels == 1) {
                    // Samples above maxval are clamped, or the scaled value could pass 255 and
                    // wrap in the cast.
                    const uint32_t v = std::min(sample(u), uMax);
                    // Half of maxval is added to round to nearest: 512 of 1023 gives (130560 +
                    // 511) / 1023 = 128, where plain truncation gives 127.
                    pOut[nX] = static_cast<uint8_t>(uMax == 255 ? v : (v * 255 + uMax / 2) / uMax);
                } else {
                    // The weights add up to 1000, divided out together with maxval so that
                    // rounding happens once. At maxval 65535 the product with 255 exceeds 32 bits,
                    // hence the 64-bit sums.
                    const uint64_t uLum = 299ull * std::min(sample(3 * u), uMax) +
                                          587ull * std::min(sample(3 * u + 1), uMax) +
                                          114ull * std::min(sample(3 * u + 2), uMax);
                    pOut[nX] = static_cast<uint8_t>((uLum * 255 + 500ull * uMax) / (1000ull * uMax));
                }
            }
        }
        // The rows were copied whole, so bits past the width may hold whatever the file had there.
        if (!image.bGray) image.bilevel.ClearPadding();
        return true;
    }

    // Plain: samples are decimal numbers; PBM's 0 and 1 need no space between them.
    for (int32_t nY = 0; nY < nHeight; ++nY) {
        for (int32_t nX = 0; nX < nWidth; ++nX) {
            if (header.IsBitmap()) {
                SkipSpaceAndComments();
                // One character is one pixel, so "0110" is four pixels; -1 tells the end of the
                // data from a wrong byte.
                const int c = m_uPos < m_bytes.size() ? m_bytes[m_uPos++] : -1;
                if (c != '0' && c != '1') {
                    if (c < 0) return endsAt(static_cast<uint64_t>(nY));
                    strError = "plain PBM pixel that is neither 0 nor 1" + Where();
                    return false;
                }
                // Only ones are written, so this relies on the rows being zero after Allocate.
                if (bStore && c == '1') image.bilevel.SetBit(nX, nY, true);
                continue;
            }
            uint64_t uLum = 0;
            for (size_t uChannel = 0; uChannel < uChannels; ++uChannel) {
                uint32_t v = 0;
                // Skip has to parse as well, because the length of a plain raster is known only by
                // reading it.
                if (!ReadNumber(v)) {
                    if (m_uPos >= m_bytes.size()) return endsAt(static_cast<uint64_t>(nY));
                    strError = std::string("plain ") + pszName + " sample that is not a number" + Where();
                    return false;
                }
                v = std::min(v, header.uMaxval);
                static constexpr uint64_t WEIGHTS[3] = {299, 587, 114};
                // Gray takes the full weight of 1000, so one formula scales both kinds and agrees
                // with the raw path.
                uLum += uChannels == 1 ? 1000ull * v : WEIGHTS[uChannel] * v;
            }
            if (bStore)
                image.gray.Row(nY)[nX] =
                    static_cast<uint8_t>((uLum * 255 + 500ull * header.uMaxval) / (1000ull * header.uMaxval));
        }
    }
    return true;
}

bool NetpbmReader::Next(SourceImage& image, std::string& strError) {
    NetpbmHeader header;
    if (!ReadHeader(header, strError) || !ReadRaster(header, image, true, strError)) return false;
    ++m_uImages;
    return true;
}

// With bStore false no pixel memory is allocated, yet a short raster still fails as it does in
// Next.
bool NetpbmReader::Skip(NetpbmHeader& header, std::string& strError) {
    SourceImage unused;
    if (!ReadHeader(header, strError) || !ReadRaster(header, unused, false, strError)) return false;
    ++m_uImages;
    return true;
}

}  // namespace Tavrix::ImageIo
