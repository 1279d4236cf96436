/*
 * Drives the PNG reader and writer, the format detection, the host bitmap bridge and the help text
 * through GoogleTest cases. Pictures come from seeded noise or from PNGs that PngFixture encodes
 * through libspng, and hand-built chunks are spliced in where a file must be odd or damaged. What
 * WritePng produces is decoded by libspng alone as well as by ReadPng, so a mistake shared by
 * writer and reader still shows. Black and white are compared through IsBlack or through bit and
 * palette together, because a bit has no colour until the palette gives it one.
 */
#include <gtest/gtest.h>
#include <spng.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "cli/file_io.hpp"
#include "cli/formats.hpp"
#include "cli/help_text.hpp"
#include "imageio/image_bitmap.hpp"
#include "imageio/png_io.hpp"
#include "png_fixture.hpp"

using namespace Tavrix::ImageIo;
using namespace Tavrix::Cli;

namespace {

// Decodes a PNG to 8-bit gray with libspng alone, for checking what the writer wrote.
std::vector<uint8_t> DecodeGray(const std::vector<uint8_t>& png, spng_ihdr& ihdr) {
    // GrayLevels insists on handing back the pHYs too; it is dropped here because the callers
    // compare only pixels and header fields.
    std::optional<spng_phys> phys;
    return GrayLevels(png, ihdr, phys);
}

// A PNG chunk with its length and CRC.
std::vector<uint8_t> Chunk(const char (&szType)[5], const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk;
    // The 12 bytes are the length, type and CRC fields of 4 bytes each.
    chunk.reserve(12 + data.size());  // GCC 12 at -O3 sees an overflow in the inserts otherwise
    const auto uLength = static_cast<uint32_t>(data.size());
    for (int nShift = 24; nShift >= 0; nShift -= 8) chunk.push_back(static_cast<uint8_t>(uLength >> nShift));
    // The array of five holds four letters and the closing NUL, so stopping at szType + 4 keeps
    // the NUL out of the chunk.
    chunk.insert(chunk.end(), szType, szType + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // A PNG CRC covers the type and the data but not the length, hence the start at offset 4. It
    // has to be taken before its own bytes are appended.
    const uLong uCrc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    for (int nShift = 24; nShift >= 0; nShift -= 8) chunk.push_back(static_cast<uint8_t>(uCrc >> nShift));
    return chunk;
}

std::vector<uint8_t> BigEndian32(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes;
    // The highest byte goes first: 7874 is 0x1EC2 and becomes 00 00 1E C2.
    for (const uint32_t u : values)
        for (int nShift = 24; nShift >= 0; nShift -= 8) bytes.push_back(static_cast<uint8_t>(u >> nShift));
    return bytes;
}

// The chunks put between a PNG's IHDR (which ends at byte 33) and whatever follows it.
std::vector<uint8_t> AfterIhdr(std::vector<uint8_t> png, const std::vector<uint8_t>& chunks) {
    // Byte 33 is the 8-byte signature plus the IHDR chunk of 4 + 4 + 13 + 4 bytes. The PNG is
    // taken by value, so the caller's copy stays as it was and can be spliced again with other
    // chunks.
    png.insert(png.begin() + 33, chunks.begin(), chunks.end());
    return png;
}

// A PNG of the given header whose image data is a few zero rows: enough for the checks
// made before the image is decoded.
std::vector<uint8_t> HeaderOnlyPng(uint32_t uWidth, uint32_t uHeight, uint8_t ucDepth, uint8_t ucColorType,
                                   const std::vector<uint8_t>& extraChunks = {}) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr = BigEndian32({uWidth, uHeight});
    // After width and height come depth, colour type, then compression, filter and interlace
    // methods, all 0, which makes the 13 bytes of an IHDR.
    ihdr.insert(ihdr.end(), {ucDepth, ucColorType, 0, 0, 0});
    const std::vector<uint8_t> zeros(64, 0);
    // compressBound gives the worst case; compress then lowers uSize to the bytes really written,
    // and the resize below cuts the unused tail, which would otherwise become part of the IDAT.
    std::vector<uint8_t> idat(compressBound(zeros.size()));
    uLongf uSize = idat.size();
    EXPECT_EQ(compress(idat.data(), &uSize, zeros.data(), zeros.size()), Z_OK);
    idat.resize(uSize);
    // The order matters: a PLTE passed as extraChunks must stand after IHDR and before IDAT. When
    // extraChunks is empty its turn in the loop appends nothing.
    for (const std::vector<uint8_t>& chunk : {Chunk("IHDR", ihdr), extraChunks, Chunk("IDAT", idat), Chunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    return png;
}

// The seed fixes the picture, since mt19937 gives the same sequence on every platform, so a
// failing pixel can be reproduced. The palette stays as Allocate leaves it, which the tests rely
// on to mean that a set bit is black.
BilevelImage NoiseImage(int32_t nWidth, int32_t nHeight, uint32_t uSeed) {
    BilevelImage image;
    EXPECT_TRUE(image.Allocate(nWidth, nHeight));
    std::mt19937 rng(uSeed);
    for (int32_t nY = 0; nY < nHeight; ++nY)
        for (int32_t nX = 0; nX < nWidth; ++nX) image.SetBit(nX, nY, rng() & 1);
    return image;
}

// Only the three colour channels count; any further member of RgbQuad may differ without making
// the colours unequal.
bool SameColour(const RgbQuad& a, const RgbQuad& b) {
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}

// Reads a PNG that is expected to be readable.
BilevelImage MustRead(const std::vector<uint8_t>& png, PngSourceInfo& source, int nThreshold = DEFAULT_THRESHOLD) {
    // The check is EXPECT and not ASSERT because ASSERT needs a function returning void. After a
    // failed read the test therefore goes on with whatever image ReadPng left, and the message
    // printed here is the first one to look at.
    BilevelImage image;
    std::string strError;
    PngReadOptions options;
    options.nThreshold = nThreshold;
    EXPECT_TRUE(ReadPng(png, options, image, source, strError)) << strError;
    return image;
}

}  // namespace

TEST(PngIo, OneBitRoundTripKeepsEveryPixelAndWritesBlackAsZero) {
    // The widths lie below, on and just past a byte boundary, where packing mistakes appear. A
    // width of 37 takes 5 bytes per row and leaves 3 bits unused.
    for (int32_t nWidth : {1, 7, 8, 9, 37}) {
        SCOPED_TRACE(nWidth);
        const BilevelImage original = NoiseImage(nWidth, 5, static_cast<uint32_t>(nWidth));
        std::vector<uint8_t> png;
        std::string strError;
        ASSERT_TRUE(WritePng(original, png, strError)) << strError;

        spng_ihdr ihdr{};
        // libspng expands 1-bit gray to one byte per pixel, 0 or 255, so the index below is nY *
        // nWidth + nX without any row padding.
        const std::vector<uint8_t> gray = DecodeGray(png, ihdr);
        EXPECT_EQ(ihdr.bit_depth, 1);
        EXPECT_EQ(ihdr.color_type, 0);
        for (int32_t nY = 0; nY < 5; ++nY)
            for (int32_t nX = 0; nX < nWidth; ++nX)
                ASSERT_EQ(gray[static_cast<size_t>(nY * nWidth + nX)], original.Bit(nX, nY) ? 0 : 255);

        // Read back as it is: the bits are PNG gray values, the palette says 0 is black,
        // so the codec's inversion rule restores "1 = black".
        PngSourceInfo source;
        const BilevelImage back = MustRead(png, source);
        EXPECT_FALSE(source.bThresholded);
        EXPECT_FALSE(ConversionNotice("a.png", source, DEFAULT_THRESHOLD).has_value());
        EXPECT_TRUE(SameColour(back.palette[0], RGB_BLACK));
        EXPECT_TRUE(SameColour(back.palette[1], RGB_WHITE));
        ASSERT_EQ(back.nWidth, nWidth);
        ASSERT_EQ(back.nHeight, 5);
        for (int32_t nY = 0; nY < 5; ++nY) {
            for (int32_t nX = 0; nX < nWidth; ++nX) {
                ASSERT_EQ(back.IsBlack(nX, nY), original.IsBlack(nX, nY));
                // The two checks belong together: the colour is equal while the stored bit is the
                // opposite. This shows that the reader kept the file's bits and expressed the
                // difference through the palette alone.
                ASSERT_NE(back.Bit(nX, nY), original.Bit(nX, nY));
            }
            // For width 37 the mask is 0xFF >> 5 = 0x07, the three bits of the last byte that lie
            // past the last pixel. They must be zero, or images with equal pixels would differ
            // when their data is compared. Widths that fill the last byte have no such bits.
            if (nWidth % 8) {
                EXPECT_EQ(back.Row(nY)[back.uStride - 1] & (0xFF >> (nWidth % 8)), 0) << "padding";
            }
        }
        // Written again, the file comes out the same.
        std::vector<uint8_t> png2;
        // This second write starts from an image with inverted bits and an inverted palette, so it
        // gives the same levels only if the writer takes both into account.
        ASSERT_TRUE(WritePng(back, png2, strError));
        spng_ihdr ihdr2{};
        EXPECT_EQ(DecodeGray(png2, ihdr2), gray);
    }

    // Wider than the million pixels that PNG libraries allow by default.
    const BilevelImage wide = NoiseImage(1000003, 2, 1);
    std::vector<uint8_t> png;
    std::string strError;
    ASSERT_TRUE(WritePng(wide, png, strError)) << strError;
    PngSourceInfo source;
    const BilevelImage back = MustRead(png, source);
    ASSERT_EQ(back.nWidth, wide.nWidth);
    // The comparison is a plain if, and the test macro runs only on a difference; the loop covers
    // two million pixels.
    for (int32_t nY = 0; nY < 2; ++nY)
        for (int32_t nX = 0; nX < wide.nWidth; ++nX)
            if (back.IsBlack(nX, nY) != wide.IsBlack(nX, nY)) FAIL() << nX << "," << nY;
}

TEST(PngIo, WriterFollowsThePaletteNotTheBitValue) {
    BilevelImage image = NoiseImage(10, 2, 7);
    // Only the palette is turned round and the bits stay, so a set bit now means white and must
    // come out as 255. In the round trip above, with the palette from Allocate, a set bit came out
    // as 0.
    image.palette[0] = RGB_BLACK;
    image.palette[1] = RGB_WHITE;
    std::vector<uint8_t> png;
    std::string strError;
    ASSERT_TRUE(WritePng(image, png, strError));
    spng_ihdr ihdr{};
    const std::vector<uint8_t> gray = DecodeGray(png, ihdr);
    for (int32_t nX = 0; nX < 10; ++nX) EXPECT_EQ(gray[static_cast<size_t>(nX)], image.Bit(nX, 0) ? 255 : 0);
}

TEST(PngIo, GrayAndColourAreThresholdedOverWhite) {
    // One row of 8-bit gray levels, read at several thresholds: darker than N is black.
    PngFixture gray;
    gray.uWidth = 6;
    gray.uHeight = 1;
    gray.rows = {0, 1, 127, 128, 200, 255};
    const std::vector<uint8_t> png = gray.Encode();
    struct Case {
        int nThreshold;
        const char* szBlack;  // expected, one char per pixel
    };
    // The comparison is strict: at 200 the level 200 stays white, at 201 it turns black. It
    // follows that threshold 0 makes nothing black and that 255 still leaves level 255 white, so
    // both ends of the range are valid settings.
    for (const Case& c : {Case{128, "111000"}, Case{0, "000000"}, Case{1, "100000"}, Case{255, "111110"},
                          Case{201, "111110"}, Case{200, "111100"}}) {
        SCOPED_TRACE(c.nThreshold);
        PngSourceInfo source;
        const BilevelImage image = MustRead(png, source, c.nThreshold);
        EXPECT_TRUE(source.bThresholded);
        // A thresholded image gets a palette of its own, white at 0 and black at 1, so the set
        // bits are the black pixels. This differs from 1-bit gray kept as it is, where index 0 is
        // black.
        EXPECT_TRUE(SameColour(image.palette[0], RGB_WHITE));
        EXPECT_TRUE(SameColour(image.palette[1], RGB_BLACK));
        for (int32_t nX = 0; nX < 6; ++nX) EXPECT_EQ(image.Bit(nX, 0), c.szBlack[nX] == '1') << nX;
        EXPECT_EQ(ConversionNotice("scan.png", source, c.nThreshold),
                  "jb2: scan.png: converted 8-bit grayscale to 1 bit at threshold " + std::to_string(c.nThreshold));
    }

    // 16-bit gray (samples in host order, as libspng takes them) and an 8-bit palette go
    // the same way.
    // A 16-bit sample counts by its high byte (0x00FF is 0, where rounding would make it
    // 1), and tRNS matches the whole sample.
    PngFixture deep;
    deep.uWidth = 5;
    deep.uHeight = 1;
    deep.ucBitDepth = 16;
    // Each sample is written low byte first, so the pair 0x00, 0x7F is 0x7F00 on a little-endian
    // host.
    deep.rows = {0x00, 0x7F, 0x00, 0x80, 0x10, 0x00, 0xFF, 0x00, 0x11, 0x00};  // 0x7F00 0x8000 0x0010 0x00FF 0x0011
    PngSourceInfo deepSource;
    // The high bytes are 7F, 80, 00, 00 and 00; against 128 only the second is not darker, which
    // gives 10111 and three padding bits.
    EXPECT_EQ(MustRead(deep.Encode(), deepSource).Row(0)[0], 0b10111000);
    EXPECT_EQ(DescribePngSource(deepSource), "16-bit grayscale");
    // At threshold 1 only a high byte of 0 is black. The fourth sample, 0x00FF, decides between
    // the two ways of reducing: cut to 0 it is black, rounded to 1 it would be white.
    EXPECT_EQ(MustRead(deep.Encode(), deepSource, 1).Row(0)[0], 0b00111000);
    // The third sample, 0x0010, becomes transparent and so white. The fifth, 0x0011, has the same
    // high byte but must stay black, so the match has to be made before the sample is cut to 8
    // bits.
    deep.trnsGray = 0x0010;
    EXPECT_EQ(MustRead(deep.Encode(), deepSource).Row(0)[0], 0b10011000);
    EXPECT_EQ(DescribePngSource(deepSource), "16-bit grayscale with transparency");
    PngFixture twoBit;  // levels 0, 85, 170, 255
    twoBit.uWidth = 4;
    twoBit.uHeight = 1;
    twoBit.ucBitDepth = 2;
    twoBit.rows = {0b00011011};
    // The four pixels are 00, 01, 10 and 11; levels 0 and 85 fall below 128 while 170 and 255 do
    // not, hence 1100.
    EXPECT_EQ(MustRead(twoBit.Encode(), deepSource).Row(0)[0], 0b11000000);
    PngFixture indexed;
    indexed.uWidth = 3;
    indexed.uHeight = 1;
    indexed.ucColorType = 3;
    indexed.palette = {{255, 255, 255, 255}, {20, 20, 200, 255}, {200, 200, 0, 255}};
    indexed.rows = {2, 1, 0};
    // The indices run 2, 1, 0: a bright yellow, a dark blue, then white. Only the middle pixel is
    // black, which also shows that colours are looked up and the index itself is not thresholded.
    EXPECT_EQ(MustRead(indexed.Encode(), deepSource).Row(0)[0], 0b01000000);
    EXPECT_EQ(DescribePngSource(deepSource), "8-bit palette");

    // RGBA over white: opaque dark gray, transparent black, black at 3/4 and 1/4
    // coverage (63 and 191 once composed), opaque red (luminance 76).
    PngFixture rgba;
    rgba.uWidth = 5;
    rgba.uHeight = 1;
    rgba.ucColorType = 6;
    rgba.rows = {10, 10, 10, 255, 0, 0, 0, 0, 0, 0, 0, 192, 0, 0, 0, 64, 255, 0, 0, 255};
    PngSourceInfo source;
    const BilevelImage image = MustRead(rgba.Encode(), source);
    EXPECT_EQ(ConversionNotice("c.png", source, 128),
              "jb2: c.png: converted 8-bit RGB with alpha to 1 bit at threshold 128");
    // Over white the five pixels have levels 10, 255, 63, 191 and 76, and at 128 that reads 10101.
    // The second pixel is stored as black, so dropping alpha instead of composing it would turn it
    // black.
    EXPECT_EQ(image.Row(0)[0], 0b10101000);
}

TEST(PngIo, PaletteWithIndexZeroBlackIsReadAsItIs) {
    PngFixture pal;
    pal.uWidth = 9;
    pal.uHeight = 2;
    pal.ucBitDepth = 1;
    pal.ucColorType = 3;
    pal.palette = {{0, 0, 0, 255}, {255, 255, 255, 255}};
    // Nine pixels need two bytes per row; the ninth is the top bit of the second byte and the
    // other seven bits are padding.
    pal.rows = {0b10110000, 0b10000000, 0b01001111, 0b00000000};
    PngSourceInfo source;
    const BilevelImage image = MustRead(pal.Encode(), source);
    EXPECT_FALSE(source.bThresholded);
    EXPECT_TRUE(SameColour(image.palette[0], RGB_BLACK));  // the codec will code it inverted
    EXPECT_TRUE(SameColour(image.palette[1], RGB_WHITE));
    EXPECT_EQ(image.Row(0)[0], 0b10110000);
    EXPECT_EQ(image.Row(0)[1], 0b10000000);
    EXPECT_EQ(image.Row(1)[0], 0b01001111);
    // Pixel 1 has bit 0, which this palette makes black, while pixel 0 has bit 1 and is white.
    // IsBlack must go through the palette to answer this.
    EXPECT_TRUE(image.IsBlack(1, 0));
    EXPECT_FALSE(image.IsBlack(0, 0));

    // White at 0, black at 1: also as it is, not inverted by the codec.
    pal.palette = {{255, 255, 255, 255}, {0, 0, 0, 255}};
    // The rows are the same as before and only the palette is swapped, so the bits must come back
    // unchanged while their meaning turns round.
    const BilevelImage direct = MustRead(pal.Encode(), source);
    EXPECT_FALSE(source.bThresholded);
    EXPECT_TRUE(SameColour(direct.palette[0], RGB_WHITE));
    EXPECT_EQ(direct.Row(0)[0], 0b10110000);
}

TEST(PngIo, OneBitFilesThatAreNotPlainBlackAndWhiteAreThresholded) {
    // Index 0 dark blue, not pure black: kept as it is, the codec would code the dark
    // pixels white. Thresholding puts them black.
    PngFixture pal;
    pal.uWidth = 4;
    pal.uHeight = 1;
    pal.ucBitDepth = 1;
    pal.ucColorType = 3;
    pal.palette = {{0, 0, 60, 255}, {250, 250, 200, 255}};
    pal.rows = {0b01100000};
    PngSourceInfo source;
    BilevelImage image = MustRead(pal.Encode(), source);
    EXPECT_TRUE(source.bThresholded);
    EXPECT_EQ(ConversionNotice("p.png", source, 128),
              "jb2: p.png: converted 1-bit palette to 1 bit at threshold 128");
    EXPECT_TRUE(SameColour(image.palette[1], RGB_BLACK));
    // The file's indices are 0110 and index 0 is the dark colour, so the black pixels are the
    // outer two: 1001, the opposite of the stored bits. An image kept as it is would have returned
    // 0110 here.
    EXPECT_EQ(image.Row(0)[0], 0b10010000);

    // 1-bit gray whose black is transparent: all white once composed.
    PngFixture gray;
    gray.uWidth = 4;
    gray.uHeight = 1;
    gray.ucBitDepth = 1;
    gray.rows = {0b01100000};
    // An optional holding 0 still has a value, so Encode writes a tRNS chunk for level 0. Leaving
    // it unset would write none.
    gray.trnsGray = 0;
    image = MustRead(gray.Encode(), source);
    EXPECT_TRUE(source.bThresholded);
    EXPECT_EQ(DescribePngSource(source), "1-bit grayscale with transparency");
    // The outer pixels are the transparent ones and turn white, the inner two were white already,
    // so no bit is set.
    EXPECT_EQ(image.Row(0)[0], 0);
}

TEST(PngIo, InterlacedFilesReadLikePlainOnes) {
    // Small sizes leave some of the seven passes empty (no column or no row).
    struct Size {
        int32_t nWidth, nHeight;
    };
    // The seven passes start at different columns and rows. A 1x1 image has pixels in the first
    // pass only, a 1x9 one in passes 1, 3, 5 and 7, and a 9x1 one in passes 1, 2, 4 and 6. A
    // reader that expects data for an empty pass loses its place in the stream.
    for (const Size size : {Size{23, 17}, Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{2, 3}, Size{5, 5}, Size{8, 8}}) {
        const BilevelImage original = NoiseImage(size.nWidth, size.nHeight, static_cast<uint32_t>(size.nWidth));
        // 1-bit gray is read as it is, 8-bit gray and RGBA are thresholded.
        for (const uint8_t ucColorType : {uint8_t{0}, uint8_t{6}}) {
            for (const uint8_t ucDepth : {uint8_t{1}, uint8_t{8}}) {
                // PNG has no 1-bit RGBA, so three combinations remain: gray at 1 and 8 bits, and
                // RGBA at 8 bits.
                if (ucColorType == 6 && ucDepth == 1) continue;
                SCOPED_TRACE(testing::Message() << size.nWidth << "x" << size.nHeight << " type " << int{ucColorType}
                                                << " depth " << int{ucDepth});
                PngFixture fixture;
                fixture.uWidth = static_cast<uint32_t>(size.nWidth);
                fixture.uHeight = static_cast<uint32_t>(size.nHeight);
                fixture.ucBitDepth = ucDepth;
                fixture.ucColorType = ucColorType;
                // The rows below are still given from top to bottom; libspng spreads them over the
                // passes while encoding.
                fixture.ucInterlace = 1;
                for (int32_t nY = 0; nY < size.nHeight; ++nY) {
                    if (ucDepth == 1) {
                        // A set bit is black in the image, but 1 is white in PNG gray, so each
                        // byte is flipped. This also flips the spare bits after the last pixel,
                        // which carry no picture.
                        for (uint32_t u = 0; u < original.uStride; ++u)
                            fixture.rows.push_back(static_cast<uint8_t>(~original.Row(nY)[u]));
                        continue;
                    }
                    for (int32_t nX = 0; nX < size.nWidth; ++nX) {
                        const uint8_t ucLevel = original.Bit(nX, nY) ? 0 : 255;
                        if (ucColorType == 0) {
                            fixture.rows.push_back(ucLevel);
                        } else {  // opaque, or white made transparent
                            // Only white pixels may be made clear, because a transparent black one
                            // would turn white over the background and no longer match the
                            // original. A clear pixel is stored as 0, 255, 255, 0, so its colour
                            // is not white by itself and becomes white through composing.
                            const bool bClear = (nX + nY) % 3 == 0 && ucLevel == 255;
                            fixture.rows.insert(fixture.rows.end(),
                                                {bClear ? uint8_t{0} : ucLevel, ucLevel, ucLevel, bClear ? uint8_t{0} : uint8_t{255}});
                        }
                    }
                }
                PngSourceInfo source;
                const BilevelImage image = MustRead(fixture.Encode(), source);
                EXPECT_TRUE(source.bInterlaced);
                EXPECT_EQ(source.bThresholded, ucDepth != 1);
                ASSERT_EQ(image.nWidth, size.nWidth);
                ASSERT_EQ(image.nHeight, size.nHeight);
                // IsBlack of the result is compared with the raw bit of the original, since the
                // 1-bit files come back with inverted bits and the thresholded ones do not.
                for (int32_t nY = 0; nY < size.nHeight; ++nY)
                    for (int32_t nX = 0; nX < size.nWidth; ++nX)
                        ASSERT_EQ(image.IsBlack(nX, nY), original.Bit(nX, nY)) << nX << "," << nY;
            }
        }
    }
}

TEST(PngIo, ResolutionTravelsThroughPhys) {
    BilevelImage image = NoiseImage(16, 4, 1);
    image.resolution = Resolution{300, 600, true};
    std::vector<uint8_t> png;
    std::string strError;
    ASSERT_TRUE(WritePng(image, png, strError));
    PngSourceInfo source;
    BilevelImage back = MustRead(png, source);
    ASSERT_TRUE(back.resolution.bKnown);
    // pHYs holds whole pixels per metre, so 300 dpi is stored as 11811 and comes back as 11811 *
    // 0.0254 = 299.9994. The comparison therefore needs a tolerance.
    EXPECT_NEAR(back.resolution.dXDpi, 300, 0.01);
    EXPECT_NEAR(back.resolution.dYDpi, 600, 0.01);

    // A default Resolution is unknown. The writer must keep it so in the file and not make up a
    // density that the reader would then report.
    image.resolution = Resolution{};
    ASSERT_TRUE(WritePng(image, png, strError));
    back = MustRead(png, source);
    EXPECT_FALSE(back.resolution.bKnown);

    // pHYs without a unit is an aspect ratio, not a resolution.
    PngFixture fixture;
    fixture.uWidth = 1;
    fixture.uHeight = 1;
    fixture.rows = {0};
    fixture.phys = spng_phys{2, 1, 0};
    back = MustRead(fixture.Encode(), source);
    EXPECT_FALSE(back.resolution.bKnown);
    fixture.phys = spng_phys{7874, 3937, 1};  // 200 x 100 dpi
    back = MustRead(fixture.Encode(), source);
    EXPECT_TRUE(back.resolution.bKnown);
    EXPECT_NEAR(back.resolution.dXDpi, 200, 0.01);
    EXPECT_NEAR(back.resolution.dYDpi, 100, 0.01);

    // PNG numbers stop at 2^31 - 1: a pHYs past that is damaged and ignored whole.
    fixture.phys.reset();
    // The chunk is spliced into a finished PNG by hand, so the out-of-range number does not have
    // to pass through libspng's encoder.
    const std::vector<uint8_t> plain = fixture.Encode();
    for (const uint32_t uY : {0x7FFFFFFFu, 0x80000000u}) {
        std::vector<uint8_t> phys = BigEndian32({0x7FFFFFFF, uY});
        phys.push_back(1);
        // MustRead expects success in both rounds: a damaged pHYs costs the resolution but not the
        // picture. In the second round the X value is still valid, yet it must not be kept without
        // its Y.
        back = MustRead(AfterIhdr(plain, Chunk("pHYs", phys)), source);
        EXPECT_EQ(back.resolution.bKnown, uY == 0x7FFFFFFF) << uY;
    }
}

TEST(PngIo, AncillaryChunksAreSkippedWhateverTheirSize) {
    // Text that inflates to more than the 64 MiB that a chunk may take, an ICC profile as
    // large, thousands of text chunks and a private chunk: none of it is kept, the pixels
    // and the pHYs after them are read.
    PngFixture fixture;
    fixture.uWidth = 12;
    fixture.uHeight = 2;
    fixture.ucBitDepth = 1;
    fixture.rows = {0b10110000, 0b01010000, 0b11110000, 0b00010000};
    const std::vector<uint8_t> plain = fixture.Encode();
    PngSourceInfo source;
    const BilevelImage expected = MustRead(plain, source);

    // 65 MiB is just over the 64 MiB limit once inflated, while a run of one letter deflates to a
    // small fraction of that. The size is thus hidden from anyone who looks only at the chunk's
    // length.
    const std::vector<uint8_t> text(size_t{65} << 20, 'a');
    std::vector<uint8_t> deflated(compressBound(text.size()));
    uLongf uSize = deflated.size();
    ASSERT_EQ(compress2(deflated.data(), &uSize, text.data(), text.size(), Z_BEST_SPEED), Z_OK);
    deflated.resize(uSize);
    std::vector<uint8_t> chunks;
    const auto append = [&chunks](const std::vector<uint8_t>& chunk) { chunks.insert(chunks.end(), chunk.begin(), chunk.end()); };
    for (const char* pszKeyword : {"Comment", "ICC"}) {
        // strlen leaves out the terminating NUL, which is why the next insert adds it along with
        // the method byte.
        std::vector<uint8_t> data(pszKeyword, pszKeyword + std::strlen(pszKeyword));
        data.insert(data.end(), {0, 0});  // the keyword's end, compression method 0
        data.insert(data.end(), deflated.begin(), deflated.end());
        // The first letter of the keyword picks the chunk type: "Comment" goes into zTXt, "ICC"
        // into iCCP. The two share one layout of keyword, NUL, method and deflated data.
        append(Chunk(pszKeyword[0] == 'C' ? "zTXt" : "iCCP", data));
    }
    for (int n = 0; n < 3000; ++n) append(Chunk("tEXt", {'k', 0, 'v', static_cast<uint8_t>(n)}));
    // The lower-case first letter marks a chunk as ancillary, so a reader that does not know the
    // type may pass over it. An upper-case one would mean that the image cannot be read without
    // it.
    append(Chunk("prVt", std::vector<uint8_t>(100000, 7)));
    std::vector<uint8_t> phys = BigEndian32({7874, 3937});  // 200 x 100 dpi
    phys.push_back(1);
    // pHYs comes last on purpose: the resolution checked below can be right only if the reader has
    // stepped over each chunk before it by the right length.
    append(Chunk("pHYs", phys));

    const BilevelImage image = MustRead(AfterIhdr(plain, chunks), source);
    EXPECT_EQ(image.data, expected.data);
    ASSERT_TRUE(image.resolution.bKnown);
    EXPECT_NEAR(image.resolution.dXDpi, 200, 0.01);
    EXPECT_NEAR(image.resolution.dYDpi, 100, 0.01);
}

TEST(PngIo, RowsTooLongToDecodeAreRefusedBeforeAllocating) {
    // Each header below fits the pixel limit, but a row to decode would take more than
    // 64 MiB and more than the whole bitmap: refused at once.
    const std::vector<uint8_t> tinted = Chunk("PLTE", {0, 0, 60, 250, 250, 200});
    struct Case {
        uint32_t uWidth;
        uint8_t ucDepth, ucColorType;
        std::vector<uint8_t> extra;
        const char* pszRowBytes;
    };
    // The expected sizes are width times bytes per pixel: 2147483647 * 8 = 17179869176 for 16-bit
    // RGBA, which no longer fits in 32 bits, and 16777217 * 4 = 67108868, only 4 bytes over 64
    // MiB. The last one shows that the limit is applied to the decoded row, since its packed row
    // takes about 2 MiB.
    const Case cases[] = {
        {0x7FFFFFFF, 8, 0, {}, "2147483647"},
        {0x7FFFFFFF, 16, 6, {}, "17179869176"},
        {(1u << 24) + 1, 1, 3, tinted, "67108868"},  // 1-bit, but thresholded to RGBA
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszRowBytes);
        BilevelImage image;
        PngSourceInfo source;
        std::string strError;
        EXPECT_FALSE(ReadPng(HeaderOnlyPng(c.uWidth, 1, c.ucDepth, c.ucColorType, c.extra), {}, image, source, strError));
        // The image data in these files is far too short as well, so a failure alone proves
        // little. The message must name the row size, which shows that this check came before
        // decoding.
        EXPECT_NE(strError.find("rows of " + std::string(c.pszRowBytes) + " bytes"), std::string::npos) << strError;
        EXPECT_TRUE(image.data.empty());
    }
}

TEST(PngIo, BadInputFailsWithAReason) {
    const BilevelImage image = NoiseImage(40, 30, 5);
    std::vector<uint8_t> png;
    std::string strError;
    ASSERT_TRUE(WritePng(image, png, strError));

    BilevelImage out;
    PngSourceInfo source;
    // Every truncation up to the CRC of the last IDAT fails; IEND carries nothing, a file
    // without it reads. A CRC that does not match fails too.
    size_t uDataEnd = 8;
    // Walks the chunks from behind the signature: 4 length bytes, 4 type bytes, the data, 4 CRC
    // bytes. For each IDAT it notes where the data ends, so after the loop uDataEnd is the offset
    // of the last IDAT's CRC.
    for (size_t uPos = 8; uPos + 8 <= png.size();) {
        const size_t uChunk = (size_t{png[uPos]} << 24) | (size_t{png[uPos + 1]} << 16) |
                              (size_t{png[uPos + 2]} << 8) | png[uPos + 3];
        if (std::memcmp(&png[uPos + 4], "IDAT", 4) == 0) uDataEnd = uPos + 8 + uChunk;
        uPos += 12 + uChunk;
    }
    // The start value of 8 would survive if no IDAT were found, and the cuts below would then be
    // judged against a meaningless position.
    ASSERT_GT(uDataEnd, 8u);
    for (size_t uLength = 0; uLength < png.size(); ++uLength) {
        std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(uLength));
        strError.clear();
        // From uDataEnd + 4 on, the CRC of the last IDAT is complete and only IEND is cut short or
        // gone.
        if (uLength >= uDataEnd + 4) {
            EXPECT_TRUE(ReadPng(cut, {}, out, source, strError)) << uLength << ": " << strError;
            continue;
        }
        ASSERT_FALSE(ReadPng(cut, {}, out, source, strError)) << uLength;
        EXPECT_FALSE(strError.empty());
        // A failed read must not hand over the rows decoded before the error.
        EXPECT_TRUE(out.data.empty());
    }
    std::vector<uint8_t> damaged = png;
    // Flips the lowest bit of the CRC's last byte. The image data itself is intact, so only a
    // reader that compares the CRC can refuse this file.
    damaged[uDataEnd + 3] ^= 1;
    EXPECT_FALSE(ReadPng(damaged, {}, out, source, strError));
    EXPECT_NE(strError.find("CRC"), std::string::npos) << strError;
    const std::vector<uint8_t> pbm = {'P', '4', '\n', '1', ' ', '1', '\n', 0};
    EXPECT_FALSE(ReadPng(pbm, {}, out, source, strError));

