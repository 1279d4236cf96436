#include "t88/regions/halftone.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "generic/row_bits.hpp"
#include "t88/error.hpp"
#include "t88/page/compose.hpp"
#include "t88/regions/generic.hpp"
#include "t88/regions/text.hpp"

namespace Tavrix::T88 {
namespace {

// SPREAD[b]: the 8 bits of b one to a byte, bit 7 in the lowest-addressed byte, so that a
// plane byte's 8 cells take their bit in one 64-bit OR.
constexpr std::array<uint64_t, 256> SPREAD = [] {
    std::array<uint64_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t k = 0; k < 8; ++k) {
            const uint32_t uByte = std::endian::native == std::endian::little ? k : 7 - k;
            table[b] |= uint64_t{(b >> (7 - k)) & 1u} << (8 * uByte);
        }
    return table;
}();
static_assert(SPREAD[0x80] == (std::endian::native == std::endian::little ? 1u : uint64_t{1} << 56));

// Gray values of grid row m from the planes (planes[j] bit j, the Gray code undone), in
// pOut's cells rounded up to the planes' whole bytes.
void GrayRow(const std::vector<Bitmap>& planes, uint32_t m, uint8_t* pOut) {
    const size_t uStride = planes[0].uStride;
    const uint8_t* pRow = planes[0].Row(m);
    for (size_t i = 0; i < uStride; ++i) std::memcpy(pOut + 8 * i, &SPREAD[pRow[i]], 8);
    for (size_t j = 1; j < planes.size(); ++j) {
        pRow = planes[j].Row(m);
        for (size_t i = 0; i < uStride; ++i) {
            uint64_t u = 0;
            std::memcpy(&u, pOut + 8 * i, 8);
            u |= SPREAD[pRow[i]] << j;
            std::memcpy(pOut + 8 * i, &u, 8);
        }
    }
}

// More than 8 planes: a bit at a time, white bytes (most of a noisy plane's high bits too)
// passed over.
void GrayRow(const std::vector<Bitmap>& planes, uint32_t m, uint32_t* pOut) {
    const size_t uStride = planes[0].uStride;
    std::fill(pOut, pOut + uStride * 8, 0u);
    for (size_t j = 0; j < planes.size(); ++j) {
        const uint8_t* pRow = planes[j].Row(m);
        for (size_t i = 0; i < uStride; ++i) {
            const uint32_t uBits = pRow[i];
            if (uBits == 0) continue;
            // Without a branch per bit, which a halftone's noisy planes mispredict.
            for (size_t k = 0; k < 8; ++k) pOut[8 * i + k] |= ((uBits >> (7 - k)) & 1u) << j;
        }
    }
}

// The first of the n cells whose gray value is uLimit (1 to 255) or more; n if none. Eight
// cells at a time: a byte's bit 7 in the flags marks a value above uLimit - 1.
size_t FirstOutOfRange(const uint8_t* pGray, size_t n, uint64_t uLimit) {
    constexpr uint64_t ONES = 0x0101010101010101u, HIGH = ONES * 0x80, LOW7 = ONES * 0x7F;
    const uint64_t t = uLimit - 1;
    for (size_t i = 0; i < n; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, pGray + i, 8);
        // Seven bits plus at most 127 carry into bit 7 and no further.
        const uint64_t uFlags =
            t < 128 ? (((w & LOW7) + ONES * (127 - t)) | w) & HIGH : ((w & LOW7) + ONES * (255 - t)) & w & HIGH;
        if (uFlags != 0)
            for (size_t k = i; k < i + 8 && k < n; ++k)
                if (pGray[k] >= uLimit) return k;
    }
    return n;
}

size_t FirstOutOfRange(const uint32_t* pGray, size_t n, uint64_t uLimit) {
    for (size_t k = 0; k < n; ++k)
        if (pGray[k] >= uLimit) return k;
    return n;
}

// v's 64 bits ORed into the 8 bytes at p, most significant first.
inline void OrRowBits64(uint8_t* p, uint64_t v) {
    Kernel::Codecs::StoreRowBits64(p, Kernel::Codecs::LoadRowBits64(p) | v);
}

