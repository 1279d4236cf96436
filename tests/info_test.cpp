// fltInfo: what the first 43 bytes of a file tell the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/codec.hpp"
#include "jbig2_bytes.hpp"
#include "kernel/streams.hpp"

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;
using TestBytes::PageHeader;

namespace {

// Gives every field that SameInfo() compares a recognisable value, so a single field written by a
// failing call shows up as a difference.
FILEINFO Sentinel() {
    FILEINFO info;
    info.Width = -77;
    info.Height = -77;
    info.Format = -77;
    info.BitsPerPixel = -77;
    info.Order = -77;
    info.XResolution = -77;
    info.YResolution = -77;
    info.Flags = 0x1234;
    info.SizeMem = 777;
    std::strcpy(info.Compression, "untouched");
    return info;
}

// Compares field by field, because a comparison of the raw memory would also see padding and
// whatever follows the terminator in Compression.
bool SameInfo(const FILEINFO& a, const FILEINFO& b) {
    return a.Width == b.Width && a.Height == b.Height && a.Format == b.Format && a.BitsPerPixel == b.BitsPerPixel &&
           a.Order == b.Order && a.XResolution == b.XResolution && a.YResolution == b.YResolution &&
           a.Flags == b.Flags && a.SizeMem == b.SizeMem && std::strcmp(a.Compression, b.Compression) == 0;
}

// Fills in the three members a description needs: the handle, the record to fill and the
// redirects. The memory stream plays the host, so its counters and position afterwards show what
// fltInfo did with it.
int32_t Describe(MemoryRedirects& memory, FILEINFO& info) {
    INFODISPATCH dispatch;
    dispatch.fd = memory.Handle();
    dispatch.pInfo = &info;
    dispatch.pRedirects = &memory;
    return fltInfo(&dispatch);
}

// The vector is taken by value, so the caller's bytes stay whole and one valid header serves
// several cuts.
std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t uSize) {
    bytes.resize(uSize);
    return bytes;
}

// Applies one edit to a header that is otherwise valid, so a case fails for that edit alone. The
// lambdas passed in capture nothing and therefore convert to a function pointer.
PageHeader With(void (*pfnEdit)(PageHeader&)) {
    PageHeader header;
    pfnEdit(header);
    return header;
}

struct ResultCase {
    const char* szName;
    std::vector<uint8_t> bytes;
    int32_t nExpected;
};

std::vector<ResultCase> ResultCases() {
    const std::vector<uint8_t> valid = PageHeader{}.Bytes();
    std::vector<uint8_t> longer = valid;
    longer.resize(200, 0xEE);  // anything after the page information is never looked at
    // The lengths sit on the borders of the two reads: 12 bytes are one short of the file header,
    // 13 hold it and nothing more, 42 are one short of the whole 43. The segment type is in the
    // low six bits, so 0xC0 | 48 still counts as type 48.
    std::vector<ResultCase> cases = {
        {"Valid", valid, RESULT_SUCCESS},
        {"ValidFollowedByJunk", longer, RESULT_SUCCESS},
        {"Empty", {}, RESULT_FILE_READ},
        {"ShortFileHeader", Truncated(valid, 12), RESULT_FILE_READ},
        {"FileHeaderOnly", Truncated(valid, 13), RESULT_FILE_READ},
        {"ShortPageInfo", Truncated(valid, 42), RESULT_FILE_READ},
        {"FlagsPagesOpen", With([](PageHeader& h) { h.ucFileFlags = 3; }).Bytes(), RESULT_UNSUPPORTED},
        {"FlagsRandomAccess", With([](PageHeader& h) { h.ucFileFlags = 0; }).Bytes(), RESULT_UNSUPPORTED},
        {"FlagsReservedBit", With([](PageHeader& h) { h.ucFileFlags = 0x05; }).Bytes(), RESULT_UNSUPPORTED},
        {"NoPages", With([](PageHeader& h) { h.uNumberOfPages = 0; }).Bytes(), RESULT_UNSUPPORTED},
        {"TwoPages", With([](PageHeader& h) { h.uNumberOfPages = 2; }).Bytes(), RESULT_UNSUPPORTED},
        {"PagesHighByte", With([](PageHeader& h) { h.uNumberOfPages = 0x01000001; }).Bytes(), RESULT_UNSUPPORTED},
        {"SegmentTypeGenericRegion", With([](PageHeader& h) { h.ucSgmFlags = 38; }).Bytes(), RESULT_UNSUPPORTED},
        {"SegmentTypeEndOfPage", With([](PageHeader& h) { h.ucSgmFlags = 49; }).Bytes(), RESULT_UNSUPPORTED},
        {"SegmentTypeWithUpperBits", With([](PageHeader& h) { h.ucSgmFlags = 0xC0 | 48; }).Bytes(), RESULT_SUCCESS},
        {"Striped", With([](PageHeader& h) { h.wPageStriping = 0x8000; }).Bytes(), RESULT_UNSUPPORTED},
        {"StripeSizeOnly", With([](PageHeader& h) { h.wPageStriping = 0x0001; }).Bytes(), RESULT_UNSUPPORTED},
        // Tests that only the load makes do not stop the description.
        {"DataLength20", With([](PageHeader& h) { h.uSgmDataLength = 20; }).Bytes(), RESULT_SUCCESS},
        {"DefaultPixel1", With([](PageHeader& h) { h.ucPageFlags = 0x04; }).Bytes(), RESULT_SUCCESS},
        {"OperatorAndWithoutOverride", With([](PageHeader& h) { h.ucPageFlags = 0x08; }).Bytes(), RESULT_SUCCESS},
    };
    // Flips one bit in each of the eight ID bytes in turn, so a comparison that left out any of
    // them would be caught.
    for (int n = 0; n < 8; ++n) {
        PageHeader header;
        header.ucIDString[n] ^= 0x01;
        cases.push_back({"WrongIdByte", header.Bytes(), RESULT_FILE_FORMAT});
    }
    // A wrong ID byte is found before the flags and the page count are looked at.
    cases.push_back({"WrongIdBeforeFlags", With([](PageHeader& h) {
                         h.ucIDString[0] = 0;
                         h.ucFileFlags = 3;
                     }).Bytes(),
                     RESULT_FILE_FORMAT});
    // A short file header is found before its ID.
    cases.push_back({"ShortWrongId", {0x00, 0x01, 0x02}, RESULT_FILE_READ});
    return cases;
}

}  // namespace

