// The T.88 library's MMR decoder: small fixtures for each mode and each refusal, T.6 data that
// libtiff writes (G4 strips of PBMs made by netpbm's pamtotiff) over many widths, random and
// real pages compared pixel for pixel, the MMR region of a test file of the UBC suite against
// its reference image, and every truncation and bit flip of a stream (never a crash or hang).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "g4_strip.hpp"
#include "interop_helpers.hpp"
#include "t88/error.hpp"
#include "t88/regions/mmr.hpp"

using namespace Tavrix::T88;
using InteropTest::ReadFile;
using InteropTest::TempDir;

namespace {

std::vector<uint8_t> PackBits(const std::string& sBits) {
    std::vector<uint8_t> bytes;
    size_t uBits = 0;
    for (char c : sBits) {
        if (c != '0' && c != '1') continue;
        if (uBits % 8 == 0) bytes.push_back(0);
        if (c == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> (uBits % 8));
        ++uBits;
    }
    return bytes;
}

Bitmap FromRows(uint32_t uWidth, const std::vector<std::vector<uint8_t>>& rows) {
    Bitmap bitmap(uWidth, static_cast<uint32_t>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
        std::copy(rows[y].begin(), rows[y].end(), bitmap.Row(static_cast<uint32_t>(y)));
    return bitmap;
}

// T.6 data (with EOFB) of a bitmap, written by libtiff through pamtotiff; empty on failure.
std::vector<uint8_t> G4(const Bitmap& image, const TempDir& dir) {
    return G4Strip::Encode(image.uWidth, image.uHeight, image.data, dir.File("image"));
}

// Rows of runs: lengths drawn from a geometric spread up to nMaxRun, so that rows share
// edges with the row above (vertical modes), differ (horizontal) and skip (pass).
Bitmap RandomRuns(uint32_t uWidth, uint32_t uHeight, uint32_t uMaxRun, std::mt19937& random) {
    Bitmap image(uWidth, uHeight);
    for (uint32_t y = 0; y < uHeight; ++y) {
        if (y > 0 && random() % 3 == 0) {   // a copy of the row above with some edges moved
            std::copy(image.Row(y - 1), image.Row(y - 1) + image.uStride, image.Row(y));
            for (int n = 0; n < 4; ++n) {
                const uint32_t x = static_cast<uint32_t>(random() % uWidth);
                image.Set(x, y, static_cast<int>(random() & 1));
            }
            continue;
        }
        int nColour = static_cast<int>(random() & 1);
        for (uint32_t x = 0; x < uWidth;) {
            const uint32_t uRun = 1 + static_cast<uint32_t>(random() % (1 + (random() % uMaxRun)));
            for (uint32_t i = 0; i < uRun && x < uWidth; ++i, ++x) image.Set(x, y, nColour);
            nColour ^= 1;
        }
    }
    return image;
}

Bitmap ReadPbmBitmap(const std::string& sPath) {
    InteropTest::Pbm pbm;
    if (!InteropTest::ReadPnm(sPath, pbm)) return {};
    Bitmap image(pbm.uWidth, pbm.uHeight);
    image.data = pbm.bits;
    image.ClearPadding();
    return image;
}

bool HaveNetpbm() {
    static const bool b = InteropTest::HaveTool("pamtotiff");
    return b;
}

}  // namespace

TEST(T88Mmr, FixturesOfEachModeAndRefusal) {
    // Codes: V0 1, VR1 011, VL1 010, H 001, P 0001, VR3 0000011; white 2 = 0111, 3 = 1000,
    // 8 = 10011, 0 = 00110101; black 3 = 10, 1 = 010, 2 = 11; EOL 000000000001.
    const std::string sEofb = " 000000000001 000000000001";
    struct Case {
        const char* szWhat;
        uint32_t uWidth;
        std::string sBits;
        std::vector<std::vector<uint8_t>> rows;   // expected; empty = refused
        size_t uBytes;                            // expected bytes consumed
        const char* szMessage;                    // part of the refusal's words
    };
    const std::vector<Case> cases = {
        // Row 0: H white 2 black 3, V0 to b1 = 8 (the imaginary white row's end).
        // Row 1: pass to b2 = 5, V0 to the end: white.
        {"horizontal, vertical and pass", 8, "001 0111 10 1  0001 1", {{0x38}, {0x00}}, 2, ""},
        {"the same with EOFB", 8, "001 0111 10 1  0001 1" + sEofb, {{0x38}, {0x00}}, 5, ""},
        // Row 1 under 0x38: VL1 (a1 = 1), VR1 (a1 = 6), then V0 at b1 = end: 0x7C.
        {"vertical left and right", 8, "001 0111 10 1  010 011 1", {{0x38}, {0x7C}}, 3, ""},
        // H with a zero white run at the start: the row begins black.
        {"black from the first pixel", 8, "001 00110101 010 1", {{0x80}}, 2, ""},
        {"early EOFB leaves white rows", 8, "001 0111 10 1" + sEofb, {{0x38}, {0x00}, {0x00}}, 5, ""},
        {"row 0 of 12 pixels", 12, "001 10011 11 1", {{0x00, 0xC0}}, 2, ""},
        {"rows 0 pixels wide", 0, "1 1", {{}, {}}, 1, ""},
        {"extension code", 8, "0000001 111 0000000", {}, 0, "extension"},
        {"end of line in a row", 8, "001 0111 10 000000000001 0000", {}, 0, "end-of-line"},
        {"vertical code past the row", 8, "0000011 0", {}, 0, "outside the row"},
        {"run past the row", 8, "001 10011 010", {}, 0, "past the row's end"},
        {"data ends", 8, "001 0111", {}, 0, "ends"},
        {"no data", 8, "", {}, 0, "ends"},
        {"code that does not exist", 8, "00000000 0100000000000000", {}, 0, "does not exist"},
    };
    for (const Case& test : cases) {
        const std::vector<uint8_t> data = PackBits(test.sBits);
        const uint32_t uHeight = test.rows.empty() ? 1 : static_cast<uint32_t>(test.rows.size());
        try {
            size_t uBytes = 0;
            const Bitmap bitmap = DecodeMmr(data, test.uWidth, uHeight, &uBytes);
            EXPECT_FALSE(test.rows.empty()) << test.szWhat << ": accepted";
            if (!test.rows.empty()) {
                EXPECT_EQ(bitmap, FromRows(test.uWidth, test.rows)) << test.szWhat;
                EXPECT_EQ(uBytes, test.uBytes) << test.szWhat;
            }
        } catch (const Error& error) {
            EXPECT_TRUE(test.rows.empty()) << test.szWhat << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(test.szMessage), std::string::npos)
                << test.szWhat << ": " << error.what();
        }
    }
}

