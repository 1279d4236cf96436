#include "kernel/bitmap.hpp"

#include <cstdlib>
#include <utility>

namespace Tavrix::Kernel {

// Our host's bitmaps keep pData and pPalette in blocks of std::calloc/std::malloc, so that
// the kernel operations can replace a palette on any BitmapHandle of ours.

Bitmap::Bitmap(Bitmap&& other) noexcept : m_handle(other.m_handle) { other.m_handle = BitmapHandle{}; }

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    if (this != &other) {
        Release();
        m_handle = other.m_handle;
        other.m_handle = BitmapHandle{};
    }
    return *this;
}

Bitmap::~Bitmap() { Release(); }

void Bitmap::Release() {
    std::free(m_handle.pData);
    std::free(m_handle.pPalette);
    m_handle = BitmapHandle{};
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

void Bitmap::SetPalette(const RgbQuad* pPalette, uint32_t uCount) {
    (void)KernelSetBitmapNewPalette(&m_handle, pPalette, uCount);
}

uint8_t* Bitmap::Row(int32_t nRow) {
    return const_cast<uint8_t*>(std::as_const(*this).Row(nRow));
}

const uint8_t* Bitmap::Row(int32_t nRow) const {
    if (m_handle.pData == nullptr || nRow < 0 || nRow >= m_handle.Height) return nullptr;
    const int32_t nMemoryRow = m_handle.ViewPerspective == BOTTOM_LEFT ? m_handle.Height - 1 - nRow : nRow;
    return m_handle.pData + static_cast<size_t>(nMemoryRow) * m_handle.BytesPerLine;
}

bool Bitmap::Pixel(int32_t nX, int32_t nY) const {
    const uint8_t* pRow = Row(nY);
    if (pRow == nullptr || nX < 0 || nX >= m_handle.Width) return false;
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
