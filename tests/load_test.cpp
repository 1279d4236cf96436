// fltLoad's results, its reads and its clean-up on every path, and the host row sink.
#include <gtest/gtest.h>

#include <functional>

#include "decode/decoder.hpp"
#include "entry/codec.hpp"
#include "host/kernel_methods.hpp"
#include "kernel/requests.hpp"
#include "kernel/row_io.hpp"
#include "test_support.hpp"

using namespace Tavrix::Kernel::Codecs;
using namespace testsupport;
using Tavrix::Kernel::RgbQuad;

namespace {

// Built once and shared, so a file made from it and the image a load returns can be compared in
// any test. The width of 21 leaves the third byte of a row partly used, and the row size limits
// tested below follow from it.
const Image& SmallImage() {
    static const Image img = RandomImage(21, 9, 77, 40, true);
    return img;
}
std::vector<uint8_t> SmallFile(int nTemplate = 0, bool bTPGDON = true) {
    FileParams f;
    f.region = Nominal(nTemplate, bTPGDON);
    return MakeFile(SmallImage(), f);
}
// Counts back from the end of the file: the last 22 bytes are two segment headers of 11 bytes
// without data, end of page and then end of file.
size_t EndOfPageOffset(const std::vector<uint8_t>& file) { return file.size() - 22; }

// Kernel operations that record the palette handed to the bitmap.
struct PaletteLog {
    // The kernel operations are plain function pointers with no user data, so the log has to be
    // static. It outlives a test: nCalls must be set to 0 before each use.
    static inline int nCalls = 0;
    static inline RgbQuad aEntries[2] = {};
    static inline uint32_t uCount = 0;
    static int32_t SetAlpha(RgbQuad* p, uint32_t n) {
        // A value other than 0, so that the test can tell whether the loader clears the reserved
        // byte after this call or hands it on as it stands.
        for (uint32_t i = 0; i < n; ++i) p[i].rgbReserved = 0x7F;
        return 1;
    }
    static int32_t SetPalette(Tavrix::Kernel::BitmapHandle*, const RgbQuad* p, uint32_t n) {
        ++nCalls;
        // Keeps the full count although at most two entries are copied, so a palette that is too
        // long shows up in uCount without overrunning aEntries.
        uCount = n;
        for (uint32_t i = 0; i < n && i < 2; ++i) aEntries[i] = p[i];
        return 1;
    }
};

}  // namespace

