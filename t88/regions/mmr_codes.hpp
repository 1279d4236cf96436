// The code tables of T.4 (Tables 1-3 and 3/T.4: terminating, make-up and extended make-up
// codes of white and black runs) and T.6's mode codes (Table 1/T.6), typed in once as bit
// strings, and the look-up tables that the MMR decoder indexes with the next bits, derived
// from them at compile time. The checks at the end hold the derived tables to spot values
// and each code set to being prefix-free.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Tavrix::T88::MmrCodes {

struct RunCode {
    const char* szBits;   // the code, most significant bit first
    uint16_t wRun;        // the run length it stands for
};

// Terminating codes 0-63 and make-up codes 64-1728 of white runs.
inline constexpr RunCode WHITE_CODES[] = {
    {"00110101", 0}, {"000111", 1}, {"0111", 2}, {"1000", 3}, {"1011", 4}, {"1100", 5}, {"1110", 6},
    {"1111", 7}, {"10011", 8}, {"10100", 9}, {"00111", 10}, {"01000", 11}, {"001000", 12},
    {"000011", 13}, {"110100", 14}, {"110101", 15}, {"101010", 16}, {"101011", 17}, {"0100111", 18},
    {"0001100", 19}, {"0001000", 20}, {"0010111", 21}, {"0000011", 22}, {"0000100", 23},
    {"0101000", 24}, {"0101011", 25}, {"0010011", 26}, {"0100100", 27}, {"0011000", 28},
    {"00000010", 29}, {"00000011", 30}, {"00011010", 31}, {"00011011", 32}, {"00010010", 33},
    {"00010011", 34}, {"00010100", 35}, {"00010101", 36}, {"00010110", 37}, {"00010111", 38},
    {"00101000", 39}, {"00101001", 40}, {"00101010", 41}, {"00101011", 42}, {"00101100", 43},
    {"00101101", 44}, {"00000100", 45}, {"00000101", 46}, {"00001010", 47}, {"00001011", 48},
    {"01010010", 49}, {"01010011", 50}, {"01010100", 51}, {"01010101", 52}, {"00100100", 53},
    {"00100101", 54}, {"01011000", 55}, {"01011001", 56}, {"01011010", 57}, {"01011011", 58},
    {"01001010", 59}, {"01001011", 60}, {"00110010", 61}, {"00110011", 62}, {"00110100", 63},
    {"11011", 64}, {"10010", 128}, {"010111", 192}, {"0110111", 256}, {"00110110", 320},
    {"00110111", 384}, {"01100100", 448}, {"01100101", 512}, {"01101000", 576}, {"01100111", 640},
    {"011001100", 704}, {"011001101", 768}, {"011010010", 832}, {"011010011", 896},
    {"011010100", 960}, {"011010101", 1024}, {"011010110", 1088}, {"011010111", 1152},
    {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344}, {"011011011", 1408},
    {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728}};

// Terminating codes 0-63 and make-up codes 64-1728 of black runs.
inline constexpr RunCode BLACK_CODES[] = {
    {"0000110111", 0}, {"010", 1}, {"11", 2}, {"10", 3}, {"011", 4}, {"0011", 5}, {"0010", 6},
    {"00011", 7}, {"000101", 8}, {"000100", 9}, {"0000100", 10}, {"0000101", 11}, {"0000111", 12},
    {"00000100", 13}, {"00000111", 14}, {"000011000", 15}, {"0000010111", 16}, {"0000011000", 17},
    {"0000001000", 18}, {"00001100111", 19}, {"00001101000", 20}, {"00001101100", 21},
    {"00000110111", 22}, {"00000101000", 23}, {"00000010111", 24}, {"00000011000", 25},
    {"000011001010", 26}, {"000011001011", 27}, {"000011001100", 28}, {"000011001101", 29},
    {"000001101000", 30}, {"000001101001", 31}, {"000001101010", 32}, {"000001101011", 33},
    {"000011010010", 34}, {"000011010011", 35}, {"000011010100", 36}, {"000011010101", 37},
    {"000011010110", 38}, {"000011010111", 39}, {"000001101100", 40}, {"000001101101", 41},
    {"000011011010", 42}, {"000011011011", 43}, {"000001010100", 44}, {"000001010101", 45},
    {"000001010110", 46}, {"000001010111", 47}, {"000001100100", 48}, {"000001100101", 49},
    {"000001010010", 50}, {"000001010011", 51}, {"000000100100", 52}, {"000000110111", 53},
    {"000000111000", 54}, {"000000100111", 55}, {"000000101000", 56}, {"000001011000", 57},
    {"000001011001", 58}, {"000000101011", 59}, {"000000101100", 60}, {"000001011010", 61},
    {"000001100110", 62}, {"000001100111", 63},
    {"0000001111", 64}, {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216},
    {"0000001010010", 1280}, {"0000001010011", 1344}, {"0000001010100", 1408},
    {"0000001010101", 1472}, {"0000001011010", 1536}, {"0000001011011", 1600},
    {"0000001100100", 1664}, {"0000001100101", 1728}};

