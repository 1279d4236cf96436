// The headers of a file in this codec's one layout, read and tested in the order the load
// path reads them: the file header, the page information, the generic region segment up to
// its coded data; after the data, the end of page and the end of file. Each record is taken
// with one call read(pRecord, uSize) -> bool, turned to host order and tested by the tests
// of format/header_checks.hpp. The load path reads through its stream with them; the
// strict-layout question (format/strict_layout.hpp) reads bytes held in memory.
#pragma once

#include <cstdint>

#include "entry/result.hpp"
#include "format/header_checks.hpp"
#include "format/records.hpp"

namespace Tavrix::Kernel::Codecs {

struct LAYOUT_HEADERS {
    tag_JBIG2_FILE_HEADER fileHeader;
    tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER pageInfo;
    tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER gbHeader;
    tag_JBIG2_SEGMENT_HEADER endOfPage;
    tag_JBIG2_SEGMENT_HEADER endOfFile;
    tag_DECGLOBALS gVar;  // the facts the tests gather, for the decoder
};

// Up to the region's coded data. RESULT_SUCCESS; RESULT_FILE_READ when a record could not be
// read whole; RESULT_FILE_FORMAT for a file header this codec does not read, RESULT_UNSUPPORTED
// for any other header it refuses.
template <typename Read>
[[nodiscard]] int32_t Dec_ReadLeadingHeaders(Read&& read, LAYOUT_HEADERS& h) {
    h.gVar = tag_DECGLOBALS{};
    if (!read(&h.fileHeader, sizeof h.fileHeader)) return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2FileHeaderFromBigIndian(&h.fileHeader);
    if (Dec_FileHeaderCheck(&h.fileHeader) != 1) return RESULT_FILE_FORMAT;

    if (!read(&h.pageInfo, sizeof h.pageInfo)) return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2PageInfoSgmFromBigIndian(&h.pageInfo);
    if (Dec_PageInfoSgmCheck(&h.pageInfo) != 1) return RESULT_UNSUPPORTED;
    h.gVar.uPageInfoSgmNumber = h.pageInfo.uSgmNumber;

    tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER& gb = h.gbHeader;
    if (!read(&gb, GB_RECORD_SIZE_ONE_AT)) return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2DataSgmHeaderFromBigIndian(&gb);
    if (Dec_GBSgmHeaderCheck(&gb, &h.pageInfo, &h.gVar) != 1) return RESULT_UNSUPPORTED;
    if (h.gVar.bFourATPixels) {
        if (!read(&gb.A2X, GB_RECORD_SIZE_FOUR_AT - GB_RECORD_SIZE_ONE_AT)) return RESULT_FILE_READ;
        if (!IsValidATPixel(gb.A2X, gb.A2Y) || !IsValidATPixel(gb.A3X, gb.A3Y) || !IsValidATPixel(gb.A4X, gb.A4Y))
            return RESULT_UNSUPPORTED;
    } else {
        // Not in the file; keep them defined (they play no part with GBTEMPLATE 1 to 3).
        gb.A2X = gb.A2Y = gb.A3X = gb.A3Y = gb.A4X = gb.A4Y = 0;
    }
    h.gVar.uGBSgmDataLength = gb.uSgmDataLength;
    h.gVar.A1X = gb.A1X;
    h.gVar.A1Y = gb.A1Y;
    h.gVar.A2X = gb.A2X;
    h.gVar.A2Y = gb.A2Y;
    h.gVar.A3X = gb.A3X;
    h.gVar.A3Y = gb.A3Y;
    h.gVar.A4X = gb.A4X;
    h.gVar.A4Y = gb.A4Y;
    return RESULT_SUCCESS;
}

// After the region: the end of page and the end of file, with the same results.
template <typename Read>
[[nodiscard]] int32_t Dec_ReadClosingHeaders(Read&& read, LAYOUT_HEADERS& h) {
    if (!read(&h.endOfPage, sizeof h.endOfPage)) return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2EndOfPageSgmFromBigIndian(&h.endOfPage);
    if (Dec_EndOfPageSgmCheck(&h.endOfPage, &h.pageInfo, &h.gVar) != 1) return RESULT_UNSUPPORTED;

    if (!read(&h.endOfFile, sizeof h.endOfFile)) return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2EndOfFileSgmFromBigIndian(&h.endOfFile);
    return Dec_EndOfFileSgmCheck(&h.endOfFile, &h.pageInfo, &h.gVar) == 1 ? RESULT_SUCCESS : RESULT_UNSUPPORTED;
}

}  // namespace Tavrix::Kernel::Codecs
