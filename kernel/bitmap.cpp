/*
 * Owns a bitmap's pixels and palette and gives access to rows and single pixels. Pixels come
 * zeroed from Allocate or are taken over from a vector by AdoptRows, and m_adopted being non-empty
 * is what tells Release which of the two it must give back. Both ways check everything first and
 * release the old contents last, so a failure leaves the bitmap as it was. Pixel and SetPixel
 * reach memory through Row, which handles the perspective and the row range.
 */
#include "kernel/bitmap.hpp"

#include <cstdlib>
#include <utility>

namespace Tavrix::Kernel {

// Our host's bitmaps keep pPalette in a block of std::malloc, so that the kernel operations
// can replace a palette on any BitmapHandle of ours, and pData in one of std::calloc or in
// an adopted vector (which a move keeps in place); no kernel operation replaces pData.

Bitmap::Bitmap(Bitmap&& other) noexcept : m_handle(other.m_handle), m_adopted(std::move(other.m_adopted)) {
    // The emptied handle keeps the source's destructor from freeing blocks that now belong here.
    other.m_handle = BitmapHandle{};
    other.m_adopted.clear();
}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    // Without this test a self-move would release the very pixels it is about to take.
    if (this != &other) {
        Release();
        m_handle = other.m_handle;
        m_adopted = std::move(other.m_adopted);
        other.m_handle = BitmapHandle{};
        other.m_adopted.clear();
    }
    return *this;
}

Bitmap::~Bitmap() { Release(); }

void Bitmap::Release() {
    // The test must come before m_adopted is emptied: pData inside a vector must not reach
    // std::free.
    if (m_adopted.empty()) std::free(m_handle.pData);
    m_adopted = std::vector<uint8_t>();
    std::free(m_handle.pPalette);
    m_handle = BitmapHandle{};
}

bool Bitmap::AdoptRows(int32_t nWidth, int32_t nHeight, std::vector<uint8_t>&& rows) {
    if (nWidth < 0 || nHeight < 0) return false;
    const uint64_t uBytesPerLine = BitmapBytesPerLine(static_cast<uint64_t>(nWidth), 1);
    // For a width of 10 a row takes (10 + 31) >> 3 = 5, rounded down to 4 bytes, so 3 rows need
    // exactly 12.
    if (uBytesPerLine > UINT32_MAX || rows.size() != uBytesPerLine * static_cast<uint64_t>(nHeight)) return false;
    Release();
    m_handle.Width = nWidth;
    m_handle.Height = nHeight;
    m_handle.BitsPerPixel = 1;
    m_handle.ViewPerspective = TOP_LEFT;
    m_handle.BytesPerLine = static_cast<uint32_t>(uBytesPerLine);
    // With a zero width or height, pData stays null and m_adopted empty, which Release handles as
    // a free of null.
    if (!rows.empty()) {
        m_adopted = std::move(rows);
        m_handle.pData = m_adopted.data();
    }
    return true;
}

bool Bitmap::Allocate(int32_t nWidth, int32_t nHeight, int32_t nBitsPerPixel) {
    if (nWidth < 0 || nHeight < 0 || nBitsPerPixel <= 0 || nBitsPerPixel > 32) return false;
    const uint64_t uBytesPerLine = BitmapBytesPerLine(static_cast<uint64_t>(nWidth), static_cast<uint64_t>(nBitsPerPixel));
    const uint64_t uSize = uBytesPerLine * static_cast<uint64_t>(nHeight);  // < 2^31 * 2^31 * 4: no wrap
    if (uBytesPerLine > UINT32_MAX || uSize > SIZE_MAX) return false;
    uint8_t* pData = nullptr;
    if (uSize != 0) {
        pData = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(uSize), 1));
        if (pData == nullptr) return false;
    }
    Release();
    m_handle.Width = nWidth;
    m_handle.Height = nHeight;
    m_handle.BitsPerPixel = nBitsPerPixel;
    m_handle.ViewPerspective = TOP_LEFT;
    m_handle.BytesPerLine = static_cast<uint32_t>(uBytesPerLine);
    m_handle.pData = pData;
    return true;
}

// The result is dropped: when the call refuses the arguments or runs out of memory, the old
// palette stays.
void Bitmap::SetPalette(const RgbQuad* pPalette, uint32_t uCount) {
    (void)KernelSetBitmapNewPalette(&m_handle, pPalette, uCount);
}

uint8_t* Bitmap::Row(int32_t nRow) {
    return const_cast<uint8_t*>(std::as_const(*this).Row(nRow));
}

const uint8_t* Bitmap::Row(int32_t nRow) const {
    if (m_handle.pData == nullptr || nRow < 0 || nRow >= m_handle.Height) return nullptr;
    // In a BOTTOM_LEFT bitmap of height 10, row 0 from the top is memory row 9.
    const int32_t nMemoryRow = m_handle.ViewPerspective == BOTTOM_LEFT ? m_handle.Height - 1 - nRow : nRow;
    return m_handle.pData + static_cast<size_t>(nMemoryRow) * m_handle.BytesPerLine;
}

bool Bitmap::Pixel(int32_t nX, int32_t nY) const {
    const uint8_t* pRow = Row(nY);
    if (pRow == nullptr || nX < 0 || nX >= m_handle.Width) return false;
    // The leftmost pixel is the high bit: nX 10 reads byte 1, shifted right by 5.
    return (pRow[nX >> 3] >> (7 - (nX & 7))) & 1;
}

void Bitmap::SetPixel(int32_t nX, int32_t nY, bool bSet) {
    uint8_t* pRow = Row(nY);
    if (pRow == nullptr || nX < 0 || nX >= m_handle.Width) return;
    const uint8_t ucMask = static_cast<uint8_t>(0x80u >> (nX & 7));
    if (bSet) pRow[nX >> 3] |= ucMask;
    else pRow[nX >> 3] &= static_cast<uint8_t>(~ucMask);
}

}  // namespace Tavrix::Kernel