TEST(T88Mmr, LibtiffG4OverManyWidthsAndPages) {
    if (!HaveNetpbm()) GTEST_SKIP() << "pamtotiff (netpbm) is missing";
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::mt19937 random(20261225);
    std::vector<std::pair<std::string, Bitmap>> images;
    for (uint32_t uWidth = 1; uWidth <= 200; uWidth += (uWidth < 40 ? 1 : 13))
        images.push_back({"runs " + std::to_string(uWidth), RandomRuns(uWidth, 9, 1 + uWidth / 3, random)});
    for (uint32_t uWidth : {1727u, 2048u, 3001u, 6000u, 9000u})   // long runs: make-up and extended codes
        images.push_back({"wide runs " + std::to_string(uWidth), RandomRuns(uWidth, 12, uWidth, random)});
    for (uint32_t uWidth : {7u, 64u, 333u}) {                      // noise: mostly horizontal mode
        Bitmap noise(uWidth, 20);
        for (uint8_t& b : noise.data) b = static_cast<uint8_t>(random());
        noise.ClearPadding();
        images.push_back({"noise " + std::to_string(uWidth), noise});
    }
    images.push_back({"all black", Bitmap(77, 5, true)});
    images.push_back({"all white", Bitmap(5000, 3)});
    for (const char* szPage : {TAVRIX_SOURCE_DIR "/samples/page.pbm", TAVRIX_SHARED_DIR "/testfiles/ubc-more/042.pbm"}) {
        if (!testenv::HaveSharedFiles() && std::string(szPage).find("/testfiles/") != std::string::npos) {
            std::printf("[ mmr ] %s not used: %s\n", szPage, testenv::SharedFilesAbsent().c_str());
            continue;
        }
        Bitmap page = ReadPbmBitmap(szPage);
        if (page.uWidth) images.push_back({szPage, page});
    }
    for (const auto& [sName, image] : images) {
        const std::vector<uint8_t> data = G4(image, dir);
        ASSERT_FALSE(data.empty()) << sName;
        size_t uBytes = 0;
        try {
            EXPECT_EQ(DecodeMmr(data, image.uWidth, image.uHeight, &uBytes), image) << sName;
            EXPECT_EQ(uBytes, data.size()) << sName;   // libtiff ends the strip with EOFB
        } catch (const Error& error) {
            ADD_FAILURE() << sName << ": " << error.what();
        }
    }
}