// Make-up codes 1792-2560, the same for both colours.
inline constexpr RunCode EXTENDED_CODES[] = {
    {"00000001000", 1792}, {"00000001100", 1856}, {"00000001101", 1920}, {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560}};

// The end-of-line code; two of them make T.6's EOFB.
inline constexpr const char* EOL_CODE = "000000000001";
inline constexpr uint32_t EOFB_CODE = 0x001001;   // EOL EOL, 24 bits
inline constexpr int EOFB_BITS = 24;

constexpr int Length(const char* sz) {
    int n = 0;
    while (sz[n]) ++n;
    return n;
}
constexpr uint32_t Value(const char* sz) {
    uint32_t u = 0;
    for (int i = 0; sz[i]; ++i) u = (u << 1) | (sz[i] == '1' ? 1u : 0u);
    return u;
}

// --- Run code look-up: two levels ---------------------------------------------------------
// The first level is indexed by the next FIRST_BITS bits; a prefix that begins longer codes
// points to a second-level table indexed by the following SECOND_BITS bits.
struct Entry {
    uint16_t wValue;     // the run (Run), or where the second-level table starts (Sub)
    uint8_t ucLength;    // bits the code takes (Run, Eol), counted from the level it is in
    uint8_t ucKind;
};
enum : uint8_t { ENTRY_INVALID = 0, ENTRY_RUN = 1, ENTRY_SUB = 2, EOL_ENTRY = 3 };

template <int nFirstBits, int nSecondBits, size_t uSubTables>
struct RunTable {
    static constexpr int FIRST_BITS = nFirstBits;
    static constexpr int SECOND_BITS = nSecondBits;
    std::array<Entry, (size_t{1} << nFirstBits) + uSubTables * (size_t{1} << nSecondBits)> entries{};
};

template <int nFirstBits, int nSecondBits, size_t uSubTables>
constexpr RunTable<nFirstBits, nSecondBits, uSubTables> BuildRunTable(std::span<const RunCode> colour) {
    RunTable<nFirstBits, nSecondBits, uSubTables> table{};
    size_t uNextSub = size_t{1} << nFirstBits;
    auto Place = [&](uint32_t uCode, int nLen, uint16_t wValue, uint8_t ucKind) {
        if (nLen > nFirstBits + nSecondBits) throw "code longer than the table";
        if (nLen <= nFirstBits) {
            const int nFree = nFirstBits - nLen;
            for (uint32_t i = 0; i < (1u << nFree); ++i) {
                Entry& entry = table.entries[(uCode << nFree) | i];
                if (entry.ucKind != ENTRY_INVALID) throw "codes not prefix-free";
                entry = {wValue, static_cast<uint8_t>(nLen), ucKind};
            }
            return;
        }
        const uint32_t uPrefix = uCode >> (nLen - nFirstBits);
        Entry& first = table.entries[uPrefix];
        if (first.ucKind == ENTRY_INVALID) {
            if (uNextSub + (size_t{1} << nSecondBits) > table.entries.size()) throw "too few second-level tables";
            first = {static_cast<uint16_t>(uNextSub), 0, ENTRY_SUB};
            uNextSub += size_t{1} << nSecondBits;
        } else if (first.ucKind != ENTRY_SUB) {
            throw "codes not prefix-free";
        }
        const int nRest = nLen - nFirstBits;
        const uint32_t uLow = uCode & ((1u << nRest) - 1);
        const int nFree = nSecondBits - nRest;
        for (uint32_t i = 0; i < (1u << nFree); ++i) {
            Entry& entry = table.entries[first.wValue + ((uLow << nFree) | i)];
            if (entry.ucKind != ENTRY_INVALID) throw "codes not prefix-free";
            entry = {wValue, static_cast<uint8_t>(nRest), ucKind};
        }
    };
    for (const RunCode& code : colour) Place(Value(code.szBits), Length(code.szBits), code.wRun, ENTRY_RUN);
    for (const RunCode& code : EXTENDED_CODES) Place(Value(code.szBits), Length(code.szBits), code.wRun, ENTRY_RUN);
    Place(Value(EOL_CODE), Length(EOL_CODE), 0, EOL_ENTRY);
    return table;
}

