// Placing one bitmap onto another by a combination operator (T.88 6.2.5.10, 7.4.8.5 and
// the composing of symbols, patterns and regions), clipped to the destination.
#pragma once

#include <cstdint>

#include "t88/page/bitmap.hpp"

namespace Tavrix::T88 {

enum ComposeOp : uint8_t { OP_OR = 0, OP_AND = 1, OP_XOR = 2, OP_XNOR = 3, OP_REPLACE = 4 };

// Eight pixels of a row of uStride bytes from column nStart on, most significant bit first,
// 0 beyond either end of the row.
[[nodiscard]] inline uint32_t EightPixelsAt(const uint8_t* pRow, size_t uStride, int64_t nStart) {
    if (nStart <= -8) return 0;
    if (nStart < 0) return pRow[0] >> static_cast<int>(-nStart);
    const size_t uByte = static_cast<size_t>(nStart >> 3);
    const int nShift = static_cast<int>(nStart & 7);
    if (uByte >= uStride) return 0;
    uint32_t v = static_cast<uint32_t>(pRow[uByte]) << nShift;
    if (nShift != 0 && uByte + 1 < uStride) v |= pRow[uByte + 1] >> (8 - nShift);
    return v & 0xFFu;
}

// src with its top-left pixel at (nX, nY) of dst; the parts outside dst are dropped.
void Compose(Bitmap& dst, BitmapView src, int64_t nX, int64_t nY, uint8_t ucOp);

// The uW x uH part of src at (uX, uY), which lies inside src.
[[nodiscard]] Bitmap Crop(BitmapView src, uint32_t uX, uint32_t uY, uint32_t uW, uint32_t uH);
// The same into rows of (uW + 7) / 8 bytes at pOut.
void CropRows(BitmapView src, uint32_t uX, uint32_t uY, uint32_t uW, uint32_t uH, uint8_t* pOut);

}  // namespace Tavrix::T88