TEST(FileInfo, EveryResultAndNothingWrittenOnFailure) {
    for (const ResultCase& test : ResultCases()) {
        SCOPED_TRACE(test.szName);
        MemoryRedirects memory(test.bytes);
        FILEINFO info = Sentinel();
        EXPECT_EQ(Describe(memory, info), test.nExpected);
        // A failing call must leave the host's record exactly as it was, down to the flags and the
        // text.
        if (test.nExpected != RESULT_SUCCESS) EXPECT_TRUE(SameInfo(info, Sentinel()));
        else EXPECT_STREQ(info.Compression, "VORN 1 Bit Format");
        EXPECT_EQ(memory.OpenCount(), 0);  // the host's stream is neither opened nor closed
        EXPECT_EQ(memory.CloseCount(), 0);
    }
}

TEST(FileInfo, FillsEveryField) {
    PageHeader header;
    header.uPageWidth = 100;
    header.uPageHeight = 50;
    // The two resolutions differ, as do width and height, so exchanged fields would be noticed.
    header.uXResolution = 0x00012345;  // unconverted host units
    header.uYResolution = 72;
    MemoryRedirects memory(header.Bytes());
    FILEINFO info;
    ASSERT_EQ(Describe(memory, info), RESULT_SUCCESS);
    EXPECT_EQ(info.Width, 100);
    EXPECT_EQ(info.Height, 50);
    EXPECT_EQ(info.Format, 183);
    EXPECT_EQ(info.BitsPerPixel, 1);
    EXPECT_EQ(info.Order, 1);
    EXPECT_EQ(info.XResolution, 0x12345);
    EXPECT_EQ(info.YResolution, 72);
    EXPECT_EQ(info.Flags, 0x40u);
    // 100 pixels need 13 bytes, which are rounded up to a multiple of 4, giving 16; 16 * 50 rows =
    // 800.
    EXPECT_EQ(info.SizeMem, 800u);  // 16 bytes per row
    EXPECT_STREQ(info.Compression, "VORN 1 Bit Format");
    EXPECT_EQ(memory.Position(), 43);  // left where the last read left it
}

TEST(FileInfo, ReadFailuresAreShortReads) {
    // Read 0 is the file header and read 1 the rest. When the second fails the first has already
    // succeeded, so this also shows that nothing is written to the record before both are in.
    for (int64_t nFailingRead : {0, 1}) {
        SCOPED_TRACE(nFailingRead);
        MemoryRedirects memory(PageHeader{}.Bytes());
        memory.FailReadAt(nFailingRead);
        FILEINFO info = Sentinel();
        EXPECT_EQ(Describe(memory, info), RESULT_FILE_READ);
        EXPECT_TRUE(SameInfo(info, Sentinel()));
    }
}