// 8 cells of uW pixels make uW whole bytes of each pattern row: groups of them put in by
// one 8-byte OR a row (and a ninth byte for 8 pixels off a byte boundary), from pDst on.
// rowBits holds pattern row r of gray value g at r * uPatterns + g, in its uW lowest bits.
template <uint32_t uW, typename Gray>
void PutGroupsOfCells(uint8_t* pDst, size_t uStride, const uint8_t* pRowBits, size_t uPatterns, uint32_t uH,
                      const Gray* pGray, size_t uGroups, uint32_t uShift) {
    for (size_t g = 0; g < uGroups; ++g, pGray += 8, pDst += uW) {
        const uint8_t *p0 = pRowBits + pGray[0], *p1 = pRowBits + pGray[1], *p2 = pRowBits + pGray[2];
        const uint8_t *p3 = pRowBits + pGray[3], *p4 = pRowBits + pGray[4], *p5 = pRowBits + pGray[5];
        const uint8_t *p6 = pRowBits + pGray[6], *p7 = pRowBits + pGray[7];
        uint8_t* pOut = pDst;
        const size_t uEnd = uH * uPatterns;
        for (size_t uRow = 0; uRow < uEnd; uRow += uPatterns, pOut += uStride) {
            uint64_t v = p0[uRow];
            v = (v << uW) | p1[uRow];
            v = (v << uW) | p2[uRow];
            v = (v << uW) | p3[uRow];
            v = (v << uW) | p4[uRow];
            v = (v << uW) | p5[uRow];
            v = (v << uW) | p6[uRow];
            v = (v << uW) | p7[uRow];
            v <<= 64 - 8 * uW;  // to the top
            OrRowBits64(pOut, v >> uShift);
            if (uW == 8 && uShift > 0) pOut[8] |= static_cast<uint8_t>(v << (8 - uShift));
        }
    }
}

// As PutGroupsOfCells, for patterns of up to 4 pixels wide from the rows of two cells side
// by side: pairBits holds pattern row r of gray values a and b, a's bits above b's, at
// (a * uPatterns + b) * uH + r.
template <uint32_t uW, typename Gray>
void PutGroupsOfPairs(uint8_t* pDst, size_t uStride, const uint8_t* pPairBits, size_t uPatterns, uint32_t uH,
                      const Gray* pGray, size_t uGroups, uint32_t uShift) {
    static_assert(uW <= 4);
    for (size_t g = 0; g < uGroups; ++g, pGray += 8, pDst += uW) {
        const uint8_t* const p0 = pPairBits + (pGray[0] * uPatterns + pGray[1]) * uH;
        const uint8_t* const p1 = pPairBits + (pGray[2] * uPatterns + pGray[3]) * uH;
        const uint8_t* const p2 = pPairBits + (pGray[4] * uPatterns + pGray[5]) * uH;
        const uint8_t* const p3 = pPairBits + (pGray[6] * uPatterns + pGray[7]) * uH;
        uint8_t* pOut = pDst;
        for (uint32_t r = 0; r < uH; ++r, pOut += uStride) {
            uint64_t v = p0[r];
            v = (v << (2 * uW)) | p1[r];
            v = (v << (2 * uW)) | p2[r];
            v = (v << (2 * uW)) | p3[r];
            OrRowBits64(pOut, (v << (64 - 8 * uW)) >> uShift);
        }
    }
}

