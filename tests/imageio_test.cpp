// The image readers and writers of imageio/ and the binarisation, held against netpbm's
// and libtiff's own tools (pamtotiff, tiffcp, tiffsplit, tifftopnm, ppmtopgm, pamthreshold)
// where they are installed.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "imageio/binarize.hpp"
#include "imageio/netpbm.hpp"
#include "imageio/tiff_io.hpp"
#include "interop_helpers.hpp"
#include "tests/image_fixtures.hpp"

namespace {

using namespace Tavrix::ImageIo;
using imagefixtures::PbmBytes;
using imagefixtures::RandomBilevel;
using imagefixtures::SameLook;
using InteropTest::HaveTool;
using InteropTest::ReadFile;
using InteropTest::TempDir;
using InteropTest::WriteFile;

std::vector<uint8_t> Bytes(const std::string& str) { return {str.begin(), str.end()}; }

// Runs a shell command line (redirections included), its messages silenced; true on exit 0.
bool Shell(const std::string& strCommand) { return std::system(("{ " + strCommand + "; } 2>/dev/null").c_str()) == 0; }

// Each pixel is the low eight bits of one mt19937 draw. The standard fixes that generator's
// sequence, so a seed gives the same picture everywhere.
GrayImage RandomGray(int32_t nWidth, int32_t nHeight, uint32_t uSeed) {
    GrayImage gray;
    EXPECT_TRUE(gray.Allocate(nWidth, nHeight));
    std::mt19937 random(uSeed);
    for (auto& uc : gray.data) uc = static_cast<uint8_t>(random());
    return gray;
}

// Reads images until the reader reports its end. One failure discards the images already read and
// returns an empty vector, with the reason in strError, so callers check the count before they
// index.
std::vector<SourceImage> ReadAllNetpbm(const std::vector<uint8_t>& bytes, std::string& strError) {
    NetpbmReader reader(bytes);
    std::vector<SourceImage> images;
    while (!reader.AtEnd()) {
        SourceImage image;
        if (!reader.Next(image, strError)) return {};
        images.push_back(std::move(image));
    }
    return images;
}

// --- Netpbm --------------------------------------------------------------------------

TEST(Netpbm, ReadsEveryKindToTheSameValues) {
    // One 3 x 2 picture in each form: gray 0, 51, 255 / 255, 102, 0.
    struct Case {
        const char* pszName;
        std::string strBytes;
    };
    // The length is passed because the samples contain zero bytes, at which a plain C string would
    // end. Each sample takes two bytes: 0x3333 is 13107, and 13107 * 255 / 65535 = 51.
    const std::string strRaw16 =
        std::string("P5 3 2 65535\n") + std::string("\x00\x00\x33\x33\xFF\xFF\xFF\xFF\x66\x66\x00\x00", 12);
    // The sample values are chosen to scale to 8 bits without a remainder, so one expected list
    // fits every form. With maxval 5, sample 1 becomes 1 * 255 / 5 = 51 and sample 2 becomes 102.
    // The headers differ as well: some are split by newlines, one has a comment line, others use
    // single spaces.
    const Case cases[] = {
        {"plain PGM", "P2\n# comment\n3 2\n255\n0 51 255\n255 102 0\n"},
        {"raw PGM", std::string("P5\n3 2\n255\n") + std::string("\x00\x33\xFF\xFF\x66\x00", 6)},
        {"raw PGM maxval 65535", strRaw16},
        {"plain PGM maxval 5", "P2 3 2 5 0 1 5 5 2 0"},
        {"plain PPM of grays", "P3 3 2 255 0 0 0 51 51 51 255 255 255 255 255 255 102 102 102 0 0 0"},
        {"raw PPM of grays",
         std::string("P6 3 2 255\n") +
             std::string("\x00\x00\x00\x33\x33\x33\xFF\xFF\xFF\xFF\xFF\xFF\x66\x66\x66\x00\x00\x00", 18)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strError;
        const auto images = ReadAllNetpbm(Bytes(c.strBytes), strError);
        ASSERT_EQ(images.size(), 1u) << strError;
        ASSERT_TRUE(images[0].bGray);
        EXPECT_EQ(images[0].gray.data, (std::vector<uint8_t>{0, 51, 255, 255, 102, 0}));
    }
    // PPM colours go through BT.601 luminance: pure red, green, blue.
    std::string strError;
    // The weights 0.299, 0.587 and 0.114 give 76.2, 149.7 and 29.1 for a full channel, which round
    // to 76, 150 and 29.
    const auto colour = ReadAllNetpbm(Bytes("P3 3 1 255 255 0 0 0 255 0 0 0 255"), strError);
    ASSERT_EQ(colour.size(), 1u) << strError;
    EXPECT_EQ(colour[0].gray.data, (std::vector<uint8_t>{76, 150, 29}));
}

// The images follow one another without any separator of their own, so each read has to stop
// exactly where its pixels end. A raw PBM 13 pixels wide has 2 bytes per row, so the first image
// holds 14 data bytes and the next magic number starts right after them. The blank line after the
// plain image must be skipped too.
TEST(Netpbm, StreamOfImagesGivesEveryImage) {
    const BilevelImage a = RandomBilevel(13, 7, 1), b = RandomBilevel(64, 3, 2);
    std::vector<uint8_t> stream = PbmBytes(a);
    const std::vector<uint8_t> second = PbmBytes(b);
    stream.insert(stream.end(), second.begin(), second.end());
    const std::string strPlain = "P1\n2 2\n1 0\n01\n\n";  // plain, no space needed between pixels
    stream.insert(stream.end(), strPlain.begin(), strPlain.end());
    const std::string strGray = "P2 1 1 255 7\n";  // a PGM may follow a PBM
    stream.insert(stream.end(), strGray.begin(), strGray.end());

    std::string strError;
    const auto images = ReadAllNetpbm(stream, strError);
    ASSERT_EQ(images.size(), 4u) << strError;
    EXPECT_TRUE(SameLook(images[0].bilevel, a));
    EXPECT_TRUE(SameLook(images[1].bilevel, b));
    EXPECT_TRUE(images[2].bilevel.IsBlack(0, 0) && !images[2].bilevel.IsBlack(1, 0) && images[2].bilevel.IsBlack(1, 1));
    EXPECT_EQ(images[3].gray.data, std::vector<uint8_t>{7});
}

TEST(Netpbm, RefusesWhatIsNotWholeImages) {
    struct Case {
        const char* pszName;
        std::string strBytes;
        const char* pszError;  // a part of the message
    };
    // Each case has one fault and a piece of the message it must produce. Rows are counted from 0:
    // a raw row of 16 pixels needs 2 bytes, so 3 bytes hold row 0 and half of row 1. The size
    // limit is a product of both sides: 65536 x 65536 is 2^32 pixels, and a width of 0 taken as 1
    // still gives 2^31 - 1, where a plain product of 0 would have passed.
    const Case cases[] = {
        {"empty", "", "empty input"},
        {"not netpbm", "GIF89a", "not a PBM, PGM or PPM image"},
        {"short raw rows", "P4\n16 4\n\xFF\xFF\xFF", "ends at row 1 of 4"},
        {"short plain", "P1 2 2 1 0 1", "ends at row"},
        {"garbage after an image", "P1 1 1 1\nxyz", "data after image 1 is not a netpbm image"},
        {"short second image", "P1 1 1 1\nP4 8 2\n\x01", "(image 2)"},
        {"bad plain pixel", "P1 1 1 7", "neither 0 nor 1"},
        {"maxval 0", "P2 1 1 0 0", "maxval from 1 to 65535"},
        {"no height", "P4\n10\n", "width and height"},
        {"a width of eleven digits", "P4\n99999999999 1\n", "width and height"},
        {"over the limit before allocating", "P4\n65536 65536\n", "over the limit"},
        {"a zero width counts as one", "P4\n0 2147483647\n", "over the limit"},  // limit 2^30
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::vector<uint8_t> bytes = Bytes(c.strBytes);
        NetpbmReader reader(bytes, uint64_t{1} << 30);
        std::string strError;
        bool bOk = true;
        // Goes on past a good first image, since some cases are broken only after it. If no read
        // fails, bOk stays true and the expectation below reports the case.
        for (int n = 0; n < 3 && bOk && !reader.AtEnd(); ++n) {
            SourceImage image;
            bOk = reader.Next(image, strError);
        }
        // The loop asks AtEnd() before it reads, so empty input could leave it without a single
        // call. Reading here directly makes sure that the error for empty input is produced.
        if (c.strBytes.empty()) {
            SourceImage image;
            bOk = reader.Next(image, strError);
        }
        EXPECT_FALSE(bOk);
        EXPECT_NE(strError.find(c.pszError), std::string::npos) << strError;
    }
}

TEST(Netpbm, GrayMatchesPpmtopgm) {
    if (!HaveTool("ppmtopgm") || !HaveTool("pnmtoplainpnm")) GTEST_SKIP() << "netpbm is not installed";
    TempDir dir;
    std::mt19937 random(7);
    std::string strPpm = "P6\n37 11\n255\n";
    // Random samples can be whitespace or # bytes. After the single newline that ends the header
    // these are pixel data, and a reader that went on skipping blanks or comments would lose its
    // place.
    for (int n = 0; n < 37 * 11 * 3; ++n) strPpm += static_cast<char>(random());
    WriteFile(dir.File("c.ppm"), Bytes(strPpm));
    ASSERT_TRUE(Shell("ppmtopgm " + dir.File("c.ppm") + " > " + dir.File("c.pgm")));
    // The plain copy holds the same samples as the raw file, so both must give identical gray
    // values, while the comparison with ppmtopgm allows for rounding.
    ASSERT_TRUE(Shell("pnmtoplainpnm " + dir.File("c.ppm") + " > " + dir.File("plain.ppm")));
    std::string strError;
    const auto ours = ReadAllNetpbm(ReadFile(dir.File("c.ppm")), strError);
    const auto plain = ReadAllNetpbm(ReadFile(dir.File("plain.ppm")), strError);
    const auto theirs = ReadAllNetpbm(ReadFile(dir.File("c.pgm")), strError);
    ASSERT_TRUE(ours.size() == 1 && plain.size() == 1 && theirs.size() == 1) << strError;
    EXPECT_EQ(ours[0].gray.data, plain[0].gray.data);
    // The two operands are promoted to int before the subtraction, so a negative difference does
    // not wrap. A difference of one gray level is accepted, as two programs may round the
    // luminance differently.
    for (size_t u = 0; u < ours[0].gray.data.size(); ++u)
        ASSERT_LE(std::abs(ours[0].gray.data[u] - theirs[0].gray.data[u]), 1) << "pixel " << u;
}

// --- TIFF ----------------------------------------------------------------------------

bool ReadTiffPages(const std::vector<uint8_t>& bytes, std::vector<SourceImage>& pages, std::string& strError) {
    TiffReader reader;
    if (!reader.Open(bytes, DEFAULT_MAX_PIXELS, strError)) return false;
    pages.resize(reader.PageCount());
    for (size_t u = 0; u < pages.size(); ++u)
        if (!reader.ReadPage(u, pages[u], strError)) return false;
    return true;
}

TEST(Tiff, ReadsBilevelPagesOfEveryCompressionAndLayout) {
    if (!HaveTool("pamtotiff") || !HaveTool("tiffcp")) GTEST_SKIP() << "netpbm or libtiff-tools is not installed";
    TempDir dir;
    // The width is deliberately no multiple of 8: 203 pixels take 26 bytes with 5 unused bits at
    // the end. The height of 61 leaves a short last strip when there are 7 rows per strip (8 * 7 +
    // 5), and tiles of 64 x 32 overhang the picture on the right and at the bottom.
    const BilevelImage image = RandomBilevel(203, 61, 3);
    WriteFile(dir.File("p.pbm"), PbmBytes(image));
    const std::string strPbm = dir.File("p.pbm"), strTif = dir.File("p.tif");
    struct Case {
        const char* pszCommand;  // netpbm's or libtiff's tool, given the input and the output
        const char* pszKind;
        bool bBottomUp = false;  // Orientation set to bottom-left afterwards
    };
    // All these files hold the same picture, so only the encoding varies. The expected kind also
    // proves that the tool used the compression asked for; without it a tool that fell back to
    // another one would go unnoticed.
    const Case cases[] = {
        {"pamtotiff -g4", "1-bit TIFF (CCITT G4)"},
        {"pamtotiff -g3", "1-bit TIFF (CCITT G3)"},
        {"pamtotiff -g3 -2d -fill", "1-bit TIFF (CCITT G3)"},
        {"pamtotiff -lzw", "1-bit TIFF (LZW)"},
        {"pamtotiff -packbits -rowsperstrip=7", "1-bit TIFF (PackBits)"},
        {"pamtotiff -flate", "1-bit TIFF (Deflate)"},
        {"pamtotiff -none -minisblack", "1-bit TIFF (uncompressed)"},
        {"tiffcp -c g4 -f lsb2msb", "1-bit TIFF (CCITT G4)"},      // FillOrder 2: bits reversed
        {"tiffcp -c g4 -t -w 64 -l 32", "1-bit TIFF (CCITT G4)"},  // tiles: libtiff's RGBA path
        {"tiffcp -c packbits", "1-bit TIFF (PackBits)", true},
    };
    // tiffcp takes a TIFF as its input and not a PBM, so one uncompressed copy is made here for
    // all of its cases.
    ASSERT_TRUE(Shell("pamtotiff -none " + strPbm + " > " + dir.File("q.tif")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCommand);
        std::string strCommand = c.pszCommand;
        strCommand += ' ';
        // The tools are called differently: tiffcp is given the name of its output file, pamtotiff
        // writes to standard output and needs a redirection.
        if (strCommand.starts_with("tiffcp")) strCommand += dir.File("q.tif") + " " + strTif;
        else strCommand += strPbm + " > " + strTif;
        // Tag 274 is Orientation. tiffset changes the tag alone and leaves the stored rows as they
        // are, so the picture to be shown turns upside down.
        if (c.bBottomUp) strCommand += " && tiffset -s 274 4 " + strTif;
        // Without this, a tool that reported success but wrote nothing would leave the file of the
        // case before to be read as its own.
        std::remove(strTif.c_str());
        ASSERT_TRUE(Shell(strCommand));
        std::vector<SourceImage> pages;
        std::string strError;
        ASSERT_TRUE(ReadTiffPages(ReadFile(strTif), pages, strError)) << strError;
        ASSERT_EQ(pages.size(), 1u);
        ASSERT_FALSE(pages[0].bGray);
        EXPECT_EQ(pages[0].strKind, c.pszKind);
        if (c.bBottomUp) {
            // Orientation 4 (bottom-left): the first row stored is the bottom one.
            BilevelImage flipped;
            // The expected picture is the source with its rows reversed: row 0 goes to row 60 and
            // row 60 to row 0.
            ASSERT_TRUE(flipped.Allocate(image.nWidth, image.nHeight));
            for (int32_t y = 0; y < image.nHeight; ++y)
                for (int32_t x = 0; x < image.nWidth; ++x) flipped.SetBit(x, image.nHeight - 1 - y, image.Bit(x, y));
            EXPECT_TRUE(SameLook(pages[0].bilevel, flipped));
        } else {
            EXPECT_TRUE(SameLook(pages[0].bilevel, image));
        }
    }
}

TEST(Tiff, ReadsEveryPageAndItsResolution) {
    if (!HaveTool("pamtotiff") || !HaveTool("tiffcp")) GTEST_SKIP() << "netpbm or libtiff-tools is not installed";
    TempDir dir;
    // The pages differ in both width and height, so a reader that kept the first page's dimensions
    // or returned the pages in the wrong order would fail.
    const BilevelImage a = RandomBilevel(100, 40, 4), b = RandomBilevel(33, 80, 5);
    WriteFile(dir.File("a.pbm"), PbmBytes(a));
    WriteFile(dir.File("b.pbm"), PbmBytes(b));
    // Different values across and down show up a swap of the two resolutions.
    ASSERT_TRUE(
        Shell("pamtotiff -g4 -xresolution 300 -yresolution 150 " + dir.File("a.pbm") + " > " + dir.File("a.tif")));
    ASSERT_TRUE(Shell("pamtotiff -lzw -xresolution 100 -yresolution 100 -resolutionunit centimeter " +
                      dir.File("b.pbm") + " > " + dir.File("b.tif")));
    ASSERT_TRUE(Shell("tiffcp " + dir.File("a.tif") + " " + dir.File("b.tif") + " " + dir.File("ab.tif")));
    std::vector<SourceImage> pages;
    std::string strError;
    ASSERT_TRUE(ReadTiffPages(ReadFile(dir.File("ab.tif")), pages, strError)) << strError;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(SameLook(pages[0].bilevel, a));
    EXPECT_TRUE(SameLook(pages[1].bilevel, b));
    const Resolution& ra = pages[0].GetResolution();
    const Resolution& rb = pages[1].GetResolution();
    EXPECT_TRUE(ra.bKnown && ra.dXDpi == 300 && ra.dYDpi == 150);
    // 100 pixels per centimetre are 100 * 2.54 = 254 per inch. The conversion is done in floating
    // point, hence the small tolerance, while the values given in inches are compared exactly.
    EXPECT_TRUE(rb.bKnown && std::abs(rb.dXDpi - 254) < 1e-3 && std::abs(rb.dYDpi - 254) < 1e-3);
}

TEST(Tiff, GrayAndColourPagesMatchTifftopnm) {
    if (!HaveTool("pamtotiff") || !HaveTool("tifftopnm") || !HaveTool("ppmtopgm"))
        GTEST_SKIP() << "netpbm is not installed";
    TempDir dir;
    std::mt19937 random(9);
    std::string strPgm = "P5\n41 17\n255\n", strPpm = "P6\n41 17\n255\n";
    for (int n = 0; n < 41 * 17; ++n) strPgm += static_cast<char>(random());
    // The copy is taken while strPpm is still only the header, before the random pixels are
    // appended to it, so both pictures share the header and nothing else.
    std::string strFew = strPpm;  // four colours, which pamtotiff -color writes as a palette
    for (int n = 0; n < 41 * 17 * 3; ++n) strPpm += static_cast<char>(random());
    // Each entry is three colour bytes and a terminator. The length of 3 passed below keeps the
    // zero bytes of the black entry, which would otherwise end the string at once.
    static const char FEW[4][4] = {"\x20\x40\xA0", "\xF0\xF0\x10", "\x00\x00\x00", "\xFF\x80\xFF"};
    for (int n = 0; n < 41 * 17; ++n) strFew += std::string(FEW[random() % 4], 3);
    WriteFile(dir.File("g.pgm"), Bytes(strPgm));
    WriteFile(dir.File("c.ppm"), Bytes(strPpm));
    WriteFile(dir.File("few.ppm"), Bytes(strFew));
    struct Case {
        const char* pszCommand;
        const char* pszInput;
        const char* pszKind;
    };
    // With -miniswhite the file stores 0 as white, so a reader that ignored this would return 255
    // - v for every pixel v. The palette case needs each index looked up before the luminance is
    // taken, and the RGB case three samples per pixel.
    const Case cases[] = {
        {"pamtotiff -lzw", "g.pgm", "8-bit gray TIFF (LZW)"},
        {"pamtotiff -flate -miniswhite", "g.pgm", "8-bit gray TIFF (Deflate)"},
        {"pamtotiff -packbits -truecolor", "c.ppm", "8-bit RGB TIFF (PackBits)"},
        {"pamtotiff -none -color", "few.ppm", "8-bit palette TIFF (uncompressed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCommand);
        const std::string strTif = dir.File("x.tif"), strPgmOut = dir.File("x.pgm");
        ASSERT_TRUE(Shell(std::string(c.pszCommand) + " " + dir.File(c.pszInput) + " > " + strTif));
        // The reference takes the same path for every kind: tifftopnm decodes the file and
        // ppmtopgm makes it gray, so one comparison serves gray, colour and palette pages.
        ASSERT_TRUE(Shell("tifftopnm " + strTif + " | ppmtopgm > " + strPgmOut));
        std::vector<SourceImage> pages;
        std::string strError;
        ASSERT_TRUE(ReadTiffPages(ReadFile(strTif), pages, strError)) << strError;
        const auto theirs = ReadAllNetpbm(ReadFile(strPgmOut), strError);
        ASSERT_TRUE(pages.size() == 1 && theirs.size() == 1) << strError;
        ASSERT_TRUE(pages[0].bGray);
        EXPECT_EQ(pages[0].strKind, c.pszKind);
        // The sizes must agree before the loop below, which indexes both arrays by the length of
        // the first.
        ASSERT_EQ(pages[0].gray.data.size(), theirs[0].gray.data.size());
        for (size_t u = 0; u < pages[0].gray.data.size(); ++u)
            ASSERT_LE(std::abs(pages[0].gray.data[u] - theirs[0].gray.data[u]), 1) << "pixel " << u;
    }
}

TEST(Tiff, WritesMultiPageG4ThatLibtiffToolsRead) {
    const BilevelImage a = RandomBilevel(77, 30, 6);
    BilevelImage b = RandomBilevel(16, 50, 7);
    // The two values differ so that a swap shows. Page a is left without a resolution and must
    // come back as unknown, not as some default.
    b.resolution = Resolution{200, 100, true};
    // A page whose black is bit 0 comes out the same to look at.
    BilevelImage c = RandomBilevel(9, 9, 8);
    // Inverting the bits and swapping the palette cancel each other out, so the page still looks
    // the same. Whole bytes are inverted, which also turns the unused bits after the ninth pixel
    // of each row, hence the call to ClearPadding().
    for (auto& uc : c.data) uc = static_cast<uint8_t>(~uc);
    c.ClearPadding();
    c.palette[0] = RGB_BLACK;
    c.palette[1] = RGB_WHITE;

    TiffWriter writer;
    std::string strError;
    std::vector<uint8_t> bytes;
    // Pages come out in the order in which they are added, and Finish() delivers the bytes after
    // the last one. The && stops at the first failure, so strError still holds the message of the
    // step that failed.
    ASSERT_TRUE(writer.AddPage(a, strError) && writer.AddPage(b, strError) && writer.AddPage(c, strError) &&
                writer.Finish(bytes, strError))
        << strError;

    std::vector<SourceImage> pages;
    ASSERT_TRUE(ReadTiffPages(bytes, pages, strError)) << strError;
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(SameLook(pages[0].bilevel, a));
    EXPECT_TRUE(SameLook(pages[1].bilevel, b));
    // SameLook() compares through IsBlack(), which allows the page to come back with another
    // palette than the one it was written with.
    EXPECT_TRUE(SameLook(pages[2].bilevel, c));
    EXPECT_EQ(pages[0].strKind, "1-bit TIFF (CCITT G4)");
    EXPECT_FALSE(pages[0].GetResolution().bKnown);
    EXPECT_TRUE(pages[1].GetResolution().dXDpi == 200 && pages[1].GetResolution().dYDpi == 100);

    // This stands after the checks made with the project's own reader, so those still run on a
    // machine without the tools.
    if (!HaveTool("tiffsplit") || !HaveTool("tifftopnm")) GTEST_SKIP() << "libtiff-tools or netpbm is not installed";
    TempDir dir;
    WriteFile(dir.File("m.tif"), bytes);
    // tiffsplit puts its parts into the current directory under the given prefix, counting aaa,
    // aab, aac. The cd takes effect only in the shell started for this command; the test's own
    // directory stays as it was.
    ASSERT_TRUE(Shell("cd " + dir.File("") + " && tiffsplit m.tif part-"));
    const char* pszParts[] = {"part-aaa.tif", "part-aab.tif", "part-aac.tif"};
    const BilevelImage* pExpected[] = {&a, &b, &c};
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(Shell("tifftopnm " + dir.File(pszParts[n]) + " > " + dir.File("part.pbm"))) << pszParts[n];
        const auto theirs = ReadAllNetpbm(ReadFile(dir.File("part.pbm")), strError);
        ASSERT_EQ(theirs.size(), 1u) << strError;
        EXPECT_TRUE(SameLook(theirs[0].bilevel, *pExpected[n])) << pszParts[n];
    }
}

TEST(Tiff, RefusesDamagedAndOversizedFiles) {
    const BilevelImage image = RandomBilevel(64, 64, 10);
    TiffWriter writer;
    std::string strError;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writer.AddPage(image, strError) && writer.Finish(bytes, strError)) << strError;

    TiffReader limited;
    // The limit is one row short: 64 * 63 = 4032 pixels against the page's 4096. Opening must
    // still succeed, since the limit is applied when the page is read.
    ASSERT_TRUE(limited.Open(bytes, 64 * 63, strError)) << strError;
    SourceImage page;
    EXPECT_FALSE(limited.ReadPage(0, page, strError));
    EXPECT_NE(strError.find("over the limit"), std::string::npos) << strError;

    // Every truncation either fails with a reason or reads (the strip may be cut short).
    for (size_t uLength = 0; uLength < bytes.size(); uLength += 7) {
        // The first cut has length 0, the empty file, and the step of 7 moves the later cuts
        // through all parts of the file without trying each length.
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(uLength));
        TiffReader reader;
        std::string strWhy;
        // strWhy is new for every length, so a message from an earlier cut cannot stand in for a
        // missing one. ReadPage() is called only if Open() succeeded.
        if (!reader.Open(cut, DEFAULT_MAX_PIXELS, strWhy) || !reader.ReadPage(0, page, strWhy)) {
            EXPECT_FALSE(strWhy.empty()) << uLength;
        }
    }
}