TEST(Load, ResultsOfEveryFailure) {
    struct Case {
        const char* szName;
        std::function<std::vector<uint8_t>()> file;
        LoadSetup setup;
        int32_t nExpected;
        // Expected number of closes and also of opens: a successful open must be paired with
        // exactly one close whatever fails later, and a failed open must not be closed.
        int nCloses;
    };
    const std::vector<uint8_t> good = SmallFile();
    // Returns a function that builds the damaged file when its case runs. The inner lambda holds
    // its own copy of the valid file, and at() throws if an offset lies outside it.
    auto patched = [good](size_t uOffset, uint8_t ucValue) {
        return [good, uOffset, ucValue] {
            std::vector<uint8_t> v = good;
            v.at(uOffset) = ucValue;
            return v;
        };
    };
    auto truncated = [good](size_t uSize) {
        return [good, uSize] { return std::vector<uint8_t>(good.begin(), good.begin() + long(uSize)); };
    };
    // Offset of the end of page segment header. Its type byte is at + 4, and that of the end of
    // file header, 11 bytes further on, at + 11 + 4.
    const size_t uEop = EndOfPageOffset(good);
    LoadSetup failOpen;
    failOpen.bFailOpen = true;
    LoadSetup failCoded;
    // The template 0 record takes 37 bytes, so the failure falls on the fourth byte of the coded
    // data, after all headers were accepted.
    failCoded.nFailReadAt = long(OFS_GB + 37 + 3);
    LoadSetup narrowBitmap;
    narrowBitmap.nBitmapWidth = 20;
    LoadSetup shortRows;
    shortRows.nBytesPerLine = 2;  // below (21 + 7) / 8
    LoadSetup longRows;
    // The line buffers hold (21 >> 3) + 10 = 12 bytes, so 13 is the first size refused. fullRows
    // below uses 12 itself, the largest size allowed.
    longRows.nBytesPerLine = (21 >> 3) + 11;  // above the line buffer size
    LoadSetup exactRows;
    // The smallest size accepted: 21 pixels need (21 + 7) / 8 = 3 bytes.
    exactRows.nBytesPerLine = 3;
    LoadSetup fullRows;
    fullRows.nBytesPerLine = (21 >> 3) + 10;
    // The truncated sizes sit at the edges of the reads: 12 is one byte short of the 13-byte file
    // header, 13 leaves no page information, OFS_GB + 30 is one short of the 31 bytes read first
    // from the region record, and OFS_GB + 36 one short of the 37 that template 0 needs with its
    // further AT bytes.
    const Case cases[] = {
        {"valid", [good] { return good; }, {}, RESULT_SUCCESS, 1},
        {"open fails", [good] { return good; }, failOpen, RESULT_FILE_OPEN, 0},
        {"12 bytes", truncated(12), {}, RESULT_FILE_READ, 1},
        {"no page information", truncated(13), {}, RESULT_FILE_READ, 1},
        {"short generic region record", truncated(OFS_GB + 30), {}, RESULT_FILE_READ, 1},
        {"short AT bytes", truncated(OFS_GB + 36), {}, RESULT_FILE_READ, 1},
        {"ID string", patched(3, 0x33), {}, RESULT_FILE_FORMAT, 1},
        {"file header flags", patched(8, 0), {}, RESULT_FILE_FORMAT, 1},
        {"page information type", patched(OFS_PAGE_INFO + 4, 49), {}, RESULT_UNSUPPORTED, 1},
        {"generic region type", patched(OFS_GB + 4, 40), {}, RESULT_UNSUPPORTED, 1},
        {"A2 on a later row", patched(OFS_GB + 32, 1), {}, RESULT_UNSUPPORTED, 1},
        {"A4 (0, 0)",
         [good] {
             std::vector<uint8_t> v = good;
             // A4 is the last X, Y pair of the 37-byte record, at offsets 35 and 36. (0, 0) is the
             // pixel being decoded, which cannot be part of its own context.
             v[OFS_GB + 35] = 0;
             v[OFS_GB + 36] = 0;
             return v;
         },
         {}, RESULT_UNSUPPORTED, 1},
        {"read fails in the coded data", [good] { return good; }, failCoded, RESULT_FILE_READ, 1},
        {"no end of page", truncated(uEop), {}, RESULT_FILE_READ, 1},
        {"short end of file", truncated(good.size() - 1), {}, RESULT_FILE_READ, 1},
        {"end of page type", patched(uEop + 4, 50), {}, RESULT_UNSUPPORTED, 1},
        {"end of file type", patched(uEop + 11 + 4, 50), {}, RESULT_UNSUPPORTED, 1},
        {"further segment before the end of page",
         [good, uEop] {
             std::vector<uint8_t> v = good;
             // A complete segment header without data: number 9, type 62 (extension), no referred
             // segments, page 1, length 0. It is well formed, so the refusal comes from its place,
             // where only the end of page is accepted.
             const std::vector<uint8_t> extra = {0, 0, 0, 9, 62, 0, 1, 0, 0, 0, 0};
             v.insert(v.begin() + long(uEop), extra.begin(), extra.end());
             return v;
         },
         {}, RESULT_UNSUPPORTED, 1},
        {"bitmap narrower than the page", [good] { return good; }, narrowBitmap, RESULT_INV_PARAMETER, 1},
        {"bitmap rows too short", [good] { return good; }, shortRows, RESULT_INV_PARAMETER, 1},
        {"bitmap rows longer than the line buffers", [good] { return good; }, longRows, RESULT_INV_PARAMETER, 1},
        {"bitmap rows of exactly the pixels", [good] { return good; }, exactRows, RESULT_SUCCESS, 1},
        {"bitmap rows of the line buffer size", [good] { return good; }, fullRows, RESULT_SUCCESS, 1},
    };
    for (const Case& c : cases) {
        // c.file() builds a fresh file for each case, so damage done for one case cannot reach the
        // next.
        const LoadRun run = Load(c.file(), c.setup);
        EXPECT_EQ(run.nResult, c.nExpected) << c.szName;
        EXPECT_EQ(run.nOpens, c.nCloses) << c.szName;
        EXPECT_EQ(run.nCloses, c.nCloses) << c.szName;
        EXPECT_EQ(run.nOtherCalls, 0) << c.szName;
    }
}