    PngReadOptions options;
    // The limit counts padded pixels: 40 is rounded up to 64, and 64 * 30 = 1920, although the
    // image has only 1200. One below that is refused and exactly 1920 is accepted.
    options.uMaxPixels = 64 * 30 - 1;  // rows of 40 pixels take two 32-bit words in the bitmap
    EXPECT_FALSE(ReadPng(png, options, out, source, strError));
    EXPECT_NE(strError.find("limit"), std::string::npos) << strError;
    options.uMaxPixels = 64 * 30;
    EXPECT_TRUE(ReadPng(png, options, out, source, strError)) << strError;
    // Thresholds end at 255, so 256 is an error and is not clamped.
    options.nThreshold = 256;
    EXPECT_FALSE(ReadPng(png, options, out, source, strError));

    BilevelImage empty;
    // Allocate accepts a width of 0, but PNG does not allow one, so it is the writer that must
    // refuse.
    ASSERT_TRUE(empty.Allocate(0, 5));
    EXPECT_FALSE(WritePng(empty, png, strError));
}

TEST(PngIo, FileWriteIsAllOrNothing) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tavrix_png_io_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string strPath = (dir / "page.png").string();
    const BilevelImage image = NoiseImage(20, 20, 9);
    std::string strError;
    std::vector<uint8_t> png, bytes;
    // The && stops at the first failure, so strError belongs to the step that failed and no file
    // is written from a PNG that could not be made.
    ASSERT_TRUE(WritePng(image, png, strError) && WriteFileAtomically(strPath, png, strError)) << strError;
    BilevelImage back;
    PngSourceInfo source;
    ASSERT_TRUE(ReadWholeFile(strPath, bytes, strError) && ReadPng(bytes, {}, back, source, strError)) << strError;
    // The one entry is page.png; a temporary file that was not renamed or removed would make it
    // two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "temporary file left";

    // A folder that does not exist: failure, nothing created.
    EXPECT_FALSE(WriteFileAtomically((dir / "missing" / "page.png").string(), png, strError));
    EXPECT_FALSE(strError.empty());
    EXPECT_FALSE(ReadWholeFile((dir / "absent.png").string(), bytes, strError));
    std::filesystem::remove_all(dir);
}

