// The pixel layouts of the generic-region templates 0 to 3 (T.88 6.2.5.3, Figures 3 to 6),
// written once. Both directions, their plain procedures and their row loops, take every
// window, mask, shift and look-ahead from this table through the constexpr code below, and
// the SLTP translation (format/sltp_contexts.hpp) takes the numbering from it.
//
// The numbering is this codec's: the fixed pixels in raster order in the high bits (upper
// row first, left to right), the AT pixels A1..A4 in the low bits, A1 highest.
//
//   template 0 (16 bits)      template 1 (13 bits)      template 2 (10 bits)   template 3 (10 bits)
//   y-2:  15 14 13            y-2: 12 11 10  9          y-2: 9 8 7
//   y-1: 12 11 10  9  8       y-1:  8  7  6  5  4       y-1: 6 5 4 3           y-1: 9 8 7 6 5
//   y:    7  6  5  4  X       y:    3  2  1  X          y:   2 1 X             y:   4 3 2 1 X
//   AT:   3 2 1 0 (A1..A4)    AT:   0 (A1)              AT:  0 (A1)            AT:  0 (A1)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Tavrix::Kernel::Codecs {

// A pixel of a template: an offset from the coded pixel, or an AT pixel (nAt 1..4).
struct TemplatePixel {
    int8_t nDx;
    int8_t nDy;
    int8_t nAt;  // 0: fixed pixel at (nDx, nDy)
    constexpr bool operator==(const TemplatePixel&) const = default;
};

[[nodiscard]] constexpr TemplatePixel P(int nDx, int nDy) {
    return {static_cast<int8_t>(nDx), static_cast<int8_t>(nDy), 0};
}
[[nodiscard]] constexpr TemplatePixel AT(int nAt) { return {0, 0, static_cast<int8_t>(nAt)}; }

// A numbering: the pixels from the most significant bit of the context number down to bit 0.
struct TemplateOrder {
    int nBits;
    std::array<TemplatePixel, 16> pixels;
};

// The bit of a pixel in a numbering, or -1.
[[nodiscard]] constexpr int BitOf(const TemplateOrder& order, TemplatePixel pixel) {
    for (int i = 0; i < order.nBits; ++i)
        if (order.pixels[static_cast<size_t>(i)] == pixel) return order.nBits - 1 - i;
    return -1;
}

struct TemplateGeometry {
    TemplateOrder order;                // this codec's numbering
    int nATCount;                       // N: 4 for template 0, else 1
    std::array<int8_t, 8> anNominalAT;  // T.88's nominal AT pixels, A1X, A1Y, A2X, ...
};

inline constexpr std::array<TemplateGeometry, 4> TEMPLATE_GEOMETRY = {{
    {{16,
      {P(-1, -2), P(0, -2), P(1, -2), P(-2, -1), P(-1, -1), P(0, -1), P(1, -1), P(2, -1), P(-4, 0), P(-3, 0), P(-2, 0),
       P(-1, 0), AT(1), AT(2), AT(3), AT(4)}},
     4,
     {3, -1, -3, -1, 2, -2, -2, -2}},
    {{13,
      {P(-1, -2), P(0, -2), P(1, -2), P(2, -2), P(-2, -1), P(-1, -1), P(0, -1), P(1, -1), P(2, -1), P(-3, 0), P(-2, 0),
       P(-1, 0), AT(1)}},
     1,
     {3, -1}},
    {{10, {P(-1, -2), P(0, -2), P(1, -2), P(-2, -1), P(-1, -1), P(0, -1), P(1, -1), P(-2, 0), P(-1, 0), AT(1)}},
     1,
     {2, -1}},
    {{10, {P(-3, -1), P(-2, -1), P(-1, -1), P(0, -1), P(1, -1), P(-4, 0), P(-3, 0), P(-2, 0), P(-1, 0), AT(1)}},
     1,
     {2, -1}},
}};

namespace geometry_detail {

// The fixed pixels of one line of a template (0: the coded row y, 1: row y-1, 2: row y-2):
// columns nFirst .. nLast relative to x, numbered from nTopBit (column nFirst) down.
struct LineRun {
    int nFirst;
    int nLast;
    int nTopBit;
    [[nodiscard]] constexpr int Count() const { return nLast - nFirst + 1; }  // 0: no pixel on the line
};

constexpr LineRun RunOf(int nTemplate, int nLine) {
    const TemplateOrder& order = TEMPLATE_GEOMETRY[static_cast<size_t>(nTemplate)].order;
    LineRun run{1, 0, -1};
    for (int i = 0; i < order.nBits; ++i) {
        const TemplatePixel& px = order.pixels[static_cast<size_t>(i)];
        if (px.nAt != 0 || px.nDy != -nLine) continue;
        if (run.nTopBit < 0) run = {px.nDx, px.nDx, order.nBits - 1 - i};
        run.nFirst = px.nDx < run.nFirst ? px.nDx : run.nFirst;
        run.nLast = px.nDx > run.nLast ? px.nDx : run.nLast;
    }
    return run;
}

// Every derivation below rests on this: each line's pixels are a run of columns numbered by
// consecutive bits, left to right, ending at column -1 on the coded row; A1..A4 take the
// lowest bits in order; the numbering names nothing else; every nominal AT pixel lies above
// the coded row, at most two rows up.
constexpr bool IsWellFormed(int nTemplate) {
    const TemplateGeometry& g = TEMPLATE_GEOMETRY[static_cast<size_t>(nTemplate)];
    int nNamed = 0;
    for (int nLine = 0; nLine < 3; ++nLine) {
        const LineRun run = RunOf(nTemplate, nLine);
        for (int d = run.nFirst; d <= run.nLast; ++d)
            if (BitOf(g.order, P(d, -nLine)) != run.nTopBit - (d - run.nFirst)) return false;
        nNamed += run.Count();
    }
    if (RunOf(nTemplate, 0).nLast != -1 || RunOf(nTemplate, 1).Count() == 0) return false;
    for (int i = 1; i <= g.nATCount; ++i) {
        if (BitOf(g.order, AT(i)) != g.nATCount - i) return false;
        const int nY = g.anNominalAT[static_cast<size_t>(2 * i - 1)];
        if (nY != -1 && nY != -2) return false;
    }
    return nNamed + g.nATCount == g.order.nBits;
}
static_assert(IsWellFormed(0) && IsWellFormed(1) && IsWellFormed(2) && IsWellFormed(3));

}  // namespace geometry_detail