TEST(Load, NoFileNameSetsPaletteAndDoesNotOpen) {
    Tavrix::Kernel::KernelMethods methods;
    methods.Q_SetDefaultAlphaValues = PaletteLog::SetAlpha;
    methods.Q_SetBitmapNewPalette = PaletteLog::SetPalette;
    // The table is a local object, so the pointer must be taken back before the test returns. The
    // check between the two calls is an EXPECT, which does not leave the function early and skip
    // that.
    Tavrix::Kernel::SetKernelMethods(&methods);
    PaletteLog::nCalls = 0;
    ByteStream stream(SmallFile());
    TestBitmap bitmap(21, 9);
    // pszFile is left unset, which is what selects the palette-only path. The stream is still
    // supplied, so that an open would be counted.
    LOADDISPATCH dispatch;
    dispatch.pBitmap = &bitmap.handle;
    dispatch.pRedirects = &stream;
    dispatch.pfnCallback = Tavrix::Kernel::LoadRowSink;
    EXPECT_EQ(fltLoad(&dispatch), RESULT_NO_FILE_NAME);
    Tavrix::Kernel::SetKernelMethods(nullptr);
    EXPECT_EQ(stream.nOpens, 0);
    ASSERT_EQ(PaletteLog::nCalls, 1);
    EXPECT_EQ(PaletteLog::uCount, 2u);
    const RgbQuad& white = PaletteLog::aEntries[0];
    const RgbQuad& black = PaletteLog::aEntries[1];
    // Entry 0 must be white and entry 1 black. The sums reach 765 and 0 only if all three colour
    // bytes are 255 or 0.
    EXPECT_EQ(white.rgbBlue + white.rgbGreen + white.rgbRed, 3 * 255);
    EXPECT_EQ(black.rgbBlue + black.rgbGreen + black.rgbRed, 0);
    EXPECT_EQ(white.rgbReserved, 0);  // whatever the default alpha put there
    EXPECT_EQ(black.rgbReserved, 0);
    EXPECT_EQ(fltLoad(nullptr), RESULT_INV_PARAMETER);
}

TEST(Load, OpensForReadingAndReadsRecordsWhole) {
    // Template 0 has four AT pixels and so one more read than template 2, which has a single one.
    for (int nTemplate : {0, 2}) {
        const std::vector<uint8_t> file = SmallFile(nTemplate);
        ByteStream stream(file);
        TestBitmap bitmap(21, 9);
        LOADDISPATCH dispatch;
        dispatch.pszFile = "x";
        dispatch.pBitmap = &bitmap.handle;
        dispatch.pRedirects = &stream;
        dispatch.pfnCallback = Tavrix::Kernel::LoadRowSink;
        ASSERT_EQ(fltLoad(&dispatch), RESULT_SUCCESS);
        EXPECT_EQ(stream.nLastMode, 3);
        EXPECT_EQ(stream.nLastAccess, 1);
        EXPECT_EQ(stream.nLastShare, 1);
        // Guards the indexing below: with template 0 the first coded read is reads[4], after 13,
        // 30, 31 and 6 bytes.
        ASSERT_GE(stream.reads.size(), 5u);
        EXPECT_EQ(stream.reads[0].uCount, 13u);
        EXPECT_EQ(stream.reads[1].uCount, 30u);
        EXPECT_EQ(stream.reads[2].uCount, 31u);
        size_t i = 3;
        if (nTemplate == 0) {
            EXPECT_EQ(stream.reads[i].uCount, 6u);
            ++i;
        }
        // GBTEMPLATE 2: the coded data starts at the 32nd byte of the record.
        EXPECT_EQ(stream.reads[i].uOffset, OFS_GB + GBRecordSize(nTemplate));
        // The coded data is asked for from its first byte on, and by a read of one byte, unlike
        // the records before it.
        EXPECT_EQ(stream.reads[i].uCount, 1u);
        // A successful load has also read the end of page and end of file segments, so nothing of
        // the file is left.
        EXPECT_EQ(stream.uPos, file.size());
    }
}

