// Our host's side of a request: describe a file, and the refusals of a load that come
// before any allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "entry/result.hpp"
#include "jbig2_bytes.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;
using TestBytes::PageHeader;

TEST(HostRequests, DescribeFileOpensDescribesAndCloses) {
    MemoryRedirects memory(PageHeader{}.Bytes());
    FILEINFO info;
    EXPECT_EQ(DescribeFile(memory, "page.jb2", info), RESULT_SUCCESS);
    EXPECT_EQ(info.Width, 100);
    EXPECT_EQ(info.Height, 50);
    // MemoryRedirects keeps totals, so one open and one close prove that the stream was not left
    // open after the describe.
    EXPECT_EQ(memory.OpenCount(), 1);
    EXPECT_EQ(memory.CloseCount(), 1);

    EXPECT_EQ(DescribeFile(memory, nullptr, info), RESULT_NO_FILE_NAME);
    memory.FailOpen(true);
    EXPECT_EQ(DescribeFile(memory, "page.jb2", info), RESULT_FILE_OPEN);

    // Zeros cannot match the JBIG2 file signature, so the failure comes after the open and tests
    // the close on that path.
    MemoryRedirects notJbig2(std::vector<uint8_t>(43, 0));
    EXPECT_EQ(DescribeFile(notJbig2, "x", info), RESULT_FILE_FORMAT);
    EXPECT_EQ(notJbig2.CloseCount(), 1);  // closed on failure too
}

TEST(HostRequests, DescribeFileFromDisk) {
    TestBytes::ScratchDir dir("requests");
    TestBytes::WriteFile(dir / "page.jb2", PageHeader{}.Bytes());
    FileRedirects files;
    FILEINFO info;
    EXPECT_EQ(DescribeFile(files, (dir / "page.jb2").string().c_str(), info), RESULT_SUCCESS);
    EXPECT_EQ(info.XResolution, 300);
    // Zero after a successful describe: this class's count goes down again on close, unlike the
    // running total of MemoryRedirects above.
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_EQ(DescribeFile(files, (dir / "missing.jb2").string().c_str(), info), RESULT_FILE_OPEN);
}

// Each case hands LoadFile a bitmap that already holds 8 by 8 pixels. Any release or new
// allocation before the refusal would show as a changed pointer or width.
TEST(HostRequests, LoadRefusesBeforeAllocating) {
    struct Case {
        const char* szName;
        uint32_t uWidth, uHeight;
        uint64_t uMaxPixels;
        int32_t nExpected;
    };
    // Sizes are unsigned in the header and signed in FILEINFO, so 0x80000000 and above arrive
    // negative. With UINT64_MAX as limit only the sign test can refuse. 0x10000 by 0x8001 is one
    // row of 65536 pixels more than 2^31. For 0x7FFFFFFF squared the product needs 64 bits: in 32
    // bits it would wrap to 1 and pass the limit.
    const Case cases[] = {
        {"NegativeWidth", 0x80000000u, 1, DEFAULT_MAX_PIXELS, HOST_RESULT_BAD_SIZE},
        {"NegativeHeight", 1, 0xFFFFFFFFu, DEFAULT_MAX_PIXELS, HOST_RESULT_BAD_SIZE},
        {"NegativeUnderAnyLimit", 0x80000000u, 0x80000000u, UINT64_MAX, HOST_RESULT_BAD_SIZE},
        {"HundredThousandSquared", 100000, 100000, DEFAULT_MAX_PIXELS, HOST_RESULT_TOO_LARGE},
        {"OnePixelOverDefault", 0x10000, 0x8001, DEFAULT_MAX_PIXELS, HOST_RESULT_TOO_LARGE},
        {"OverASetLimit", 11, 10, 100, HOST_RESULT_TOO_LARGE},
        {"LargestIn32BitsOverDefault", 0x7FFFFFFF, 0x7FFFFFFF, DEFAULT_MAX_PIXELS, HOST_RESULT_TOO_LARGE},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.szName);
        PageHeader header;
        header.uPageWidth = test.uWidth;
        header.uPageHeight = test.uHeight;
        MemoryRedirects memory(header.Bytes());  // header only: nothing to decode
        Bitmap bitmap;
        ASSERT_TRUE(bitmap.Allocate(8, 8));
        const uint8_t* pBefore = bitmap.Handle()->pData;
        FILEINFO info;
        LoadOptions options;
        options.uMaxPixels = test.uMaxPixels;
        EXPECT_EQ(LoadFile(memory, "page.jb2", bitmap, info, options), test.nExpected);
        // The bitmap was neither released nor allocated anew.
        EXPECT_EQ(bitmap.Handle()->pData, pBefore);
        EXPECT_EQ(bitmap.Handle()->Width, 8);
        EXPECT_EQ(memory.OpenCount(), 1);  // described, never handed to the codec's load
        // Compared as strings: the host's own codes need a text of their own, not the one
        // ResultText gives for the same number.
        EXPECT_NE(std::string(HostResultText(test.nExpected)), ResultText(test.nExpected));
    }
}

