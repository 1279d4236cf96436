/*
 * Builds each JBIG2 record the encoder writes and compares it with bytes written out by hand. The
 * records are read straight from memory, so they must leave the builders packed and already
 * big-endian. Each builder allocates its record through an out-parameter and the test frees it
 * with HeapFree, while a HeapWatch checks in most tests that nothing stays allocated. The
 * remaining tests cover the region record's flags and sizes, the adaptive pixels that are refused,
 * and what the out-parameter holds after a failure.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "format/header_builders.hpp"
#include "save_test_support.hpp"

namespace {

using namespace SaveTest;

// Copies the record's raw memory, so uSize must not exceed what the builder allocated. The size is
// passed in rather than taken from the type, and comparing vectors lets a mismatch print both byte
// lists.
template <typename Record>
std::vector<uint8_t> BytesOf(const Record* pRecord, size_t uSize) {
    const auto* p = reinterpret_cast<const uint8_t*>(pRecord);
    return std::vector<uint8_t>(p, p + uSize);
}

BitmapHandle Bitmap100x50() {
    BitmapHandle b;
    b.Width = 100;
    b.Height = 50;
    b.XResolution = 300;
    b.YResolution = 300;
    return b;
}

TEST(HeaderBuilders, FixedRecordsByteForByte) {
    HeapWatch heap;
    tag_JBIG2_FILE_HEADER* pFile = nullptr;
    ASSERT_EQ(Enc_InitJbg2FileHeader(&pFile, 1, 1), RESULT_SUCCESS);
    // 8 ID bytes, 1 flag byte and a 4-byte page count make 13.
    EXPECT_EQ(BytesOf(pFile, 13),
              (std::vector<uint8_t>{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01}));
    HeapFree(pFile);

    const BitmapHandle bitmap = Bitmap100x50();
    tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPage = nullptr;
    ASSERT_EQ(Enc_InitJbg2PageInfoSgm(&pPage, &bitmap), RESULT_SUCCESS);
    // An 11-byte segment header and 19 data bytes (0x13 in the length field) make 30. Width 100
    // appears as 00 00 00 64 and resolution 300 as 00 00 01 2C, high byte first.
    EXPECT_EQ(BytesOf(pPage, 30), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x01, 0x30, 0x00, 0x01, 0x00, 0x00, 0x00,
                                                         0x13, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x32, 0x00,
                                                         0x00, 0x01, 0x2C, 0x00, 0x00, 0x01, 0x2C, 0x41, 0x00, 0x00}));
    HeapFree(pPage);

    tag_JBIG2_SEGMENT_HEADER* pEnd = nullptr;
    ASSERT_EQ(Enc_InitJbg2EndOfPageSgm(&pEnd), RESULT_SUCCESS);
    EXPECT_EQ(BytesOf(pEnd, 11), (std::vector<uint8_t>{0, 0, 0, 3, 0x31, 0, 1, 0, 0, 0, 0}));
    HeapFree(pEnd);
    ASSERT_EQ(Enc_InitJbg2EndOfFileSgm(&pEnd), RESULT_SUCCESS);
    EXPECT_EQ(BytesOf(pEnd, 11), (std::vector<uint8_t>{0, 0, 0, 4, 0x33, 0, 1, 0, 0, 0, 0}));
    HeapFree(pEnd);
    EXPECT_EQ(heap.Live(), 0);
}

// The data length is still FF FF FF FF here. The last eight bytes are the AT pixels as signed x, y
// pairs: 03 FF is (3,-1), FD FF is (-3,-1), 02 FE is (2,-2) and FE FE is (-2,-2).
TEST(HeaderBuilders, RegionRecordForTemplate0WithNominalAt) {
    const BitmapHandle bitmap = Bitmap100x50();
    JBG2_ENCODER encoder{};
    const FILEJBIG2OPTIONS options = NominalOptions(0);
    tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER* pRegion = nullptr;
    uint32_t uSize = 0;
    ASSERT_EQ(Enc_InitJbg2DataSgmHeader(&pRegion, &bitmap, &encoder, &options, &uSize), RESULT_SUCCESS);
    // Counts what follows the 11-byte segment header: 17 bytes of region information, 1 flag byte
    // and 8 AT bytes. The whole record is therefore 37 bytes.
    EXPECT_EQ(uSize, 26u);
    EXPECT_EQ(BytesOf(pRegion, 37),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x02, 0x27, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                                    0x00, 0x64, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE}));
    HeapFree(pRegion);
}

TEST(HeaderBuilders, GenericRegionFlagsAndSizes) {
    struct Case {
        uint8_t ucTemplate;
        int32_t bTPGDON;
        uint8_t ucGBFlags;
        uint32_t uSize;
    };
    // The template sits in bits 1 and 2 and TPGDON in bit 3, so template 3 with TPGDON gives 6 + 8
    // = 0x0E. Templates 1 to 3 store one AT pair instead of four, which takes the size from 26 to
    // 20.
    const Case cases[] = {{0, 0, 0x00, 26}, {0, 1, 0x08, 26}, {1, 0, 0x02, 20}, {2, 0, 0x04, 20}, {3, 1, 0x0E, 20}};
    const BitmapHandle bitmap = Bitmap100x50();
    for (const Case& c : cases) {
        JBG2_ENCODER encoder{};
        encoder.bTPGDON = c.bTPGDON;
        FILEJBIG2OPTIONS options = NominalOptions(c.ucTemplate);
        options.GBATX2 = 1, options.GBATY2 = 5;  // never looked at for templates 1 to 3
        // Template 0 does use A2, and (1,5) would lie below the current row; (1,-1) lies in the
        // row above and is accepted.
        if (c.ucTemplate == 0) options.GBATY2 = -1;
        tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER* pRegion = nullptr;
        uint32_t uSize = 0;
        ASSERT_EQ(Enc_InitJbg2DataSgmHeader(&pRegion, &bitmap, &encoder, &options, &uSize), RESULT_SUCCESS);
        EXPECT_EQ(pRegion->ucGBFlags, c.ucGBFlags);
        EXPECT_EQ(uSize, c.uSize);
        EXPECT_EQ(pRegion->A1X, options.GBATX1);
        EXPECT_EQ(pRegion->A1Y, options.GBATY1);
        HeapFree(pRegion);
    }
}

TEST(HeaderBuilders, RefusedOptionsReturnInvParameterAndHandTheRecordOver) {
    struct Case {
        uint8_t ucTemplate;
        int8_t x1, y1, x3, y3;
        int32_t nResult;
    };
    // An AT pixel must already be coded when it is used: any x in a row above, only a negative x
    // in the current row, nothing below. Template 4 fails because only 0 to 3 exist.
    const Case cases[] = {
        {4, -1, 0, 0, -1, RESULT_INV_PARAMETER},
        {2, 0, 0, 0, -1, RESULT_INV_PARAMETER},
        {2, 5, 0, 0, -1, RESULT_INV_PARAMETER},
        {2, -1, 1, 0, -1, RESULT_INV_PARAMETER},
        {2, -1, 0, 0, -1, RESULT_SUCCESS},   // (-1, 0) lies before the pixel
        {0, 3, -1, 2, 1, RESULT_INV_PARAMETER},  // A3 below the row
        {0, -128, 0, 127, -128, RESULT_SUCCESS},
    };
    const BitmapHandle bitmap = Bitmap100x50();
    for (const Case& c : cases) {
        // One watch for each case, so a record left over is reported against the case that leaked
        // it.
        HeapWatch heap;
        JBG2_ENCODER encoder{};
        FILEJBIG2OPTIONS options = NominalOptions(0);
        options.ucTemplateType = c.ucTemplate;
        options.GBATX1 = c.x1, options.GBATY1 = c.y1, options.GBATX3 = c.x3, options.GBATY3 = c.y3;
        tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER* pRegion = nullptr;
        uint32_t uSize = 0;
        EXPECT_EQ(Enc_InitJbg2DataSgmHeader(&pRegion, &bitmap, &encoder, &options, &uSize), c.nResult)
            << int(c.ucTemplate) << " (" << int(c.x1) << "," << int(c.y1) << ")";
        ASSERT_NE(pRegion, nullptr);  // the caller's, whatever the result
        HeapFree(pRegion);
        EXPECT_EQ(heap.Live(), 0);
    }
}

TEST(HeaderBuilders, MissingOutParameterAndNoMemory) {
    HeapWatch heap;
    const BitmapHandle bitmap = Bitmap100x50();
    JBG2_ENCODER encoder{};
    const FILEJBIG2OPTIONS options = NominalOptions(0);
    uint32_t uSize = 0;
    EXPECT_EQ(Enc_InitJbg2FileHeader(nullptr, 1, 1), RESULT_INV_PARAMETER);
    EXPECT_EQ(Enc_InitJbg2PageInfoSgm(nullptr, &bitmap), RESULT_INV_PARAMETER);
    EXPECT_EQ(Enc_InitJbg2DataSgmHeader(nullptr, &bitmap, &encoder, &options, &uSize), RESULT_INV_PARAMETER);
    EXPECT_EQ(Enc_InitJbg2EndOfPageSgm(nullptr), RESULT_INV_PARAMETER);
    EXPECT_EQ(Enc_InitJbg2EndOfFileSgm(nullptr), RESULT_INV_PARAMETER);
    // The null out-parameter has to be noticed before any allocation, as there would be nowhere to
    // hand the record over.
    EXPECT_EQ(heap.Allocs(), 0);

    heap.FailAt(1);
    // Starts as a non-null address that is not a heap block, so the null found afterwards must
    // have been written by the builder. It is never dereferenced or freed.
    tag_JBIG2_SEGMENT_HEADER* pEnd = reinterpret_cast<tag_JBIG2_SEGMENT_HEADER*>(&uSize);
    EXPECT_EQ(Enc_InitJbg2EndOfPageSgm(&pEnd), RESULT_NO_MEMORY);
    EXPECT_EQ(pEnd, nullptr);
    EXPECT_EQ(heap.Live(), 0);
}

}  // namespace
