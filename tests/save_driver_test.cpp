/*
 * Saves small bitmaps to a recording stream in memory and checks the bytes written, the calls made
 * to the host and the result codes. Most tests go through Save with options from NominalOptions;
 * those that replace a host callback build a dispatch with MakeDispatch and hand it to fltSave.
 * HeapWatch counts the blocks still live and can make a chosen allocation fail, while the stream
 * can fail a chosen write or seek. The logs of callbacks and row fetches are static, so each test
 * resets what it reads before it saves.
 */
#include <gtest/gtest.h>

#include "encode/save_driver.hpp"
#include "save_test_support.hpp"

namespace {

using namespace SaveTest;

// Fixed sizes in bytes. The page information counts its own 11-byte segment header, so the region
// segment starts at 13 + 30 = 43.
constexpr size_t FILE_HEADER_SIZE = 13, PAGE_INFO_SIZE = 30, SGM_HEADER_SIZE = 11, END_SGM_SIZE = 11;

// Where the pieces of a file saved with all save flags clear stand.
struct Layout {
    // Offsets from the start of the file: the region's segment header, then the first coded byte.
    // The coded size includes the 0xFF 0xAC marker when there is one, but not the end segments.
    size_t uRegionAt, uCodedAt, uCodedSize;
    // The length as it stands in the region's segment header, to be compared with the size
    // computed from the file.
    uint32_t uDataLength;
};
// Works from the fixed sizes and does not parse segments. The caller gives the size of the
// region's data header: 26 bytes for template 0, which stores four AT pairs, and 20 for the
// others, which store one. With template 0 the coded data starts at 43 + 11 + 26 = 80.
Layout LayoutOf(const std::vector<uint8_t>& file, uint32_t uDataHeader, bool bFileHeader = true, bool bEnds = true) {
    Layout l{};
    l.uRegionAt = (bFileHeader ? FILE_HEADER_SIZE : 0) + PAGE_INFO_SIZE;
    l.uCodedAt = l.uRegionAt + SGM_HEADER_SIZE + uDataHeader;
    // The data length is the last 4 bytes of the 11-byte segment header, hence offset 7.
    l.uDataLength = BigEndian32(file, l.uRegionAt + 7);
    // What remains after the fixed parts is coded data. The subtraction is unsigned, so the file
    // must be at least as long as those parts.
    l.uCodedSize = file.size() - l.uCodedAt - (bEnds ? 2 * END_SGM_SIZE : 0);
    return l;
}

TestBitmap NoiseBitmap(int32_t nWidth, int32_t nHeight, uint32_t uSeed, double dBlack = 0.3) {
    TestBitmap b(nWidth, nHeight);
    b.FillRandom(uSeed, dBlack);
    return b;
}

// The data length is known only after coding, so it is patched afterwards. With length L, the
// driver seeks back L + 4 bytes to the length field, writes 4 bytes, and so needs only L bytes
// forward to reach the end again.
TEST(SaveDriver, WritesTheWholeFileAndPatchesTheDataLength) {
    HeapWatch heap;
    TestBitmap bitmap = NoiseBitmap(100, 50, 1);
    bitmap.handle.XResolution = 300;
    bitmap.handle.YResolution = 300;
    TestStream stream;
    ASSERT_EQ(Save(bitmap, stream, NominalOptions(0)), RESULT_SUCCESS);
    const auto& file = stream.data;
    // The 13-byte file header, with the sequential flag and one page, then the page information:
    // segment 1, type 0x30, page 1, 0x13 = 19 data bytes. Width 100 is 0x64, height 50 is 0x32,
    // and both resolutions of 300 appear as 0x012C.
    const std::vector<uint8_t> head = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01,
                                       0x00, 0x00, 0x00, 0x01, 0x30, 0x00, 0x01, 0x00, 0x00, 0x00, 0x13, 0x00,
                                       0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x01, 0x2C, 0x00,
                                       0x00, 0x01, 0x2C, 0x41, 0x00, 0x00};
    // std::equal reads as many bytes from the file as head has, so the size must be checked before
    // it runs.
    ASSERT_GT(file.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), file.begin()));
    const Layout l = LayoutOf(file, 26);
    EXPECT_EQ(l.uDataLength, 26 + l.uCodedSize);
    // Stepping back over the 26-byte data header and the 11-byte segment header gives the region's
    // start; its type byte is at offset 4. 0x27 is 39, an immediate lossless generic region.
    EXPECT_EQ(file[l.uCodedAt - 26 - 11 + 4], 0x27);
    EXPECT_EQ(file[l.uCodedAt + l.uCodedSize - 2], 0xFF);
    EXPECT_EQ(file[l.uCodedAt + l.uCodedSize - 1], 0xAC);
    // Two segments without data: number 3 of type 0x31, end of page, and number 4 of type 0x33,
    // end of file. Together they take 22 bytes.
    const std::vector<uint8_t> tail = {0, 0, 0, 3, 0x31, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0x33, 0, 1, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), file.end() - 22));
    // The patch went back and came back: the end segments follow the coded data.
    EXPECT_EQ(stream.seekOffsets, (std::vector<int64_t>{-int64_t(l.uDataLength) - 4, int64_t(l.uDataLength)}));
    EXPECT_EQ(stream.nOpen, 1);
    EXPECT_EQ(stream.nClose, 1);
    EXPECT_EQ(heap.Live(), 0);
}

