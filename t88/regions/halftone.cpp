#include "t88/regions/halftone.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "t88/error.hpp"
#include "t88/page/compose.hpp"
#include "t88/regions/generic.hpp"
#include "t88/regions/text.hpp"

namespace Tavrix::T88 {
namespace {

// Cells uFrom .. uTo - 1 of a grid row ORed into the region: cell n's pattern (of gray
// value pGray[n], uW pixels wide, 8 at most) at column x0 + n * uW, row y, each wholly
// inside the region. Each pattern row of the run is its cells' rows end to end, put in a
// byte at a time. rowBits holds pattern row r of gray value g at r * patterns + g, in its
// uW lowest bits.
void PutRunOfCells(Bitmap& region, const std::vector<uint8_t>& rowBits, uint32_t uW, uint32_t uH, const uint32_t* pGray,
                   uint32_t uFrom, uint32_t uTo, int64_t x0, int64_t y) {
    const size_t uPatterns = rowBits.size() / uH;
    const uint64_t uStart = static_cast<uint64_t>(x0 + int64_t{uW} * uFrom);
    for (uint32_t r = 0; r < uH; ++r) {
        const uint8_t* const pBits = rowBits.data() + r * uPatterns;
        uint8_t* pDst = region.Row(static_cast<uint32_t>(y) + r) + (uStart >> 3);
        // The bits not yet put in, the latest lowest: at first the 0s left of the run.
        uint32_t uAcc = 0;
        uint32_t uBits = static_cast<uint32_t>(uStart & 7);
        for (uint32_t n = uFrom; n < uTo; ++n) {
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
    const int64_t nGridX = static_cast<int32_t>(ReadBe32(data, 9)), nGridY = static_cast<int32_t>(ReadBe32(data, 13));
    const int64_t nRx = ReadBe16(data, 17), nRy = ReadBe16(data, 19);
    const uint64_t uCells = uint64_t{uGridW} * uGridH;
    if (uCells > limits.uMaxPixels)
        throw Error(sName + ": grid of " + std::to_string(uGridW) + " x " + std::to_string(uGridH) +
                    " cells, more than the limit of " + std::to_string(limits.uMaxPixels));
    const uint64_t uNumPatterns = patterns.patterns.size();
    if (uNumPatterns == 0) throw Error(sName + ": the pattern dictionary holds no patterns");
    const uint32_t uBpp = CeilLog2(uNumPatterns);

    Bitmap region(uWidth, uHeight, bDefaultPixel);
    auto cellX = [&](int64_t m, int64_t n) { return (nGridX + m * nRy + n * nRx) >> 8; };
    auto cellY = [&](int64_t m, int64_t n) { return (nGridY + m * nRx - n * nRy) >> 8; };

    // HSKIP (T.88 6.6.5.1): cells whose pattern would lie wholly outside the region.
    Bitmap skip;
    if (bEnableSkip) {
        skip = Bitmap(uGridW, uGridH);
        for (uint32_t m = 0; m < uGridH; ++m)
            for (uint32_t n = 0; n < uGridW; ++n) {
                const int64_t x = cellX(m, n), y = cellY(m, n);
                if (x + patterns.uWidth <= 0 || x >= uWidth || y + patterns.uHeight <= 0 || y >= uHeight)
                    skip.Set(n, m, 1);
            }
    }

    // Annex C.5: the bit planes from the most significant, each Gray-decoded against the one above.
    std::vector<uint32_t> gray(uCells, 0);
    if (uBpp > 0 && uCells > 0) {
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
        Bitmap above;
        for (uint32_t uPlane = uBpp; uPlane-- > 0;) {
            Bitmap plane(uGridW, uGridH);
            if (bMmr) {
                size_t uUsed = 0;
                plane = DecodeGenericMmr(coded.subspan(uOffset), uGridW, uGridH, &uUsed);
                uOffset += uUsed;
            } else {
                DecodeGenericArith(*dec, contexts, params, plane, &setUp);
            }
            if (uPlane + 1 < uBpp)
                for (size_t i = 0; i < plane.data.size(); ++i) plane.data[i] ^= above.data[i];
            // A byte at a time, white bytes (most of a plane) passed over.
            for (uint32_t m = 0; m < uGridH; ++m) {
                const uint8_t* pRow = plane.Row(m);
                uint32_t* pGray = gray.data() + size_t{m} * uGridW;
                for (size_t uByte = 0; uByte < plane.uStride; ++uByte) {
                    const uint32_t uBits = pRow[uByte];
                    if (uBits == 0) continue;
                    uint32_t* pCell = pGray + uByte * 8;
                    // Without a branch per bit, which a halftone's noisy planes mispredict;
                    // the row's last byte only as far as its cells go.
                    const size_t uInByte = std::min<size_t>(8, uGridW - uByte * 8);
                    for (size_t k = 0; k < uInByte; ++k) pCell[k] |= ((uBits >> (7 - k)) & 1u) << uPlane;
                }
            }
            above = std::move(plane);
        }
    }

    // T.88 6.6.5.2: each cell's pattern at its grid position. Patterns of up to 8 pixels
    // wide ORed wholly inside the region go in directly, a row at a time: a halftone has
    // many small cells, and composing each one by itself costs more than its pixels.
    const bool bFastCells = ucCombOp == OP_OR && patterns.uWidth <= 8;
    // Cells side by side on horizontal grid rows (HRY 0, HRX the pattern width), the
    // usual grid: a pattern row of a whole grid row goes in as one run of bits.
    const bool bAbutting =
        bFastCells && patterns.uWidth > 0 && patterns.uHeight > 0 && nRy == 0 && nRx == int64_t{patterns.uWidth} << 8;
    std::vector<uint8_t> rowBits;  // for PutRunOfCells
    if (bAbutting) {
        rowBits.resize(size_t{patterns.uHeight} * uNumPatterns);
        for (uint32_t r = 0; r < patterns.uHeight; ++r)
            for (size_t g = 0; g < uNumPatterns; ++g)
                rowBits[r * uNumPatterns + g] =
                    static_cast<uint8_t>(patterns.patterns[g].Row(r)[0] >> (8 - patterns.uWidth));
    }
    const auto refuseGray = [&](uint32_t uGray) {
        throw Error(sName + ": gray value " + std::to_string(uGray) + " with only " + std::to_string(uNumPatterns) +
                    " patterns");
    };
    for (uint32_t m = 0; m < uGridH; ++m) {
        const uint32_t* pGray = gray.data() + size_t{m} * uGridW;
        uint32_t uFrom = 0, uTo = 0;  // the run of cells put in by rows: [uFrom, uTo)
        if (bAbutting) {
            const int64_t y = cellY(m, 0), x0 = cellX(m, 0), nW = patterns.uWidth;
            if (y >= 0 && y + patterns.uHeight <= uHeight) {
                // Cell n lies at x0 + n * W; those wholly inside the region's columns.
                const int64_t nFirst = x0 >= 0 ? 0 : (-x0 + nW - 1) / nW;
                const int64_t nEnd =
                    std::min<int64_t>(uGridW, x0 + nW * uGridW <= uWidth ? uGridW : (uWidth - x0) / nW);
                if (nFirst < nEnd) {
                    uFrom = static_cast<uint32_t>(nFirst);
                    uTo = static_cast<uint32_t>(nEnd);
                }
            }
            for (uint32_t n = uFrom; n < uTo; ++n)
                if (pGray[n] >= uNumPatterns) refuseGray(pGray[n]);
            if (uFrom < uTo)
                PutRunOfCells(region, rowBits, patterns.uWidth, patterns.uHeight, pGray, uFrom, uTo, x0, y);
        }
        for (uint32_t n = 0; n < uGridW; ++n) {
            if (n == uFrom && uFrom < uTo) {
                n = uTo - 1;
                continue;
            }
            const uint32_t uGray = pGray[n];
            if (uGray >= uNumPatterns) refuseGray(uGray);
            const Bitmap& pattern = patterns.patterns[uGray];
            const int64_t x = cellX(m, n), y = cellY(m, n);
            if (bFastCells && x >= 0 && y >= 0 && x + pattern.uWidth <= uWidth && y + pattern.uHeight <= uHeight) {
                const size_t uByte = static_cast<size_t>(x >> 3);
                const int nShift = static_cast<int>(x & 7);
                const bool bTwoBytes = uByte + 1 < region.uStride;
                for (uint32_t r = 0; r < pattern.uHeight; ++r) {
                    const uint32_t uBits = static_cast<uint32_t>(pattern.Row(r)[0]) << (8 - nShift);
                    uint8_t* pDst = region.Row(static_cast<uint32_t>(y) + r) + uByte;
                    pDst[0] |= static_cast<uint8_t>(uBits >> 8);
                    if (bTwoBytes) pDst[1] |= static_cast<uint8_t>(uBits);
                }
                continue;
            }
            Compose(region, pattern, x, y, ucCombOp);
        }
    }
    return region;
}

}  // namespace Tavrix::T88
