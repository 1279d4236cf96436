#include "python/row_supply.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "entry/result.hpp"

namespace Tavrix::Python {
namespace {

namespace Codecs = Tavrix::Kernel::Codecs;

// The packing below reads eight pixels as one little-endian word.
static_assert(std::endian::native == std::endian::little);

// A channel value with coverage uAlpha composed over white, as the tool composes PNGs.
inline uint32_t OverWhite(uint32_t uValue, uint32_t uAlpha) {
    return (uValue * uAlpha + 255u * (255u - uAlpha) + 127u) / 255u;
}
// Luminance 0-255 with ITU-R BT.601 weights, rounded as the tool's PNG reader does.
inline uint32_t Luminance(uint32_t uRed, uint32_t uGreen, uint32_t uBlue) {
    return (299u * uRed + 587u * uGreen + 114u * uBlue + 500u) / 1000u;
}

template <PixelKind KIND>
inline bool IsBlack(const ArrayRows& rows, const uint8_t* p) {
    const std::ptrdiff_t c = rows.nStrideC;
    const auto t = static_cast<uint32_t>(rows.nThreshold);
    if constexpr (KIND == PixelKind::Bool) return *p != 0;
    else if constexpr (KIND == PixelKind::Gray) return *p < t;
    else if constexpr (KIND == PixelKind::GrayAlpha) return OverWhite(p[0], p[c]) < t;
    else if constexpr (KIND == PixelKind::Rgb) return Luminance(p[0], p[c], p[2 * c]) < t;
    else return Luminance(OverWhite(p[0], p[3 * c]), OverWhite(p[c], p[3 * c]), OverWhite(p[2 * c], p[3 * c])) < t;
}

// Eight bytes of 0 or 1, the first pixel in the lowest address, to one byte with the
// first pixel in bit 7: the multiplier moves byte i's bit to bit 63 - i, and no two
// partial products meet in the top byte.
inline uint8_t PackEight(uint64_t uOnes) { return static_cast<uint8_t>((uOnes * 0x8040201008040201ull) >> 56); }

// Bytes of 0 or 1 packed eight to a byte; the tail's padding bits are 0.
void PackOnes(const uint8_t* pOnes, int32_t nWidth, uint8_t* pDest) {
    const int32_t nFull = nWidth / 8;
    for (int32_t i = 0; i < nFull; ++i) {
        uint64_t u;
        std::memcpy(&u, pOnes + 8 * static_cast<size_t>(i), 8);
        pDest[i] = PackEight(u);
    }
    if (const int nTail = nWidth & 7; nTail != 0) {
        uint64_t u = 0;
        std::memcpy(&u, pOnes + 8 * static_cast<size_t>(nFull), static_cast<size_t>(nTail));
        pDest[nFull] = PackEight(u);
    }
}

// Bit i of a byte to bit 7 - i.
constexpr std::array<uint8_t, 256> REVERSED = [] {
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 8; ++k) table[v] |= static_cast<uint8_t>(((v >> k) & 1) << (7 - k));
    return table;
}();

// A contiguous bool row, whatever byte values it holds: each non-zero byte counts as 1.
void PackNonZero(const uint8_t* pRow, int32_t nWidth, uint8_t* pDest) {
    int32_t x = 0;
#if defined(__SSE2__)
    // Sixteen pixels a step: the sign mask of "byte == 0" has pixel i in bit i, reversed
    // per byte to put the first pixel in bit 7.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= nWidth; x += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pRow + x));
        const auto uSet = static_cast<uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        pDest[x / 8] = REVERSED[uSet & 0xFF];
        pDest[x / 8 + 1] = REVERSED[(uSet >> 8) & 0xFF];
    }
#endif
    constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full, HIGH = 0x8080808080808080ull;
    for (; x + 8 <= nWidth; x += 8) {
        uint64_t u;
        std::memcpy(&u, pRow + x, 8);
        // Bit 7 of each byte set when the byte is not 0; no carry crosses a byte.
        const uint64_t uSet = (((u & LOW7) + LOW7) | u) & HIGH;
        pDest[x / 8] = PackEight(uSet >> 7);
    }
    if (x < nWidth) {
        uint8_t ones[8] = {};
        for (int k = 0; x + k < nWidth; ++k) ones[k] = pRow[x + k] != 0 ? 1 : 0;
        PackOnes(ones, nWidth - x, pDest + x / 8);
    }
}

template <PixelKind KIND>
void FillOnes(const ArrayRows& rows, const uint8_t* pRow, uint8_t* pOnes) {
    const std::ptrdiff_t nStep = rows.nStrideX;
    for (int32_t x = 0; x < rows.nWidth; ++x) pOnes[x] = IsBlack<KIND>(rows, pRow + x * nStep) ? 1 : 0;
}

void PackArrayRow(ArrayRows& rows, int32_t nRow, uint8_t* pDest) {
    const uint8_t* pRow =
        rows.ppRows != nullptr ? rows.ppRows[nRow] : rows.pBase + static_cast<std::ptrdiff_t>(nRow) * rows.nStrideY;
    if (rows.kind == PixelKind::Bool && rows.nStrideX == 1) {
        PackNonZero(pRow, rows.nWidth, pDest);
        return;
    }
    uint8_t* pOnes = rows.ones.data();
    switch (rows.kind) {
        case PixelKind::Bool: FillOnes<PixelKind::Bool>(rows, pRow, pOnes); break;
        case PixelKind::Gray: FillOnes<PixelKind::Gray>(rows, pRow, pOnes); break;
        case PixelKind::GrayAlpha: FillOnes<PixelKind::GrayAlpha>(rows, pRow, pOnes); break;
        case PixelKind::Rgb: FillOnes<PixelKind::Rgb>(rows, pRow, pOnes); break;
        case PixelKind::Rgba: FillOnes<PixelKind::Rgba>(rows, pRow, pOnes); break;
    }
    PackOnes(pOnes, rows.nWidth, pDest);
}

}  // namespace

int32_t ArrayRowSource(void* pContext, int32_t nRow, uint8_t* pDest) {
    auto& rows = *static_cast<ArrayRows*>(pContext);
    for (int i = 0; i < ArrayRows::CACHED; ++i) {
        if (rows.anCachedRow[i] == nRow) {
            std::memcpy(pDest, rows.cache.data() + static_cast<size_t>(i) * rows.uPackedBytes, rows.uPackedBytes);
            return Codecs::RESULT_SUCCESS;
        }
    }
    PackArrayRow(rows, nRow, pDest);
    const int nSlot = rows.nNextSlot;
    rows.nNextSlot = (nSlot + 1) % ArrayRows::CACHED;
    rows.anCachedRow[nSlot] = nRow;
    std::memcpy(rows.cache.data() + static_cast<size_t>(nSlot) * rows.uPackedBytes, pDest, rows.uPackedBytes);
    return Codecs::RESULT_SUCCESS;
}

int32_t PackedRowSource(void* pContext, int32_t nRow, uint8_t* pDest) {
    const auto& rows = *static_cast<const PackedRows*>(pContext);
    std::memcpy(pDest, rows.pBase + static_cast<size_t>(nRow) * rows.uStride, rows.uStride);
    return Codecs::RESULT_SUCCESS;
}

}  // namespace Tavrix::Python
