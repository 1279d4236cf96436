#include "t88/symbols/classes.hpp"

#include <array>
#include <bit>
#include <cmath>

#include "cpu/cpu_features.hpp"
#include "generic/template_geometry.hpp"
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

namespace {

// The distance, with the popcount of the build's target or of the CPU's instruction.
template <bool bInstruction>
[[gnu::always_inline]] inline uint32_t XorCountWith(const GlyphShape& a, const GlyphShape& b, int32_t nDx, int32_t nDy,
                                                    uint32_t uBound) {
    // |a| + |b| - 2 |a and b|; b's row y - nDy shifted right by nDx lies under a's row y.
    const uint32_t uBoth = a.uPixels + b.uPixels;
    if (nDx <= -64 || nDx >= 64) return uBoth;
    uint32_t uCommon = 0;
    const int32_t y0 = std::max(0, nDy), y1 = std::min<int32_t>(int32_t(a.uHeight), int32_t(b.uHeight) + nDy);
    for (int32_t y = y0; y < y1; ++y) {
        const uint64_t w = b.rows[static_cast<size_t>(y - nDy)];
        const uint64_t m = nDx >= 0 ? w >> nDx : w << -nDx;
        const uint64_t uAnd = a.rows[static_cast<size_t>(y)] & m;
        if constexpr (bInstruction) uCommon += static_cast<uint32_t>(__builtin_popcountll(uAnd));
        else uCommon += Popcount(uAnd);
        // Every 4 rows: even if all of a's pixels in the rows left were common, the
        // distance would stay above the bound.
        if ((y & 3) == 3) {
            const uint32_t uMost = uCommon + a.above[static_cast<size_t>(y1)] - a.above[static_cast<size_t>(y + 1)];
            if (uint64_t{uBoth} > 2 * uint64_t{uMost} + uBound) return uBoth - 2 * uMost;
        }
    }
    return uBoth - 2 * uCommon;
}

// The matcher spends most of its time here: where the baseline target has no popcount
// instruction but the CPU does (every x86-64 since 2008), the loop takes it.
#if defined(__x86_64__) && !defined(__POPCNT__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("popcnt")]] uint32_t XorCountPopcnt(const GlyphShape& a, const GlyphShape& b, int32_t nDx, int32_t nDy,
                                                  uint32_t uBound) {
    return XorCountWith<true>(a, b, nDx, nDy, uBound);
}
#endif

}  // namespace

