// The library's bilevel image: rows of (width + 7) / 8 bytes, pixel x in bit 7 - (x mod 8)
// of byte x / 8, 1 = black (T.88's 1). Bits past the width in a row's last byte are 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tavrix::T88 {

struct Bitmap {
    uint32_t uWidth = 0;
    uint32_t uHeight = 0;
    size_t uStride = 0;          // bytes per row
    std::vector<uint8_t> data;   // uStride * uHeight bytes

    // A bitmap of this many bytes or more reserves room in its block for its rows padded to
    // a multiple of 4 bytes, so that a host whose bitmaps pad rows so can take a page's block
    // by widening the rows in place rather than copying the page into a block of its own
    // (jbig2read). Room never written costs address space only, no memory.
    static constexpr size_t ROOM_FOR_PADDED_ROWS_FROM = size_t{64} << 10;
    [[nodiscard]] static constexpr size_t PaddedRowBytes(uint32_t uW) { return ((size_t{uW} + 31) / 32) * 4; }

    Bitmap() = default;
    // The caller checks the size against its limits first (see Bitmap::Bytes).
    Bitmap(uint32_t uW, uint32_t uH, bool bBlack = false) : uWidth(uW), uHeight(uH), uStride((size_t{uW} + 7) / 8) {
        if (uStride * uH >= ROOM_FOR_PADDED_ROWS_FROM) data.reserve(PaddedRowBytes(uW) * uH);
        data.assign(uStride * uH, bBlack ? 0xFF : 0x00);
        if (bBlack) ClearPadding();
    }

    // Bytes a bitmap of this size takes, in 64 bits, for limit checks before allocating.
    [[nodiscard]] static constexpr uint64_t Bytes(uint32_t uW, uint32_t uH) {
        return ((uint64_t{uW} + 7) / 8) * uH;
    }

    [[nodiscard]] uint8_t* Row(uint32_t uY) { return data.data() + uY * uStride; }
    [[nodiscard]] const uint8_t* Row(uint32_t uY) const { return data.data() + uY * uStride; }
    // As BitmapView's (below).
    [[nodiscard]] int Get(uint32_t uX, uint32_t uY) const;
    [[nodiscard]] int GetClipped(int64_t nX, int64_t nY) const;
    void Set(uint32_t uX, uint32_t uY, int nValue) {
        uint8_t& b = Row(uY)[uX >> 3];
        const uint8_t ucBit = static_cast<uint8_t>(0x80u >> (uX & 7));
        b = nValue ? static_cast<uint8_t>(b | ucBit) : static_cast<uint8_t>(b & ~ucBit);
    }
    void ClearPadding() {
        if ((uWidth & 7) == 0 || uStride == 0) return;
        const uint8_t ucMask = static_cast<uint8_t>(0xFFu << (8 - (uWidth & 7)));
        for (uint32_t uY = 0; uY < uHeight; ++uY) Row(uY)[uStride - 1] &= ucMask;
    }
    friend bool operator==(const Bitmap&, const Bitmap&) = default;
};

// Rows of a bilevel image held elsewhere, laid out as Bitmap's: what composing and
// refinement read.
struct BitmapView {
    const uint8_t* pData = nullptr;
    size_t uBytes = 0;  // uStride * uHeight
    uint32_t uWidth = 0;
    uint32_t uHeight = 0;
    size_t uStride = 0;

    BitmapView() = default;
    BitmapView(const uint8_t* p, uint32_t uW, uint32_t uH)
        : pData(p), uBytes(((size_t{uW} + 7) / 8) * uH), uWidth(uW), uHeight(uH), uStride((size_t{uW} + 7) / 8) {}
    // NOLINTNEXTLINE(google-explicit-constructor): a bitmap is read through its view
    BitmapView(const Bitmap& b)
        : pData(b.data.data()), uBytes(b.data.size()), uWidth(b.uWidth), uHeight(b.uHeight), uStride(b.uStride) {}
    [[nodiscard]] const uint8_t* Row(uint32_t uY) const { return pData + uY * uStride; }
    [[nodiscard]] int Get(uint32_t uX, uint32_t uY) const { return (Row(uY)[uX >> 3] >> (7 - (uX & 7))) & 1; }
    // Outside the bitmap reads as 0, as T.88's context templates want.
    [[nodiscard]] int GetClipped(int64_t nX, int64_t nY) const {
        if (nX < 0 || nY < 0 || nX >= uWidth || nY >= uHeight) return 0;
        return Get(static_cast<uint32_t>(nX), static_cast<uint32_t>(nY));
    }
};

inline int Bitmap::Get(uint32_t uX, uint32_t uY) const { return BitmapView(*this).Get(uX, uY); }
inline int Bitmap::GetClipped(int64_t nX, int64_t nY) const { return BitmapView(*this).GetClipped(nX, nY); }

}  // namespace Tavrix::T88
