#include "t88/page/compose.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "generic/row_bits.hpp"

namespace Tavrix::T88 {
namespace {

using Kernel::Codecs::LoadRowBits64;
using Kernel::Codecs::StoreRowBits64;

template <uint8_t OP, typename T = uint32_t>
[[nodiscard, gnu::always_inline]] inline T Combine(std::type_identity_t<T> d, std::type_identity_t<T> s) {
    if constexpr (OP == OP_OR) return d | s;
    else if constexpr (OP == OP_AND) return d & s;
    else if constexpr (OP == OP_XOR) return d ^ s;
    else if constexpr (OP == OP_XNOR) return ~(d ^ s);
    else return s;
}

// A source of at most 8 bytes a row whose clipped columns land in 8 bytes of the
// destination row (a text region's symbol on its page): each row one 64-bit read, shift,
// combine and write, where the byte loop would step through edges and interior. False, with
// nothing done, for anything larger.
template <uint8_t OP>
[[nodiscard]] bool ComposeNarrowRows(Bitmap& dst, BitmapView src, int64_t nX, int64_t nY, int64_t nX0, int64_t nX1,
                                     int64_t nY0, int64_t nY1) {
    const size_t uFirstByte = static_cast<size_t>(nX0 >> 3);
    const int64_t nLead = nX0 - static_cast<int64_t>(uFirstByte) * 8;  // destination columns before nX0 in the window
    if (src.uStride > 8 || nX1 - static_cast<int64_t>(uFirstByte) * 8 > 64 || uFirstByte + 8 > dst.uStride)
        return false;
    const int64_t nColumn0 = nX0 - nX;  // the first source column kept, 0 to 63
    const uint64_t uMask = (~uint64_t{0} << (64 - (nX1 - nX0))) >> nLead;
    const size_t uStride = src.uStride;
    const uint8_t* const pEnd = src.pData + src.uBytes;
    for (int64_t nRow = nY0; nRow < nY1; ++nRow) {
        const uint8_t* pSrc = src.Row(static_cast<uint32_t>(nRow - nY));
        uint64_t s;
        const ptrdiff_t nLeft = pEnd - pSrc;  // 1 or more
        if (nLeft >= 8) {
            s = LoadRowBits64(pSrc);  // bytes past the row are masked off below
        } else if (src.uBytes >= 8) {
            s = LoadRowBits64(pEnd - 8) << (8 * (8 - nLeft));  // the last rows: the data's last 8 bytes
        } else {
            s = 0;
            for (size_t i = 0; i < uStride; ++i) s |= uint64_t{pSrc[i]} << (56 - 8 * i);
        }
        const uint64_t v = (s << nColumn0) >> nLead;
        uint8_t* const pDst = dst.Row(static_cast<uint32_t>(nRow)) + uFirstByte;
        const uint64_t d = LoadRowBits64(pDst);
        StoreRowBits64(pDst, (d & ~uMask) | (Combine<OP, uint64_t>(d, v) & uMask));
    }
    return true;
}

// Destination bytes uFirstByte..uLastByte of each row take eight source pixels each, made
// from two neighbouring source bytes; the first and last bytes are masked to the clipped
// columns [nX0, nX1) and read the source with bounds (a byte index outside the row reads
// white). The bytes between them lie wholly inside the clip, so both source bytes they
// read are inside the source row: that loop has no test but its own end.
template <uint8_t OP>
void ComposeRows(Bitmap& dst, BitmapView src, int64_t nX, int64_t nY, int64_t nX0, int64_t nX1, int64_t nY0,
                 int64_t nY1) {
    if (ComposeNarrowRows<OP>(dst, src, nX, nY, nX0, nX1, nY0, nY1)) return;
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
        auto edge = [&](size_t uByte, uint32_t uMask) {
            const int64_t k = nSourceByte + static_cast<int64_t>(uByte - uFirstByte);
            const uint32_t s = (((source(k) << 8) | source(k + 1)) >> (8 - nShift)) & 0xFFu;
            const uint32_t d = pDst[uByte];
            pDst[uByte] = static_cast<uint8_t>((d & ~uMask) | (Combine<OP>(d, s) & uMask));
        };
        if (uFirstByte == uLastByte) {
            edge(uFirstByte, uFirstMask & uLastMask);
            continue;
        }
        edge(uFirstByte, uFirstMask);
        const uint8_t* pIn = pSrc + (nSourceByte + 1);
        uint8_t* pOut = pDst + uFirstByte + 1;
        const size_t uInterior = uLastByte - uFirstByte - 1;
        if (nShift == 0) {
            // Whole pages and regions at byte columns: eight bytes at a time.
            size_t i = 0;
            for (; i + 8 <= uInterior; i += 8) {
                uint64_t d, v;
                std::memcpy(&d, pOut + i, 8);
                std::memcpy(&v, pIn + i, 8);
                if constexpr (OP == OP_OR) d |= v;
                else if constexpr (OP == OP_AND) d &= v;
                else if constexpr (OP == OP_XOR) d ^= v;
                else if constexpr (OP == OP_XNOR) d = ~(d ^ v);
                else d = v;
                std::memcpy(pOut + i, &d, 8);
            }
            for (; i < uInterior; ++i) pOut[i] = static_cast<uint8_t>(Combine<OP>(pOut[i], pIn[i]));
        } else {
            for (size_t i = 0; i < uInterior; ++i) {
                const uint32_t s = ((uint32_t{pIn[i]} << nShift) | (uint32_t{pIn[i + 1]} >> (8 - nShift))) & 0xFFu;
                pOut[i] = static_cast<uint8_t>(Combine<OP>(pOut[i], s));
            }
        }
        edge(uLastByte, uLastMask);
    }
}

}  // namespace

void Compose(Bitmap& dst, BitmapView src, int64_t nX, int64_t nY, uint8_t ucOp) {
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

void CropRows(BitmapView src, uint32_t uX, uint32_t uY, uint32_t uW, uint32_t uH, uint8_t* pOut) {
    if (uW == 0 || uH == 0) return;
    // The part lies inside src, so no clip: each byte of a row from two neighbouring source
    // bytes, the second of the last byte read only where the part reaches it. A dictionary
    // cuts thousands of small symbols out of its collective bitmaps this way.
    const size_t uFirst = uX >> 3;
    const uint32_t uShift = uX & 7;
    const size_t uBytes = (size_t{uW} + 7) / 8;
    const bool bLastReadsTwo = uFirst + uBytes <= (size_t{uX} + uW - 1) >> 3;
    const uint32_t uInWidth = (0xFF00u >> (((uW - 1) & 7) + 1)) & 0xFFu;  // the last byte's bits before the width
    for (uint32_t y = 0; y < uH; ++y, pOut += uBytes) {
        const uint8_t* pIn = src.Row(uY + y) + uFirst;
        for (size_t j = 0; j + 1 < uBytes; ++j)
            pOut[j] = static_cast<uint8_t>((uint32_t{pIn[j]} << uShift) | (uint32_t{pIn[j + 1]} >> (8 - uShift)));
        const uint32_t uNext = bLastReadsTwo ? uint32_t{pIn[uBytes]} : 0u;
        pOut[uBytes - 1] =
            static_cast<uint8_t>(((uint32_t{pIn[uBytes - 1]} << uShift) | (uNext >> (8 - uShift))) & uInWidth);
    }
}

Bitmap Crop(BitmapView src, uint32_t uX, uint32_t uY, uint32_t uW, uint32_t uH) {
    Bitmap out(uW, uH);
    CropRows(src, uX, uY, uW, uH, out.data.data());
    return out;
}

}  // namespace Tavrix::T88
