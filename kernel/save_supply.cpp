// The host's row supply for saves.
#include <cstring>

#include "entry/result.hpp"
#include "host/kernel_methods.hpp"
#include "kernel/requests.hpp"
#include "kernel/row_io.hpp"

namespace Tavrix::Kernel {

using Codecs::RESULT_BITS_PER_PIXEL;
using Codecs::RESULT_INV_PARAMETER;
using Codecs::RESULT_NO_MEMORY;
using Codecs::RESULT_SUCCESS;
using Codecs::SAVEFILESTRUCT;

int32_t SaveFileInit(BitmapHandle* pBitmap, BitmapHandle** ppSaveBitmap, int32_t nBits, uint32_t* /*puFlags*/,
                     uint8_t** ppRowBuffer, int32_t /*nLines*/, Codecs::PROGRESSCALLBACK /*pfnCallback*/,
                     void* /*pUserData*/, SAVEFILESTRUCT** ppSaveStruct) {
    if (pBitmap == nullptr || ppSaveBitmap == nullptr || ppRowBuffer == nullptr || ppSaveStruct == nullptr)
        return RESULT_INV_PARAMETER;
    if (nBits != 1 || pBitmap->BitsPerPixel != 1) return RESULT_BITS_PER_PIXEL;
    // Rows come straight from the bitmap: the working bitmap is the bitmap itself and no
    // row buffer of our own is needed.
    auto* pState = static_cast<SAVEFILESTRUCT*>(HeapAlloc(sizeof(SAVEFILESTRUCT)));
    if (pState == nullptr) return RESULT_NO_MEMORY;
    pState->pBitmap = pBitmap;
    *ppSaveStruct = pState;
    *ppSaveBitmap = pBitmap;
    *ppRowBuffer = nullptr;
    return RESULT_SUCCESS;
}

int32_t SaveFileGetRows(BitmapHandle* pBitmap, BitmapHandle* pSaveBitmap, uint8_t* pDest, int32_t nRow,
                        int32_t nLines, uint32_t /*uFlags*/, Codecs::PROGRESSCALLBACK /*pfnCallback*/,
                        void* /*pUserData*/, SAVEFILESTRUCT* pSaveStruct) {
    const BitmapHandle* pSource = pSaveStruct && pSaveStruct->pBitmap ? pSaveStruct->pBitmap
                                  : pSaveBitmap                       ? pSaveBitmap
                                                                      : pBitmap;
    if (pSource == nullptr || pDest == nullptr || nLines != 1 || pSource->Width < 0) return RESULT_INV_PARAMETER;
    if (nRow < 0 || nRow >= pSource->Height) return HOST_RESULT_ROW_OUTSIDE;
    const uint64_t uRowBytes = (static_cast<uint64_t>(pSource->Width) + 7) / 8;
    if (uRowBytes == 0) return RESULT_SUCCESS;  // a width-0 bitmap holds no pixel store
    if (pSource->pData == nullptr || uRowBytes > pSource->BytesPerLine) return RESULT_INV_PARAMETER;
    // Rows are numbered from the top whatever the perspective the bitmap is kept in.
    const int32_t nStored = pSource->ViewPerspective == BOTTOM_LEFT ? pSource->Height - 1 - nRow : nRow;
    const uint8_t* pRow = pSource->pData + static_cast<uint64_t>(nStored) * pSource->BytesPerLine;
    // Exactly the bytes that hold the row's pixels: the destination may be no larger.
    std::memcpy(pDest, pRow, static_cast<size_t>(uRowBytes));
    return RESULT_SUCCESS;
}

void SaveFileClean(BitmapHandle* /*pBitmap*/, BitmapHandle*& pSaveBitmap, uint32_t& /*uFlags*/,
                   uint8_t*& pRowBuffer, SAVEFILESTRUCT*& pSaveStruct) {
    HeapFree(pSaveStruct);
    pSaveStruct = nullptr;
    HeapFree(pRowBuffer);  // none from SaveFileInit; safe on null
    pRowBuffer = nullptr;
    pSaveBitmap = nullptr;  // the bitmap itself: nothing to release
}

}  // namespace Tavrix::Kernel