// Cells uFrom .. uTo - 1 of a grid row ORed into the region: cell n's pattern (of gray
// value pGray[n], uW pixels wide, 8 at most) at column x0 + n * uW, row y, each wholly
// inside the region. rowBits holds pattern row r of gray value g at r * patterns + g.
template <typename Gray>
void PutRunOfCells(Bitmap& region, const std::vector<uint8_t>& rowBits, const std::vector<uint8_t>& pairBits,
                   uint32_t uW, uint32_t uH, const Gray* pGray, uint32_t uFrom, uint32_t uTo, int64_t x0, int64_t y) {
    const size_t uPatterns = rowBits.size() / uH;
    const uint64_t uStart = static_cast<uint64_t>(x0 + int64_t{uW} * uFrom);
    const uint32_t uShift = static_cast<uint32_t>(uStart & 7);
    const size_t uFirstByte = static_cast<size_t>(uStart >> 3);
    // The groups whose bytes (8 or 9 from a group's first) lie in the row.
    const size_t uWindow = uW == 8 && uShift > 0 ? 9 : 8;
    size_t uGroups = (uTo - uFrom) / 8;
    if (uGroups > 0 && uFirstByte + (uGroups - 1) * uW + uWindow > region.uStride)
        uGroups = region.uStride < uFirstByte + uWindow ? 0 : (region.uStride - uFirstByte - uWindow) / uW + 1;
    if (uGroups > 0) {
        uint8_t* const pDst = region.Row(static_cast<uint32_t>(y)) + uFirstByte;
        const Gray* const pG = pGray + uFrom;
        const uint8_t* const pBits = rowBits.data();
        const size_t uS = region.uStride;
        if (!pairBits.empty()) {
            switch (uW) {
                case 1: PutGroupsOfPairs<1>(pDst, uS, pairBits.data(), uPatterns, uH, pG, uGroups, uShift); break;
                case 2: PutGroupsOfPairs<2>(pDst, uS, pairBits.data(), uPatterns, uH, pG, uGroups, uShift); break;
                case 3: PutGroupsOfPairs<3>(pDst, uS, pairBits.data(), uPatterns, uH, pG, uGroups, uShift); break;
                default: PutGroupsOfPairs<4>(pDst, uS, pairBits.data(), uPatterns, uH, pG, uGroups, uShift); break;
            }
        } else {
            switch (uW) {
                case 1: PutGroupsOfCells<1>(pDst, uS, pBits, uPatterns, uH, pG, uGroups, uShift); break;
                case 2: PutGroupsOfCells<2>(pDst, uS, pBits, uPatterns, uH, pG, uGroups, uShift); break;
                case 3: PutGroupsOfCells<3>(pDst, uS, pBits, uPatterns, uH, pG, uGroups, uShift); break;
                case 4: PutGroupsOfCells<4>(pDst, uS, pBits, uPatterns, uH, pG, uGroups, uShift); break;
                case 5: PutGroupsOfCells<5>(pDst, uS, pBits, uPatterns, uH, pG, uGroups, uShift); break;
                case 6: PutGroupsOfCells<6>(pDst, uS, pBits, uPatterns, uH, pG, uGroups, uShift); break;
                case 7: PutGroupsOfCells<7>(pDst, uS, pBits, uPatterns, uH, pG, uGroups, uShift); break;
                default: PutGroupsOfCells<8>(pDst, uS, pBits, uPatterns, uH, pG, uGroups, uShift); break;
            }
        }
    }
    // The rest a byte at a time: the bits not yet put in, the latest lowest, at first the
    // 0s left of the run.
    const uint32_t uRest = uFrom + static_cast<uint32_t>(8 * uGroups);
    if (uRest == uTo) return;
    const uint64_t uRestStart = uStart + uint64_t{uW} * 8 * uGroups;
    for (uint32_t r = 0; r < uH; ++r) {
        const uint8_t* const pBits = rowBits.data() + r * uPatterns;
        uint8_t* pDst = region.Row(static_cast<uint32_t>(y) + r) + (uRestStart >> 3);
        uint32_t uAcc = 0;
        uint32_t uBits = static_cast<uint32_t>(uRestStart & 7);
        for (uint32_t n = uRest; n < uTo; ++n) {
            uAcc = (uAcc << uW) | pBits[pGray[n]];
            uBits += uW;
            if (uBits >= 8) {
                uBits -= 8;
                *pDst++ |= static_cast<uint8_t>(uAcc >> uBits);
            }
        }
        if (uBits > 0) *pDst |= static_cast<uint8_t>(uAcc << (8 - uBits));
    }
}

// The grid (T.88 6.6.5.2): cell (m, n)'s top-left pixel, from HGX, HGY, HRX and HRY.
struct Grid {
    int64_t nX, nY, nRx, nRy;
    [[nodiscard]] int64_t CellX(int64_t m, int64_t n) const { return (nX + m * nRy + n * nRx) >> 8; }
    [[nodiscard]] int64_t CellY(int64_t m, int64_t n) const { return (nY + m * nRx - n * nRy) >> 8; }
};

