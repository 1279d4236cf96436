// Our host's bitmaps and the kernel operations the plug-in calls on them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/host.hpp"

namespace Tavrix::Kernel {

// Bytes per row of a bitmap: rows padded to a multiple of 4 bytes; 64-bit, no overflow.
[[nodiscard]] constexpr uint64_t BitmapBytesPerLine(uint64_t uWidth, uint64_t uBitsPerPixel) {
    return ((uWidth * uBitsPerPixel + 31) >> 3) & ~uint64_t{3};
}

// What a page costs against a pixel limit: the bits its bitmap really takes (rows padded
// to 4 bytes, so a page 1 pixel wide costs 32 per row), a width of 0 counted as 1, since
// each row still costs its work. No overflow for 32-bit sizes.
[[nodiscard]] constexpr uint64_t PagePixelCost(uint64_t uWidth, uint64_t uHeight) {
    return BitmapBytesPerLine(uWidth > 0 ? uWidth : 1, 1) * 8 * uHeight;
}
static_assert(PagePixelCost(1, 1) == 32 && PagePixelCost(0, 2) == 64 && PagePixelCost(64, 3) == 192);

// A host bitmap that owns its pixels and palette. Copying is not allowed; move it.
class Bitmap {
public:
    Bitmap() = default;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    Bitmap(Bitmap&& other) noexcept;
    Bitmap& operator=(Bitmap&& other) noexcept;
    ~Bitmap();

    // Allocates a zeroed 1-bit (or nBitsPerPixel) bitmap in perspective TOP_LEFT; false when
    // the size is negative or memory runs out.
    [[nodiscard]] bool Allocate(int32_t nWidth, int32_t nHeight, int32_t nBitsPerPixel = 1);
    // Makes a 1-bit bitmap in perspective TOP_LEFT of rows as they are, without a copy: nHeight
    // rows of BitmapBytesPerLine(nWidth, 1) bytes, their padding bits 0. False, nothing
    // changed, when rows is not of that size.
    [[nodiscard]] bool AdoptRows(int32_t nWidth, int32_t nHeight, std::vector<uint8_t>&& rows);
    void SetPalette(const RgbQuad* pPalette, uint32_t uCount);

    BitmapHandle* Handle() { return &m_handle; }
    const BitmapHandle* Handle() const { return &m_handle; }
    // The row that is row nRow from the top, whatever the perspective.
    [[nodiscard]] uint8_t* Row(int32_t nRow);
    [[nodiscard]] const uint8_t* Row(int32_t nRow) const;
    [[nodiscard]] bool Pixel(int32_t nX, int32_t nY) const;  // bit set, 1-bit bitmaps
    void SetPixel(int32_t nX, int32_t nY, bool bSet);

private:
    void Release();
    BitmapHandle m_handle{};
    std::vector<uint8_t> m_adopted;  // pData's block when adopted (AdoptRows), else empty and pData calloc's
};

// The kernel operations, installed into the plug-in's table by InstallKernel().
int32_t KernelSetDefaultAlphaValues(RgbQuad* pPalette, uint32_t uCount);
int32_t KernelSetBitmapNewPalette(BitmapHandle* pBitmap, const RgbQuad* pPalette, uint32_t uCount);
// Turns pSrc in place (pDst none) between TOP_LEFT and BOTTOM_LEFT by reversing its rows.
int32_t KernelChangeBitmapViewPerspective(BitmapHandle* pDst, BitmapHandle* pSrc, uint32_t uStructSize,
                                          int32_t nPerspective);
// Installs the kernel operations above; idempotent and safe from any thread.
void InstallKernel();

}  // namespace Tavrix::Kernel