// --- Binarisation --------------------------------------------------------------------

TEST(Binarize, ParsesTheThresholdWords) {
    std::string strError;
    EXPECT_EQ(ParseThreshold("otsu", strError)->method, ThresholdMethod::Otsu);
    EXPECT_EQ(ParseThreshold("0", strError)->nLevel, 0);
    EXPECT_EQ(ParseThreshold("255", strError)->nLevel, 255);
    const auto sauvola = ParseThreshold("sauvola=25,0.2", strError);
    ASSERT_TRUE(sauvola);
    // The exact comparison of dK holds because parsing the text 0.2 and compiling the literal 0.2
    // give the same nearest double.
    EXPECT_TRUE(sauvola->method == ThresholdMethod::Sauvola && sauvola->nWindow == 25 && sauvola->dK == 0.2);
    EXPECT_EQ(DescribeThreshold(*sauvola), "sauvola=25,0.2");
    EXPECT_EQ(ParseThreshold("sauvola=31", strError)->dK, SAUVOLA_DEFAULT_K);
    for (const char* psz : {"256", "-1", "12x", "", "otsu=3", "sauvola=", "sauvola=4", "sauvola=1", "sauvola=31,",
                            "sauvola=31,2", "sauvola=31,x"}) {
        // Cleared for each word, as otherwise the message of the word before would satisfy the
        // check even if this one set none.
        strError.clear();
        EXPECT_FALSE(ParseThreshold(psz, strError)) << psz;
        EXPECT_FALSE(strError.empty()) << psz;
    }
}

