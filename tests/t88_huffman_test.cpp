// The T.88 library's Huffman decoding: the bit reader, Tables B.1-B.15 held to codes taken
// from the tables' code column, and custom tables (tables segments) parsed, checked and
// decoded, long codes included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "t88/error.hpp"
#include "t88/huffman/bit_reader.hpp"
#include "t88/huffman/huffman_table.hpp"
#include "bit_writer.hpp"

using namespace Tavrix::T88;

namespace {

using testsupport::BitWriter;

// No decoded value can collide with this sentinel: a range start near the 32-bit limits plus or
// minus a 32-bit offset stays far inside int64_t.
constexpr int64_t OOB_LINE = INT64_MIN;   // stands for the out-of-band value in the cases below

}  // namespace

TEST(T88BitReader, ReadsMsbFirstAcrossBytesAndRefusesPastTheEnd) {
    // The bits are 1010 0101, 0000 1111, 1111 1111, 0000 0000, 1000 0001, 0111 1110. The first
    // reads take 1, then 010, which leaves the position at 4, in the middle of a byte, for the
    // wider reads that follow.
    const std::vector<uint8_t> data = {0xA5, 0x0F, 0xFF, 0x00, 0x81, 0x7E};
    BitReader reader(data);
    EXPECT_EQ(reader.ReadBit(), 1);
    EXPECT_EQ(reader.ReadBits(3), 0b010u);
    // A zero-width read has to be legal and leave the position alone, because table lines with no
    // offset bits occur, such as code 0 of B.2.
    EXPECT_EQ(reader.ReadBits(0), 0u);
    // A partly read byte counts as consumed: 4 bits in gives 1 byte, and 44 bits in gives 6.
    EXPECT_EQ(reader.BytesConsumed(), 1u);
    EXPECT_EQ(reader.ReadBits(8), 0x50u);          // 0101 from 0xA5, 0000 from 0x0F
    EXPECT_EQ(reader.ReadBits(32), 0xFFF00817u);   // crosses five bytes
    EXPECT_EQ(reader.BitPosition(), 44u);
    EXPECT_EQ(reader.BytesConsumed(), 6u);
    // Peeking past the end is allowed and fills with zeros, while reading past it throws. The 1110
    // that remains therefore peeks as 1110 0000.
    EXPECT_EQ(reader.PeekBits(8), 0xE0u);          // the last 4 bits, then zeros
    // Rest begins at the next whole byte, so it is already empty here although 4 bits of the last
    // byte are still unread.
    EXPECT_TRUE(reader.Rest().empty());
    EXPECT_THROW(reader.ReadBits(5), Error);
    EXPECT_EQ(reader.BitPosition(), 44u);          // a refused read consumes nothing
    EXPECT_EQ(reader.ReadBits(4), 0xEu);
    EXPECT_THROW(reader.ReadBit(), Error);

    BitReader aligned(data);
    // Aligning at a boundary must not skip a byte: position 0 stays 0, whereas position 3 moves up
    // to 8.
    aligned.AlignToByte();
    EXPECT_EQ(aligned.BitPosition(), 0u);
    aligned.ReadBits(3);
    aligned.AlignToByte();
    EXPECT_EQ(aligned.BitPosition(), 8u);
    ASSERT_EQ(aligned.Rest().size(), 5u);
    EXPECT_EQ(aligned.Rest()[0], 0x0F);
}