TEST(FileInfo, StreamPositionedAnywhereGivesTheSameAnswer) {
    std::vector<uint8_t> bytes = PageHeader{}.Bytes();
    // The padding leaves at least 43 bytes after most of the start positions below. A call that
    // forgot to seek would then read wrong bytes in full instead of merely running short.
    bytes.resize(100, 0);
    MemoryRedirects reference(bytes);
    FILEINFO expected;
    ASSERT_EQ(Describe(reference, expected), RESULT_SUCCESS);
    // The starts cover the beginning, the border between the two reads, the end of the header, the
    // end of the data and a place far beyond it.
    for (int64_t nStart : {0, 1, 13, 42, 43, 99, 100, 5000}) {
        SCOPED_TRACE(nStart);
        MemoryRedirects memory(bytes);
        ASSERT_EQ(memory.Seek(memory.Handle(), nStart, SEEK_BEGIN), nStart);
        FILEINFO info;
        EXPECT_EQ(Describe(memory, info), RESULT_SUCCESS);
        EXPECT_TRUE(SameInfo(info, expected));
        EXPECT_EQ(memory.Position(), 43);
    }
}

TEST(FileInfo, FlagsKeepTheHostsBits) {
    for (uint32_t uFlags : {0x0u, 0x01u, 0x40u, 0x41u, 0xFFFF0000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(uFlags);
        MemoryRedirects memory(PageHeader{}.Bytes());
        FILEINFO info;
        info.Flags = uFlags;
        ASSERT_EQ(Describe(memory, info), RESULT_SUCCESS);
        // The flag is added to what the host passed in and no bit is cleared: 0x01 becomes 0x41,
        // while 0x41 and 0xFFFFFFFF stay as they are.
        EXPECT_EQ(info.Flags, uFlags | 0x40u);
    }
}

TEST(FileInfo, SizeMemIn64Bits) {
    struct SizeCase {
        uint32_t uWidth;
        uint32_t uHeight;
        uint64_t uExpected;
    };
    // A row takes (width + 31) / 32 * 4 bytes: 32 pixels need 4 and 33 need 8, so ten rows make 40
    // and 80. For the largest width even the sum width + 31 exceeds 32 bits and would wrap to 30,
    // giving rows of no bytes, so the widening has to come before the addition.
    const SizeCase cases[] = {
        {0, 50, 0},
        {50, 0, 0},
        {1, 1, 4},
        {32, 10, 40},
        {33, 10, 80},
        {100, 50, 800},
        {100000, 100000, 1'250'000'000ull},
        // Would wrap in 32 bits (5e9 bytes): a host allocating from it would under-allocate.
        {200000, 200000, 5'000'000'000ull},
        // The largest page a header can announce: 2^29 bytes per row, 2^32 - 1 rows.
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0x20000000ull * 0xFFFFFFFFull},
    };
    for (const SizeCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.uWidth) + " x " + std::to_string(test.uHeight));
        PageHeader header;
        header.uPageWidth = test.uWidth;
        header.uPageHeight = test.uHeight;
        MemoryRedirects memory(header.Bytes());
        FILEINFO info;
        ASSERT_EQ(Describe(memory, info), RESULT_SUCCESS);
        EXPECT_EQ(info.SizeMem, test.uExpected);
        // Width and Height are the page fields bit for bit, negative or not.
        EXPECT_EQ(static_cast<uint32_t>(info.Width), test.uWidth);
        EXPECT_EQ(static_cast<uint32_t>(info.Height), test.uHeight);
    }
}

TEST(FileInfo, CodecRoutesOnlyInfoRecords) {
    MemoryRedirects memory(PageHeader{}.Bytes());
    FILEINFO info;
    INFODISPATCH dispatch;
    dispatch.fd = memory.Handle();
    dispatch.pInfo = &info;
    dispatch.pRedirects = &memory;
    Codec codec;
    EXPECT_EQ(codec.fltInfo(dispatch), RESULT_SUCCESS);
    EXPECT_EQ(info.Width, 100);

    // A record of another kind must be refused by its type, before any of its members is used as
    // if it described a file.
    LOADDISPATCH other;
    EXPECT_EQ(codec.fltInfo(other), RESULT_INV_PARAMETER);
    EXPECT_EQ(fltInfo(nullptr), RESULT_INV_PARAMETER);
    // Each copy lacks exactly one pointer and keeps the others valid, so each refusal can be
    // traced to that member.
    INFODISPATCH noRedirects = dispatch;
    noRedirects.pRedirects = nullptr;
    EXPECT_EQ(fltInfo(&noRedirects), RESULT_INV_PARAMETER);
    INFODISPATCH noInfo = dispatch;
    noInfo.pInfo = nullptr;
    EXPECT_EQ(fltInfo(&noInfo), RESULT_INV_PARAMETER);
}
