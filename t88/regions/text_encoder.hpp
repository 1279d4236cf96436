// The arithmetic text region (T.88 6.4, 7.4.3) in the encoding direction: symbol instances
// in strips, each an ID of the symbols the region refers to, optionally refined (6.4.11).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "t88/page/bitmap.hpp"
#include "t88/regions/ref_corner.hpp"

namespace Tavrix::T88 {

struct TextInstance {
    uint32_t uId = 0;                  // index into the region's symbols
    int64_t nX = 0, nY = 0;            // top-left corner of the placed bitmap in the region
    const Bitmap* pRefined = nullptr;  // set: the placed bitmap, coded as a refinement of symbol uId
    int32_t nRefDx = 0, nRefDy = 0;    // refinement: the symbol's offset from the placed bitmap
};

struct TextEncodeParams {
    uint32_t uLogStrips = 0;                  // LOGSBSTRIPS, 0 to 3
    uint8_t ucRefCorner = CORNER_BOTTOMLEFT;  // BOTTOMLEFT or TOPLEFT (the right corners code the same here)
    int32_t nDsOffset = 0;                    // SBDSOFFSET, -16 to 15
    bool bRefine = false;                     // SBREFINE
    uint8_t ucRTemplate = 0;                  // SBRTEMPLATE
    int8_t rat[4] = {-1, -1, -1, -1};         // SBRATX1 SBRATY1 SBRATX2 SBRATY2 (SBRTEMPLATE 0)
    bool bSkipRefinedBitmaps = false;         // for comparing parameters: leave out the refinement
                                              // bitmaps, which code the same whatever the strips
};

// The data part of an immediate text region segment of uWidth x uHeight at (uX, uY) on the
// page, combination operator OR, placing `instances` (in any order) of `symbols` (all
// symbols of the dictionaries the segment refers to, in their ID order).
[[nodiscard]] std::vector<uint8_t> TextRegionData(uint32_t uWidth, uint32_t uHeight, uint32_t uX, uint32_t uY,
                                                  std::span<const TextInstance> instances,
                                                  std::span<const Bitmap* const> symbols,
                                                  const TextEncodeParams& params);

}  // namespace Tavrix::T88