// The load has to fail, as there is no image data, yet the bitmap keeps the size and resolution
// taken from the description. That shows the limit was passed and the allocation done before the
// codec ran.
TEST(HostRequests, LoadAllocatesFromFileInfoUpToTheLimit) {
    PageHeader header;
    header.uPageWidth = 10;
    header.uPageHeight = 10;
    header.uXResolution = 150;
    header.uYResolution = 75;
    MemoryRedirects memory(header.Bytes());
    Bitmap bitmap;
    FILEINFO info;
    LoadOptions options;
    options.uMaxPixels = 320;  // exactly at the limit is allowed: 10 rows padded to 32 pixels
    const int32_t nResult = LoadFile(memory, "page.jb2", bitmap, info, options);
    EXPECT_NE(nResult, HOST_RESULT_TOO_LARGE);
    EXPECT_NE(nResult, RESULT_SUCCESS);  // a header-only file holds no image
    EXPECT_EQ(bitmap.Handle()->Width, 10);
    EXPECT_EQ(bitmap.Handle()->Height, 10);
    // Ten pixels at one bit each round up to 32 bits, which is 4 bytes a row.
    EXPECT_EQ(bitmap.Handle()->BytesPerLine, 4u);
    EXPECT_EQ(bitmap.Handle()->XResolution, 150);
    EXPECT_EQ(bitmap.Handle()->YResolution, 75);
    EXPECT_NE(bitmap.Handle()->pData, nullptr);
    // Only the balance is asserted, so the test does not depend on how often a load opens the
    // file.
    EXPECT_EQ(memory.OpenCount(), memory.CloseCount());
}

TEST(HostRequests, LoadPassesDescribeFailuresOn) {
    PageHeader header;
    header.ucFileFlags = 3;
    MemoryRedirects memory(header.Bytes());
    Bitmap bitmap;
    FILEINFO info;
    EXPECT_EQ(LoadFile(memory, "page.jb2", bitmap, info), RESULT_UNSUPPORTED);
    // The bitmap was never allocated here, so a pointer other than null would mean that LoadFile
    // went on after the failed describe.
    EXPECT_EQ(bitmap.Handle()->pData, nullptr);
    EXPECT_EQ(memory.OpenCount(), 1);
}

TEST(HostRequests, ResultTextForEveryCode) {
    // -12345 is none of the named codes, so an unknown result must also give a readable text.
    for (int32_t nCode : {RESULT_NO_MEMORY, RESULT_FILE_READ, RESULT_FILE_FORMAT, RESULT_UNSUPPORTED,
                          HOST_RESULT_TOO_LARGE, HOST_RESULT_BAD_SIZE, HOST_RESULT_ROW_OUTSIDE, -12345})
        EXPECT_GT(std::string(HostResultText(nCode)).size(), 5u) << nCode;
}

