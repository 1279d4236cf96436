// The kernel operations and the process heap, reached through tables that the host
// installs. The plug-in calls only these; it never includes the host's own headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.hpp"

namespace Tavrix::Kernel {

// Kernel operations on bitmaps and palettes. Their results are not used by the plug-in.
struct KernelMethods {
    // Fills the reserved (alpha) byte of each entry with the host's default.
    int32_t (*Q_SetDefaultAlphaValues)(RgbQuad* pPalette, uint32_t uCount) = nullptr;
    // Gives the bitmap a copy of the palette.
    int32_t (*Q_SetBitmapNewPalette)(BitmapHandle* pBitmap, const RgbQuad* pPalette, uint32_t uCount) = nullptr;
    // Turns pSrc in place to nPerspective when pDst is none.
    int32_t (*Q_ChangeBitmapViewPerspective)(BitmapHandle* pDst, BitmapHandle* pSrc, uint32_t uStructSize,
                                             int32_t nPerspective) = nullptr;
};

// Installs the host's kernel operations; a null table leaves every operation a no-op.
void SetKernelMethods(const KernelMethods* pMethods);
const KernelMethods* GetKernelMethods();

int32_t Q_SetDefaultAlphaValues(RgbQuad* pPalette, uint32_t uCount);
int32_t Q_SetBitmapNewPalette(BitmapHandle* pBitmap, const RgbQuad* pPalette, uint32_t uCount);
int32_t Q_ChangeBitmapViewPerspective(BitmapHandle* pDst, BitmapHandle* pSrc, uint32_t uStructSize,
                                      int32_t nPerspective);

// The process heap. Every allocation of the plug-in goes through this pair, so that a
// host (or a test) can count blocks and make a chosen allocation fail.
using HeapAllocFn = void* (*)(size_t uSize);
using HeapFreeFn = void (*)(void* pBlock);

// Installs an allocation pair; nullptr for either restores malloc and free.
void SetHeapFunctions(HeapAllocFn pfnAlloc, HeapFreeFn pfnFree);
[[nodiscard]] void* HeapAlloc(size_t uSize);
void HeapFree(void* pBlock);

}  // namespace Tavrix::Kernel