// Each case: a code as the standard's tables print it, the offset bits, the value.
TEST(T88Huffman, StandardTablesDecodeTheirCodes) {
    struct Case {
        int nTable;
        const char* szPrefix;
        int nOffsetBits;
        uint64_t uOffset;
        int64_t nValue;
    };
    // A normal or upper line adds the offset to its range start, and a lower line subtracts it. In
    // B.1, code 110 starts at 272, so offset 0xFFFF gives 272 + 65535 = 65807. In B.3, code
    // 11111111 is the lower line from -257, so offset 3 gives -260.
    const Case cases[] = {
        {1, "0", 4, 5, 5}, {1, "10", 8, 0, 16}, {1, "110", 16, 0xFFFF, 65807}, {1, "111", 32, 1, 65809},
        {2, "0", 0, 0, 0}, {2, "110", 0, 0, 2}, {2, "1110", 3, 7, 10}, {2, "11110", 6, 0, 11},
        {2, "111110", 32, 0, 75}, {2, "111111", 0, 0, OOB_LINE},
        {3, "11111110", 8, 0, -256}, {3, "11111110", 8, 255, -1}, {3, "11111111", 32, 3, -260},
        {3, "1111110", 32, 5, 80}, {3, "111110", 0, 0, OOB_LINE}, {3, "0", 0, 0, 0},
        {4, "0", 0, 0, 1}, {4, "1110", 3, 7, 11}, {4, "11111", 32, 0, 76},
        {5, "1111110", 8, 0, -255}, {5, "1111111", 32, 0, -256}, {5, "111110", 32, 0, 76}, {5, "10", 0, 0, 2},
        {6, "00", 7, 5, 5}, {6, "11100", 10, 0, -2048}, {6, "111110", 32, 1, -2050},
        {6, "111111", 32, 0, 2048}, {6, "1011", 5, 31, -1}, {6, "1101", 10, 1023, 2047},
        {7, "1011", 5, 3, 3}, {7, "11110", 32, 0, -1025}, {7, "11111", 32, 7, 2055}, {7, "000", 8, 0, -512},
        {8, "01", 0, 0, OOB_LINE}, {8, "00", 1, 1, 1}, {8, "11111100", 3, 7, -8}, {8, "111111110", 32, 0, -16},
        {8, "111111111", 32, 0, 1670}, {8, "1111101", 8, 255, 645}, {8, "111111101", 0, 0, -3},
        {9, "00", 0, 0, OOB_LINE}, {9, "010", 1, 1, 0}, {9, "111111110", 32, 0, -32}, {9, "111101", 11, 2047, 3338},
        {9, "1111100", 1, 0, -5},
        {10, "10", 0, 0, OOB_LINE}, {10, "00", 2, 3, 1}, {10, "01", 6, 0, 6}, {10, "11111110", 32, 0, -22},
        {10, "1111101", 11, 0, 2118}, {10, "11111111", 32, 2, 4168},
        {11, "0", 0, 0, 1}, {11, "10", 1, 1, 3}, {11, "1111111", 32, 0, 141}, {11, "1111110", 6, 63, 140},
        {12, "110", 1, 1, 4}, {12, "11111110", 5, 31, 72}, {12, "11111111", 32, 0, 73},
        {13, "101", 3, 7, 14}, {13, "11100", 0, 0, 4}, {13, "1111111", 32, 0, 141},
        {14, "0", 0, 0, 0}, {14, "100", 0, 0, -2}, {14, "111", 0, 0, 2},
        {15, "11100", 1, 1, -3}, {15, "1111100", 4, 0, -24}, {15, "1111110", 32, 0, -25},
        {15, "1111111", 32, 1, 26},
    };
    for (const Case& test : cases) {
        BitWriter writer;
        // The prefix comes first and the offset follows directly, with no alignment between them.
        // A width of 0 adds no bits, which suits single-value and out-of-band lines.
        writer.Bits(test.szPrefix).Number(test.uOffset, test.nOffsetBits);
        const std::vector<uint8_t> bytes = writer.Bytes();
        BitReader reader(bytes);
        const HuffmanValue value = StandardTable(test.nTable).Decode(reader);
        const std::string sWhere = "B." + std::to_string(test.nTable) + " " + test.szPrefix;
        EXPECT_EQ(value.bOutOfBand, test.nValue == OOB_LINE) << sWhere;
        // An out-of-band result carries no number to compare, so the flag checked above is the
        // whole expectation.
        if (test.nValue != OOB_LINE) {
            EXPECT_EQ(value.nValue, test.nValue) << sWhere;
        }
        // The decoder may look ahead for a prefix, but it must end exactly after the code and its
        // offset. Padding bits in the last byte must not count, or the next value in a stream
        // would start at the wrong bit.
        EXPECT_EQ(reader.BitPosition(), writer.BitCount()) << sWhere;
    }
    for (int nTable = 1; nTable <= 15; ++nTable)
        EXPECT_EQ(StandardTable(nTable).HasOutOfBand(), nTable == 2 || nTable == 3 || (nTable >= 8 && nTable <= 10));
    // Table numbers start at 1, so 0 and 16 are the nearest numbers outside the valid range.
    EXPECT_THROW(StandardTable(0), Error);
    EXPECT_THROW(StandardTable(16), Error);
}

