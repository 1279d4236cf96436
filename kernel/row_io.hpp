// Our host's row supply for saves and row sink for loads.
#pragma once

#include <cstdint>

#include "host/host.hpp"

namespace Tavrix::Kernel::Codecs {

// The save state behind SAVEFILESTRUCT.
struct SAVEFILESTRUCT {
    BitmapHandle* pBitmap;   // the bitmap rows are read from
};

}  // namespace Tavrix::Kernel::Codecs

namespace Tavrix::Kernel {

// Save row supply. SaveFileGetRows copies the (Width + 7) / 8 bytes that hold a row's
// pixels into the destination, never more, and delivers any row as often as asked.
int32_t SaveFileInit(BitmapHandle* pBitmap, BitmapHandle** ppSaveBitmap, int32_t nBits, uint32_t* puFlags,
                     uint8_t** ppRowBuffer, int32_t nLines, Codecs::PROGRESSCALLBACK pfnCallback, void* pUserData,
                     Codecs::SAVEFILESTRUCT** ppSaveStruct);
int32_t SaveFileGetRows(BitmapHandle* pBitmap, BitmapHandle* pSaveBitmap, uint8_t* pDest, int32_t nRow,
                        int32_t nLines, uint32_t uFlags, Codecs::PROGRESSCALLBACK pfnCallback, void* pUserData,
                        Codecs::SAVEFILESTRUCT* pSaveStruct);
void SaveFileClean(BitmapHandle* pBitmap, BitmapHandle*& pSaveBitmap, uint32_t& uFlags, uint8_t*& pRowBuffer,
                   Codecs::SAVEFILESTRUCT*& pSaveStruct);

// Load row sink: writes each delivered row into the bitmap passed with it; a row index
// outside the bitmap stops the load with HOST_RESULT_ROW_OUTSIDE.
int32_t LoadRowSink(FILEINFO* pFileInfo, BitmapHandle* pBitmap, uint8_t* pRow, uint32_t uFlags, int32_t nRow,
                    int32_t nLines, void* pUserData);

}  // namespace Tavrix::Kernel