// With no rows to code, what is left is the coder's flush, 0xFF 0x7F, and the marker 0xFF 0xAC.
// The data length is then 26 + 4 = 30 for template 0 and 20 + 4 = 24 for template 2.
TEST(SaveDriver, HeightZeroCodesOnlyTheFlushAndTheMarker) {
    for (uint8_t ucTemplate : {0, 2}) {
        TestBitmap bitmap(17, 0);
        TestStream stream;
        ASSERT_EQ(Save(bitmap, stream, NominalOptions(ucTemplate)), RESULT_SUCCESS);
        const uint32_t uHeader = ucTemplate == 0 ? 26 : 20;
        const Layout l = LayoutOf(stream.data, uHeader);
        // Exactly four bytes must be there before the comparison reads four.
        ASSERT_EQ(l.uCodedSize, 4u);
        EXPECT_TRUE(std::equal(stream.data.begin() + long(l.uCodedAt), stream.data.begin() + long(l.uCodedAt) + 4,
                               std::vector<uint8_t>{0xFF, 0x7F, 0xFF, 0xAC}.begin()));
        EXPECT_EQ(l.uDataLength, uHeader + 4);
    }
}

// Saves the same bitmap three ways and derives the expected marked and embedded bytes from the
// other outputs.
TEST(SaveDriver, NoEndMarkerAndEmbeddedForm) {
    // How the marker joins the data depends on the last coded byte, so several pictures are tried
    // instead of one.
    for (uint32_t uSeed = 1; uSeed <= 12; ++uSeed) {
        TestBitmap bitmap = NoiseBitmap(40, 9, uSeed, 0.1);
        TestStream with, without, embedded;
        ASSERT_EQ(Save(bitmap, with, NominalOptions(1)), RESULT_SUCCESS);
        ASSERT_EQ(Save(bitmap, without, NominalOptions(1, SAVE_NO_END_MARKER)), RESULT_SUCCESS);
        ASSERT_EQ(Save(bitmap, embedded, NominalOptions(1, SAVE_EMBEDDED)), RESULT_SUCCESS);
        // Both layouts keep the default of two end segments, because SAVE_NO_END_MARKER drops the
        // marker inside the region and not the segments after it.
        const Layout lw = LayoutOf(with.data, 20), lo = LayoutOf(without.data, 20);
        std::vector<uint8_t> coded(without.data.begin() + long(lo.uCodedAt),
                                   without.data.begin() + long(lo.uCodedAt + lo.uCodedSize));
        EXPECT_EQ(lo.uDataLength, 20 + lo.uCodedSize);
        // With the marker: exactly one 0xFF before 0xAC, the last coded byte when it is 0xFF.
        if (coded.back() != 0xFF) coded.push_back(0xFF);
        // Coded data ending in 0x12 becomes 0x12 0xFF 0xAC, two bytes longer. Data ending in 0xFF
        // becomes 0xFF 0xAC, only one byte longer.
        coded.push_back(0xAC);
        EXPECT_TRUE(std::equal(coded.begin(), coded.end(), with.data.begin() + long(lw.uCodedAt)));
        EXPECT_EQ(lw.uCodedSize, coded.size());
        // The embedded form is the page information, the region, and nothing else.
        std::vector<uint8_t> middle(with.data.begin() + long(FILE_HEADER_SIZE),
                                    with.data.end() - long(2 * END_SGM_SIZE));
        // The comparison covers the region's length field too, so the patch must also work when no
        // file header precedes the page.
        EXPECT_EQ(embedded.data, middle);
    }
}

