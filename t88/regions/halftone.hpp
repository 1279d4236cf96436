// Halftone regions (T.88 6.6, 7.4.5): a gray-scale image decoded by bit planes (Annex C.5,
// Gray coded), each gray value drawn as its pattern on a grid.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "t88/decoder.hpp"
#include "t88/dicts/pattern_dict.hpp"
#include "t88/page/bitmap.hpp"

namespace Tavrix::T88 {

// `data` is the segment data after the region information; the region is uWidth x uHeight.
[[nodiscard]] Bitmap DecodeHalftoneRegion(std::span<const uint8_t> data, uint32_t uWidth, uint32_t uHeight,
                                          const PatternDictionary& patterns, const DecodeLimits& limits,
                                          const std::string& sName);

}  // namespace Tavrix::T88
