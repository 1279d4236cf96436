/*
 * Turns lists of prefix lengths and value ranges into decoding tables and reads values with them.
 * Build checks the lines, has AssignPrefixCodes derive the codes, then fills a direct look-up for
 * short codes and per-length runs for longer ones. Decode tries the look-up first and falls back
 * to DecodeLong; both finish in Value, which reads the offset bits. StandardTable and
 * ParseCustomTable both go through Build, so their tables meet the same checks. A
 * default-constructed table has no look-up slots, so it must not be decoded with.
 */
#include "t88/huffman/huffman_table.hpp"

#include <algorithm>
#include <climits>
#include <string>

#include "t88/error.hpp"
#include "t88/huffman/standard_tables.hpp"

namespace Tavrix::T88 {

namespace {

std::string LineName(size_t uLine) { return "Huffman table line " + std::to_string(uLine + 1); }

}  // namespace

HuffmanTable HuffmanTable::Build(std::span<const HuffmanLine> lines) {
    if (lines.empty()) throw Error("Huffman table: no lines");
    // The limit also keeps each line index, at most 65535, within the 16 bits of Entry::wLine.
    if (lines.size() > MAX_HUFFMAN_LINES)
        throw Error("Huffman table: " + std::to_string(lines.size()) + " lines, more than the limit of " +
                    std::to_string(MAX_HUFFMAN_LINES));
    HuffmanTable table;
    int nLower = 0, nUpper = 0, nOutOfBand = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const HuffmanLine& line = lines[i];
        // This must precede AssignPrefixCodes, which uses the length as an index into an array of
        // 33 counts.
        if (line.ucPrefixLength > MAX_HUFFMAN_CODE_LENGTH)
            throw Error(LineName(i) + ": prefix length " + std::to_string(line.ucPrefixLength) +
                        ", more than " + std::to_string(MAX_HUFFMAN_CODE_LENGTH));
        if (line.kind != HuffmanLine::Kind::OutOfBand && line.ucRangeLength > 32)
            throw Error(LineName(i) + ": range length " + std::to_string(line.ucRangeLength) + ", more than 32");
        switch (line.kind) {
        case HuffmanLine::Kind::Normal: break;
        case HuffmanLine::Kind::Lower: ++nLower; break;
        case HuffmanLine::Kind::Upper: ++nUpper; break;
        case HuffmanLine::Kind::OutOfBand: ++nOutOfBand; break;
        // An enum of uint8_t can hold a byte that names no enumerator, so such a kind is refused
        // here.
        default: throw Error(LineName(i) + ": unknown kind of line");
        }
        table.m_nMaxLength = std::max<int>(table.m_nMaxLength, line.ucPrefixLength);
    }
    if (nLower > 1 || nUpper > 1 || nOutOfBand > 1)
        throw Error("Huffman table: more than one lower, upper or out-of-band line");
    if (table.m_nMaxLength == 0) throw Error("Huffman table: no line has a code (every prefix length is 0)");

    table.m_lines.assign(lines.begin(), lines.end());
    // Codes run parallel to the lines: index i means the same line in both vectors.
    table.m_codes.assign(lines.size(), 0);
    if (!AssignPrefixCodes(table.m_lines, table.m_codes))
        throw Error("Huffman table: the prefix lengths over-subscribe the code space (more codes than a "
                    "prefix code of these lengths can have)");
    // An OOB line with no code cannot occur: the table has OOB only if one can be read.
    for (const HuffmanLine& line : table.m_lines)
        if (line.kind == HuffmanLine::Kind::OutOfBand && line.ucPrefixLength) table.m_bHasOutOfBand = true;