// Host save callbacks that record what the driver did with them.
struct CallLog {
    // The dispatch holds plain function pointers with no object behind them, so counters and
    // settings have to be static. An nInitResult of 1 means success.
    static inline int nInit = 0, nClean = 0, nInitResult = 1;
    static inline uint32_t uFlagsBack = 0;
    static int32_t Init(BitmapHandle* pBitmap, BitmapHandle** ppSave, int32_t nBits, uint32_t* puFlags,
                        uint8_t** ppRow, int32_t nLines, PROGRESSCALLBACK pfn, void* pUser, SAVEFILESTRUCT** ppState) {
        ++nInit;
        // A refusal hands back flags and a result without calling the real SaveFileInit, so no
        // save state has been built when Clean is called.
        if (nInitResult != 1) {
            *puFlags = uFlagsBack;
            return nInitResult;
        }
        return SaveFileInit(pBitmap, ppSave, nBits, puFlags, ppRow, nLines, pfn, pUser, ppState);
    }
    // Counts the call and passes it on to the real function, so what SaveFileInit built is still
    // released.
    static void Clean(BitmapHandle* pBitmap, BitmapHandle*& pSave, uint32_t& uFlags, uint8_t*& pRow,
                      SAVEFILESTRUCT*& pState) {
        ++nClean;
        SaveFileClean(pBitmap, pSave, uFlags, pRow, pState);
    }
    // The statics outlive a test, so this must run before each use. Without arguments, Init
    // succeeds and forwards.
    static void Reset(int nResult = 1, uint32_t uFlags = 0) {
        nInit = nClean = 0;
        nInitResult = nResult;
        uFlagsBack = uFlags;
    }
};

// Each case breaks one or two inputs. The second has both a wrong bit depth and no name, and its
// result shows which check comes first.
TEST(SaveDriver, RefusesBeforeTouchingTheHost) {
    struct Case {
        bool bBitmap;
        int32_t nBits;
        const char* pszFile;
        int32_t nResult;
    };
    const Case cases[] = {
        {false, 1, "f", RESULT_NO_BITMAP},
        {true, 8, nullptr, RESULT_BITS_PER_PIXEL},  // the bit depth before the name
        {true, 1, nullptr, RESULT_NO_FILE_NAME},
    };
    for (const Case& c : cases) {
        CallLog::Reset();
        TestBitmap bitmap(8, 8);
        TestStream stream;
        SAVEDISPATCH dispatch = MakeDispatch(bitmap, stream, NominalOptions(0));
        dispatch.SaveFileInit = &CallLog::Init;
        dispatch.SaveFileClean = &CallLog::Clean;
        if (!c.bBitmap) dispatch.pBitmap = nullptr;
        dispatch.nBits = c.nBits;
        dispatch.pszFile = c.pszFile;
        EXPECT_EQ(fltSave(&dispatch), c.nResult);
        // None of the counters can be negative, so a sum of zero means that nothing was
        // initialised, cleaned up or opened.
        EXPECT_EQ(CallLog::nInit + CallLog::nClean + stream.nOpen, 0);
    }
    // Codec::fltSave takes the general dispatch type. One that is not a SAVEDISPATCH must be
    // refused.
    INFODISPATCH other;
    Codec codec;
    EXPECT_EQ(codec.fltSave(other), RESULT_INV_PARAMETER);
}