TEST(Load, AtPixelA3RejectedAfterReading37Bytes) {
    std::vector<uint8_t> file = SmallFile(0);
    file[OFS_GB + 33] = 0;  // A3 = (0, 0)
    file[OFS_GB + 34] = 0;
    const LoadRun run = Load(file);
    EXPECT_EQ(run.nResult, RESULT_UNSUPPORTED);
    // The position shows that the whole record was read, 31 + 6 bytes, and none of the coded data
    // after it.
    EXPECT_EQ(run.uEndPos, OFS_GB + 37);
    // Only the result is checked here, not the image: the data was coded with A3 elsewhere, so the
    // changed context can decode to other pixels.
    file[OFS_GB + 33] = uint8_t(-1);  // A3 = (-1, 0)
    EXPECT_EQ(Load(file).nResult, RESULT_SUCCESS);
}

TEST(Load, FileEndingAfterCodedDataDeliversAllRows) {
    const std::vector<uint8_t> good = SmallFile();
    // Cuts off both closing segments. The rows go to the callback before the end of page is read,
    // so a caller can get a complete image together with an error result.
    const LoadRun run = Load(std::vector<uint8_t>(good.begin(), good.begin() + long(EndOfPageOffset(good))));
    EXPECT_EQ(run.nResult, RESULT_FILE_READ);
    EXPECT_EQ(run.rows.size(), SmallImage().uHeight);
    EXPECT_TRUE(run.image == SmallImage());
}

TEST(Load, LyingDataLengthsEnd) {
    const std::vector<uint8_t> good = SmallFile(1, false);
    // Longer than the stream: passing over stops at its end, the end of page is missing.
    std::vector<uint8_t> longer = good;
    // The length field follows the segment number (4 bytes), flags, referred-to count and page
    // association (1 each), hence + 7.
    PutBE32(longer, OFS_GB + 7, 0x7FFFFFFF);
    const LoadRun runLonger = Load(longer);
    EXPECT_EQ(runLonger.nResult, RESULT_FILE_READ);
    EXPECT_TRUE(runLonger.image == SmallImage());
    // Shorter than the data header: the coded length wraps; the load still ends.
    for (uint32_t uLength : {0u, 5u, 19u}) {
        std::vector<uint8_t> shorter = good;
        PutBE32(shorter, OFS_GB + 7, uLength);
        const LoadRun run = Load(shorter);
        EXPECT_NE(run.nResult, RESULT_SUCCESS) << uLength;
        EXPECT_EQ(run.nCloses, 1);
    }
}

TEST(Load, RowCallbackStops) {
    struct Case {
        int32_t nValue;
        int32_t nExpected;
    };
    // A row callback lets the load go on by returning 1. Any other value here stops it: -42 is
    // passed on unchanged as the result, while the rest, including the decoder's own signal codes,
    // become RESULT_INCOMPLETE_IMAGE.
    const Case cases[] = {
        {0, RESULT_INCOMPLETE_IMAGE},
        {2, RESULT_INCOMPLETE_IMAGE},
        {-42, -42},
        {RESULT_NEED_MORE_DATA, RESULT_INCOMPLETE_IMAGE},  // never taken as a signal of its own
        {RESULT_DECODE_DONE, RESULT_INCOMPLETE_IMAGE},
    };
    for (bool bMarker : {true, false}) {
        for (const Case& c : cases) {
            FileParams f;
            f.region = Nominal(3, true);
            f.bMarker = bMarker;
            LoadSetup setup;
            setup.nStopAtRow = 5;
            setup.nStopValue = c.nValue;
            const LoadRun run = Load(MakeFile(SmallImage(), f), setup);
            EXPECT_EQ(run.nResult, c.nExpected) << c.nValue;
            // The row that is refused counts as offered, and no row may follow it. ASSERT is
            // needed because rows.back() on an empty list is undefined.
            ASSERT_EQ(run.rows.size(), 6u) << c.nValue;  // rows 0 to 5 offered
            EXPECT_EQ(run.rows.back().nRow, 5);
            EXPECT_EQ(run.nCloses, 1);
        }
    }
}

