/*
 * Walks the bytes front to back with one cursor, uAt, which the shared header readers advance
 * through a callback, so the closing headers are read exactly where the coded data ends.
 */
#include "format/strict_layout.hpp"

#include <cstring>

#include "format/layout_headers.hpp"

namespace Tavrix::Kernel::Codecs {

bool Dec_LocateStrictLayout(const uint8_t* pBytes, uint64_t uSize, STRICT_LAYOUT_PIECES* pPieces) {
    if (pBytes == nullptr || pPieces == nullptr) return false;
    uint64_t uAt = 0;
    const auto read = [&](void* pRecord, uint32_t uRecordSize) {
        // uAt never passes uSize, so the difference cannot wrap.
        if (uSize - uAt < uRecordSize) return false;
        std::memcpy(pRecord, pBytes + uAt, uRecordSize);
        uAt += uRecordSize;
        return true;
    };
    LAYOUT_HEADERS headers;
    if (Dec_ReadLeadingHeaders(read, headers) != RESULT_SUCCESS) return false;

    // The region's data: its header was read with the record, the coded data follows.
    const uint32_t uDataHeader = headers.gVar.bFourATPixels ? GB_DATA_HEADER_SIZE_FOUR_AT : GB_DATA_HEADER_SIZE_ONE_AT;
    const uint32_t uLength = headers.gVar.uGBSgmDataLength;
    if (uLength == SGM_DATA_LENGTH_UNKNOWN) {
        constexpr uint32_t ROW_COUNT_BYTES = 4;
        uint64_t u = uAt;
        while (u + 1 < uSize && !(pBytes[u] == 0xFF && pBytes[u + 1] == 0xAC)) ++u;
        // The first test also keeps uSize - (u + 2) from wrapping; with uSize 20 and the marker at
        // 10, the region ends at 16.
        if (u + 1 >= uSize || uSize - (u + 2) < ROW_COUNT_BYTES) return false;
        uAt = u + 2 + ROW_COUNT_BYTES;
    } else {
        // The length includes the data header, already behind uAt.
        if (uLength < uDataHeader || uSize - uAt < uint64_t{uLength} - uDataHeader) return false;
        uAt += uLength - uDataHeader;
    }
    // Written even if the closing headers then fail.
    pPieces->uRegionEnd = uAt;
    if (Dec_ReadClosingHeaders(read, headers) != RESULT_SUCCESS) return false;
    pPieces->uFileEnd = uAt;
    return true;
}

}  // namespace Tavrix::Kernel::Codecs