// The result 0 comes back unchanged and the file is not opened, yet SaveFileClean still runs once.
TEST(SaveDriver, SaveFileInitFailingEndsTheSaveWithItsResult) {
    HeapWatch heap;
    CallLog::Reset(0, 0x77);
    TestBitmap bitmap(8, 8);
    TestStream stream;
    SAVEDISPATCH dispatch = MakeDispatch(bitmap, stream, NominalOptions(0));
    dispatch.SaveFileInit = &CallLog::Init;
    dispatch.SaveFileClean = &CallLog::Clean;
    // Starts at a value other than 0x77, so the check below proves that the flags written by Init
    // reached the dispatch.
    dispatch.uFlags = 5;
    EXPECT_EQ(fltSave(&dispatch), 0);
    EXPECT_EQ(stream.nOpen, 0);
    EXPECT_EQ(CallLog::nClean, 1);
    EXPECT_EQ(dispatch.uFlags, 0x77u);
    EXPECT_EQ(heap.Live(), 0);
}

TEST(SaveDriver, ShortWriteOfThePageInformation) {
    HeapWatch heap;
    TestBitmap bitmap = NoiseBitmap(30, 30, 3);
    TestStream stream;
    // The first write is the 13-byte file header and the second is the page information. Of its 30
    // bytes, 7 are kept, so the stream ends up with 20.
    stream.nFailWriteAt = 2;
    stream.uShortKeep = 7;
    EXPECT_EQ(Save(bitmap, stream, NominalOptions(0)), RESULT_FILE_WRITE);
    ASSERT_EQ(stream.data.size(), 13u + 7u);
    // The type byte sits at offset 4 of the segment header and so lies within the 7 bytes kept. It
    // shows that the short write was the page information.
    EXPECT_EQ(stream.data[13 + 4], 0x30);
    EXPECT_EQ(stream.nClose, 1);
    EXPECT_EQ(heap.Live(), 0);
}

// Stands in for the kernel method that changes a bitmap's perspective. It records the request and
// leaves the bitmap as it is.
struct PerspectiveLog {
    static inline int nCalls = 0;
    static inline BitmapHandle* pSrc = nullptr;
    static inline int32_t nPerspective = 0;
    static int32_t Change(BitmapHandle* pDst, BitmapHandle* pSrcIn, uint32_t uSize, int32_t nTo) {
        ++nCalls;
        // The driver asks with no destination bitmap and passes the source's own structure size.
        // Checks made inside the callback count for the test that is running.
        EXPECT_EQ(pDst, nullptr);
        EXPECT_EQ(uSize, pSrcIn->uStructSize);
        pSrc = pSrcIn;
        nPerspective = nTo;
        return 1;
    }
};

TEST(SaveDriver, TurnsTheBitmapToPerspectiveOneOnlyWhenNeeded) {
    KernelMethods methods;
    methods.Q_ChangeBitmapViewPerspective = &PerspectiveLog::Change;
    SetKernelMethods(&methods);
    // TOP_LEFT is already the wanted perspective and must cause no call. BOTTOM_LEFT must cause
    // exactly one.
    for (int32_t nPerspective : {TOP_LEFT, BOTTOM_LEFT}) {
        PerspectiveLog::nCalls = 0;
        TestBitmap bitmap = NoiseBitmap(9, 4, 2);
        bitmap.handle.ViewPerspective = nPerspective;
        TestStream stream;
        EXPECT_EQ(Save(bitmap, stream, NominalOptions(3)), RESULT_SUCCESS);
        EXPECT_EQ(PerspectiveLog::nCalls, nPerspective == TOP_LEFT ? 0 : 1);
        if (nPerspective != TOP_LEFT) {
            EXPECT_EQ(PerspectiveLog::pSrc, &bitmap.handle);
            EXPECT_EQ(PerspectiveLog::nPerspective, TOP_LEFT);
        }
    }
    // The methods table is a local variable, so the kernel must let go of it before the test
    // returns. The loop uses EXPECT so that a failed check still gets here.
    SetKernelMethods(nullptr);
}

