// A bitmap as one byte per pixel with a margin of zeros around it, so that the pixels of a
// context template near the edges read without a bounds test (generic and refinement
// coding of small bitmaps, and the encoder's estimates of their cost).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "t88/page/bitmap.hpp"

namespace Tavrix::T88 {

struct PaddedBitmap {
    int32_t nMargin = 0;
    int32_t nStride = 0;
    std::vector<uint8_t> px;

    PaddedBitmap(uint32_t uW, uint32_t uH, int32_t nM)
        : nMargin(nM), nStride(static_cast<int32_t>(uW) + 2 * nM),
          px(static_cast<size_t>(nStride) * (uH + 2 * static_cast<uint32_t>(nM)), 0) {}
    // bitmap's pixels, (nDx, nDy) moved: pixel (x, y) holds bitmap (x - nDx, y - nDy), for x
    // and y from -nM to uW + nM - 1 (0 outside the bitmap).
    PaddedBitmap(const Bitmap& bitmap, uint32_t uW, uint32_t uH, int32_t nM, int32_t nDx = 0, int32_t nDy = 0)
        : PaddedBitmap(uW, uH, nM) {
        for (int32_t y = -nM; y < static_cast<int32_t>(uH) + nM; ++y) {
            const int64_t nSrcY = int64_t{y} - nDy;
            if (nSrcY < 0 || nSrcY >= bitmap.uHeight) continue;
            const uint8_t* pRow = bitmap.Row(static_cast<uint32_t>(nSrcY));
            uint8_t* pOut = At(0, y);
            for (int32_t x = -nM; x < static_cast<int32_t>(uW) + nM; ++x) {
                const int64_t nSrcX = int64_t{x} - nDx;
                if (nSrcX >= 0 && nSrcX < bitmap.uWidth)
                    pOut[x] = static_cast<uint8_t>((pRow[nSrcX >> 3] >> (7 - (nSrcX & 7))) & 1);
            }
        }
    }
    [[nodiscard]] uint8_t* At(int32_t x, int32_t y) {
        return px.data() + static_cast<ptrdiff_t>(y + nMargin) * nStride + (x + nMargin);
    }
    [[nodiscard]] const uint8_t* At(int32_t x, int32_t y) const {
        return px.data() + static_cast<ptrdiff_t>(y + nMargin) * nStride + (x + nMargin);
    }
};

}  // namespace Tavrix::T88
