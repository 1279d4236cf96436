// The generic region decoder through whole loads: every template, AT pixels, typical
// prediction, sizes, and the ways a region's data can end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode/decoder.hpp"
#include "entry/codec.hpp"
#include "test_env.hpp"
#include "test_support.hpp"

using namespace Tavrix::Kernel::Codecs;
using namespace testsupport;

namespace {

// Each row's expected flags follow from its position: 3 for every row, plus 4 on the first and 8
// on the last. A height of 3 gives 7, 3, 11; a height of 1 gives 15; a height of 0 allows no row
// at all. The ASSERT on the count returns before run.rows could be indexed past its end, but it
// leaves only this helper, so the calling test carries on.
void ExpectRowsInOrder(const LoadRun& run, uint32_t uHeight) {
    ASSERT_EQ(run.rows.size(), uHeight);
    for (uint32_t r = 0; r < uHeight; ++r) {
        EXPECT_EQ(run.rows[r].nRow, int32_t(r));
        uint32_t uFlags = 3;
        if (r == 0) uFlags |= 4;
        if (r + 1 == uHeight) uFlags |= 8;
        EXPECT_EQ(run.rows[r].uFlags, uFlags) << "row " << r;
    }
}

// Only the region is replaced; the other FileParams fields keep their defaults. Tests that hand
// coded bytes to BuildFile pass no image along, so they set uWidth and uHeight on the result
// themselves.
FileParams WithRegion(const RegionParams& region) {
    FileParams f;
    f.region = region;
    return f;
}

// Encodes img as f asks, loads the result and wants the same pixels, the full row sequence and
// exactly one close. f and setup must agree on the SLTP numbering: region.bT88Sltp goes into the
// file, setup.bT88Sltp into the load. A failed load returns from here without comparing, and the
// caller's loop goes on to its next case.
void ExpectRoundTrip(const Image& img, const FileParams& f, const LoadSetup& setup = {}) {
    const LoadRun run = Load(MakeFile(img, f), setup);
    ASSERT_EQ(run.nResult, RESULT_SUCCESS);
    EXPECT_TRUE(run.image == img);
    ExpectRowsInOrder(run, img.uHeight);
    EXPECT_EQ(run.nCloses, 1);
}

}  // namespace

TEST(Decode, EveryTemplateAndWidth) {
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        for (bool bTPGDON : {false, true}) {
            // Runs such as 7, 8, 9 and 31, 32, 33 take a row's last byte from partly used to full
            // to one bit over. Width 0 still expects all 11 rows to be reported.
            for (uint32_t w : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 100u, 203u}) {
                SCOPED_TRACE(testing::Message() << "template " << nTemplate << " tpgdon " << bTPGDON << " w " << w);
                // The seed differs for every combination, because 10 * nTemplate + bTPGDON stays
                // below 1000: width 203, template 2 with TPGDON gives 203021.
                const Image img = RandomImage(w, 11, 1000 * w + 10 * nTemplate + bTPGDON, 35, bTPGDON);
                ExpectRoundTrip(img, WithRegion(Nominal(nTemplate, bTPGDON)));
            }
        }
    }
}

TEST(Decode, HeightsZeroOneAndLargeWidth) {
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        for (bool bTPGDON : {false, true}) {
            for (uint32_t w : {0u, 5u}) {
                SCOPED_TRACE(testing::Message() << "template " << nTemplate << " tpgdon " << bTPGDON << " w " << w);
                // Height 0 has to load successfully, deliver no rows and still close once.
                ExpectRoundTrip(Image(w, 0), WithRegion(Nominal(nTemplate, bTPGDON)));
                ExpectRoundTrip(RandomImage(w, 1, 7 + w), WithRegion(Nominal(nTemplate, bTPGDON)));  // flags 15
                ExpectRoundTrip(Image(w, 4), WithRegion(Nominal(nTemplate, bTPGDON)));
            }
        }
        // 10007 is 8 * 1250 + 7, so each of these long rows ends in a byte with one unused bit.
        ExpectRoundTrip(RandomImage(10007, 5, 99, 20), WithRegion(Nominal(nTemplate)));
    }
}

