// A text region's reference corner (REFCORNER, T.88 7.4.3.1.1): which corner of each
// instance its coordinates give. Shared by the decoder and the encoder.
#pragma once

#include <cstdint>

namespace Tavrix::T88 {

enum RefCorner : uint8_t { CORNER_BOTTOMLEFT = 0, CORNER_TOPLEFT = 1, CORNER_BOTTOMRIGHT = 2, CORNER_TOPRIGHT = 3 };

}  // namespace Tavrix::T88
