// The 8-connected components of a page: each with its bounding box and a bitmap of its own
// pixels only (a neighbour's pixels inside the box are not in it), so that the page is the
// OR of its components placed at their boxes.
#pragma once

#include <cstdint>
#include <vector>

#include "t88/page/bitmap.hpp"

namespace Tavrix::T88::Symbols {

struct Component {
    uint32_t uX = 0, uY = 0;   // top-left corner of the box on the page
    Bitmap bitmap;             // the box's size; only this component's pixels set
    uint64_t uPixels = 0;      // black pixels
    uint64_t uHash = 0;        // of the size and the rows; equal bitmaps hash equal
};

// Every component of the page, in the order of its first pixel (top to bottom, left to
// right). A component whose box would exceed uMaxSide in width or height is still found;
// the caller decides what to do with it.
[[nodiscard]] std::vector<Component> FindComponents(const Bitmap& page);

// Joins every component of at most uMaxSpeck pixels that lies within uReach pixels of a
// larger component's box to that component (the nearest such box), unless it has 3 pixels
// or more and recurs exactly on the page (then it is a glyph: a dot, a full stop). The box
// of the larger one grows to hold it and its bitmap gains the speck's pixels. Scans
// scatter such specks along the edges of glyphs; as instances of their own each would cost
// a placement, as part of their glyph a few pixels. The page stays the OR of the
// components. Hashes are recomputed.
void AttachSpecks(std::vector<Component>& components, uint64_t uMaxSpeck, uint32_t uReach);

// Joins the pieces of glyphs that a scan's noise broke: components whose boxes share
// columns (one above the other) or share rows and lie within uGap pixels side by side
// become one, the nearest first, while the joined box stays within the size of the page's
// glyphs (of the components up to uMaxSide either way). A broken glyph then matches its
// class as a whole, and its pieces cost one placement. Pages where most components recur
// exactly (rendered text, whose glyphs are whole) are left as they are. The page stays the
// OR of the components; hashes are recomputed.
void JoinPieces(std::vector<Component>& components, uint32_t uGap, uint32_t uMaxSide);

// The hash used for Component::uHash.
[[nodiscard]] uint64_t HashBitmap(const Bitmap& bitmap);

}  // namespace Tavrix::T88::Symbols