TEST(Decode, AdaptivePixels) {
    struct Case {
        const char* szName;
        int nTemplate;
        // x, y offset pairs relative to the pixel being decoded. Template 0 uses all four pairs;
        // templates 1 to 3 use only the first, so their other entries stay 0.
        int8_t at[8];
        uint32_t w, h;
    };
    // The page sizes matter as much as the offsets. With y = -128 and 300 rows, rows 0 to 127 look
    // above the page and rows 128 to 299 hit real rows. With x = 127 and width 130 only columns 0
    // to 2 stay inside the page; with x = 5 and width 3 no column does. Shrinking a page could
    // leave its case with nothing but off-page pixels.
    const Case cases[] = {
        {"far above", 1, {0, -128, 0, 0, 0, 0, 0, 0}, 20, 300},
        {"far above, right", 2, {127, -128, 0, 0, 0, 0, 0, 0}, 140, 200},
        {"far above, left", 3, {-128, -128, 0, 0, 0, 0, 0, 0}, 140, 200},
        {"right edge", 1, {127, -1, 0, 0, 0, 0, 0, 0}, 130, 20},
        {"past the right edge of a narrow page", 2, {5, -1, 0, 0, 0, 0, 0, 0}, 3, 20},
        {"left edge on the current row", 3, {-128, 0, 0, 0, 0, 0, 0, 0}, 140, 12},
        {"current row", 1, {-1, 0, 0, 0, 0, 0, 0, 0}, 33, 12},
        {"five rows up", 2, {-3, -5, 0, 0, 0, 0, 0, 0}, 40, 30},
        {"all on the current row (no history)", 0, {-1, 0, -2, 0, -5, 0, -9, 0}, 37, 20},
        {"current row and lines 1, 2", 0, {-1, 0, -2, 0, 2, -1, -1, -2}, 37, 20},
        {"T.88 field test positions", 0, {6, -1, -7, 0, 5, -3, 0, -4}, 50, 30},
        {"mixed far", 0, {-128, -128, 127, -1, 0, -100, -1, 0}, 150, 140},
    };
    for (const Case& c : cases) {
        for (bool bTPGDON : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.szName << " tpgdon " << bTPGDON);
            RegionParams region;
            region.nTemplate = c.nTemplate;
            std::copy(std::begin(c.at), std::end(c.at), region.at);
            region.bTPGDON = bTPGDON;
            // Dense images with structure, so that AT pixels change the contexts.
            Image img = RandomImage(c.w, c.h, c.w * 31 + c.h, 45, true);
            ExpectRoundTrip(img, WithRegion(region));
        }
    }
}

TEST(Decode, TypicalRows) {
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        SCOPED_TRACE(nTemplate);
        // White first rows (typical on row 0), copies, then a tail of typical rows only.
        Image img(40, 30);
        // y / 4 is an integer division, so new content appears only on rows 3, 4, 8, 12 and 16,
        // and the rows between repeat the one above. Typical prediction therefore has to switch
        // off and on again several times within one image.
        for (uint32_t y = 3; y < 20; ++y)
            for (uint32_t x = 0; x < 40; ++x) img.Set(x, y, ((x * 7 + y / 4) % 5) < 2);
        // Row 19 already equals row 16, so rows 17 to 29 are all typical and the region ends in
        // that state.
        for (uint32_t y = 20; y < 30; ++y)
            for (uint32_t x = 0; x < 40; ++x) img.Set(x, y, img.Get(x, 19));
        ExpectRoundTrip(img, WithRegion(Nominal(nTemplate, true)));
        // Every row typical.
        ExpectRoundTrip(Image(40, 9), WithRegion(Nominal(nTemplate, true)));
    }
}

// The ways the coded data can end, each with a one-byte Read per coded byte and the
// stream at the end-of-page segment afterwards.
TEST(Decode, EndOfCodedData) {
    // Template 0 stores four AT pairs and template 2 one, so the coded data starts at a different
    // offset in each.
    for (int nTemplate : {0, 2}) {
        for (int nEnding = 0; nEnding < 3; ++nEnding) {
            SCOPED_TRACE(testing::Message() << "template " << nTemplate << " ending " << nEnding);
            const Image img = RandomImage(45, 17, 5 + nEnding, 30, true);
            FileParams f = WithRegion(Nominal(nTemplate, true));
            f.bMarker = nEnding == 0;        // 0: length given, FF AC after the coded data
            f.bLengthUnknown = nEnding == 2; // 1: length given, no marker (0xFF fed); 2: marker + row count
            const std::vector<uint8_t> file = MakeFile(img, f);
            const LoadRun run = Load(file);
            ASSERT_EQ(run.nResult, RESULT_SUCCESS);
            EXPECT_TRUE(run.image == img);

            const size_t uCodedStart = OFS_GB + GBRecordSize(nTemplate);
            // The file ends with two 11-byte segment headers that have no data, the first of them
            // being the end of page.
            const size_t uEndOfPage = file.size() - 22;
            size_t i = 0;
            while (i < run.reads.size() && run.reads[i].uOffset < uCodedStart) ++i;
            size_t uExpect = uCodedStart;
            // Each read must be one byte long and start where the previous one ended, so a
            // skipped, repeated or larger read fails. uExpect reaching uEndOfPage afterwards shows
            // that everything before the next segment was consumed, including any marker and row
            // count.
            for (; i < run.reads.size() && run.reads[i].uOffset < uEndOfPage; ++i, ++uExpect) {
                ASSERT_EQ(run.reads[i].uCount, 1u);
                ASSERT_EQ(run.reads[i].uOffset, uExpect);
            }
            EXPECT_EQ(uExpect, uEndOfPage);
            // Exactly two reads remain, of which the first is checked below. As an ASSERT this
            // also keeps reads[i] inside the vector.
            ASSERT_EQ(run.reads.size(), i + 2);
            EXPECT_EQ(run.reads[i].uOffset, uEndOfPage);
            EXPECT_EQ(run.reads[i].uCount, 11u);
        }
    }
}