// A halftone region's grid and patterns, drawn a grid row at a time (T.88 6.6.5.2).
class GridPainter {
public:
    static constexpr size_t PAIR_TABLE_MAX = 16384;  // bytes; 16 patterns of 4 x 4 take 1024

    GridPainter(Bitmap& region, const PatternDictionary& patterns, uint8_t ucCombOp, const Grid& grid, uint64_t uCells,
                const std::string& sName)
        : m_region(region), m_patterns(patterns), m_ucCombOp(ucCombOp), m_grid(grid), m_sName(sName) {
        if (m_bAbutting) {
            const size_t uNumPatterns = patterns.patterns.size();
            m_rowBits.resize(size_t{patterns.uHeight} * uNumPatterns);
            for (uint32_t r = 0; r < patterns.uHeight; ++r)
                for (size_t g = 0; g < uNumPatterns; ++g)
                    m_rowBits[r * uNumPatterns + g] =
                        static_cast<uint8_t>(patterns.patterns[g].Row(r)[0] >> (8 - patterns.uWidth));
            // Two cells' rows in a byte, for as many patterns as make a small table, which
            // the grid's cells outnumber (so that making it costs less than it saves).
            const uint64_t uPairBytes = uint64_t{uNumPatterns} * uNumPatterns * patterns.uHeight;
            if (patterns.uWidth <= 4 && uPairBytes <= PAIR_TABLE_MAX && uPairBytes <= uCells * patterns.uHeight) {
                m_pairBits.resize(static_cast<size_t>(uPairBytes));
                uint8_t* pPair = m_pairBits.data();
                for (size_t a = 0; a < uNumPatterns; ++a)
                    for (size_t b = 0; b < uNumPatterns; ++b)
                        for (uint32_t r = 0; r < patterns.uHeight; ++r)
                            *pPair++ = static_cast<uint8_t>((m_rowBits[r * uNumPatterns + a] << patterns.uWidth) |
                                                            m_rowBits[r * uNumPatterns + b]);
            }
        }
    }