TEST(T88Huffman, TruncatedCodesAndOffsetsThrow) {
    // B.8's upper line cut in its prefix and in its offset; the bits past the end would read as zeros.
    for (const std::string& sBits : {std::string("1111111"), std::string("111111111 0000")}) {
        const std::vector<uint8_t> bytes = BitWriter().Bits(sBits).Bytes();
        BitReader reader(std::span<const uint8_t>(bytes).first(bytes.size() - (sBits.size() <= 8 ? 0 : 1)));
        EXPECT_THROW(StandardTable(8).Decode(reader), Error) << sBits;
    }
    const std::vector<uint8_t> empty;
    BitReader reader(empty);
    // B.1 gives the one-bit code 0 to a line, so zeros supplied past the end would look like a
    // valid prefix. The decoder has to compare the code's length with the bits really left.
    EXPECT_THROW(StandardTable(1).Decode(reader), Error);
}

namespace {

// A tables segment's data: flags, HTLOW, HTHIGH, then PREFLEN/RANGELEN pairs, the lower and
// upper PREFLEN and (with OOB) the OOB PREFLEN, padded to a byte.
std::vector<uint8_t> TableSegment(bool bOob, int nPrefixBits, int nRangeBits, int32_t nLow, int32_t nHigh,
                                  const std::vector<std::pair<int, int>>& lines, int nLowerPrefix, int nUpperPrefix,
                                  int nOobPrefix = 0) {
    BitWriter writer;
    // Bit 0 is the out-of-band flag, bits 1 to 3 hold the PREFLEN field width less one, and bits 4
    // to 6 hold the RANGELEN field width less one. Widths 3 and 4 without OOB give 2 << 1 | 3 << 4
    // = 0x34. Widths must be 1 to 8; bit 7 then stays clear.
    writer.Byte(static_cast<uint8_t>((bOob ? 1 : 0) | (nPrefixBits - 1) << 1 | (nRangeBits - 1) << 4));
    writer.Int32(nLow).Int32(nHigh);
    // The pairs carry no range starts; the parser derives them by adding up range sizes from
    // HTLOW. Callers must choose field widths that hold their largest lengths, for instance 3 bits
    // for a PREFLEN up to 7.
    for (auto [nPrefix, nRange] : lines) writer.Number(static_cast<uint64_t>(nPrefix), nPrefixBits).Number(static_cast<uint64_t>(nRange), nRangeBits);
    writer.Number(static_cast<uint64_t>(nLowerPrefix), nPrefixBits).Number(static_cast<uint64_t>(nUpperPrefix), nPrefixBits);
    if (bOob) writer.Number(static_cast<uint64_t>(nOobPrefix), nPrefixBits);
    return writer.Bytes();
}

// Writes values with a table's own codes (what an encoder would do) for a round trip.
void Encode(BitWriter& writer, const HuffmanTable& table, int64_t nValue, bool bOob = false) {
    const auto lines = table.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        const HuffmanLine& line = lines[i];
        // A prefix length of 0 means the line has no code, so it cannot be used even if its range
        // holds the value.
        if (!line.ucPrefixLength) continue;
        const int64_t nLow = line.nRangeLow;
        bool bFits = false;
        uint64_t uOffset = 0;
        switch (line.kind) {
        case HuffmanLine::Kind::OutOfBand: bFits = bOob; break;
        // A lower line runs downwards from nLow, so the offset is nLow - nValue. When the value
        // does not fit, the subtraction wraps in the cast, but that result is dropped at the bFits
        // check.
        case HuffmanLine::Kind::Lower: bFits = !bOob && nValue <= nLow; uOffset = static_cast<uint64_t>(nLow - nValue); break;
        case HuffmanLine::Kind::Upper: bFits = !bOob && nValue >= nLow; uOffset = static_cast<uint64_t>(nValue - nLow); break;
        case HuffmanLine::Kind::Normal:
            // The shift is done in 64 bits because a range length may be as large as 32, which
            // would overflow a 32-bit one.
            bFits = !bOob && nValue >= nLow && nValue - nLow < (int64_t{1} << line.ucRangeLength);
            uOffset = static_cast<uint64_t>(nValue - nLow);
            break;
        }
        if (!bFits) continue;
        writer.Number(table.Codes()[i], line.ucPrefixLength);
        if (line.kind != HuffmanLine::Kind::OutOfBand) writer.Number(uOffset, line.ucRangeLength);
        return;
    }
    // FAIL leaves this helper but not the calling test, which carries on with nothing written for
    // this value.
    FAIL() << "no line for " << nValue;
}

}  // namespace