TEST(Formats, DetectedByContent) {
    struct Case {
        std::vector<uint8_t> head;
        ImageFormat expected;
    };
    // Signatures must match in full, so a PNG cut to 7 bytes is unknown. The netpbm letters are
    // too short to stand alone and need white space or '#' behind them, which is why "P42" is
    // refused. For TIFF the position of the 42 must agree with the byte order: II wants 42, 0 and
    // MM wants 0, 42.
    const std::vector<Case> cases = {
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, ImageFormat::Png},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, ImageFormat::Unknown},  // short
        {{0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A, 0x01}, ImageFormat::Jbig2},
        {{0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0B}, ImageFormat::Unknown},
        {{'P', '4', '\n', '8'}, ImageFormat::Pbm},
        {{'P', '1', ' ', '8'}, ImageFormat::Pbm},
        {{'P', '4', '#'}, ImageFormat::Pbm},
        {{'P', '4'}, ImageFormat::Unknown},
        {{'P', '5', '\n'}, ImageFormat::Pbm},  // graymap: the netpbm family
        {{'P', '6', ' '}, ImageFormat::Pbm},
        {{'P', '7', '\n'}, ImageFormat::Unknown},
        {{'I', 'I', 42, 0}, ImageFormat::Tiff},
        {{'M', 'M', 0, 42}, ImageFormat::Tiff},
        {{'I', 'I', 43, 0}, ImageFormat::Tiff},  // BigTIFF
        {{'I', 'I', 0, 42}, ImageFormat::Unknown},
        {{'P', '4', '2'}, ImageFormat::Unknown},
        {{'%', 'P', 'D', 'F', '-', '1', '.', '7'}, ImageFormat::Pdf},
        {{0x00, 0x00, 0x00, 0x00, 0x30, 0x00}, ImageFormat::Unknown},  // headerless JBIG2
        {{}, ImageFormat::Unknown},
    };
    for (size_t u = 0; u < cases.size(); ++u) EXPECT_EQ(DetectFormat(cases[u].head), cases[u].expected) << u;
}