// Rows are inverted only if entry 0 is pure black. Its fourth byte does not count, so blackAlpha
// inverts as well, while red1, just one step away from black, does not.
TEST(SaveDriver, PaletteDecidesInversion) {
    const RgbQuad black{0, 0, 0, 0}, blackAlpha{0, 0, 0, 0xFF}, white{0xFF, 0xFF, 0xFF, 0}, red1{0, 0, 1, 0};
    struct Case {
        std::vector<RgbQuad> palette;
        bool bInverted;
    };
    const Case cases[] = {{{}, false},
                          {{black, white}, true},
                          {{blackAlpha, white}, true},
                          {{white, black}, false},
                          {{red1, white}, false}};
    // The two reference files come from a plain bitmap and its inverse, both saved without a
    // palette. Each case then has to reproduce one of them byte for byte.
    const TestBitmap plain = NoiseBitmap(21, 11, 9);
    TestBitmap inverted = plain;
    inverted.Invert();
    TestStream expectPlain, expectInverted;
    TestBitmap a = plain, b = inverted;
    ASSERT_EQ(Save(a, expectPlain, NominalOptions(0)), RESULT_SUCCESS);
    ASSERT_EQ(Save(b, expectInverted, NominalOptions(0)), RESULT_SUCCESS);
    // If the references were equal, the comparisons below would pass whatever the palette did.
    ASSERT_NE(expectPlain.data, expectInverted.data);
    for (const Case& c : cases) {
        TestBitmap bitmap = plain;
        bitmap.SetPalette(c.palette);
        TestStream stream;
        ASSERT_EQ(Save(bitmap, stream, NominalOptions(0)), RESULT_SUCCESS);
        EXPECT_EQ(stream.data, c.bInverted ? expectInverted.data : expectPlain.data);
    }
    TestBitmap empty = plain;  // a palette pointer with no entries counts as none
    // Even a black entry must not invert the picture when nColors is zero, so the count decides
    // and not the pointer.
    RgbQuad entry = black;
    empty.handle.pPalette = &entry;
    empty.handle.nColors = 0;
    TestStream stream;
    ASSERT_EQ(Save(empty, stream, NominalOptions(0)), RESULT_SUCCESS);
    EXPECT_EQ(stream.data, expectPlain.data);
}

// RowLog lists the row numbers the driver fetches. For template 0 nominal, row 2 gives 2, 1, 1, 0,
// 0: the row itself, then one fetch for each AT pixel, two at y -1 and two at y -2. Row 1 gives 1,
// 0, 0, because rows above the image are not fetched.
TEST(SaveDriver, RowFetches) {
    struct Case {
        const char* szName;
        FILEJBIG2OPTIONS options;
        bool bWhite;
        std::vector<int32_t> firstRows;  // fetches for rows 0, 1, 2
        // From row 3 on, the number of fetches per row is constant, so a count is enough.
        size_t uPerLaterRow;
    };
    // With y = 0 the AT pixel lies on the row being coded, and that row is fetched a second time
    // for it.
    FILEJBIG2OPTIONS onRow = NominalOptions(3);
    onRow.GBATX1 = -2, onRow.GBATY1 = 0;
    // The bitmap has 12 rows, so an AT pixel 100 rows up lies above the image for every row and
    // costs no fetch.
    FILEJBIG2OPTIONS farAbove = NominalOptions(1);
    farAbove.GBATX1 = 0, farAbove.GBATY1 = -100;
    const Case cases[] = {
        {"t0 nominal", NominalOptions(0), false, {0, 1, 0, 0, 2, 1, 1, 0, 0}, 5},
        {"t0 typical rows", NominalOptions(0, SAVE_TPGDON), true, {0, 1, 2}, 1},
        {"t3 AT on the row", onRow, false, {0, 0, 1, 1, 2, 2}, 2},
        {"t1 far above", farAbove, false, {0, 1, 2}, 1},
    };
    for (const Case& c : cases) {
        // Without black pixels every row equals the one above, so with typical prediction no row
        // is coded and no AT row is fetched.
        TestBitmap bitmap = NoiseBitmap(24, 12, 4, c.bWhite ? 0.0 : 0.3);
        TestStream stream;
        RowLog::rows.clear();
        ASSERT_EQ(Save(bitmap, stream, c.options), RESULT_SUCCESS) << c.szName;
        const auto& rows = RowLog::rows;
        ASSERT_GE(rows.size(), c.firstRows.size());
        EXPECT_TRUE(std::equal(c.firstRows.begin(), c.firstRows.end(), rows.begin())) << c.szName;
        // Rows 3 to 11 are nine rows. Template 0 nominal gives 9 + 9 * 5 = 54 fetches.
        EXPECT_EQ(rows.size(), c.firstRows.size() + (12 - 3) * c.uPerLaterRow) << c.szName;
    }
}