// The 8-bit windows of the plain procedures, one per line, the newest pixel in bit 0:
//   context = ((window 2 & mask 2) << shift 2) | ((window 1 & mask 1) << shift 1)
//           | ((window 0 & mask 0) << shift 0) | AT bits.
// Lines 1 and 2 run ahead of the coded pixel x, fed one pixel per step from the start of
// the row, so that at the decision of x each window ends at the last column its line
// takes: nLookAhead steps come before the first decision, and line 2 starts at column
// nLine2FirstColumn (-1 when it reaches less far right than line 1).
struct TemplateWindows {
    int32_t nLines;                 // L: 3, or 2 for template 3
    int32_t nAtPixels;              // N
    std::array<uint8_t, 3> ucMask;  // lines 0, 1, 2
    std::array<uint8_t, 3> ucShift;
    int32_t nLookAhead;
    int32_t nLine2FirstColumn;
    uint32_t uContexts;  // context numbers the template can reach
};

namespace geometry_detail {
constexpr TemplateWindows WindowsOf(int nTemplate) {
    const TemplateGeometry& g = TEMPLATE_GEOMETRY[static_cast<size_t>(nTemplate)];
    TemplateWindows w{};
    w.nLines = RunOf(nTemplate, 2).Count() > 0 ? 3 : 2;
    w.nAtPixels = g.nATCount;
    for (int nLine = 0; nLine < w.nLines; ++nLine) {
        // Bit 0 holds the line's last column, bit k the column k to its left.
        const LineRun run = RunOf(nTemplate, nLine);
        w.ucMask[static_cast<size_t>(nLine)] = static_cast<uint8_t>((1u << run.Count()) - 1);
        w.ucShift[static_cast<size_t>(nLine)] = static_cast<uint8_t>(run.nTopBit - run.Count() + 1);
    }
    w.nLookAhead = RunOf(nTemplate, 1).nLast + 1;
    w.nLine2FirstColumn = w.nLines == 3 ? RunOf(nTemplate, 2).nLast - w.nLookAhead + 1 : 0;
    w.uContexts = 1u << g.order.nBits;
    return w;
}
}  // namespace geometry_detail

inline constexpr std::array<TemplateWindows, 4> TEMPLATE_WINDOWS = {
    geometry_detail::WindowsOf(0), geometry_detail::WindowsOf(1), geometry_detail::WindowsOf(2),
    geometry_detail::WindowsOf(3)};
static_assert(TEMPLATE_WINDOWS[0].ucMask == std::array<uint8_t, 3>{0x0F, 0x1F, 0x07} &&
              TEMPLATE_WINDOWS[0].ucShift == std::array<uint8_t, 3>{4, 8, 13} && TEMPLATE_WINDOWS[0].nLookAhead == 3 &&
              TEMPLATE_WINDOWS[0].nLine2FirstColumn == -1);
static_assert(TEMPLATE_WINDOWS[1].ucMask == std::array<uint8_t, 3>{0x07, 0x1F, 0x0F} &&
              TEMPLATE_WINDOWS[1].ucShift == std::array<uint8_t, 3>{1, 4, 9} && TEMPLATE_WINDOWS[1].nLookAhead == 3);
static_assert(TEMPLATE_WINDOWS[2].ucShift == std::array<uint8_t, 3>{1, 3, 7} && TEMPLATE_WINDOWS[2].nLookAhead == 2);
static_assert(TEMPLATE_WINDOWS[3].nLines == 2 && TEMPLATE_WINDOWS[3].ucShift[1] == 5 &&
              TEMPLATE_WINDOWS[3].uContexts == 1024);

// True when the AT pixels at pnAT (A1X, A1Y, A2X, ... as many pairs as the template has)
// are T.88's nominal ones for the template, which the row loops read from their registers.
[[nodiscard]] constexpr bool IsNominalAT(int nTemplate, const int8_t* pnAT) {
    const TemplateGeometry& g = TEMPLATE_GEOMETRY[static_cast<size_t>(nTemplate)];
    for (size_t i = 0; i < static_cast<size_t>(2 * g.nATCount); ++i)
        if (pnAT[i] != g.anNominalAT[i]) return false;
    return true;
}

// The row loops of both directions, in one numbering: template * 2, plus 1 for the loop
// that reads the nominal AT pixels from its registers.
[[nodiscard]] constexpr uint8_t RowLoopIndex(int nTemplate, bool bNominal) {
    return static_cast<uint8_t>(nTemplate * 2 + (bNominal ? 1 : 0));
}

// The line buffers of the current row and the rows above rotate once per row: the buffer
// of the oldest line takes the next row, nothing is copied.
inline void RotateLines(int32_t* pnLineIndex, int32_t nLines) {
    const int32_t nOldest = pnLineIndex[nLines - 1];
    if (nLines == 3) pnLineIndex[2] = pnLineIndex[1];  // L is 3 or 2: no loop per row
    pnLineIndex[1] = pnLineIndex[0];
    pnLineIndex[0] = nOldest;
}

}  // namespace Tavrix::Kernel::Codecs