    // Grid row m of uGridW cells, of gray values pGray[0 .. uGridW - 1].
    template <typename Gray>
    void Row(uint32_t m, uint32_t uGridW, const Gray* pGray) {
        const uint64_t uNumPatterns = m_patterns.patterns.size();
        if (m_bCheckGray) {
            const size_t n = FirstOutOfRange(pGray, uGridW, uNumPatterns);
            if (n < uGridW)
                throw Error(m_sName + ": gray value " + std::to_string(pGray[n]) + " with only " +
                            std::to_string(uNumPatterns) + " patterns");
        }
        const uint32_t uWidth = m_region.uWidth, uHeight = m_region.uHeight;
        uint32_t uFrom = 0, uTo = 0;  // the run of cells put in by rows: [uFrom, uTo)
        if (m_bAbutting) {
            const int64_t y = m_grid.CellY(m, 0), x0 = m_grid.CellX(m, 0), nW = m_patterns.uWidth;
            if (y >= 0 && y + m_patterns.uHeight <= uHeight) {
                // Cell n lies at x0 + n * W; those wholly inside the region's columns.
                const int64_t nFirst = x0 >= 0 ? 0 : (-x0 + nW - 1) / nW;
                const int64_t nEnd =
                    std::min<int64_t>(uGridW, x0 + nW * uGridW <= uWidth ? uGridW : (uWidth - x0) / nW);
                if (nFirst < nEnd) {
                    uFrom = static_cast<uint32_t>(nFirst);
                    uTo = static_cast<uint32_t>(nEnd);
                    PutRunOfCells(m_region, m_rowBits, m_pairBits, m_patterns.uWidth, m_patterns.uHeight, pGray, uFrom,
                                  uTo, x0, y);
                }
            }
        }
        for (uint32_t n = 0; n < uGridW; ++n) {
            if (n == uFrom && uFrom < uTo) {
                n = uTo - 1;
                continue;
            }
            const Bitmap& pattern = m_patterns.patterns[pGray[n]];
            const int64_t x = m_grid.CellX(m, n), y = m_grid.CellY(m, n);
            if (m_bFastCells && x >= 0 && y >= 0 && x + pattern.uWidth <= uWidth && y + pattern.uHeight <= uHeight) {
                const size_t uByte = static_cast<size_t>(x >> 3);
                const int nShift = static_cast<int>(x & 7);
                const bool bTwoBytes = uByte + 1 < m_region.uStride;
                for (uint32_t r = 0; r < pattern.uHeight; ++r) {
                    const uint32_t uBits = static_cast<uint32_t>(pattern.Row(r)[0]) << (8 - nShift);
                    uint8_t* pDst = m_region.Row(static_cast<uint32_t>(y) + r) + uByte;
                    pDst[0] |= static_cast<uint8_t>(uBits >> 8);
                    if (bTwoBytes) pDst[1] |= static_cast<uint8_t>(uBits);
                }
                continue;
            }
            Compose(m_region, pattern, x, y, m_ucCombOp);
        }
    }

private:
    Bitmap& m_region;
    const PatternDictionary& m_patterns;
    uint8_t m_ucCombOp;
    Grid m_grid;
    const std::string& m_sName;
    // Patterns of up to 8 pixels wide ORed wholly inside the region go in directly, a row
    // at a time: a halftone has many small cells, and composing each one by itself costs
    // more than its pixels.
    bool m_bFastCells = m_ucCombOp == OP_OR && m_patterns.uWidth <= 8;
    // Cells side by side on horizontal grid rows (HRY 0, HRX the pattern width), the usual
    // grid: a pattern row of a whole grid row goes in as one run of bits.
    bool m_bAbutting = m_bFastCells && m_patterns.uWidth > 0 && m_patterns.uHeight > 0 && m_grid.nRy == 0 &&
                       m_grid.nRx == int64_t{m_patterns.uWidth} << 8;
    // The planes give values below 2^CeilLog2(patterns): only fewer patterns leave some without one.
    bool m_bCheckGray = !std::has_single_bit(m_patterns.patterns.size());
    std::vector<uint8_t> m_rowBits;   // for PutRunOfCells
    std::vector<uint8_t> m_pairBits;  // for PutRunOfCells, when small enough
};

}  // namespace