TEST(Formats, ChosenByNameOrByForce) {
    // The extension is what follows the last dot of the last path component, in either letter
    // case. A dot in a folder name does not count, nor does one that begins the file name.
    EXPECT_EQ(FormatFromExtension("a/b/page.PNG"), ImageFormat::Png);
    EXPECT_EQ(FormatFromExtension("page.pbm"), ImageFormat::Pbm);
    EXPECT_EQ(FormatFromExtension("page.jb2"), ImageFormat::Jbig2);
    EXPECT_EQ(FormatFromExtension("page.jbig2"), ImageFormat::Jbig2);
    EXPECT_EQ(FormatFromExtension("out/book.pdf"), ImageFormat::Pdf);
    EXPECT_EQ(FormatFromExtension("dir.png/page"), ImageFormat::Unknown);
    EXPECT_EQ(FormatFromExtension(".png"), ImageFormat::Unknown);  // a hidden file, no extension
    EXPECT_EQ(FormatFromExtension("page.tiff"), ImageFormat::Tiff);
    EXPECT_EQ(FormatFromExtension("page.TIF"), ImageFormat::Tiff);
    EXPECT_EQ(FormatFromExtension("scan.pgm"), ImageFormat::Pbm);
    EXPECT_EQ(FormatFromExtension("page.gif"), ImageFormat::Unknown);
    EXPECT_EQ(ParseFormatName("PNG"), ImageFormat::Png);
    EXPECT_EQ(ParseFormatName("jbig2"), ImageFormat::Jbig2);
    EXPECT_EQ(ParseFormatName("gif"), std::nullopt);
    // Name and extension must lead back to the same format. FormatExtension has to include the
    // dot, since it is put straight behind "x" here.
    for (ImageFormat format : {ImageFormat::Pbm, ImageFormat::Png, ImageFormat::Jbig2, ImageFormat::Pdf}) {
        EXPECT_EQ(ParseFormatName(FormatName(format)), format);
        EXPECT_EQ(FormatFromExtension(std::string("x") + FormatExtension(format)), format);
    }

    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // For input a forced format comes first, then the content, then the name. Four zero bytes
    // match no signature, so in the next check the name decides.
    EXPECT_EQ(ChooseInputFormat(png, "scan.pbm"), ImageFormat::Png) << "content beats the name";
    EXPECT_EQ(ChooseInputFormat(std::vector<uint8_t>{0, 0, 0, 0}, "stream.jb2"), ImageFormat::Jbig2);
    EXPECT_EQ(ChooseInputFormat(png, "scan.png", ImageFormat::Pbm), ImageFormat::Pbm);
    // Output has no content to look at, so the order is the forced format, then the extension,
    // then the fallback passed last. "-" and "out" have no extension and take the fallback.
    EXPECT_EQ(ChooseOutputFormat("out.png", std::nullopt, ImageFormat::Pbm), ImageFormat::Png);
    EXPECT_EQ(ChooseOutputFormat("-", std::nullopt, ImageFormat::Pbm), ImageFormat::Pbm);
    EXPECT_EQ(ChooseOutputFormat("out", std::nullopt, ImageFormat::Pbm), ImageFormat::Pbm);
    EXPECT_EQ(ChooseOutputFormat("out.pbm", ImageFormat::Png, ImageFormat::Pbm), ImageFormat::Png);
}