uint32_t XorCount(const GlyphShape& a, const GlyphShape& b, int32_t nDx, int32_t nDy, uint32_t uBound) {
#if defined(__x86_64__) && !defined(__POPCNT__) && (defined(__GNUC__) || defined(__clang__))
    if (Kernel::Codecs::CpuHasPopcnt()) return XorCountPopcnt(a, b, nDx, nDy, uBound);
    return XorCountWith<false>(a, b, nDx, nDy, uBound);
#elif defined(__POPCNT__) || defined(__aarch64__)
    return XorCountWith<true>(a, b, nDx, nDy, uBound);
#else
    return XorCountWith<false>(a, b, nDx, nDy, uBound);
#endif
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

namespace {

// Template 0 with its nominal AT pixels, line by line (0: the coded row, 1 and 2: the rows
// above): the columns it takes, from the one template geometry. Each line's pixels are a
// run of columns, so that the estimate reads them as windows that move a column per pixel.
struct GenericSpan {
    int32_t nFirst, nLast;
    [[nodiscard]] constexpr int32_t Count() const { return nLast - nFirst + 1; }
};
// Bit dx + 8 of each line's mask: the template takes column dx of the line.
constexpr std::array<uint32_t, 3> GENERIC_COLUMNS = [] {
    const Kernel::Codecs::TemplateGeometry& g = Kernel::Codecs::TEMPLATE_GEOMETRY[0];
    std::array<uint32_t, 3> columns{};
    auto add = [&](int32_t dx, int32_t dy) { columns[size_t(-dy)] |= 1u << (dx + 8); };
    for (int i = 0; i < g.order.nBits; ++i)
        if (g.order.pixels[size_t(i)].nAt == 0) add(g.order.pixels[size_t(i)].nDx, g.order.pixels[size_t(i)].nDy);
    for (size_t i = 0; i < size_t(g.nATCount); ++i) add(g.anNominalAT[2 * i], g.anNominalAT[2 * i + 1]);
    return columns;
}();
constexpr std::array<GenericSpan, 3> GENERIC_SPANS = [] {
    std::array<GenericSpan, 3> spans{};
    for (size_t l = 0; l < 3; ++l)
        spans[l] = {std::countr_zero(GENERIC_COLUMNS[l]) - 8, 31 - std::countl_zero(GENERIC_COLUMNS[l]) - 8};
    return spans;
}();
// A gap in a line would put a pixel into its window that the template does not take.
static_assert(std::popcount(GENERIC_COLUMNS[0]) == GENERIC_SPANS[0].Count() &&
              std::popcount(GENERIC_COLUMNS[1]) == GENERIC_SPANS[1].Count() &&
              std::popcount(GENERIC_COLUMNS[2]) == GENERIC_SPANS[2].Count());
static_assert(GENERIC_SPANS[0].Count() + GENERIC_SPANS[1].Count() + GENERIC_SPANS[2].Count() == 16 &&
              GENERIC_SPANS[0].nLast == -1);
constexpr int32_t GENERIC_MARGIN = 4;  // the farthest column a window reaches
static_assert(-GENERIC_SPANS[0].nFirst <= GENERIC_MARGIN && -GENERIC_SPANS[1].nFirst <= GENERIC_MARGIN &&
              GENERIC_SPANS[1].nLast <= GENERIC_MARGIN && -GENERIC_SPANS[2].nFirst <= GENERIC_MARGIN &&
              GENERIC_SPANS[2].nLast <= GENERIC_MARGIN);

}  // namespace

double CostModel::LearnGeneric(const Bitmap& bitmap) {
    const CostTable& table = Costs();
    const PaddedBitmap p(bitmap, bitmap.uWidth, bitmap.uHeight, GENERIC_MARGIN);
    constexpr GenericSpan S0 = GENERIC_SPANS[0], S1 = GENERIC_SPANS[1], S2 = GENERIC_SPANS[2];
    constexpr uint32_t M0 = (1u << S0.Count()) - 1, M1 = (1u << S1.Count()) - 1, M2 = (1u << S2.Count()) - 1;
    double dBits = 0;
    for (int32_t y = 0; y < int32_t(bitmap.uHeight); ++y) {
        const uint8_t* r0 = p.At(0, y);
        const uint8_t* r1 = p.At(0, y - 1);
        const uint8_t* r2 = p.At(0, y - 2);
        // Each line's window, in the estimate's own numbering (row y-2 highest), holds its
        // columns for pixel x once it has taken column x + nLast.
        uint32_t u2 = 0, u1 = 0, u0 = 0;
        for (int32_t i = S2.nFirst - 1; i < S2.nLast; ++i) u2 = u2 << 1 | r2[i];
        for (int32_t i = S1.nFirst - 1; i < S1.nLast; ++i) u1 = u1 << 1 | r1[i];
        for (int32_t i = S0.nFirst - 1; i < S0.nLast; ++i) u0 = u0 << 1 | r0[i];
        for (int32_t x = 0; x < int32_t(bitmap.uWidth); ++x) {
            u2 = (u2 << 1 | r2[x + S2.nLast]) & M2;
            u1 = (u1 << 1 | r1[x + S1.nLast]) & M1;
            u0 = (u0 << 1 | r0[x + S0.nLast]) & M0;
            dBits += Code(generic_, u2 << (S1.Count() + S0.Count()) | u1 << S0.Count() | u0, r0[x], table);
        }
    }
    return dBits;
}

double CostModel::LearnRefinement(const Bitmap& bitmap, const Bitmap& reference, int32_t nDx, int32_t nDy) {
    const CostTable& table = Costs();
    const PaddedBitmap reg(bitmap, bitmap.uWidth, bitmap.uHeight, 1);
    const PaddedBitmap ref(reference, bitmap.uWidth, bitmap.uHeight, 1, nDx, nDy);
    double dBits = 0;
    for (int32_t y = 0; y < int32_t(bitmap.uHeight); ++y) {
        const uint8_t* pRow = reg.At(0, y);
        RefinementRow1 row(reg.At(0, y - 1), pRow, ref.At(0, y - 1), ref.At(0, y), ref.At(0, y + 1));
        for (int32_t x = 0; x < int32_t(bitmap.uWidth); ++x) {
            const uint32_t uContext = row.Next(x);
            dBits += Code(refinement_, uContext, pRow[x], table);
        }
    }
    return dBits;
}

namespace {

struct Box {
    int32_t x0, y0, x1, y1;  // inclusive
    [[nodiscard]] bool Holds(int32_t x, int32_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Connected groups of cells with value ucWhat in a grid of w x h bytes (8- or 4-connected);
// their sizes, through pTouchesEdge whether each reaches the grid's edge, and through
// pOutside how many of its cells lie outside *pBox.
std::vector<uint32_t> Groups(const std::vector<uint8_t>& grid, int32_t w, int32_t h, uint8_t ucWhat, bool bEight,
                             std::vector<bool>* pTouchesEdge = nullptr, const Box* pBox = nullptr,
                             std::vector<uint32_t>* pOutside = nullptr) {
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> seen(grid.size(), 0);
    std::vector<int32_t> stack;
    for (int32_t start = 0; start < w * h; ++start) {
        if (seen[size_t(start)] || grid[size_t(start)] != ucWhat) continue;
        uint32_t uSize = 0, uOut = 0;
        bool bEdge = false;
        stack.assign(1, start);
        seen[size_t(start)] = 1;
        while (!stack.empty()) {
            const int32_t i = stack.back();
            stack.pop_back();
            ++uSize;
            const int32_t x = i % w, y = i / w;
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) bEdge = true;
            if (pBox && !pBox->Holds(x, y)) ++uOut;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || (!bEight && dx != 0 && dy != 0)) continue;
                    const int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const int32_t j = ny * w + nx;
                    if (seen[size_t(j)] || grid[size_t(j)] != ucWhat) continue;
                    seen[size_t(j)] = 1;
                    stack.push_back(j);
                }
        }
        sizes.push_back(uSize);
        if (pTouchesEdge) pTouchesEdge->push_back(bEdge);
        if (pOutside) pOutside->push_back(uOut);
    }
    return sizes;
}

// Pieces and holes of a bitmap laid into a grid with a white margin.
void Topology(const std::vector<uint8_t>& grid, int32_t w, int32_t h, size_t& uPieces, size_t& uHoles) {
    uPieces = Groups(grid, w, h, 1, true).size();
    std::vector<bool> edge;
    const std::vector<uint32_t> white = Groups(grid, w, h, 0, false, &edge);
    uHoles = 0;
    for (size_t i = 0; i < white.size(); ++i) uHoles += edge[i] ? 0 : 1;
}

}  // namespace