TEST(T88Mmr, UbcGenericRegionMatchesItsReferenceImage) {
    TAVRIX_NEEDS_SHARED_FILES();
    // 042_3.jb2: random-access organisation; the headers of segments 0-4 first (an extension,
    // page information, the MMR generic region, end of page, end of file), then their data.
    const std::vector<uint8_t> file = ReadFile(TAVRIX_SHARED_DIR "/testfiles/ubc-more/042_3.jb2");
    const Bitmap reference = ReadPbmBitmap(TAVRIX_SHARED_DIR "/testfiles/ubc-more/042.pbm");
    if (file.empty() || !reference.uWidth) GTEST_SKIP() << "the shared test files are missing";
    ASSERT_EQ(file[8], 0x00);   // random access, page count known
    size_t uAt = 13;
    std::vector<std::pair<int, uint32_t>> segments;   // type, data length
    for (int nSegment = 0; nSegment < 5; ++nSegment) {
        const int nType = file[uAt + 4] & 0x3F;
        const int nReferred = file[uAt + 5] >> 5;
        ASSERT_LT(nReferred, 5);
        uAt += 6 + nReferred + ((file[uAt + 4] & 0x40) ? 4 : 1);   // numbers below 256: one byte each
        const uint32_t uLength = uint32_t{file[uAt]} << 24 | uint32_t{file[uAt + 1]} << 16 | uint32_t{file[uAt + 2]} << 8 | file[uAt + 3];
        uAt += 4;
        segments.push_back({nType, uLength});
    }
    for (const auto& [nType, uLength] : segments) {
        if (nType == 38) {
            const uint8_t* p = file.data() + uAt;
            const uint32_t uWidth = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
            const uint32_t uHeight = uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7];
            ASSERT_EQ(p[17] & 1, 1) << "MMR flag";
            ASSERT_LE(uAt + uLength, file.size());
            size_t uBytes = 0;
            const Bitmap bitmap = DecodeMmr(std::span(p + 18, uLength - 18), uWidth, uHeight, &uBytes);
            EXPECT_EQ(bitmap, reference);
            EXPECT_LE(uBytes, uLength - 18u);
            EXPECT_GE(uBytes + 4, uLength - 18u);   // the region's data ends where its codes do
            return;
        }
        uAt += uLength;
    }
    FAIL() << "no immediate generic region";
}

TEST(T88Mmr, TruncationsAndBitFlipsNeverCrash) {
    if (!HaveNetpbm()) GTEST_SKIP() << "pamtotiff (netpbm) is missing";
    TempDir dir;
    std::mt19937 random(7);
    const Bitmap image = RandomRuns(150, 40, 60, random);
    const std::vector<uint8_t> data = G4(image, dir);
    ASSERT_FALSE(data.empty());
    // Every truncation, in a heap block of its exact size: refused, or (only the EOFB cut)
    // the whole image.
    for (size_t uSize = 0; uSize < data.size(); ++uSize) {
        const std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(uSize));
        try {
            EXPECT_EQ(DecodeMmr(cut, image.uWidth, image.uHeight), image) << uSize;
        } catch (const Error&) {
        }
    }
    // Every bit flipped: refused or some image, without an over-read (ASan) or a hang.
    size_t uRefused = 0;
    for (size_t uBit = 0; uBit < data.size() * 8; ++uBit) {
        std::vector<uint8_t> flipped = data;
        flipped[uBit / 8] ^= static_cast<uint8_t>(0x80 >> (uBit % 8));
        try {
            (void)DecodeMmr(flipped, image.uWidth, image.uHeight);
        } catch (const Error&) {
            ++uRefused;
        }
    }
    EXPECT_GT(uRefused, data.size() * 4);   // most flips break the codes
}