Bitmap DecodeHalftoneRegion(std::span<const uint8_t> data, uint32_t uWidth, uint32_t uHeight,
                            const PatternDictionary& patterns, const DecodeLimits& limits, const std::string& sName) {
    if (data.size() < 21) throw Error(sName + ": segment data is truncated");
    const uint8_t ucFlags = data[0];
    const bool bMmr = ucFlags & 1;
    const uint8_t ucTemplate = (ucFlags >> 1) & 3;
    const bool bEnableSkip = (ucFlags >> 3) & 1;
    const uint8_t ucCombOp = (ucFlags >> 4) & 7;
    const bool bDefaultPixel = (ucFlags >> 7) & 1;
    if (ucCombOp > OP_REPLACE)
        throw Error(sName + ": invalid pattern combination operator " + std::to_string(ucCombOp));
    const uint32_t uGridW = ReadBe32(data, 1), uGridH = ReadBe32(data, 5);
    const Grid grid{static_cast<int32_t>(ReadBe32(data, 9)), static_cast<int32_t>(ReadBe32(data, 13)),
                    ReadBe16(data, 17), ReadBe16(data, 19)};
    const uint64_t uCells = uint64_t{uGridW} * uGridH;
    if (uCells > limits.uMaxPixels)
        throw Error(sName + ": grid of " + std::to_string(uGridW) + " x " + std::to_string(uGridH) +
                    " cells, more than the limit of " + std::to_string(limits.uMaxPixels));
    const uint64_t uNumPatterns = patterns.patterns.size();
    if (uNumPatterns == 0) throw Error(sName + ": the pattern dictionary holds no patterns");
    const uint32_t uBpp = CeilLog2(uNumPatterns);

    Bitmap region(uWidth, uHeight, bDefaultPixel);

    // HSKIP (T.88 6.6.5.1): cells whose pattern would lie wholly outside the region.
    Bitmap skip;
    if (bEnableSkip) {
        skip = Bitmap(uGridW, uGridH);
        for (uint32_t m = 0; m < uGridH; ++m)
            for (uint32_t n = 0; n < uGridW; ++n) {
                const int64_t x = grid.CellX(m, n), y = grid.CellY(m, n);
                if (x + patterns.uWidth <= 0 || x >= uWidth || y + patterns.uHeight <= 0 || y >= uHeight)
                    skip.Set(n, m, 1);
            }
    }

    // Annex C.5: the bit planes from the most significant, each Gray-decoded against the one
    // above; planes[j] ends as bit j of the gray values.
    std::vector<Bitmap> planes;
    if (uBpp > 0 && uCells > 0) {
        planes.resize(uBpp);
        const std::span<const uint8_t> coded = data.subspan(21);
        GenericParams params;
        params.ucTemplate = ucTemplate;
        const int16_t at[8] = {static_cast<int16_t>(ucTemplate <= 1 ? 3 : 2), -1, -3, -1, 2, -2, -2, -2};
        for (int i = 0; i < 8; ++i) params.at[i] = at[i];
        params.pSkip = bEnableSkip ? &skip : nullptr;
        std::optional<ArithDecoder> dec;
        std::vector<uint8_t> contexts;
        GenericArithSetUp setUp;  // the planes share it
        if (!bMmr) {
            dec.emplace(coded, uCells * uBpp);
            contexts.assign(65536, 0);
        }
        size_t uOffset = 0;
        for (uint32_t uPlane = uBpp; uPlane-- > 0;) {
            Bitmap& plane = planes[uPlane];
            if (bMmr) {
                size_t uUsed = 0;
                plane = DecodeGenericMmr(coded.subspan(uOffset), uGridW, uGridH, &uUsed);
                uOffset += uUsed;
            } else {
                plane = Bitmap(uGridW, uGridH);
                const size_t uLeft = dec->BytesLeft();
                DecodeGenericArith(*dec, contexts, params, plane, &setUp);
                // A plane's decisions are as hard to predict as its coding is dense, and the
                // planes grow denser towards the least significant, each taking about twice
                // the bits of the one above (amb_1's: 0.16, 0.35, 0.69 and 0.95 bits a cell).
                // Below some half a bit a cell the branching row loop is the faster, above it
                // the one that selects each outcome (GenericParams::bUnpredictable), so the
                // next plane selects when this one took more than a quarter of a bit a cell:
                // amb_1 some 3 % faster in process than with all four planes selecting.
                params.bUnpredictable = (uLeft - dec->BytesLeft()) * 32 > uCells;
            }
            if (uPlane + 1 < uBpp) {
                const std::vector<uint8_t>& above = planes[uPlane + 1].data;
                size_t i = 0;
                for (; i + 8 <= plane.data.size(); i += 8) {
                    uint64_t u = 0, a = 0;
                    std::memcpy(&u, plane.data.data() + i, 8);
                    std::memcpy(&a, above.data() + i, 8);
                    u ^= a;
                    std::memcpy(plane.data.data() + i, &u, 8);
                }
                for (; i < plane.data.size(); ++i) plane.data[i] ^= above[i];
            }
        }
    }

    // Each grid row's gray values from the planes as it is drawn, in the narrowest type that
    // holds them. A grid of no cells draws nothing, however many rows it has.
    if (uCells == 0) return region;
    GridPainter painter(region, patterns, ucCombOp, grid, uCells, sName);
    const auto draw = [&]<typename Gray>(std::vector<Gray> gray) {
        for (uint32_t m = 0; m < uGridH; ++m) {
            if (!planes.empty()) GrayRow(planes, m, gray.data());
            painter.Row(m, uGridW, gray.data());
        }
    };
    const size_t uRowCells = (size_t{uGridW} + 7) / 8 * 8;
    if (uBpp <= 8) draw(std::vector<uint8_t>(uRowCells, 0));
    else draw(std::vector<uint32_t>(uRowCells, 0));
    return region;
}

}  // namespace Tavrix::T88
