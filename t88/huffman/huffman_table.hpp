// Huffman tables of T.88 Annex B: a table is a list of lines, each a prefix code of a given
// length followed by a given number of offset bits, and its codes are assigned from the
// prefix lengths alone (the B.3 procedure). Decoding looks up the next bits in a table of
// 2^k entries, k the longest prefix up to LOOKUP_BITS; only longer codes take a slow path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "t88/huffman/bit_reader.hpp"

namespace Tavrix::T88 {

struct HuffmanLine {               // one line of a table (T.88 B.2 / Tables B.1-B.15)
    int32_t nRangeLow;             // first value of the range (the lower line: the value above its range)
    uint8_t ucPrefixLength;        // PREFLEN, 0 = the line has no code
    uint8_t ucRangeLength;         // RANGELEN, offset bits after the prefix
    enum class Kind : uint8_t {
        Normal,                    // nRangeLow + offset
        Lower,                     // nRangeLow - offset (the range below the table's low end)
        Upper,                     // nRangeLow + offset (the range above its high end)
        OutOfBand                  // OOB, no offset
    } kind;
};

struct HuffmanValue {
    bool bOutOfBand;               // the OOB line's code was read; nValue is 0
    int64_t nValue;
};

// Limits on a table's shape: lines (custom tables are refused beyond it) and code lengths.
inline constexpr size_t MAX_HUFFMAN_LINES = 65536;
inline constexpr int MAX_HUFFMAN_CODE_LENGTH = 32;

// The B.3 procedure: assigns each line its code (in puCodes, the code's bits right-aligned)
// from the prefix lengths, in order of length and, within one length, of the lines. Returns
// false when the lengths over-subscribe the code space (more codes of a length than remain).
// Lines of length 0 get no code (0). Lengths above MAX_HUFFMAN_CODE_LENGTH must be refused first.
constexpr bool AssignPrefixCodes(std::span<const HuffmanLine> lines, std::span<uint32_t> puCodes) {
    std::array<uint64_t, MAX_HUFFMAN_CODE_LENGTH + 1> counts{};
    int nLenMax = 0;
    for (const HuffmanLine& line : lines) {
        ++counts[line.ucPrefixLength];
        if (line.ucPrefixLength > nLenMax) nLenMax = line.ucPrefixLength;
    }
    counts[0] = 0;
    uint64_t uFirstCode = 0;
    for (int nLen = 1; nLen <= nLenMax; ++nLen) {
        uFirstCode = (uFirstCode + counts[static_cast<size_t>(nLen - 1)]) << 1;
        uint64_t uCode = uFirstCode;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].ucPrefixLength != nLen) continue;
            if (uCode >> nLen) return false;   // no code of this length is left
            puCodes[i] = static_cast<uint32_t>(uCode++);
        }
    }
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].ucPrefixLength == 0) puCodes[i] = 0;
    return true;
}

class HuffmanTable {
public:
    static constexpr int LOOKUP_BITS = 10;   // codes up to this length are found in one look-up

    // Checks the lines (lengths, at most one lower, upper and OOB line, no over-subscription)
    // and assigns their codes; throws Error naming what is wrong.
    static HuffmanTable Build(std::span<const HuffmanLine> lines);

    // Reads one value; throws Error on a code that no line has and when the data ends early.
    HuffmanValue Decode(BitReader& reader) const;
    [[nodiscard]] bool HasOutOfBand() const { return m_bHasOutOfBand; }

    [[nodiscard]] std::span<const HuffmanLine> Lines() const { return m_lines; }
    [[nodiscard]] std::span<const uint32_t> Codes() const { return m_codes; }

private:
    struct Entry {                 // one look-up slot: the line whose code begins these bits
        uint16_t wLine;            // index into m_lines
        uint8_t ucLength;          // code length, 0 = no code of LOOKUP_BITS bits or fewer here
    };
    HuffmanValue Value(BitReader& reader, size_t uLine) const;
    HuffmanValue DecodeLong(BitReader& reader) const;

    std::vector<HuffmanLine> m_lines;
    std::vector<uint32_t> m_codes;
    std::vector<Entry> m_lookup;   // 2^m_nLookupBits slots
    int m_nLookupBits = 0;
    int m_nMaxLength = 0;
    // Codes longer than m_nLookupBits, canonical: per length the first code, and where that
    // length's lines begin in m_longLines (ordered by length, then by line).
    std::array<uint64_t, MAX_HUFFMAN_CODE_LENGTH + 2> m_firstCode{};
    std::array<uint32_t, MAX_HUFFMAN_CODE_LENGTH + 2> m_firstIndex{};
    std::vector<uint32_t> m_longLines;
    bool m_bHasOutOfBand = false;
};

// Tables B.1 to B.15 (nNumber 1..15), built on first use; throws Error for another number.
const HuffmanTable& StandardTable(int nNumber);

// A table from the data of a tables segment (type 53, T.88 7.4.12 and B.2); every field is
// checked and a bad table throws Error naming the field. A table of more than uMaxLines
// lines (at most MAX_HUFFMAN_LINES) is refused as its lines are read.
HuffmanTable ParseCustomTable(std::span<const uint8_t> segmentData, size_t uMaxLines = MAX_HUFFMAN_LINES);

}  // namespace Tavrix::T88