TEST(T88Huffman, CustomTableOfB6LinesHasB6Codes) {
    // Table B.6 written as a tables segment: the same lines, so the same codes.
    const std::vector<uint8_t> segment =
        TableSegment(false, 3, 4, -2048, 2048,
                     {{5, 10}, {4, 9}, {4, 8}, {4, 7}, {5, 6}, {5, 5}, {4, 5}, {2, 7}, {3, 7}, {3, 8}, {4, 9}, {4, 10}},
                     6, 6);
    const HuffmanTable table = ParseCustomTable(segment);
    const HuffmanTable& standard = StandardTable(6);
    ASSERT_EQ(table.Lines().size(), standard.Lines().size());
    for (size_t i = 0; i < table.Lines().size(); ++i) {
        EXPECT_EQ(table.Lines()[i].nRangeLow, standard.Lines()[i].nRangeLow) << i;
        EXPECT_EQ(table.Lines()[i].ucPrefixLength, standard.Lines()[i].ucPrefixLength) << i;
        EXPECT_EQ(table.Lines()[i].ucRangeLength, standard.Lines()[i].ucRangeLength) << i;
        EXPECT_EQ(table.Lines()[i].kind, standard.Lines()[i].kind) << i;
        EXPECT_EQ(table.Codes()[i], standard.Codes()[i]) << i;
    }
    EXPECT_FALSE(table.HasOutOfBand());
}

TEST(T88Huffman, CustomTableRoundTripWithLongCodesAndOob) {
    // Prefix lengths 1..20 with two of length 20 (a complete code): codes past the one-look-up
    // length take the slow path. Ranges of 0..3 offset bits from HTLOW -5.
    std::vector<std::pair<int, int>> lines;
    // Grows along with the lines so that HTHIGH lands exactly where the last range ends. The sizes
    // repeat 2, 4, 8, 1 four times and then add 2 and 4, 66 in total, so nHigh ends at 61.
    int64_t nHigh = -5;
    for (int nLen = 1; nLen <= 18; ++nLen) {
        lines.push_back({nLen, nLen % 4});
        nHigh += int64_t{1} << (nLen % 4);
    }
    // lower (19), upper (20) and OOB (20) complete the code.
    const std::vector<uint8_t> segment =
        TableSegment(true, 5, 2, -5, static_cast<int32_t>(nHigh), lines, 19, 20, 20);
    const HuffmanTable table = ParseCustomTable(segment);
    // 18 normal lines plus lower, upper and out-of-band.
    ASSERT_EQ(table.Lines().size(), 21u);
    EXPECT_TRUE(table.HasOutOfBand());

    // These sit on the edges of the ranges. -6 is the lower line's start with offset 0, and nHigh
    // is the same for the upper line. The two values using 0xFFFFFFFF need the largest 32-bit
    // offset and fall outside int32_t, so the decoder must add in 64 bits.
    std::vector<int64_t> values = {-5, -4, 0, 7, nHigh - 1, nHigh, nHigh + 100000, -6, -7, int64_t{-6} - 0xFFFFFFFFll,
                                   nHigh + 0xFFFFFFFFll};
    for (int64_t n = -5; n < nHigh; n += 3) values.push_back(n);
    BitWriter writer;
    for (int64_t nValue : values) Encode(writer, table, nValue);
    // Written last, so decoding it correctly also shows that the values before it left the reader
    // at the right bit.
    Encode(writer, table, 0, true);
    const std::vector<uint8_t> bytes = writer.Bytes();
    BitReader reader(bytes);
    for (int64_t nValue : values) {
        const HuffmanValue value = table.Decode(reader);
        EXPECT_FALSE(value.bOutOfBand) << nValue;
        EXPECT_EQ(value.nValue, nValue);
    }
    EXPECT_TRUE(table.Decode(reader).bOutOfBand);
    EXPECT_EQ(reader.BitPosition(), writer.BitCount());
}