TEST(Binarize, OtsuLevelMaximisesTheBetweenClassVariance) {
    for (uint32_t uSeed = 0; uSeed < 6; ++uSeed) {
        // Two noisy populations, dark text on light paper, in changing proportions.
        GrayImage gray;
        ASSERT_TRUE(gray.Allocate(97, 31));
        std::mt19937 random(uSeed);
        // The dark mean moves from 60 to 110 as the seed goes from 0 to 5. The values drawn may
        // differ between standard libraries, which does no harm: both levels are computed from the
        // same picture.
        std::normal_distribution<double> dark(60 + 10 * uSeed, 15), light(190, 20);
        for (auto& uc : gray.data) {
            // One pixel in 3 is dark on average for seed 0, and one in 8 for seed 5.
            const double d = random() % (3 + uSeed) == 0 ? dark(random) : light(random);
            // A normal distribution has no bounds, and converting a double outside 0 to 255 to
            // uint8_t is undefined, so the value is clamped first.
            uc = static_cast<uint8_t>(std::clamp(d, 0.0, 255.0));
        }
        // The slow form: w0 w1 (mu0 - mu1)^2 for every split.
        double dBest = -1;
        int nBest = 0;
        for (int nLevel = 1; nLevel < 256; ++nLevel) {
            double dN0 = 0, dN1 = 0, dS0 = 0, dS1 = 0;
            // The level is the first value that counts as light: a pixel equal to nLevel belongs
            // to the second class. Each pixel adds to the count and to the sum of its own class.
            for (const uint8_t uc : gray.data) (uc < nLevel ? dN0 : dN1) += 1, (uc < nLevel ? dS0 : dS1) += uc;
            // A split that leaves one class empty has no mean for it and would divide by zero.
            if (dN0 == 0 || dN1 == 0) continue;
            const double dDiff = dS0 / dN0 - dS1 / dN1;
            // Pixel counts stand in for the weights w0 and w1. That multiplies every variance by
            // the same constant and leaves the place of the maximum unchanged.
            const double dVariance = dN0 * dN1 * dDiff * dDiff;
            // The margin keeps the lowest level when several split the pixels alike. If no pixel
            // has the value 100, levels 100 and 101 give the same classes, and a rounding
            // difference alone must not move the choice to 101.
            if (dVariance > dBest * (1 + 1e-12)) dBest = dVariance, nBest = nLevel;
        }
        EXPECT_EQ(OtsuLevel(gray), nBest) << "seed " << uSeed;
    }
    GrayImage flat;
    ASSERT_TRUE(flat.Allocate(4, 4));
    std::fill(flat.data.begin(), flat.data.end(), 30);
    // A flat picture has no split with two classes, so no variance can decide. Pixels of 30 are
    // darker than level 31 and turn black; pixels of 250 are not darker than 250 and stay white.
    EXPECT_EQ(OtsuLevel(flat), 31);  // all dark: black
    std::fill(flat.data.begin(), flat.data.end(), 250);
    EXPECT_EQ(OtsuLevel(flat), 250);  // all light: white
}