namespace {

// The members of the host bitmap that the bridge uses, with rows padded to 4 bytes.
class FakeBitmap {
public:
    bool Allocate(int32_t nWidth, int32_t nHeight, int32_t nBitsPerPixel) {
        m_handle.Width = nWidth;
        m_handle.Height = nHeight;
        m_handle.BitsPerPixel = nBitsPerPixel;
        // Rows are rounded up to 32 bits at one bit per pixel: width 45 gives (45 + 31) / 32 = 2
        // words, so 8 bytes.
        m_handle.BytesPerLine = static_cast<uint32_t>(((nWidth + 31) / 32) * 4);
        // The filler is not zero, so padding that is copied along by mistake shows up in a
        // comparison.
        m_pixels.assign(static_cast<size_t>(m_handle.BytesPerLine) * static_cast<size_t>(nHeight), 0xEE);
        // The handle only points into the vectors of this object, so its pointers hold until the
        // next Allocate or SetPalette and no longer than the object lives.
        m_handle.pData = m_pixels.data();
        return true;
    }
    void SetPalette(const RgbQuad* pPalette, uint32_t uCount) {
        // The entries are copied, so the caller's palette may go away after the call.
        m_palette.assign(pPalette, pPalette + uCount);
        m_handle.pPalette = m_palette.data();
        m_handle.nColors = uCount;
    }
    Tavrix::Kernel::BitmapHandle* Handle() { return &m_handle; }
    const Tavrix::Kernel::BitmapHandle* Handle() const { return &m_handle; }
    uint8_t* Row(int32_t nRow) { return m_pixels.data() + static_cast<size_t>(nRow) * m_handle.BytesPerLine; }
    const uint8_t* Row(int32_t nRow) const {
        return m_pixels.data() + static_cast<size_t>(nRow) * m_handle.BytesPerLine;
    }

private:
    // Value-initialised, so a bitmap that was never given a palette or a resolution reaches
    // BitmapToImage with those members at their defaults.
    Tavrix::Kernel::BitmapHandle m_handle{};
    std::vector<uint8_t> m_pixels;
    std::vector<RgbQuad> m_palette;
};

}  // namespace