TEST(Load, BottomLeftBitmapAndRowsOutside) {
    FileParams f;
    f.region = Nominal(2);
    const std::vector<uint8_t> file = MakeFile(SmallImage(), f);
    LoadSetup bottom;
    bottom.nPerspective = Tavrix::Kernel::BOTTOM_LEFT;
    const LoadRun run = Load(file, bottom);
    ASSERT_EQ(run.nResult, RESULT_SUCCESS);
    EXPECT_TRUE(run.image == SmallImage());  // ToImage reads row H-1-r of the store

    LoadSetup lower;
    // Rows 0 to 3 fit. Row 4 is offered and refused by the host sink, which makes five rows, and
    // the sink's own result comes out of the load.
    lower.nBitmapHeight = 4;
    const LoadRun cut = Load(file, lower);
    EXPECT_EQ(cut.nResult, Tavrix::Kernel::HOST_RESULT_ROW_OUTSIDE);
    EXPECT_EQ(cut.rows.size(), 5u);
}

TEST(Load, EveryAllocationFailureLeavesNoBlock) {
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        const std::vector<uint8_t> file = SmallFile(nTemplate);
        // The first run only counts the allocations. The loop then repeats the same load once per
        // allocation and makes the k-th one fail. The braces end the counting hook before the
        // failing ones are set up.
        uint64_t uTotal;
        {
            HeapHook hook;
            ASSERT_EQ(Load(file).nResult, RESULT_SUCCESS);
            uTotal = HeapHook::Allocations();
            EXPECT_EQ(HeapHook::LiveBlocks(), 0);
        }
        // Without this check a count of 0 would let the loop below pass without testing anything.
        ASSERT_GT(uTotal, 5u);
        for (uint64_t k = 1; k <= uTotal; ++k) {
            HeapHook hook(k);
            const LoadRun run = Load(file);
            EXPECT_TRUE(run.nResult == RESULT_NO_MEMORY || run.nResult == RESULT_INV_PARAMETER)
                << "allocation " << k << " result " << run.nResult;
            EXPECT_EQ(HeapHook::LiveBlocks(), 0) << "allocation " << k;
            EXPECT_EQ(run.nCloses, 1);
        }
    }
}

TEST(Load, HugeWidthFailsCleanlyWhenMemoryRunsOut) {
    FileParams f;
    f.region = Nominal(1);
    f.uWidth = 0x7FFFFFFF;
    f.uHeight = 2;
    LoadSetup setup;
    setup.nBytesPerLine = 0;  // no pixel store: the load must stop before any row
    setup.nBitmapWidth = 0x7FFFFFFF;
    setup.nBitmapHeight = 0;
    // BytesPerLine 0 is refused before anything is allocated...
    HeapHook hook(0, uint64_t{1} << 20);
    EXPECT_EQ(Load(BuildFile(f, {}), setup).nResult, RESULT_INV_PARAMETER);
    // ...and with rows that would fit, the line buffers are not to be had.
    struct_JBG2_DECODER_STATUS s{};
    JBG2_ARITHDECODER_STATUS mq{};
    Tavrix::Kernel::BitmapHandle bitmap{};
    bitmap.Width = 0x7FFFFFFF;
    // Exactly the bytes that the pixels need, (0x7FFFFFFF + 7) / 8, and below the line buffer
    // size, so the row size check passes and the allocation is reached.
    bitmap.BytesPerLine = 0x10000000;
    LOADDISPATCH dispatch;
    dispatch.pBitmap = &bitmap;
    dispatch.pfnCallback = Tavrix::Kernel::LoadRowSink;
    tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER page{};
    page.uPageWidth = 0x7FFFFFFF;
    page.uPageHeight = 2;
    tag_DECGLOBALS gVar{};
    gVar.ucGBTemplate = 1;
    gVar.A1X = 3;
    gVar.A1Y = -1;
    EXPECT_EQ(Dec_InitDecoder(&s, &mq, &dispatch, &page, &gVar), RESULT_NO_MEMORY);
    // The release must also work on a state whose set-up stopped half-way; the block count after
    // it covers whatever was allocated before the failure.
    EXPECT_EQ(Dec_FreeDecoder(&s), RESULT_SUCCESS);
    EXPECT_EQ(HeapHook::LiveBlocks(), 0);
}

