// Classes of near-identical glyphs for refinement: a matcher (size, centroid alignment,
// XOR distance on rows of 64-bit words) and an estimate of what a bitmap costs coded
// directly or as a refinement of another, from adaptive counts per context (what the MQ
// coder's states approximate), so that the encoder refines only where that is smaller.
#pragma once

#include <cstdint>
#include <vector>

#include "t88/page/bitmap.hpp"

namespace Tavrix::T88::Symbols {

// A glyph up to 64 pixels wide as one word per row, column 0 in the top bit.
struct GlyphShape {
    uint32_t uWidth = 0, uHeight = 0;
    uint32_t uPixels = 0;
    double dCx = 0, dCy = 0;         // centroid
    std::vector<uint64_t> rows;
    std::vector<uint16_t> above;     // above[y]: pixels in rows 0 .. y-1 (uHeight + 1 entries)
};
inline constexpr uint32_t MAX_SHAPE_WIDTH = 64;

[[nodiscard]] GlyphShape MakeShape(const Bitmap& bitmap);  // bitmap at most 64 wide

// Pixels that differ between a and b placed at (nDx, nDy) in a's coordinates, counting
// both bitmaps whole (pixels of b outside a's box count too). Once the distance is sure to
// exceed uBound the count stops and some value above uBound comes back.
[[nodiscard]] uint32_t XorCount(const GlyphShape& a, const GlyphShape& b, int32_t nDx, int32_t nDy,
                                uint32_t uBound = UINT32_MAX);

// The best placement of b over a among the centroid alignment and its 8 neighbours; only
// the centroid alignment when its distance is above uGiveUp.
struct Alignment {
    int32_t nDx = 0, nDy = 0;
    uint32_t uXor = UINT32_MAX;
};
[[nodiscard]] Alignment BestAlignment(const GlyphShape& a, const GlyphShape& b, uint32_t uGiveUp = UINT32_MAX);

// Adaptive estimates in bits, for the generic coding of symbol bitmaps (template 0 with
// its nominal AT pixels) and for refinement coding (template 1, as text regions use it).
class CostModel {
public:
    CostModel();
    // The bits the bitmap costs, estimated from what was learnt before it; then it is
    // learnt, pixel by pixel as an adaptive coder learns.
    double LearnGeneric(const Bitmap& bitmap);
    double LearnRefinement(const Bitmap& bitmap, const Bitmap& reference, int32_t nDx, int32_t nDy);

private:
    std::vector<uint8_t> generic_;     // per context: count of 0s, count of 1s
    std::vector<uint8_t> refinement_;
};

// --lossy: whether b placed at (nDx, nDy) over a may stand for a without any reader seeing
// a different glyph. Allowed only when the two cannot differ in a stroke: at most
// uLevel * 3 % of a's pixels (plus uLevel) differ, no 8-connected group of differing
// pixels is larger than uLevel pixels (a speck at an edge, never a piece of stroke) or has
// more than one pixel beyond the box both glyphs cover (a stroke made longer: l and I),
// and both have the same number of pieces (8-connected) and of holes (4-connected white
// areas inside).
[[nodiscard]] bool SafeSubstitution(const Bitmap& a, const Bitmap& b, int32_t nDx, int32_t nDy, uint32_t uLevel);

}  // namespace Tavrix::T88::Symbols
