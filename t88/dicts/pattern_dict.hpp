// Pattern dictionaries (T.88 6.7, 7.4.4): the patterns of a halftone, cut from one
// collective bitmap.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "t88/decoder.hpp"
#include "t88/page/bitmap.hpp"

namespace Tavrix::T88 {

struct PatternDictionary {
    uint32_t uWidth = 0;           // HDPW
    uint32_t uHeight = 0;          // HDPH
    std::vector<Bitmap> patterns;  // GRAYMAX + 1 of them
};

[[nodiscard]] PatternDictionary DecodePatternDictionary(std::span<const uint8_t> data, const DecodeLimits& limits,
                                                        uint32_t uNumber);

}  // namespace Tavrix::T88