// Every prefix of small valid files, each in a buffer of its exact size.
TEST(Load, TruncationNeverSucceeds) {
    // Ending 0 has the marker and a known length, ending 1 the marker and an unknown length, with
    // template 0, and ending 2 no marker.
    for (int nEnding = 0; nEnding < 3; ++nEnding) {
        FileParams f;
        f.region = Nominal(nEnding == 1 ? 0 : 3, true);
        f.bMarker = nEnding != 2;
        f.bLengthUnknown = nEnding == 1;
        const std::vector<uint8_t> file = MakeFile(SmallImage(), f);
        ASSERT_EQ(Load(file).nResult, RESULT_SUCCESS);
        // Starts with the empty file and stops one byte short of the full one, which the check
        // above has shown to load. Even the empty file is opened and must be closed once.
        for (size_t n = 0; n < file.size(); ++n) {
            const LoadRun run = Load(std::vector<uint8_t>(file.begin(), file.begin() + long(n)));
            EXPECT_LT(run.nResult, 0) << "ending " << nEnding << " size " << n;
            EXPECT_EQ(run.nCloses, 1);
        }
    }
}

TEST(DecoderState, SetUpPerTemplate) {
    struct Case {
        int nTemplate;
        int8_t at[8];
        uint32_t uWidth;
        int nLines;
        int nDepth;
        uint64_t uLineBytes;
    };
    // nDepth is the furthest row above that an AT pixel in use reaches: 2 for the first case, 0
    // where A1 lies on the current row, 128 for A1Y = -128. uLineBytes is (width >> 3) + 10, so
    // 100 gives 12 + 10 = 22 and width 0 still gives 10.
    const Case cases[] = {
        {0, {3, -1, -3, -1, 2, -2, -2, -2}, 100, 3, 2, 22},
        {1, {3, -1, 0, 0, 0, 0, 0, 0}, 0, 3, 1, 10},
        {2, {-1, 0, 0, 0, 0, 0, 0, 0}, 7, 3, 0, 10},
        {3, {5, -128, 0, 0, 0, 0, 0, 0}, 65, 2, 128, 18},
        {1, {3, -1, 5, -100, 0, 0, 0, 0}, 8, 3, 1, 11},  // A2..A4 play no part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nTemplate);
        HeapHook hook;
        struct_JBG2_DECODER_STATUS s{};
        JBG2_ARITHDECODER_STATUS mq{};
        TestBitmap bitmap(int32_t(c.uWidth), 1);
        LOADDISPATCH dispatch;
        dispatch.pBitmap = &bitmap.handle;
        dispatch.pfnCallback = Tavrix::Kernel::LoadRowSink;
        tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER page{};
        page.uPageWidth = c.uWidth;
        page.uPageHeight = 1;
        tag_DECGLOBALS gVar{};
        gVar.ucGBTemplate = uint8_t(c.nTemplate);
        gVar.A1X = c.at[0];
        gVar.A1Y = c.at[1];
        gVar.A2X = c.at[2];
        gVar.A2Y = c.at[3];
        gVar.A3X = c.at[4];
        gVar.A3Y = c.at[5];
        gVar.A4X = c.at[6];
        gVar.A4Y = c.at[7];
        ASSERT_EQ(Dec_InitDecoder(&s, &mq, &dispatch, &page, &gVar), RESULT_SUCCESS);
        EXPECT_EQ(s.nLines, c.nLines);
        EXPECT_EQ(s.ucHistoryDepth, c.nDepth);
        // No history is allocated when no AT pixel reaches above the current row, so code that
        // uses the pointer must allow for null.
        EXPECT_EQ(s.ppucHistory == nullptr, c.nDepth == 0);
        EXPECT_EQ(s.uLineBytes, c.uLineBytes);
        EXPECT_EQ(s.pnLineIndex[0], c.nLines - 1);  // the current row in the last buffer
        EXPECT_NE(mq.pContexts, nullptr);
        EXPECT_EQ(Dec_FreeDecoder(&s), RESULT_SUCCESS);
        EXPECT_EQ(HeapHook::LiveBlocks(), 0);
        EXPECT_EQ(Dec_FreeDecoder(&s), RESULT_SUCCESS);  // a second release finds nothing
    }
    EXPECT_EQ(Dec_FreeDecoder(nullptr), RESULT_INV_PARAMETER);
}