// A row that differs from the one above only past the last whole byte is not typical.
TEST(SaveDriver, TypicalPredictionLooksAtEveryPixelAndOnlyThose) {
    // A row of 5 pixels has no whole byte, while 13 pixels are one whole byte and 5 more bits. In
    // both, the changed pixel is in the partial byte.
    for (int32_t nWidth : {5, 13}) {
        TestBitmap bitmap(nWidth, 3);
        bitmap.Set(nWidth - 1, 1, true);  // row 1 differs from row 0 in its last pixel
        bitmap.Set(nWidth - 1, 2, true);  // row 2 equals row 1
        // Byte 3 covers pixels 24 to 31, beyond both widths. Row 2 must still count as equal to
        // row 1.
        bitmap.pixels[2 * bitmap.handle.BytesPerLine + 3] = 0xFF;  // padding past the width
        TestStream stream;
        RowLog::rows.clear();
        ASSERT_EQ(Save(bitmap, stream, NominalOptions(2, SAVE_TPGDON)), RESULT_SUCCESS);
        // Row 0 typical (white), row 1 coded (fetches itself and its AT row), row 2 typical.
        EXPECT_EQ(RowLog::rows, (std::vector<int32_t>{0, 1, 0, 2})) << nWidth;
    }
}

// The first seek goes back to the length field and the second returns to the end of the data.
// Failure of either one is reported as a write error.
TEST(SaveDriver, DataLengthPatchFailures) {
    for (int nSeek : {1, 2}) {
        HeapWatch heap;
        TestBitmap bitmap = NoiseBitmap(20, 20, 5);
        TestStream stream;
        stream.nFailSeekAt = nSeek;
        EXPECT_EQ(Save(bitmap, stream, NominalOptions(0)), RESULT_FILE_WRITE) << nSeek;
        EXPECT_EQ(heap.Live(), 0);
    }
}

// The k-th allocation or the k-th Write failing, for every k: the right code and no block
// left; the stream, when opened, is closed.
TEST(SaveDriver, EveryAllocationAndEveryWriteCanFail) {
    for (uint32_t uFlags : {0u, SAVE_TPGDON | SAVE_T88_SLTP})
        for (uint8_t ucTemplate : {0, 3}) {
            // Noise at one half hardly compresses, so 300 * 120 pixels give roughly 4500 coded
            // bytes. That fills the output buffer several times, and writes in the middle of
            // coding can fail too.
            const TestBitmap image = NoiseBitmap(300, 120, 11, 0.5);
            int nAllocs = 0, nWrites = 0;
            {
                // A run without failures counts the allocations and writes that the loops below go
                // through. The braces end this watch before the next one starts.
                HeapWatch heap;
                TestBitmap bitmap = image;
                TestStream stream;
                ASSERT_EQ(Save(bitmap, stream, NominalOptions(ucTemplate, uFlags)), RESULT_SUCCESS);
                nAllocs = heap.Allocs();
                nWrites = stream.nWrites;
                ASSERT_GT(stream.data.size(), 3 * VORNBUFFER_CAPACITY);
            }
            for (int k = 1; k <= nAllocs; ++k) {
                HeapWatch heap(k);
                TestBitmap bitmap = image;
                TestStream stream;
                EXPECT_EQ(Save(bitmap, stream, NominalOptions(ucTemplate, uFlags)), RESULT_NO_MEMORY) << k;
                EXPECT_EQ(heap.Live(), 0) << k;
                // An allocation can fail before or after the file is opened, so the counts may be
                // 0 and 0 or 1 and 1, but they must agree.
                EXPECT_EQ(stream.nOpen, stream.nClose) << k;
            }
            for (int k = 1; k <= nWrites; ++k) {
                HeapWatch heap;
                TestBitmap bitmap = image;
                TestStream stream;
                stream.nFailWriteAt = k;
                stream.uShortKeep = 3;
                EXPECT_EQ(Save(bitmap, stream, NominalOptions(ucTemplate, uFlags)), RESULT_FILE_WRITE) << k;
                EXPECT_EQ(heap.Live(), 0) << k;
                // A write can only fail on an open stream, so here exactly one close is required.
                EXPECT_EQ(stream.nClose, 1) << k;
            }
        }
}