TEST(T88Huffman, CodesThatNoLineHasThrow) {
    // An incomplete table: lengths 1 and 2 only (code 11 is free), on a long and a short look-up.
    for (int nLen : {2, 14}) {
        // The first line gets code 0 and the second gets 1 followed by zeros, 10 or 1 with 13
        // zeros. A run of ones therefore matches neither.
        const HuffmanLine lines[] = {{0, 1, 0, HuffmanLine::Kind::Normal},
                                     {1, static_cast<uint8_t>(nLen), 0, HuffmanLine::Kind::Normal}};
        const HuffmanTable table = HuffmanTable::Build(lines);
        // 24 bits are more than the longest code here, 14, so the error comes from the unmatched
        // code and not from running out of data.
        const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF};
        BitReader reader(bytes);
        EXPECT_THROW(table.Decode(reader), Error) << nLen;
    }
}

TEST(T88Huffman, BadTablesAreRefusedWithAMessage) {
    struct Case {
        const char* szWhat;
        std::vector<uint8_t> segment;
        const char* szMessage;
    };
    // Each segment is meant to trip one check, identified by a part of its message. The
    // over-subscribed one needs 1/2 + 1/2 + 1/4 + 1/8 + 1/8 = 1.5 of the code space. The short
    // header has 8 bytes where flags, HTLOW and HTHIGH take 9. HTLOW at the minimum fails because
    // the lower line starts at HTLOW - 1, which does not fit in 32 bits.
    std::vector<Case> cases = {
        {"over-subscribed", TableSegment(false, 3, 3, 0, 4, {{1, 0}, {1, 0}, {2, 1}}, 3, 3), "over-subscribe"},
        {"HTHIGH = HTLOW", TableSegment(false, 3, 3, 4, 4, {}, 1, 1), "HTHIGH"},
        {"HTHIGH below HTLOW", TableSegment(false, 3, 3, 4, -4, {}, 1, 1), "HTHIGH"},
        {"short header", {0x00, 0, 0, 0, 0, 0, 0, 0}, "fewer than"},
        {"reserved bit", {0x80, 0, 0, 0, 0, 0, 0, 0, 1, 0x55}, "reserved"},
        {"prefix length over 32", TableSegment(false, 8, 3, 0, 1, {{33, 0}}, 1, 1), "prefix length 33"},
        {"range length over 32", TableSegment(false, 3, 8, 0, 1, {{1, 33}}, 1, 1), "range length 33"},
        {"upper prefix over 32", TableSegment(false, 8, 3, 0, 1, {{1, 0}}, 2, 40), "upper range line"},
        {"HTLOW at the 32-bit minimum", TableSegment(false, 3, 5, INT32_MIN, INT32_MIN + 1, {{1, 0}}, 2, 2), "lower"},
        {"every prefix 0", TableSegment(false, 3, 3, 0, 1, {{0, 0}}, 0, 0), "no line has a code"},
        {"too many lines", TableSegment(false, 1, 1, 0, 70000, std::vector<std::pair<int, int>>(70000, {1, 0}), 1, 1),
         "more than 65536 lines"},
    };
    // A limit below the library's own.
    try {
        // The 42 codes of length 6 fit in the 64 available and the 40 ranges reach HTHIGH exactly,
        // so the limit of 20 passed here is the sole reason to refuse.
        ParseCustomTable(TableSegment(false, 3, 3, 0, 40, std::vector<std::pair<int, int>>(40, {6, 0}), 6, 6), 20);
        ADD_FAILURE() << "a table over the limit accepted";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("more than 20 lines"), std::string::npos) << error.what();
    }
    // Every truncation of a good table.
    const std::vector<uint8_t> good = TableSegment(true, 4, 3, -10, 26, {{2, 3}, {3, 4}, {3, 3}, {3, 2}}, 3, 4, 4);
    ASSERT_NO_THROW(ParseCustomTable(good));
    // Starts at 9, a complete header with no lines, because anything shorter gets the "fewer than"
    // message instead. The segment has 14 bytes, so this adds sizes 9 to 13.
    for (size_t uSize = 9; uSize < good.size(); ++uSize)
        cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(uSize)), "ends"});
    for (const Case& test : cases) {
        try {
            ParseCustomTable(test.segment);
            ADD_FAILURE() << test.szWhat << ": accepted";
        } catch (const Error& error) {
            // Checking the text as well as the type shows that the intended check fired, since a
            // segment refused for another reason would also throw Error.
            EXPECT_NE(std::string(error.what()).find(test.szMessage), std::string::npos)
                << test.szWhat << ": " << error.what();
        }
    }
}
