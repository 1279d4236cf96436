// Whether bytes held in memory are a file in this codec's own layout, the one its load path
// reads: answered by the load path's own header reading and tests (format/layout_headers.hpp)
// at the places the layout gives the headers, not by a second set of rules. The coded data is
// not decoded; with an unknown data length the region ends at its first end marker (FF AC)
// and the row count after it, where the reader passes over it.
#pragma once

#include <cstdint>

namespace Tavrix::Kernel::Codecs {

struct STRICT_LAYOUT_PIECES {
    uint64_t uRegionEnd;  // one past the generic region segment, where the end of page begins
    uint64_t uFileEnd;    // one past the end-of-file segment; later bytes are not looked at
};

// True, with the pieces, when the uSize bytes at pBytes are such a file.
[[nodiscard]] bool Dec_LocateStrictLayout(const uint8_t* pBytes, uint64_t uSize, STRICT_LAYOUT_PIECES* pPieces);

}  // namespace Tavrix::Kernel::Codecs
