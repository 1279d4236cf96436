#include <cstring>

#include "entry/result.hpp"
#include "kernel/requests.hpp"
#include "kernel/row_io.hpp"

namespace Tavrix::Kernel {

int32_t LoadRowSink(FILEINFO* /*pFileInfo*/, BitmapHandle* pBitmap, uint8_t* pRow, uint32_t /*uFlags*/, int32_t nRow,
                    int32_t nLines, void* /*pUserData*/) {
    if (pBitmap == nullptr) return Codecs::RESULT_NO_BITMAP;
    if (nLines != 1 || nRow < 0 || nRow >= pBitmap->Height) return HOST_RESULT_ROW_OUTSIDE;
    if (pBitmap->BytesPerLine == 0) return Codecs::RESULT_SUCCESS;  // a page 0 pixels wide
    if (pBitmap->pData == nullptr || pRow == nullptr) return Codecs::RESULT_NO_BITMAP;
    const int32_t nTarget = pBitmap->ViewPerspective == BOTTOM_LEFT ? pBitmap->Height - 1 - nRow : nRow;
    // The decoder's row holds at least BytesPerLine bytes (it refuses a bitmap whose rows
    // would not fit), and bits past Width are clear.
    std::memcpy(pBitmap->pData + static_cast<size_t>(nTarget) * pBitmap->BytesPerLine, pRow, pBitmap->BytesPerLine);
    return Codecs::RESULT_SUCCESS;
}

}  // namespace Tavrix::Kernel