    table.m_nLookupBits = std::min(table.m_nMaxLength, LOOKUP_BITS);
    // Length 0 marks a slot that no short code covers; Decode sends those to DecodeLong.
    table.m_lookup.assign(size_t{1} << table.m_nLookupBits, Entry{0, 0});
    for (size_t i = 0; i < table.m_lines.size(); ++i) {
        const int nLen = table.m_lines[i].ucPrefixLength;
        if (nLen == 0 || nLen > table.m_nLookupBits) continue;
        const int nFree = table.m_nLookupBits - nLen;
        // A short code owns every slot that begins with its bits. With 3 look-up bits, code 10 of
        // length 2 leaves 1 bit free, so it starts at slot 4 and fills 4 and 5.
        const size_t uFirst = size_t{table.m_codes[i]} << nFree;
        std::fill_n(table.m_lookup.begin() + static_cast<std::ptrdiff_t>(uFirst), size_t{1} << nFree,
                    Entry{static_cast<uint16_t>(i), static_cast<uint8_t>(nLen)});
    }
    // The long codes in canonical order: by length, then by line, so that the lines of one
    // length have consecutive codes from m_firstCode[length] on.
    for (int nLen = table.m_nLookupBits + 1; nLen <= table.m_nMaxLength; ++nLen) {
        const auto uLen = static_cast<size_t>(nLen);
        table.m_firstIndex[uLen] = static_cast<uint32_t>(table.m_longLines.size());
        bool bFirst = true;
        for (size_t i = 0; i < table.m_lines.size(); ++i) {
            if (table.m_lines[i].ucPrefixLength != nLen) continue;
            if (bFirst) table.m_firstCode[uLen] = table.m_codes[i];
            bFirst = false;
            table.m_longLines.push_back(static_cast<uint32_t>(i));
        }
        // The end of this length's run is stored as the start of the next, so a count is the
        // difference of two neighbours. Lengths 11, 11 and 13 after a 10-bit look-up give starts
        // 0, 2, 2 and an end of 3 at index 14. Length 32 writes index 33, hence the arrays' two
        // extra elements.
        table.m_firstIndex[uLen + 1] = static_cast<uint32_t>(table.m_longLines.size());
    }
    return table;
}

// Expects the prefix to have been skipped already, so that the reader stands at the first offset
// bit.
HuffmanValue HuffmanTable::Value(BitReader& reader, size_t uLine) const {
    const HuffmanLine& line = m_lines[uLine];
    switch (line.kind) {
    case HuffmanLine::Kind::OutOfBand: return {true, 0};
    // The sum is made in 64 bits because a 32-bit offset can leave the int32_t range. The lower
    // line counts downwards: base -257 with offset 5 gives -262.
    case HuffmanLine::Kind::Lower: return {false, int64_t{line.nRangeLow} - reader.ReadBits(line.ucRangeLength)};
    default: return {false, int64_t{line.nRangeLow} + reader.ReadBits(line.ucRangeLength)};
    }
}

HuffmanValue HuffmanTable::Decode(BitReader& reader) const {
    const Entry entry = m_lookup[reader.PeekBits(m_nLookupBits)];
    if (entry.ucLength) {
        // Only the code's own length is consumed; the other peeked bits belong to the offset or to
        // the next value.
        reader.Skip(entry.ucLength);
        return Value(reader, entry.wLine);
    }
    return DecodeLong(reader);
}

HuffmanValue HuffmanTable::DecodeLong(BitReader& reader) const {
    for (int nLen = m_nLookupBits + 1; nLen <= m_nMaxLength; ++nLen) {
        const auto uLen = static_cast<size_t>(nLen);
        const uint32_t uCount = m_firstIndex[uLen + 1] - m_firstIndex[uLen];
        if (uCount == 0) continue;
        const uint64_t uCode = reader.PeekBits(nLen);
        // Codes of one length are consecutive, so the distance from the first code is the position
        // in that length's run. The first test keeps the unsigned subtraction from wrapping.
        if (uCode >= m_firstCode[uLen] && uCode - m_firstCode[uLen] < uCount) {
            reader.Skip(nLen);
            return Value(reader, m_longLines[m_firstIndex[uLen] + (uCode - m_firstCode[uLen])]);
        }
    }
    // No failed attempt has skipped anything, so the position reported is where the unmatched code
    // starts. Fewer bits left than the longest code counts as data ending early, otherwise the
    // code itself is at fault. Tables without long codes get here straight from an empty slot.
    if (reader.BitsLeft() < static_cast<uint64_t>(m_nMaxLength))
        throw Error("Huffman-coded data ends early (at byte " + std::to_string(reader.BitPosition() / 8) + ")");
    throw Error("Huffman-coded data: a code that no line of the table has (at byte " +
                std::to_string(reader.BitPosition() / 8) + ")");
}

const HuffmanTable& StandardTable(int nNumber) {
    if (nNumber < 1 || nNumber > 15) throw Error("no standard Huffman table B." + std::to_string(nNumber));
    // Built once, on first use, by any thread (static initialisation is thread-safe).
    static const std::array<HuffmanTable, 15> tables = [] {
        std::array<HuffmanTable, 15> built;
        // ALL_LINES is in table order, so element i holds table B.(i + 1).
        for (size_t i = 0; i < built.size(); ++i) built[i] = HuffmanTable::Build(StandardTables::ALL_LINES[i]);
        return built;
    }();
    return tables[static_cast<size_t>(nNumber - 1)];
}

