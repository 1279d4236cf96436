#include "t88/symbols/classes.hpp"

#include <array>
#include <bit>
#include <cmath>

#include "t88/page/padded_bitmap.hpp"
#include "t88/regions/refinement_encoder.hpp"

namespace Tavrix::T88::Symbols {
namespace {

// Counts saturate at COUNT_LIMIT: both halve, so the estimate adapts as the MQ states do.
constexpr uint32_t COUNT_LIMIT = 64;

// COST[n_same][n_other]: bits to code a bit seen n_same times against n_other times
// (the Krichevsky-Trofimov estimate).
struct CostTable {
    std::array<std::array<float, COUNT_LIMIT>, COUNT_LIMIT> bits{};
    CostTable() {
        for (uint32_t a = 0; a < COUNT_LIMIT; ++a)
            for (uint32_t b = 0; b < COUNT_LIMIT; ++b)
                bits[a][b] = static_cast<float>(-std::log2((a + 0.4) / (a + b + 0.8)));
    }
};
const CostTable& Costs() {
    static const CostTable table;
    return table;
}

// The cost of uBit in uContext before it is counted, then the count.
inline double Code(std::vector<uint8_t>& counts, uint32_t uContext, uint32_t uBit, const CostTable& table) {
    uint8_t* p = counts.data() + 2 * size_t{uContext};
    const double d = table.bits[p[uBit]][p[uBit ^ 1]];
    if (++p[uBit] >= COUNT_LIMIT) {
        p[0] = static_cast<uint8_t>(p[0] >> 1);
        p[1] = static_cast<uint8_t>(p[1] >> 1);
    }
    return d;
}

// Without a popcount instruction in the baseline target, std::popcount is a library call;
// this stays inline.
inline uint32_t Popcount(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32_t>((v * 0x0101010101010101ull) >> 56);
}

}  // namespace

GlyphShape MakeShape(const Bitmap& bitmap) {
    GlyphShape s;
    s.uWidth = bitmap.uWidth;
    s.uHeight = bitmap.uHeight;
    s.rows.resize(bitmap.uHeight);
    s.above.assign(size_t{bitmap.uHeight} + 1, 0);
    double dSx = 0, dSy = 0;
    for (uint32_t y = 0; y < bitmap.uHeight; ++y) {
        uint64_t w = 0;
        const uint8_t* pRow = bitmap.Row(y);
        for (size_t i = 0; i < bitmap.uStride && i < 8; ++i) w |= uint64_t{pRow[i]} << (56 - 8 * i);
        s.rows[y] = w;
        const uint32_t n = Popcount(w);
        s.uPixels += n;
        s.above[y + 1] = static_cast<uint16_t>(s.uPixels);
        dSy += double(n) * y;
        for (uint64_t v = w; v != 0; v &= v - 1) dSx += std::countl_zero(v);
    }
    if (s.uPixels > 0) {
        s.dCx = dSx / s.uPixels;
        s.dCy = dSy / s.uPixels;
    }
    return s;
}

uint32_t XorCount(const GlyphShape& a, const GlyphShape& b, int32_t nDx, int32_t nDy, uint32_t uBound) {
    // |a| + |b| - 2 |a and b|; b's row y - nDy shifted right by nDx lies under a's row y.
    const uint32_t uBoth = a.uPixels + b.uPixels;
    if (nDx <= -64 || nDx >= 64) return uBoth;
    uint32_t uCommon = 0;
    const int32_t y0 = std::max(0, nDy), y1 = std::min<int32_t>(int32_t(a.uHeight), int32_t(b.uHeight) + nDy);
    for (int32_t y = y0; y < y1; ++y) {
        const uint64_t w = b.rows[static_cast<size_t>(y - nDy)];
        const uint64_t m = nDx >= 0 ? w >> nDx : w << -nDx;
        uCommon += Popcount(a.rows[static_cast<size_t>(y)] & m);
        // Every 8 rows: even if all of a's pixels in the rows left were common, the
        // distance would stay above the bound.
        if ((y & 7) == 7) {
            const uint32_t uMost = uCommon + a.above[static_cast<size_t>(y1)] - a.above[static_cast<size_t>(y + 1)];
            if (uint64_t{uBoth} > 2 * uint64_t{uMost} + uBound) return uBoth - 2 * uMost;
        }
    }
    return uBoth - 2 * uCommon;
}

Alignment BestAlignment(const GlyphShape& a, const GlyphShape& b, uint32_t uGiveUp) {
    const int32_t nDx0 = static_cast<int32_t>(std::lround(a.dCx - b.dCx));
    const int32_t nDy0 = static_cast<int32_t>(std::lround(a.dCy - b.dCy));
    Alignment best{nDx0, nDy0, XorCount(a, b, nDx0, nDy0, uGiveUp)};
    // A pixel's shift changes the distance by a stroke's edge at most: far off at the
    // centroid stays far off around it.
    if (best.uXor > uGiveUp) return best;
    for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) {
            if (i == 0 && j == 0) continue;
            const uint32_t u = XorCount(a, b, nDx0 + i, nDy0 + j, best.uXor);
            if (u < best.uXor) best = {nDx0 + i, nDy0 + j, u};
        }
    return best;
}

