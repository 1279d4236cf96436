// Our host's kernel operations on palettes and bitmaps, as the plug-in calls them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "entry/result.hpp"
#include "host/kernel_methods.hpp"
#include "kernel/bitmap.hpp"

namespace Tavrix::Kernel {

namespace {
constexpr uint8_t DEFAULT_ALPHA = 0xFF;  // opaque
constexpr uint32_t MAX_PALETTE_ENTRIES = 256;
}  // namespace

int32_t KernelSetDefaultAlphaValues(RgbQuad* pPalette, uint32_t uCount) {
    // A null palette is accepted with a count of 0, where there is nothing to set.
    if (pPalette == nullptr && uCount != 0) return Codecs::RESULT_INV_PARAMETER;
    for (uint32_t u = 0; u < uCount; ++u) pPalette[u].rgbReserved = DEFAULT_ALPHA;
    return Codecs::RESULT_SUCCESS;
}

int32_t KernelSetBitmapNewPalette(BitmapHandle* pBitmap, const RgbQuad* pPalette, uint32_t uCount) {
    if (pBitmap == nullptr || (pPalette == nullptr && uCount != 0) || uCount > MAX_PALETTE_ENTRIES)
        return Codecs::RESULT_INV_PARAMETER;
    // The copy is complete before the old palette is freed, so running out of memory leaves the
    // bitmap's palette intact.
    RgbQuad* pCopy = nullptr;
    if (uCount != 0) {
        pCopy = static_cast<RgbQuad*>(std::malloc(sizeof(RgbQuad) * uCount));
        if (pCopy == nullptr) return Codecs::RESULT_NO_MEMORY;
        std::memcpy(pCopy, pPalette, sizeof(RgbQuad) * uCount);  // pPalette may be the old one
    }
    // With uCount 0 pCopy is null, and the call simply removes the palette. The old block must
    // come from std::malloc.
    std::free(pBitmap->pPalette);
    pBitmap->pPalette = pCopy;
    pBitmap->nColors = uCount;
    return Codecs::RESULT_SUCCESS;
}

int32_t KernelChangeBitmapViewPerspective(BitmapHandle* pDst, BitmapHandle* pSrc, uint32_t uStructSize,
                                          int32_t nPerspective) {
    // Only the in-place turn is offered: no destination, or the source itself.
    if (pSrc == nullptr || (pDst != nullptr && pDst != pSrc)) return Codecs::RESULT_INV_PARAMETER;
    // Both the size passed and the one stored in the handle must match this struct, so the caller
    // has to fill uStructSize in.
    if (uStructSize != sizeof(BitmapHandle) || pSrc->uStructSize != sizeof(BitmapHandle))
        return Codecs::RESULT_INV_PARAMETER;
    if (nPerspective != TOP_LEFT && nPerspective != BOTTOM_LEFT) return Codecs::RESULT_INV_PARAMETER;
    if (pSrc->ViewPerspective != TOP_LEFT && pSrc->ViewPerspective != BOTTOM_LEFT)
        return Codecs::RESULT_INV_PARAMETER;
    // Nothing to turn, so the rows stay untouched.
    if (pSrc->ViewPerspective == nPerspective) return Codecs::RESULT_SUCCESS;
    // A negative height would become a huge row count in the size_t arithmetic below.
    if (pSrc->Height < 0) return Codecs::RESULT_INV_PARAMETER;
    // The two perspectives differ only in row order, so the turn reverses the rows.
    if (pSrc->pData != nullptr && pSrc->Height > 1) {
        const size_t uStride = pSrc->BytesPerLine;
        uint8_t* pTop = pSrc->pData;
        uint8_t* pBottom = pSrc->pData + uStride * static_cast<size_t>(pSrc->Height - 1);
        // The pointers close in from both ends: with 5 rows, 0 swaps with 4 and 1 with 3, and row
        // 2 stays. A stride of 0 makes both equal at once, so the loop does not run.
        for (; pTop < pBottom; pTop += uStride, pBottom -= uStride) std::swap_ranges(pTop, pTop + uStride, pBottom);
    }
    pSrc->ViewPerspective = nPerspective;
    return Codecs::RESULT_SUCCESS;
}

void InstallKernel() {
    // Static storage keeps the table's address valid after return, and repeated calls install the
    // same one.
    static constexpr KernelMethods KERNEL_METHODS{
        .Q_SetDefaultAlphaValues = KernelSetDefaultAlphaValues,
        .Q_SetBitmapNewPalette = KernelSetBitmapNewPalette,
        .Q_ChangeBitmapViewPerspective = KernelChangeBitmapViewPerspective,
    };
    SetKernelMethods(&KERNEL_METHODS);
}

}  // namespace Tavrix::Kernel