TEST(Decode, NoCodedDataAtAllIsFedFFs) {
    // A data length of exactly the data header: the decoder sees only 0xFF bytes, which
    // decode as a long run of FFs would.
    FileParams f = WithRegion(Nominal(1));
    f.uWidth = 23;
    f.uHeight = 6;
    f.bMarker = false;
    const LoadRun empty = Load(BuildFile(f, {}));
    ASSERT_EQ(empty.nResult, RESULT_SUCCESS);
    // In T.88's arithmetic decoder an 0xFF followed by a byte above 0x8F acts as a marker: 1-bits
    // are fed and the position stays put. A run of 0xFF thus behaves like data that has run out.
    const LoadRun ffs = Load(BuildFile(f, std::vector<uint8_t>(200, 0xFF)));
    ASSERT_EQ(ffs.nResult, RESULT_SUCCESS);
    // There is no source image here, so the two loads are compared with each other.
    EXPECT_TRUE(empty.image == ffs.image);
}

TEST(Decode, DataShorterThanTheImage) {
    const Image img = RandomImage(64, 40, 3, 50);
    FileParams f = WithRegion(Nominal(0));
    f.uWidth = img.uWidth;
    f.uHeight = img.uHeight;
    std::vector<uint8_t> coded = EncodeRegion(img, f.region);
    // Makes sure the cut leaves at least 20 bytes, so that real data is decoded before it runs
    // out.
    ASSERT_GT(coded.size(), 40u);
    coded.resize(coded.size() / 2);
    f.bMarker = false;
    // The pixels are not compared, as those after the cut come from fed bits. What must hold is
    // that all 40 rows still arrive in order with the right flags.
    const LoadRun given = Load(BuildFile(f, coded));  // fed 0xFF: complete, if wrong
    EXPECT_EQ(given.nResult, RESULT_SUCCESS);
    ExpectRowsInOrder(given, img.uHeight);
    f.bLengthUnknown = true;  // the marker comes early, 1-bits after it
    EXPECT_EQ(Load(BuildFile(f, coded)).nResult, RESULT_SUCCESS);
}

TEST(Decode, T88SltpNumberingDecodesTheCraftedFiles) {
    TAVRIX_NEEDS_SHARED_FILES();
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        SCOPED_TRACE(nTemplate);
        const std::string base =
            testenv::SharedPath("testfiles/crafted/sltp-context-t" + std::to_string(nTemplate) + "-tpgdon");
        const std::vector<uint8_t> file = testenv::ReadFile(base + ".jb2");
        const Image expected = ReadPbm(testenv::ReadFile(base + ".pbm"));
        LoadSetup setup;
        setup.bT88Sltp = true;
        const LoadRun run = Load(file, setup);
        ASSERT_EQ(run.nResult, RESULT_SUCCESS);
        EXPECT_TRUE(run.image == expected);
        const LoadRun native = Load(file);
        // The native numbering may fail or give another image, but must not match. Otherwise the
        // file would not tell the two numberings apart and the check above would prove little.
        EXPECT_FALSE(native.nResult == RESULT_SUCCESS && native.image == expected);
    }
}

TEST(Decode, T88SltpNumberingRoundTrip) {
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        RegionParams region = Nominal(nTemplate, true);
        region.bT88Sltp = true;
        LoadSetup setup;
        setup.bT88Sltp = true;
        // Both switches are set because the file and the load each need the T.88 numbering. TPGDON
        // is on throughout, since the SLTP context is used only then.
        ExpectRoundTrip(RandomImage(70, 25, 40 + nTemplate, 40, true), WithRegion(region), setup);
    }
}

