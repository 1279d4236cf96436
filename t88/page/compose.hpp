// Placing one bitmap onto another by a combination operator (T.88 6.2.5.10, 7.4.8.5 and
// the composing of symbols, patterns and regions), clipped to the destination.
#pragma once

#include <cstdint>

#include "t88/page/bitmap.hpp"

namespace Tavrix::T88 {

enum ComposeOp : uint8_t { OP_OR = 0, OP_AND = 1, OP_XOR = 2, OP_XNOR = 3, OP_REPLACE = 4 };

// src with its top-left pixel at (nX, nY) of dst; the parts outside dst are dropped.
void Compose(Bitmap& dst, const Bitmap& src, int64_t nX, int64_t nY, uint8_t ucOp);

// The uW x uH part of src at (uX, uY), which lies inside src.
[[nodiscard]] Bitmap Crop(const Bitmap& src, uint32_t uX, uint32_t uY, uint32_t uW, uint32_t uH);

}  // namespace Tavrix::T88
