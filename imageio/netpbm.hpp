// Netpbm images: PBM (P4 raw, P1 plain; 1 = black), PGM (P5, P2) and PPM (P6, P3), with
// maxval up to 65535, and streams of several images one after another (as Ghostscript's
// pbmraw device writes a document's pages to standard output).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imageio/image.hpp"

namespace Tavrix::ImageIo {

// Whether bytes start like a netpbm image: 'P', a digit 1 to 6, then white space or '#'.
[[nodiscard]] bool LooksLikeNetpbm(std::span<const uint8_t> head);

struct NetpbmHeader {
    char cMagic = 0;  // '1' to '6'
    uint32_t uWidth = 0;
    uint32_t uHeight = 0;
    uint32_t uMaxval = 1;  // 1 for PBM
    [[nodiscard]] bool IsBitmap() const { return cMagic == '1' || cMagic == '4'; }
    [[nodiscard]] bool IsColour() const { return cMagic == '3' || cMagic == '6'; }
    [[nodiscard]] bool IsPlain() const { return cMagic <= '3'; }
    // "PBM", "8-bit plain gray PGM", "16-bit RGB PPM", "gray PGM (maxval 15)".
    [[nodiscard]] std::string Describe() const;
};

// Reads the images of a netpbm stream in order. PBM images come as 1-bit images with the
// palette {0: white, 1: black}, so bit values are the file's; PGM and PPM images as gray
// (PPM through ITU-R BT.601 luminance), samples scaled from maxval to 255. White space
// after an image is allowed; anything else that is not a further image is an error, so
// that no image is dropped in silence.
class NetpbmReader {
public:
    explicit NetpbmReader(std::span<const uint8_t> bytes, uint64_t uMaxPixels = DEFAULT_MAX_PIXELS)
        : m_bytes(bytes), m_uMaxPixels(uMaxPixels) {}
    // The reader keeps a view of the bytes: a temporary would be gone before the first read.
    NetpbmReader(std::vector<uint8_t>&&, uint64_t = DEFAULT_MAX_PIXELS) = delete;

    // Whether another image follows (only white space is left otherwise). An empty stream
    // has none from the start.
    [[nodiscard]] bool AtEnd();
    // Reads the next image's header and then its pixels, or passes over its pixels (Skip).
    // False with a one-line reason (the image's number included when it is not the first).
    [[nodiscard]] bool Next(SourceImage& image, std::string& strError);
    [[nodiscard]] bool Skip(NetpbmHeader& header, std::string& strError);
    [[nodiscard]] size_t ImagesRead() const { return m_uImages; }

private:
    bool ReadHeader(NetpbmHeader& header, std::string& strError);
    bool ReadRaster(const NetpbmHeader& header, SourceImage& image, bool bStore, std::string& strError);
    void SkipSpaceAndComments();
    bool ReadNumber(uint32_t& uValue);
    std::string Where() const;  // " (image N)" beyond the first

    std::span<const uint8_t> m_bytes;
    size_t m_uPos = 0;
    uint64_t m_uMaxPixels;
    size_t m_uImages = 0;
};

}  // namespace Tavrix::ImageIo
