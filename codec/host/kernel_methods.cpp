/*
 * Forwards bitmap and palette operations to a table the host installs, and heap requests to an
 * installed pair or the C library. The installed pointers are process-wide and read afresh on each
 * call, so an installation affects the calls after it. Change the heap pair only while no block is
 * outstanding, because HeapFree uses the function installed at release time.
 */
#include "host/kernel_methods.hpp"

#include <atomic>
#include <cstdlib>

namespace Tavrix::Kernel {
namespace {
// Only the address is kept, so the table must outlive its installation.
std::atomic<const KernelMethods*> g_pKernelMethods{nullptr};
std::atomic<HeapAllocFn> g_pfnAlloc{nullptr};
std::atomic<HeapFreeFn> g_pfnFree{nullptr};
}  // namespace

void SetKernelMethods(const KernelMethods* pMethods) { g_pKernelMethods.store(pMethods); }
const KernelMethods* GetKernelMethods() { return g_pKernelMethods.load(); }

int32_t Q_SetDefaultAlphaValues(RgbQuad* pPalette, uint32_t uCount) {
    // One load serves both the test and the call, so both see the same table. A missing table or
    // entry gives 0.
    const KernelMethods* pMethods = GetKernelMethods();
    return pMethods && pMethods->Q_SetDefaultAlphaValues ? pMethods->Q_SetDefaultAlphaValues(pPalette, uCount) : 0;
}

int32_t Q_SetBitmapNewPalette(BitmapHandle* pBitmap, const RgbQuad* pPalette, uint32_t uCount) {
    const KernelMethods* pMethods = GetKernelMethods();
    return pMethods && pMethods->Q_SetBitmapNewPalette ? pMethods->Q_SetBitmapNewPalette(pBitmap, pPalette, uCount)
                                                       : 0;
}

int32_t Q_ChangeBitmapViewPerspective(BitmapHandle* pDst, BitmapHandle* pSrc, uint32_t uStructSize,
                                      int32_t nPerspective) {
    const KernelMethods* pMethods = GetKernelMethods();
    return pMethods && pMethods->Q_ChangeBitmapViewPerspective
               ? pMethods->Q_ChangeBitmapViewPerspective(pDst, pSrc, uStructSize, nPerspective)
               : 0;
}

void SetHeapFunctions(HeapAllocFn pfnAlloc, HeapFreeFn pfnFree) {
    // A lone function would pair one allocator with the other's release, so both are dropped.
    if (pfnAlloc == nullptr || pfnFree == nullptr) {
        pfnAlloc = nullptr;
        pfnFree = nullptr;
    }
    g_pfnAlloc.store(pfnAlloc);
    g_pfnFree.store(pfnFree);
}

void* HeapAlloc(size_t uSize) {
    HeapAllocFn pfn = g_pfnAlloc.load();
    return pfn ? pfn(uSize) : std::malloc(uSize);
}

void HeapFree(void* pBlock) {
    // The installed function never receives null.
    if (pBlock == nullptr) return;
    HeapFreeFn pfn = g_pfnFree.load();
    if (pfn) pfn(pBlock);
    else std::free(pBlock);
}

}  // namespace Tavrix::Kernel
