// The row supplies of the Python module: the codec asks for a page one row at a time, and
// these pack each row from the caller's memory (a numpy array by its strides, a Pillow
// image by its row table, or rows already packed) into the codec's form: (width + 7) / 8
// bytes, the first pixel in bit 7, 1 = black. No copy of the image is made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Tavrix::Python {

// How the pixels of an image array read as black or white.
enum class PixelKind { Bool, Gray, GrayAlpha, Rgb, Rgba };

// The rows of a numpy array as the codec's row supply reads them: by pointer and strides,
// packed into the codec's row one row at a time (no copy of the image).
struct ArrayRows {
    const uint8_t* pBase = nullptr;
    const uint8_t* const* ppRows = nullptr;  // or a table of row pointers (a Pillow image's)
    std::ptrdiff_t nStrideY = 0, nStrideX = 0, nStrideC = 0;
    int32_t nWidth = 0;
    PixelKind kind = PixelKind::Bool;
    int nThreshold = 128;
    std::vector<uint8_t> ones;  // one row as bytes of 0 or 1, packed from there
    // The codec asks for a row again for each AT pixel that reaches it: the last few rows
    // stay packed, so that those asks cost a copy of the packed row.
    static constexpr int CACHED = 4;
    size_t uPackedBytes = 0;
    std::vector<uint8_t> cache;  // CACHED packed rows
    int32_t anCachedRow[CACHED] = {-1, -1, -1, -1};
    int nNextSlot = 0;

    // The buffers, once the layout is set.
    void Prepare() {
        if (!(kind == PixelKind::Bool && nStrideX == 1)) ones.resize(static_cast<size_t>(nWidth) + 8);
        uPackedBytes = (static_cast<size_t>(nWidth) + 7) / 8;
        cache.resize(CACHED * uPackedBytes);
    }
};

// The codec's row supply (Kernel::RowSource) over an ArrayRows, Prepare()d.
int32_t ArrayRowSource(void* pContext, int32_t nRow, uint8_t* pDest);

// Rows already packed as the codec takes them (a Pillow mode "1" image's bytes, 1 = black).
struct PackedRows {
    const uint8_t* pBase = nullptr;
    size_t uStride = 0;
};

// The codec's row supply over a PackedRows.
int32_t PackedRowSource(void* pContext, int32_t nRow, uint8_t* pDest);

// Eight bytes of 0 or 1 for each value of a packed byte, the first pixel first.
inline constexpr std::array<std::array<uint8_t, 8>, 256> UNPACK = [] {
    std::array<std::array<uint8_t, 8>, 256> table{};
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 8; ++k) table[v][k] = static_cast<uint8_t>((v >> (7 - k)) & 1);
    return table;
}();

// Packed rows (1 = black) to one byte per pixel, 0 or 1: rowOf(y) gives row y.
template <class RowOf>
inline void UnpackRows(size_t uWidth, size_t uHeight, RowOf rowOf, uint8_t* pOut) {
    const size_t uFull = uWidth / 8;
    for (size_t y = 0; y < uHeight; ++y) {
        const uint8_t* pRow = rowOf(y);
        uint8_t* pDest = pOut + y * uWidth;
        for (size_t i = 0; i < uFull; ++i) std::memcpy(pDest + 8 * i, UNPACK[pRow[i]].data(), 8);
        if (uWidth % 8 != 0) std::memcpy(pDest + 8 * uFull, UNPACK[pRow[uFull]].data(), uWidth % 8);
    }
}

}  // namespace Tavrix::Python