TEST(ImageBitmap, PixelsPaletteAndResolutionCrossToTheHostBitmap) {
    BilevelImage image = NoiseImage(45, 6, 11);
    image.palette[0] = RGB_BLACK;  // as a 1-bit gray PNG brings it
    image.palette[1] = RGB_WHITE;
    image.resolution.bKnown = true;
    image.resolution.dXDpi = 299.9994;  // 11811 pixels per metre
    image.resolution.dYDpi = 150.2;
    FakeBitmap bitmap;
    ASSERT_TRUE(ImageToBitmap(image, bitmap));
    // The host keeps whole dpi, rounded to the nearest: 299.9994 becomes 300, where cutting would
    // give 299, and 150.2 becomes 150. The fraction is lost for good, so the way back yields
    // exactly 300.
    EXPECT_EQ(bitmap.Handle()->XResolution, 300);
    EXPECT_EQ(bitmap.Handle()->YResolution, 150);
    ASSERT_EQ(bitmap.Handle()->nColors, 2u);
    EXPECT_TRUE(SameColour(bitmap.Handle()->pPalette[0], RGB_BLACK));

    // Back again; the host's row padding (here 0xEE filler) does not leak into the image.
    BilevelImage back;
    ASSERT_TRUE(BitmapToImage(bitmap, back));
    // The rows differ in length, 6 bytes in the image and 8 in the host bitmap, so they must be
    // copied one by one with each side's own stride.
    EXPECT_EQ(back.data, image.data);
    EXPECT_TRUE(SameColour(back.palette[0], RGB_BLACK));
    EXPECT_TRUE(back.resolution.bKnown);
    EXPECT_EQ(back.resolution.dXDpi, 300);

    // A loaded bitmap without palette: rows as the codec delivers them, 1 is black.
    FakeBitmap plain;
    ASSERT_TRUE(plain.Allocate(9, 1, 1));
    plain.Row(0)[0] = 0x80;
    // Nine pixels use only the top bit of this byte. The other seven are set as junk, and the
    // image must come back with 0x80 here.
    plain.Row(0)[1] = 0xFF;
    ASSERT_TRUE(BitmapToImage(plain, back));
    EXPECT_TRUE(back.IsBlack(0, 0));
    EXPECT_FALSE(back.IsBlack(1, 0));
    EXPECT_EQ(back.Row(0)[1], 0x80);
    // back still held a known resolution from the conversion above, so BitmapToImage has to reset
    // it and not just leave it alone.
    EXPECT_FALSE(back.resolution.bKnown);
}