// A save from the caller's rows gives the bytes a save of the same bitmap gives, asks for
// rows only inside the page, and stops with the supply's code.
TEST(HostRequests, SaveRowsMatchesSaveFile) {
    // Row supply for SaveRows. The context pointer leads back to this object, so one static
    // function serves both the good and the failing source.
    struct Source {
        const Bitmap* pBitmap;
        int32_t nAsked = 0;
        // -1 matches no row of a page, so by default no call fails.
        int32_t nFailAt = -1;
        static int32_t Rows(void* pContext, int32_t nRow, uint8_t* pDest) {
            auto* pSelf = static_cast<Source*>(pContext);
            ++pSelf->nAsked;
            if (nRow == pSelf->nFailAt) return RESULT_FILE_READ;
            const int32_t nWidth = pSelf->pBitmap->Handle()->Width;
            // Copies whole bytes, rounded up: 13 pixels take 2 bytes.
            std::memcpy(pDest, pSelf->pBitmap->Row(nRow), static_cast<size_t>(nWidth + 7) / 8);
            // Bits past the width are the codec's to clear.
            if (nWidth % 8 != 0) pDest[nWidth / 8] |= static_cast<uint8_t>(0xFFu >> (nWidth % 8));
            return RESULT_SUCCESS;
        }
    };
    // 1, 13 and 203 leave a partly used last byte, while 64 fills its bytes and skips the padding
    // step in Rows.
    for (const int32_t nWidth : {1, 13, 64, 203}) {
        Bitmap bitmap;
        ASSERT_TRUE(bitmap.Allocate(nWidth, 37));
        // The pattern shifts from row to row: row 0 is black at x = 0, 5, 10 and row 1 at x = 2,
        // 7, 12. A row supplied in the wrong place would therefore alter the output in the wider
        // pages.
        for (int32_t y = 0; y < 37; ++y)
            for (int32_t x = 0; x < nWidth; ++x) bitmap.SetPixel(x, y, (x * 7 + y * y) % 5 == 0);
        // The same 300 and 200 go into PageShape below; the two files could not be equal byte for
        // byte otherwise.
        bitmap.Handle()->XResolution = 300;
        bitmap.Handle()->YResolution = 200;
        FILEJBIG2OPTIONS options;
        options.ucTemplateType = 1;
        options.GBATX1 = -2;
        options.GBATY1 = -3;  // a row above the three-line window
        options.uSaveFlags = SAVE_TPGDON;
        MemoryRedirects expected, got;
        ASSERT_EQ(SaveFile(expected, "a", bitmap, options), RESULT_SUCCESS);
        Source source{&bitmap};
        ASSERT_EQ(SaveRows(got, "b", PageShape{nWidth, 37, 300, 200}, Source::Rows, &source, options), RESULT_SUCCESS);
        EXPECT_EQ(got.Data(), expected.Data()) << "width " << nWidth;
        // At least one call per row; the codec may ask for a row more than once.
        EXPECT_GE(source.nAsked, 37);

        // Starts with nAsked at 0 and fails at row 20, in the middle of the page, and SaveRows
        // must return that very code.
        Source failing{&bitmap, 0, 20};
        MemoryRedirects failed;
        EXPECT_EQ(SaveRows(failed, "c", PageShape{nWidth, 37, 0, 0}, Source::Rows, &failing, options),
                  RESULT_FILE_READ);
    }
    MemoryRedirects none;
    // The context is null and Rows would dereference it, so the bad width has to be refused before
    // the first row is asked for.
    EXPECT_EQ(SaveRows(none, "d", PageShape{-1, 5, 0, 0}, Source::Rows, nullptr, {}), RESULT_INV_PARAMETER);
    EXPECT_EQ(SaveRows(none, "d", PageShape{5, 5, 0, 0}, nullptr, nullptr, {}), RESULT_INV_PARAMETER);
}