HuffmanTable ParseCustomTable(std::span<const uint8_t> segmentData, size_t uMaxLines) {
    uMaxLines = std::min(uMaxLines, MAX_HUFFMAN_LINES);
    if (segmentData.size() < 9)
        throw Error("tables segment: " + std::to_string(segmentData.size()) +
                    " bytes, fewer than the 9 of its flags, HTLOW and HTHIGH");
    const uint8_t ucFlags = segmentData[0];
    if (ucFlags & 0x80) throw Error("tables segment: the reserved bit 7 of the flags is set");
    const bool bOutOfBand = ucFlags & 1;
    // Both widths are stored less one: flags 0x42 give 2 bits per prefix length and 5 bits per
    // range length.
    const int nPrefixBits = ((ucFlags >> 1) & 7) + 1;   // HTPS
    const int nRangeBits = ((ucFlags >> 4) & 7) + 1;    // HTRS
    // Big-endian; the bytes are shifted as unsigned and only the finished word is made signed.
    auto ReadInt32 = [&](size_t uAt) {
        return static_cast<int32_t>(uint32_t{segmentData[uAt]} << 24 | uint32_t{segmentData[uAt + 1]} << 16 |
                                    uint32_t{segmentData[uAt + 2]} << 8 | segmentData[uAt + 3]);
    };
    const int32_t nLow = ReadInt32(1);    // HTLOW
    const int32_t nHigh = ReadInt32(5);   // HTHIGH
    if (nHigh <= nLow)
        throw Error("tables segment: HTHIGH " + std::to_string(nHigh) + " is not above HTLOW " + std::to_string(nLow));
    // The lower line starts at nLow - 1, which would overflow here.
    if (nLow == INT32_MIN) throw Error("tables segment: HTLOW -2147483648 leaves no value for the lower range line");

    BitReader reader(segmentData.subspan(9));
    std::vector<HuffmanLine> lines;
    auto Read = [&](int nBits, const std::string& sWhich) {
        if (reader.BitsLeft() < static_cast<uint64_t>(nBits))
            throw Error("tables segment: its data ends in " + sWhich);
        return reader.ReadBits(nBits);
    };
    auto ReadPrefixLength = [&](const std::string& sWhich) {
        const uint32_t uLen = Read(nPrefixBits, sWhich);
        if (uLen > MAX_HUFFMAN_CODE_LENGTH)
            throw Error("tables segment: " + sWhich + " has prefix length " + std::to_string(uLen) + ", more than " +
                        std::to_string(MAX_HUFFMAN_CODE_LENGTH));
        return static_cast<uint8_t>(uLen);
    };
    // The table lines cover HTLOW to HTHIGH - 1. Every line takes at least two bits of the
    // data, and their number is limited as well, so the work is bounded twice.
    int64_t nCurrent = nLow;
    while (nCurrent < nHigh) {
        // The 3 stands for the line about to be read plus the lower and upper lines that must
        // follow it.
        if (lines.size() + 3 > uMaxLines)
            throw Error("tables segment: more than " + std::to_string(uMaxLines) + " lines, the limit");
        const std::string sLine = "line " + std::to_string(lines.size() + 1);
        const uint8_t ucPrefix = ReadPrefixLength(sLine);
        const uint32_t uRange = Read(nRangeBits, sLine);
        // A field of 8 bits can hold up to 255, so this has to come before the shift that advances
        // nCurrent.
        if (uRange > 32)
            throw Error("tables segment: " + sLine + " has range length " + std::to_string(uRange) + ", more than 32");
        lines.push_back({static_cast<int32_t>(nCurrent), ucPrefix, static_cast<uint8_t>(uRange),
                         HuffmanLine::Kind::Normal});
        // Lines carry no start of their own: from HTLOW 0, range lengths 4 and 8 put lines at 0
        // and 16, and the next at 272.
        nCurrent += int64_t{1} << uRange;
    }
    // The remaining prefix lengths are read in this order: lower, upper, out-of-band. The order of
    // the lines also decides which gets the smaller code when lengths are equal.
    lines.push_back({nLow - 1, ReadPrefixLength("the lower range line"), 32, HuffmanLine::Kind::Lower});
    lines.push_back({nHigh, ReadPrefixLength("the upper range line"), 32, HuffmanLine::Kind::Upper});
    if (bOutOfBand) lines.push_back({0, ReadPrefixLength("the out-of-band line"), 0, HuffmanLine::Kind::OutOfBand});
    try {
        return HuffmanTable::Build(lines);
    } catch (const Error& error) {
        throw Error(std::string("tables segment: ") + error.what());
    }
}

}  // namespace Tavrix::T88
