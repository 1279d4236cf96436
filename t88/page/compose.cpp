#include "t88/page/compose.hpp"

#include <algorithm>

namespace Tavrix::T88 {
namespace {

// Destination bytes uFirstByte..uLastByte of each row take eight source pixels each, made
// from two neighbouring source bytes (a source byte index outside the row reads white);
// the first and last bytes are masked to the clipped columns [nX0, nX1).
template <uint8_t OP>
void ComposeRows(Bitmap& dst, const Bitmap& src, int64_t nX, int64_t nY, int64_t nX0, int64_t nX1, int64_t nY0,
                 int64_t nY1) {
    const size_t uFirstByte = static_cast<size_t>(nX0 >> 3);
    const size_t uLastByte = static_cast<size_t>((nX1 - 1) >> 3);
    // Source column of the first destination byte's first pixel (-7 or more), as a byte
    // index and a shift.
    const int64_t nOffset = static_cast<int64_t>(uFirstByte) * 8 - nX;
    const int64_t nSourceByte = nOffset >> 3;
    const int nShift = static_cast<int>(nOffset & 7);
    const uint32_t uFirstMask = 0xFFu >> (nX0 - static_cast<int64_t>(uFirstByte) * 8);
    const uint32_t uLastMask = (0xFFu << (static_cast<int64_t>(uLastByte) * 8 + 8 - nX1)) & 0xFFu;
    const uint64_t uStride = src.uStride;
    for (int64_t nRow = nY0; nRow < nY1; ++nRow) {
        const uint8_t* pSrc = src.Row(static_cast<uint32_t>(nRow - nY));
        uint8_t* pDst = dst.Row(static_cast<uint32_t>(nRow));
        auto source = [&](int64_t k) -> uint32_t { return static_cast<uint64_t>(k) < uStride ? pSrc[k] : 0u; };
        uint32_t uCurrent = source(nSourceByte);
        int64_t k = nSourceByte;
        for (size_t uByte = uFirstByte; uByte <= uLastByte; ++uByte, ++k) {
            const uint32_t uNext = source(k + 1);
            const uint32_t s = (((uCurrent << 8) | uNext) >> (8 - nShift)) & 0xFFu;
            uCurrent = uNext;
            uint32_t uMask = 0xFF;
            if (uByte == uFirstByte) uMask &= uFirstMask;
            if (uByte == uLastByte) uMask &= uLastMask;
            const uint32_t d = pDst[uByte];
            uint32_t r;
            if constexpr (OP == OP_OR) r = d | s;
            else if constexpr (OP == OP_AND) r = d & s;
            else if constexpr (OP == OP_XOR) r = d ^ s;
            else if constexpr (OP == OP_XNOR) r = ~(d ^ s);
            else r = s;
            pDst[uByte] = static_cast<uint8_t>((d & ~uMask) | (r & uMask));
        }
    }
}

}  // namespace

void Compose(Bitmap& dst, const Bitmap& src, int64_t nX, int64_t nY, uint8_t ucOp) {
    const int64_t nX0 = std::max<int64_t>(nX, 0), nX1 = std::min<int64_t>(nX + src.uWidth, dst.uWidth);
    const int64_t nY0 = std::max<int64_t>(nY, 0), nY1 = std::min<int64_t>(nY + src.uHeight, dst.uHeight);
    if (nX0 >= nX1 || nY0 >= nY1) return;
    switch (ucOp) {
        case OP_OR: ComposeRows<OP_OR>(dst, src, nX, nY, nX0, nX1, nY0, nY1); break;
        case OP_AND: ComposeRows<OP_AND>(dst, src, nX, nY, nX0, nX1, nY0, nY1); break;
        case OP_XOR: ComposeRows<OP_XOR>(dst, src, nX, nY, nX0, nX1, nY0, nY1); break;
        case OP_XNOR: ComposeRows<OP_XNOR>(dst, src, nX, nY, nX0, nX1, nY0, nY1); break;
        default: ComposeRows<OP_REPLACE>(dst, src, nX, nY, nX0, nX1, nY0, nY1); break;
    }
}

Bitmap Crop(const Bitmap& src, uint32_t uX, uint32_t uY, uint32_t uW, uint32_t uH) {
    Bitmap out(uW, uH);
    if (uW == 0 || uH == 0) return out;
    for (uint32_t uRow = 0; uRow < uH; ++uRow) {
        const uint8_t* pSrc = src.Row(uY + uRow);
        uint8_t* pDst = out.Row(uRow);
        for (size_t uByte = 0; uByte < out.uStride; ++uByte)
            pDst[uByte] = static_cast<uint8_t>(EightPixelsAt(pSrc, src.uStride, int64_t{uX} + static_cast<int64_t>(uByte) * 8));
    }
    out.ClearPadding();
    return out;
}

}  // namespace Tavrix::T88