TEST(Binarize, SauvolaMatchesTheWindowComputedPixelByPixel) {
    struct Case {
        int32_t nWidth, nHeight;
        int nWindow;
        double dK;
    };
    // The sizes aim at the borders: a single pixel, one column, one row, and a window that reaches
    // past the picture on every side. With dK at 0 the threshold is the plain mean of the window.
    const Case cases[] = {{1, 1, 3, 0.34},
                          {1, 40, 5, 0.34},
                          {40, 1, 7, 0.2},
                          {31, 23, 15, 0.5},
                          {9, 9, 31, 0.34} /* window larger than the image */,
                          {70, 13, 3, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nWidth << "x" << c.nHeight << " window " << c.nWindow);
        GrayImage gray = RandomGray(c.nWidth, c.nHeight, static_cast<uint32_t>(c.nWidth * 131 + c.nHeight));
        Threshold threshold;
        threshold.method = ThresholdMethod::Sauvola;
        threshold.nWindow = c.nWindow;
        threshold.dK = c.dK;
        BilevelImage image;
        ASSERT_TRUE(Binarize(gray, threshold, image));
        // The window reaches r pixels to each side of its centre: 15 / 2 = 7, and 7 + 1 + 7 = 15.
        const int r = c.nWindow / 2;
        for (int32_t y = 0; y < c.nHeight; ++y) {
            for (int32_t x = 0; x < c.nWidth; ++x) {
                // Integer sums are exact in whatever order the pixels are added, so rounding
                // enters only with the divisions below.
                uint64_t uSum = 0, uSquares = 0, uCount = 0;
                // The window is clipped at the edges and uCount holds the pixels really inside. In
                // the corner of the 31 x 23 picture a window of 15 covers 8 x 8 = 64 pixels, and
                // the mean is taken over those 64.
                for (int32_t v = std::max(0, y - r); v <= std::min(c.nHeight - 1, y + r); ++v)
                    for (int32_t u = std::max(0, x - r); u <= std::min(c.nWidth - 1, x + r); ++u) {
                        const uint64_t s = gray.Row(v)[u];
                        uSum += s, uSquares += s * s, ++uCount;
                    }
                const double dMean = static_cast<double>(uSum) / static_cast<double>(uCount);
                const double dVariance = static_cast<double>(uSquares) / static_cast<double>(uCount) - dMean * dMean;
                // Mean of squares minus square of mean can come out slightly below zero by
                // rounding when the pixels are nearly equal, and the root of that would be NaN.
                const double dDeviation = dVariance > 0 ? std::sqrt(dVariance) : 0.0;
                // A flat neighbourhood lowers the threshold, a lively one brings it nearer to the
                // mean. With mean 200, deviation 64 and dK 0.5 it is 200 * (1 + 0.5 * (0.5 - 1)) =
                // 150, so 149 is black and 150 is white.
                const bool bBlack = gray.Row(y)[x] < dMean * (1.0 + c.dK * (dDeviation / 128.0 - 1.0));
                ASSERT_EQ(image.Bit(x, y), bBlack) << x << "," << y;
            }
        }
    }
}

