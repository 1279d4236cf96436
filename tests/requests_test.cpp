// Our host's side of a request: describe a file, and the refusals of a load that come
// before any allocation.
#include <gtest/gtest.h>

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
    EXPECT_EQ(memory.OpenCount(), 1);
    EXPECT_EQ(memory.CloseCount(), 1);

    EXPECT_EQ(DescribeFile(memory, nullptr, info), RESULT_NO_FILE_NAME);
    memory.FailOpen(true);
    EXPECT_EQ(DescribeFile(memory, "page.jb2", info), RESULT_FILE_OPEN);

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
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_EQ(DescribeFile(files, (dir / "missing.jb2").string().c_str(), info), RESULT_FILE_OPEN);
}

TEST(HostRequests, LoadRefusesBeforeAllocating) {
    struct Case {
        const char* szName;
        uint32_t uWidth, uHeight;
        uint64_t uMaxPixels;
        int32_t nExpected;
    };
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
        EXPECT_NE(std::string(HostResultText(test.nExpected)), ResultText(test.nExpected));
    }
}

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
    EXPECT_EQ(bitmap.Handle()->BytesPerLine, 4u);
    EXPECT_EQ(bitmap.Handle()->XResolution, 150);
    EXPECT_EQ(bitmap.Handle()->YResolution, 75);
    EXPECT_NE(bitmap.Handle()->pData, nullptr);
    EXPECT_EQ(memory.OpenCount(), memory.CloseCount());
}

TEST(HostRequests, LoadPassesDescribeFailuresOn) {
    PageHeader header;
    header.ucFileFlags = 3;
    MemoryRedirects memory(header.Bytes());
    Bitmap bitmap;
    FILEINFO info;
    EXPECT_EQ(LoadFile(memory, "page.jb2", bitmap, info), RESULT_UNSUPPORTED);
    EXPECT_EQ(bitmap.Handle()->pData, nullptr);
    EXPECT_EQ(memory.OpenCount(), 1);
}

TEST(HostRequests, ResultTextForEveryCode) {
    for (int32_t nCode : {RESULT_NO_MEMORY, RESULT_FILE_READ, RESULT_FILE_FORMAT, RESULT_UNSUPPORTED,
                          HOST_RESULT_TOO_LARGE, HOST_RESULT_BAD_SIZE, HOST_RESULT_ROW_OUTSIDE, -12345})
        EXPECT_GT(std::string(HostResultText(nCode)).size(), 5u) << nCode;
}