// White codes are at most 12 bits, black codes 13; all but a few fit the first level.
inline constexpr auto WHITE_TABLE = BuildRunTable<9, 3, 4>(WHITE_CODES);
inline constexpr auto BLACK_TABLE = BuildRunTable<8, 5, 10>(BLACK_CODES);

// --- Mode codes, looked up with the next 7 bits ---------------------------------------------
enum class Mode : uint8_t { Invalid, Pass, Horizontal, Vertical, Extension, Zeros };
struct ModeEntry {
    Mode mode;
    uint8_t ucLength;
    int8_t cDelta;   // a1 - b1 in vertical mode
};

constexpr std::array<ModeEntry, 128> BuildModeTable() {
    struct Code {
        const char* szBits;
        Mode mode;
        int8_t cDelta;
    };
    constexpr Code MODE_CODES[] = {
        {"1", Mode::Vertical, 0},        {"011", Mode::Vertical, 1},      {"000011", Mode::Vertical, 2},
        {"0000011", Mode::Vertical, 3},  {"010", Mode::Vertical, -1},     {"000010", Mode::Vertical, -2},
        {"0000010", Mode::Vertical, -3}, {"001", Mode::Horizontal, 0},    {"0001", Mode::Pass, 0},
        {"0000001", Mode::Extension, 0}, {"0000000", Mode::Zeros, 0}};
    std::array<ModeEntry, 128> table{};
    for (const Code& code : MODE_CODES) {
        const int nLen = Length(code.szBits);
        const int nFree = 7 - nLen;
        for (uint32_t i = 0; i < (1u << nFree); ++i) {
            ModeEntry& entry = table[(Value(code.szBits) << nFree) | i];
            if (entry.mode != Mode::Invalid) throw "mode codes not prefix-free";
            entry = {code.mode, static_cast<uint8_t>(nLen), code.cDelta};
        }
    }
    return table;
}
inline constexpr std::array<ModeEntry, 128> MODE_TABLE = BuildModeTable();

// Spot values: the first level finds white 2 ("0111") and black 3 ("10") on any following
// bits; white 1792 and black 512 are found on the second level; no 7-bit pattern is unused.
static_assert(WHITE_TABLE.entries[0b011100000].wValue == 2 && WHITE_TABLE.entries[0b011111111].ucLength == 4);
static_assert(BLACK_TABLE.entries[0b10000000].wValue == 3 && BLACK_TABLE.entries[0b10111111].ucLength == 2);
static_assert(WHITE_TABLE.entries[0b000000010].ucKind == ENTRY_SUB &&
              WHITE_TABLE.entries[WHITE_TABLE.entries[0b000000010].wValue + 0b000].wValue == 1792);
static_assert(BLACK_TABLE.entries[0b00000011].ucKind == ENTRY_SUB &&
              BLACK_TABLE.entries[BLACK_TABLE.entries[0b00000011].wValue + 0b01100].wValue == 512 &&
              BLACK_TABLE.entries[BLACK_TABLE.entries[0b00000011].wValue + 0b01100].ucLength == 5);
static_assert(MODE_TABLE[0b0110000].cDelta == 1 && MODE_TABLE[0b0000010].cDelta == -3 &&
              MODE_TABLE[0b0001111].mode == Mode::Pass);
constexpr bool EveryModePatternUsed() {
    for (const ModeEntry& entry : MODE_TABLE)
        if (entry.mode == Mode::Invalid) return false;
    return true;
}
static_assert(EveryModePatternUsed());

}  // namespace Tavrix::T88::MmrCodes