TEST(HelpText, ExamplesMatchTheManualPage) {
    std::ifstream manual(std::string(TAVRIX_SOURCE_DIR) + "/docs/jb2.1.md");
    ASSERT_TRUE(manual.good());
    const std::string strManual((std::istreambuf_iterator<char>(manual)), std::istreambuf_iterator<char>());
    size_t uCommands = 0;
    // Finds each example by its indent and command name. The line is compared whole, indent
    // included, so a change of spacing in the manual counts as a difference. If the last line has
    // no newline, uEnd is npos, substr takes the rest, and the next find from npos ends the loop.
    for (size_t uPos = 0; (uPos = HELP_EXAMPLES.find("    jb2 ", uPos)) != std::string_view::npos;) {
        const size_t uEnd = HELP_EXAMPLES.find('\n', uPos);
        const std::string strLine(HELP_EXAMPLES.substr(uPos, uEnd - uPos));
        EXPECT_NE(strManual.find(strLine), std::string::npos) << "missing from the manual page:" << strLine;
        ++uCommands;
        uPos = uEnd;
    }
    // Without a minimum the test would pass with nothing compared if the indent or the command
    // name in the examples changed.
    EXPECT_GE(uCommands, 3u);
    EXPECT_NE(HELP_TEXT.find(HELP_EXAMPLES), std::string_view::npos);
    EXPECT_NE(HELP_TEXT.find(HELP_COMMANDS), std::string_view::npos);
}