// The reference encoder's files decoded by an independent decoder (run as a black box),
// which numbers contexts as T.88 does: with TPGDON the SLTP context must then be T.88's.
TEST(Decode, ReferenceFilesAgreeWithJbig2dec) {
    if (!testenv::HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
    const std::string dir = testing::TempDir();
    int nCase = 0;
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        for (bool bTPGDON : {false, true}) {
            RegionParams region = Nominal(nTemplate, bTPGDON);
            // Set for both TPGDON values; without TPGDON no SLTP bit is coded, so it makes no
            // difference there.
            region.bT88Sltp = true;
            // Template 0 gets four chosen AT positions, so the peer also checks how the encoder
            // places AT pixels; the other templates keep those from Nominal.
            if (nTemplate == 0) {
                const int8_t at[8] = {-1, 0, 4, -1, -7, -3, 2, -2};
                std::copy(std::begin(at), std::end(at), region.at);
            }
            const Image img = RandomImage(77, 31, 600 + nCase, 40, true);
            const std::vector<uint8_t> file = MakeFile(img, WithRegion(region));
            const std::string in = dir + "/ref" + std::to_string(nCase) + ".jb2";
            const std::string out = dir + "/ref" + std::to_string(nCase) + ".pbm";
            // Advanced only after the seed and both file names have used it, so image, input and
            // output of one case share a number.
            ++nCase;
            testenv::WriteFile(in, file);
            const testenv::ToolRun peer =
                testenv::Run("jbig2dec -q -t pbm -o " + testenv::Quote(out) + " " + testenv::Quote(in));
            ASSERT_EQ(peer.nExit, 0) << peer.strErr;
            // Load is not involved here. This checks the encoder on its own, which the round trips
            // cannot do: a mistake shared by encoder and decoder would cancel out in them.
            EXPECT_TRUE(ReadPbm(testenv::ReadFile(out)) == img) << "template " << nTemplate << " tpgdon " << bTPGDON;
            std::remove(in.c_str());
            std::remove(out.c_str());
        }
    }
}

// A real page (T.89 test suite, 1700 x 2200, template 0) re-laid from the random-access
// organisation into the sequential one this codec reads, against jbig2dec's decoding of
// the original file.
TEST(Decode, RealPageAgreesWithJbig2dec) {
    TAVRIX_NEEDS_SHARED_FILES();
    if (!testenv::HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
    const std::string in = testenv::SharedPath("testfiles/t89/200-lossless.jb2");
    const std::vector<uint8_t> original = testenv::ReadFile(in);
    // File header, then five short segment headers (comment, page, region, end of page,
    // end of file), then their data in the same order.
    ASSERT_GT(original.size(), 13u + 55u);
    // Keeps the 8-byte ID string and writes a new flags byte, 0x01 for sequential organisation,
    // followed by a big-endian page count of 1.
    std::vector<uint8_t> file(original.begin(), original.begin() + 8);
    file.insert(file.end(), {0x01, 0, 0, 0, 1});
    // Start of the first segment's data: the 13-byte file header plus five headers of 11 bytes.
    size_t uData = 13 + 55;
    for (int i = 0; i < 5; ++i) {
        const uint8_t* pHeader = &original[13 + 11 * size_t(i)];
        // The data length is the last four bytes of the short header, big-endian. For the region
        // (i = 2) the header starts at 13 + 22 = 35, so its length is at 42 to 45.
        const uint32_t uLength = uint32_t(pHeader[7]) << 24 | uint32_t(pHeader[8]) << 16 | uint32_t(pHeader[9]) << 8 |
                                 pHeader[10];
        ASSERT_LE(uData + uLength, original.size());
        // The comment segment is left out of the new file, but uData must still move past its
        // data, or every later segment would be copied from the wrong place.
        if (i > 0) {
            file.insert(file.end(), pHeader, pHeader + 11);
            file.insert(file.end(), original.begin() + long(uData), original.begin() + long(uData + uLength));
        }
        uData += uLength;
    }
    const LoadRun run = Load(file);
    ASSERT_EQ(run.nResult, RESULT_SUCCESS);
    const std::string out = testing::TempDir() + "/t89-200.pbm";
    const testenv::ToolRun peer =
        testenv::Run("jbig2dec -q -t pbm -o " + testenv::Quote(out) + " " + testenv::Quote(in));
    ASSERT_EQ(peer.nExit, 0) << peer.strErr;
    EXPECT_TRUE(ReadPbm(testenv::ReadFile(out)) == run.image);
    // Only the output is removed; the input belongs to the shared test files.
    std::remove(out.c_str());
}