TEST(Binarize, WindowFollowsTheResolution) {
    Threshold threshold;
    threshold.method = ThresholdMethod::Sauvola;
    // With no window set and no known resolution, the built-in default applies.
    EXPECT_EQ(SauvolaWindow(threshold, Resolution{}), SAUVOLA_DEFAULT_WINDOW);
    // 61 pixels at 600 dpi and 31 at 300 dpi both span about a tenth of an inch. At 72 dpi that
    // share would be only about 7 pixels, yet 15 are expected.
    EXPECT_EQ(SauvolaWindow(threshold, Resolution{600, 600, true}), 61);
    EXPECT_EQ(SauvolaWindow(threshold, Resolution{300, 300, true}), 31);
    EXPECT_EQ(SauvolaWindow(threshold, Resolution{72, 72, true}), 15);
    // A window set by the caller wins over the resolution: 9 is kept where 600 dpi alone would
    // give 61.
    threshold.nWindow = 9;
    EXPECT_EQ(SauvolaWindow(threshold, Resolution{600, 600, true}), 9);
}

TEST(Binarize, FixedLevelMatchesPamthreshold) {
    if (!HaveTool("pamthreshold") || !HaveTool("pamtopnm")) GTEST_SKIP() << "netpbm is not installed";
    TempDir dir;
    GrayImage gray = RandomGray(53, 19, 11);
    std::vector<uint8_t> pgm = Bytes("P5\n53 19\n255\n");
    pgm.insert(pgm.end(), gray.data.begin(), gray.data.end());
    WriteFile(dir.File("g.pgm"), pgm);
    // The end values leave one gray value on its own: at level 1 only 0 is black, at level 255
    // only 255 is white.
    for (const int nLevel : {1, 100, 128, 200, 255}) {
        // pamthreshold: at least as bright as the threshold is white; ours: darker than the
        // level is black. Halfway between two levels both say the same.
        const std::string strThreshold = std::to_string((nLevel - 0.5) / 255.0);
        // For level 128 the threshold is 127.5 / 255 = 0.5, so 127 is black and 128 white for both
        // programs. pamthreshold writes PAM, which pamtopnm turns into a PBM that the reader here
        // accepts.
        ASSERT_TRUE(Shell("pamthreshold -simple -threshold " + strThreshold + " " + dir.File("g.pgm") +
                          " | pamtopnm > " + dir.File("t.pbm")));
        std::string strError;
        const auto theirs = ReadAllNetpbm(ReadFile(dir.File("t.pbm")), strError);
        ASSERT_EQ(theirs.size(), 1u) << strError;
        Threshold threshold;
        threshold.method = ThresholdMethod::Level;
        threshold.nLevel = nLevel;
        BilevelImage ours;
        ASSERT_TRUE(Binarize(gray, threshold, ours));
        EXPECT_TRUE(SameLook(ours, theirs[0].bilevel)) << "level " << nLevel;
    }
}

}  // namespace