TEST(SaveDriver, RowSupplyFailureAndRefusedOptions) {
    struct BadSupply {
        static int32_t GetRows(BitmapHandle* pBitmap, BitmapHandle* pSave, uint8_t* pDest, int32_t nRow,
                               int32_t nLines, uint32_t uFlags, PROGRESSCALLBACK pfn, void* pUser,
                               SAVEFILESTRUCT* pState) {
            // Row 4 of 8 fails when the save is already under way. The host's own code must come
            // back unchanged, and the stream must be closed.
            if (nRow == 4) return -42;
            return SaveFileGetRows(pBitmap, pSave, pDest, nRow, nLines, uFlags, pfn, pUser, pState);
        }
    };
    HeapWatch heap;
    TestBitmap bitmap = NoiseBitmap(16, 8, 6);
    TestStream stream;
    SAVEDISPATCH dispatch = MakeDispatch(bitmap, stream, NominalOptions(0));
    dispatch.SaveFileGetRows = &BadSupply::GetRows;
    EXPECT_EQ(fltSave(&dispatch), -42);
    EXPECT_EQ(stream.nClose, 1);

    FILEJBIG2OPTIONS bad = NominalOptions(0);
    // The fourth AT pixel is one to the right of the current pixel on the same row. A decoder
    // would not have that pixel yet, so the position cannot be coded.
    bad.GBATX4 = 1, bad.GBATY4 = 0;
    TestStream refused;
    EXPECT_EQ(Save(bitmap, refused, bad), RESULT_INV_PARAMETER);
    EXPECT_EQ(refused.data.size(), 13u + 30u);  // the region header is never written
    // Templates run from 0 to 3. The stream is reused from the save before, so only the result is
    // checked.
    bad = NominalOptions(5);
    EXPECT_EQ(Save(bitmap, refused, bad), RESULT_INV_PARAMETER);
    EXPECT_EQ(heap.Live(), 0);
}

// Enc_StartJbg2 makes three allocations. For k from 1 to 3 one of them fails, and for k = 4 the
// failure is set beyond the last one, so the start succeeds.
TEST(SaveDriver, StartAndFreeReleaseWhatWasBuilt) {
    SAVEDISPATCH dispatch;
    dispatch.JBIG2Options.uSaveFlags = SAVE_NO_END_MARKER | SAVE_TPGDON;
    for (int k = 1; k <= 4; ++k) {
        HeapWatch heap(k);
        JBG2_ENCODER encoder{};
        EXPECT_EQ(Enc_StartJbg2(&encoder, &dispatch), k <= 3 ? RESULT_NO_MEMORY : RESULT_SUCCESS);
        if (k == 4) {
            EXPECT_EQ(encoder.bNoEndMarker, 1);
            EXPECT_EQ(encoder.bTPGDON, 1);
            // Right after the start the buffer object exists but has no capacity yet, and it is
            // not in memory mode.
            EXPECT_EQ(encoder.pVornBuffer->uCapacity, 0u);
            EXPECT_EQ(encoder.pVornBuffer->bMemoryMode, 0);
        }
        Enc_Free(&encoder);
        // A second call must find nothing left to release, so cleaning up twice does no harm.
        Enc_Free(&encoder);
        EXPECT_EQ(heap.Live(), 0);
    }
}

}  // namespace