TEST(DecoderState, TemplateAboveThreeIsRefused) {
    HeapHook hook;
    struct_JBG2_DECODER_STATUS s{};
    JBG2_ARITHDECODER_STATUS mq{};
    TestBitmap bitmap(8, 1);
    LOADDISPATCH dispatch;
    dispatch.pBitmap = &bitmap.handle;
    dispatch.pfnCallback = Tavrix::Kernel::LoadRowSink;
    tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER page{};
    page.uPageWidth = 8;
    tag_DECGLOBALS gVar{};
    gVar.ucGBTemplate = 4;
    // A1 = (-1, 0) is a place that the template 2 case above accepts, so the template number is
    // left as the reason for the refusal.
    gVar.A1X = -1;
    EXPECT_EQ(Dec_InitDecoder(&s, &mq, &dispatch, &page, &gVar), RESULT_INV_PARAMETER);
    (void)Dec_FreeDecoder(&s);
    EXPECT_EQ(HeapHook::LiveBlocks(), 0);
}

TEST(DecodeData, HeightZeroAndWidthZero) {
    int nCalls = 0;
    // The plus sign turns the lambda into a plain function pointer, the type the callback field
    // takes. It can capture nothing, so the counter comes in through pUserData.
    auto sink = +[](FILEINFO*, Tavrix::Kernel::BitmapHandle*, uint8_t*, uint32_t, int32_t, int32_t, void* p) {
        ++*static_cast<int*>(p);
        return int32_t{1};
    };
    for (bool bTPGDON : {false, true}) {
        for (uint32_t uHeight : {0u, 3u}) {
            nCalls = 0;
            struct_JBG2_DECODER_STATUS s{};
            JBG2_ARITHDECODER_STATUS mq{};
            TestBitmap bitmap(0, 0);
            LOADDISPATCH dispatch;
            dispatch.pBitmap = &bitmap.handle;
            dispatch.pfnCallback = sink;
            dispatch.pUserData = &nCalls;
            tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER page{};
            page.uPageHeight = uHeight;
            tag_DECGLOBALS gVar{};
            gVar.ucGBTemplate = 2;
            gVar.A1X = -1;
            gVar.bTPGDON = bTPGDON;
            ASSERT_EQ(Dec_InitDecoder(&s, &mq, &dispatch, &page, &gVar), RESULT_SUCCESS);
            mq.bKeepContexts = 0;
            // Done after Dec_InitDecoder, which sets up the contexts in mq, and before the data
            // pointers are set.
            Dec_ArithDecodeInit(&mq);
            const uint8_t data[] = {0x00, 0x00, 0x00};
            mq.pNext = data;
            mq.pEnd = data + 3;
            // A value that no correct call leaves behind: the data has only 3 bytes, so a count
            // that was never written would show as 99.
            uint32_t uConsumed = 99;
            EXPECT_EQ(Dec_DecodeData(&s, &uConsumed, &dispatch), RESULT_DECODE_DONE);
            // Rows without pixels are still delivered, one call per row, and a height of 0 gives
            // no call at all.
            EXPECT_EQ(nCalls, int(uHeight));
            // Without TPGDON nothing is decided; with it each row costs its SLTP decision.
            EXPECT_EQ(uConsumed == 0, !bTPGDON || uHeight == 0);
            (void)Dec_FreeDecoder(&s);
        }
    }
}