bool SafeSubstitution(const Bitmap& a, const Bitmap& b, int32_t nDx, int32_t nDy, uint32_t uLevel) {
    if (uLevel == 0) return false;
    // Both in a's coordinates over their joint box, with a white margin of one pixel.
    const int32_t x0 = std::min(0, nDx) - 1, y0 = std::min(0, nDy) - 1;
    const int32_t x1 = std::max(int32_t(a.uWidth), nDx + int32_t(b.uWidth)) + 1;
    const int32_t y1 = std::max(int32_t(a.uHeight), nDy + int32_t(b.uHeight)) + 1;
    const int32_t w = x1 - x0, h = y1 - y0;
    std::vector<uint8_t> ga(size_t(w) * size_t(h), 0), gb(ga.size(), 0), gx(ga.size(), 0);
    uint32_t uPixels = 0, uDiffer = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            ga[i] = static_cast<uint8_t>(a.GetClipped(x + x0, y + y0));
            gb[i] = static_cast<uint8_t>(b.GetClipped(x + x0 - nDx, y + y0 - nDy));
            gx[i] = static_cast<uint8_t>(ga[i] ^ gb[i]);
            uPixels += ga[i];
            uDiffer += gx[i];
        }
    if (uDiffer * 100 > uPixels * 3 * uLevel + 100 * uLevel) return false;
    // The box both glyphs cover: differing pixels beyond it lengthen or widen a stroke (an
    // l against an I), which is allowed only as a lone speck.
    Box both{std::max(0, nDx) - x0, std::max(0, nDy) - y0,
             std::min(int32_t(a.uWidth), nDx + int32_t(b.uWidth)) - 1 - x0,
             std::min(int32_t(a.uHeight), nDy + int32_t(b.uHeight)) - 1 - y0};
    std::vector<uint32_t> outside;
    const std::vector<uint32_t> groups = Groups(gx, w, h, 1, true, nullptr, &both, &outside);
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i] > uLevel || outside[i] > 1) return false;
    size_t uPiecesA = 0, uHolesA = 0, uPiecesB = 0, uHolesB = 0;
    Topology(ga, w, h, uPiecesA, uHolesA);
    Topology(gb, w, h, uPiecesB, uHolesB);
    return uPiecesA == uPiecesB && uHolesA == uHolesB;
}

}  // namespace Tavrix::T88::Symbols