CostModel::CostModel() : generic_(2 * 65536, 0), refinement_(2 * 8192, 0) {}

double CostModel::LearnGeneric(const Bitmap& bitmap) {
    const CostTable& table = Costs();
    const PaddedBitmap p(bitmap, bitmap.uWidth, bitmap.uHeight, 4);
    double dBits = 0;
    for (int32_t y = 0; y < int32_t(bitmap.uHeight); ++y) {
        const uint8_t* r0 = p.At(0, y);
        const uint8_t* r1 = p.At(0, y - 1);
        const uint8_t* r2 = p.At(0, y - 2);
        for (int32_t x = 0; x < int32_t(bitmap.uWidth); ++x) {
            // Template 0 with the nominal AT pixels (3,-1) (-3,-1) (2,-2) (-2,-2).
            const uint32_t c = uint32_t{r2[x - 2]} << 15 | uint32_t{r2[x - 1]} << 14 | uint32_t{r2[x]} << 13 |
                               uint32_t{r2[x + 1]} << 12 | uint32_t{r2[x + 2]} << 11 | uint32_t{r1[x - 3]} << 10 |
                               uint32_t{r1[x - 2]} << 9 | uint32_t{r1[x - 1]} << 8 | uint32_t{r1[x]} << 7 |
                               uint32_t{r1[x + 1]} << 6 | uint32_t{r1[x + 2]} << 5 | uint32_t{r1[x + 3]} << 4 |
                               uint32_t{r0[x - 4]} << 3 | uint32_t{r0[x - 3]} << 2 | uint32_t{r0[x - 2]} << 1 |
                               uint32_t{r0[x - 1]};
            dBits += Code(generic_, c, r0[x], table);
        }
    }
    return dBits;
}

double CostModel::LearnRefinement(const Bitmap& bitmap, const Bitmap& reference, int32_t nDx, int32_t nDy) {
    const CostTable& table = Costs();
    const PaddedBitmap reg(bitmap, bitmap.uWidth, bitmap.uHeight, 1);
    const PaddedBitmap ref(reference, bitmap.uWidth, bitmap.uHeight, 1, nDx, nDy);
    double dBits = 0;
    for (int32_t y = 0; y < int32_t(bitmap.uHeight); ++y)
        for (int32_t x = 0; x < int32_t(bitmap.uWidth); ++x) {
            const uint8_t* pReg = reg.At(x, y);
            dBits += Code(refinement_, RefinementContext0(pReg, reg.nStride, ref.At(x, y), ref.nStride), *pReg, table);
        }
    return dBits;
}

}  // namespace Tavrix::T88::Symbols
