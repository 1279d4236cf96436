// The standard Huffman tables of T.88, Tables B.1 to B.15, as the standard gives them: each
// line's range, prefix length and range length. The codes are not typed in: they follow from
// the prefix lengths by the B.3 procedure (AssignPrefixCodes), and the checks at the end hold
// the derived codes to spot values and every table to a complete, gap-free code.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "t88/huffman/huffman_table.hpp"

namespace Tavrix::T88::StandardTables {

using K = HuffmanLine::Kind;
constexpr K N = K::Normal, L = K::Lower, U = K::Upper, O = K::OutOfBand;

// {RANGELOW, PREFLEN, RANGELEN, kind}; the lower line's RANGELOW is the value just below
// the table's low end (values RANGELOW - offset), the upper line's its high end + 1.
inline constexpr HuffmanLine TABLE_B1[] = {
    {0, 1, 4, N}, {16, 2, 8, N}, {272, 3, 16, N}, {65808, 3, 32, U}};
inline constexpr HuffmanLine TABLE_B2[] = {
    {0, 1, 0, N}, {1, 2, 0, N}, {2, 3, 0, N}, {3, 4, 3, N}, {11, 5, 6, N}, {75, 6, 32, U}, {0, 6, 0, O}};
inline constexpr HuffmanLine TABLE_B3[] = {
    {-256, 8, 8, N}, {0, 1, 0, N}, {1, 2, 0, N}, {2, 3, 0, N}, {3, 4, 3, N}, {11, 5, 6, N},
    {-257, 8, 32, L}, {75, 7, 32, U}, {0, 6, 0, O}};
inline constexpr HuffmanLine TABLE_B4[] = {
    {1, 1, 0, N}, {2, 2, 0, N}, {3, 3, 0, N}, {4, 4, 3, N}, {12, 5, 6, N}, {76, 5, 32, U}};
inline constexpr HuffmanLine TABLE_B5[] = {
    {-255, 7, 8, N}, {1, 1, 0, N}, {2, 2, 0, N}, {3, 3, 0, N}, {4, 4, 3, N}, {12, 5, 6, N},
    {-256, 7, 32, L}, {76, 6, 32, U}};
inline constexpr HuffmanLine TABLE_B6[] = {
    {-2048, 5, 10, N}, {-1024, 4, 9, N}, {-512, 4, 8, N}, {-256, 4, 7, N}, {-128, 5, 6, N},
    {-64, 5, 5, N}, {-32, 4, 5, N}, {0, 2, 7, N}, {128, 3, 7, N}, {256, 3, 8, N},
    {512, 4, 9, N}, {1024, 4, 10, N}, {-2049, 6, 32, L}, {2048, 6, 32, U}};
inline constexpr HuffmanLine TABLE_B7[] = {
    {-1024, 4, 9, N}, {-512, 3, 8, N}, {-256, 4, 7, N}, {-128, 5, 6, N}, {-64, 5, 5, N},
    {-32, 4, 5, N}, {0, 4, 5, N}, {32, 5, 5, N}, {64, 5, 6, N}, {128, 4, 7, N},
    {256, 3, 8, N}, {512, 3, 9, N}, {1024, 3, 10, N}, {-1025, 5, 32, L}, {2048, 5, 32, U}};
inline constexpr HuffmanLine TABLE_B8[] = {
    {-15, 8, 3, N}, {-7, 9, 1, N}, {-5, 8, 1, N}, {-3, 9, 0, N}, {-2, 7, 0, N}, {-1, 4, 0, N},
    {0, 2, 1, N}, {2, 5, 0, N}, {3, 6, 0, N}, {4, 3, 4, N}, {20, 6, 1, N}, {22, 4, 4, N},
    {38, 4, 5, N}, {70, 5, 6, N}, {134, 5, 7, N}, {262, 6, 7, N}, {390, 7, 8, N},
    {646, 6, 10, N}, {-16, 9, 32, L}, {1670, 9, 32, U}, {0, 2, 0, O}};
inline constexpr HuffmanLine TABLE_B9[] = {
    {-31, 8, 4, N}, {-15, 9, 2, N}, {-11, 8, 2, N}, {-7, 9, 1, N}, {-5, 7, 1, N}, {-3, 4, 1, N},
    {-1, 3, 1, N}, {1, 3, 1, N}, {3, 5, 1, N}, {5, 6, 1, N}, {7, 3, 5, N}, {39, 6, 2, N},
    {43, 4, 5, N}, {75, 4, 6, N}, {139, 5, 7, N}, {267, 5, 8, N}, {523, 6, 8, N},
    {779, 7, 9, N}, {1291, 6, 11, N}, {-32, 9, 32, L}, {3339, 9, 32, U}, {0, 2, 0, O}};
inline constexpr HuffmanLine TABLE_B10[] = {
    {-21, 7, 4, N}, {-5, 8, 0, N}, {-4, 7, 0, N}, {-3, 5, 0, N}, {-2, 2, 2, N}, {2, 5, 0, N},
    {3, 6, 0, N}, {4, 7, 0, N}, {5, 8, 0, N}, {6, 2, 6, N}, {70, 5, 5, N}, {102, 6, 5, N},
    {134, 6, 6, N}, {198, 6, 7, N}, {326, 6, 8, N}, {582, 6, 9, N}, {1094, 6, 10, N},
    {2118, 7, 11, N}, {-22, 8, 32, L}, {4166, 8, 32, U}, {0, 2, 0, O}};
inline constexpr HuffmanLine TABLE_B11[] = {
    {1, 1, 0, N}, {2, 2, 1, N}, {4, 4, 0, N}, {5, 4, 1, N}, {7, 5, 1, N}, {9, 5, 2, N},
    {13, 6, 2, N}, {17, 7, 2, N}, {21, 7, 3, N}, {29, 7, 4, N}, {45, 7, 5, N}, {77, 7, 6, N},
    {141, 7, 32, U}};
inline constexpr HuffmanLine TABLE_B12[] = {
    {1, 1, 0, N}, {2, 2, 0, N}, {3, 3, 1, N}, {5, 5, 0, N}, {6, 5, 1, N}, {8, 6, 1, N},
    {10, 7, 0, N}, {11, 7, 1, N}, {13, 7, 2, N}, {17, 7, 3, N}, {25, 7, 4, N}, {41, 8, 5, N},
    {73, 8, 32, U}};
inline constexpr HuffmanLine TABLE_B13[] = {
    {1, 1, 0, N}, {2, 3, 0, N}, {3, 4, 0, N}, {4, 5, 0, N}, {5, 4, 1, N}, {7, 3, 3, N},
    {15, 6, 1, N}, {17, 6, 2, N}, {21, 6, 3, N}, {29, 6, 4, N}, {45, 6, 5, N}, {77, 7, 6, N},
    {141, 7, 32, U}};
inline constexpr HuffmanLine TABLE_B14[] = {
    {-2, 3, 0, N}, {-1, 3, 0, N}, {0, 1, 0, N}, {1, 3, 0, N}, {2, 3, 0, N}};
inline constexpr HuffmanLine TABLE_B15[] = {
    {-24, 7, 4, N}, {-8, 6, 2, N}, {-4, 5, 1, N}, {-2, 4, 0, N}, {-1, 3, 0, N}, {0, 1, 0, N},
    {1, 3, 0, N}, {2, 4, 0, N}, {3, 5, 1, N}, {5, 6, 2, N}, {9, 7, 4, N}, {-25, 7, 32, L},
    {25, 7, 32, U}};

inline constexpr std::array<std::span<const HuffmanLine>, 15> ALL_LINES = {
    TABLE_B1, TABLE_B2, TABLE_B3, TABLE_B4, TABLE_B5, TABLE_B6, TABLE_B7, TABLE_B8, TABLE_B9, TABLE_B10, TABLE_B11, TABLE_B12, TABLE_B13, TABLE_B14, TABLE_B15};

// --- Checks of what was typed in --------------------------------------------------------

// Every standard table's code is complete: the prefix lengths fill the code space exactly.
constexpr bool Complete(std::span<const HuffmanLine> lines) {
    uint64_t uSum = 0;
    for (const HuffmanLine& line : lines)
        if (line.ucPrefixLength) uSum += uint64_t{1} << (32 - line.ucPrefixLength);
    return uSum == uint64_t{1} << 32;
}

// The normal lines follow one another without gap or overlap, from just above the lower
// line (if any) to just below the upper line (if any).
constexpr bool Contiguous(std::span<const HuffmanLine> lines) {
    int64_t nNext = 0;
    bool bFirst = true;
    for (const HuffmanLine& line : lines) {
        if (line.kind != N) continue;
        if (!bFirst && line.nRangeLow != nNext) return false;
        nNext = int64_t{line.nRangeLow} + (int64_t{1} << line.ucRangeLength);
        bFirst = false;
    }
    for (const HuffmanLine& line : lines) {
        if (line.kind == U && line.nRangeLow != nNext) return false;
        if (line.kind == L && line.nRangeLow != lines[0].nRangeLow - 1) return false;
    }
    return true;
}

template <size_t n>
constexpr std::array<uint32_t, n> CodesOf(const HuffmanLine (&lines)[n]) {
    std::array<uint32_t, n> codes{};
    if (!AssignPrefixCodes(lines, codes)) throw "over-subscribed";   // not a constant: fails the build
    return codes;
}

constexpr bool CheckAll() {
    for (std::span<const HuffmanLine> lines : ALL_LINES)
        if (!Complete(lines) || !Contiguous(lines)) return false;
    return true;
}
static_assert(CheckAll(), "a standard table is incomplete or has a gap");

// Spot values of the derived codes (Tables B.1, B.2, B.3, B.8, B.10, B.14, B.15).
static_assert(CodesOf(TABLE_B1)[0] == 0b0 && CodesOf(TABLE_B1)[2] == 0b110 && CodesOf(TABLE_B1)[3] == 0b111);
static_assert(CodesOf(TABLE_B2)[4] == 0b11110 && CodesOf(TABLE_B2)[5] == 0b111110 && CodesOf(TABLE_B2)[6] == 0b111111);
static_assert(CodesOf(TABLE_B3)[0] == 0b11111110 && CodesOf(TABLE_B3)[6] == 0b11111111 &&
              CodesOf(TABLE_B3)[7] == 0b1111110 && CodesOf(TABLE_B3)[8] == 0b111110);
static_assert(CodesOf(TABLE_B8)[6] == 0b00 && CodesOf(TABLE_B8)[20] == 0b01 && CodesOf(TABLE_B8)[9] == 0b100 &&
              CodesOf(TABLE_B8)[18] == 0b111111110 && CodesOf(TABLE_B8)[19] == 0b111111111);
static_assert(CodesOf(TABLE_B10)[4] == 0b00 && CodesOf(TABLE_B10)[9] == 0b01 && CodesOf(TABLE_B10)[20] == 0b10);
static_assert(CodesOf(TABLE_B14)[2] == 0b0 && CodesOf(TABLE_B14)[0] == 0b100 && CodesOf(TABLE_B14)[4] == 0b111);
static_assert(CodesOf(TABLE_B15)[5] == 0b0 && CodesOf(TABLE_B15)[11] == 0b1111110 && CodesOf(TABLE_B15)[12] == 0b1111111);

}  // namespace Tavrix::T88::StandardTables
