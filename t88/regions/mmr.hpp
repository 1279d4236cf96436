// MMR: the two-dimensional coding of T.6 as T.88 6.2.6 uses it for generic regions (MMR = 1),
// collective symbol bitmaps and gray-scale bit planes. 1 = black, as in T.88's bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "t88/page/bitmap.hpp"

namespace Tavrix::T88 {

// Decodes MMR (T.6, as T.88 6.2.6 uses it) data of a uWidth x uHeight bitmap from the
// start of `data`. An EOFB after the last row is consumed if present; bytes consumed
// include it and are rounded up to a whole byte. An EOFB at the start of a row ends the
// data early, the rows after it white (T.6's end of the coded page). Throws Error on bad
// codes (extensions and uncompressed mode included) or short data. The caller checks the
// bitmap's size against its limits first; the decoder adds two rows of changing elements.
Bitmap DecodeMmr(std::span<const uint8_t> data, uint32_t uWidth, uint32_t uHeight,
                 size_t* puBytesConsumed = nullptr);

}  // namespace Tavrix::T88
