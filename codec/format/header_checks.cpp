/*
 * Tests the header records of a file one after another and gathers what later steps need in
 * tag_DECGLOBALS. The segment tests form a chain: each compares its segment number with the one
 * stored for the segment before it, so they have to run in file order. Records must already be in
 * host order. A rejected record may still have changed some of the gathered fields, so these count
 * only after a 1.
 */
#include "format/header_checks.hpp"

namespace Tavrix::Kernel::Codecs {

int32_t Dec_FileHeaderCheck(const tag_JBIG2_FILE_HEADER* pFileHeader) {
    for (int i = 0; i < 8; ++i)
        if (pFileHeader->ucIDString[i] != JBIG2_ID_STRING[i]) return 0;
    // Sequential organisation with the page count present, and nothing else.
    if (pFileHeader->ucFlags != 1) return 0;
    // Relies on the conversion to host order: a count of 1 left unconverted would read as
    // 0x01000000 and be refused.
    if (pFileHeader->uNumberOfPages != 1) return 0;
    return 1;
}

int32_t Dec_PageInfoSgmCheck(const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo) {
    // The mask drops bits 6 and 7, which are not part of the type.
    if ((pPageInfo->ucSgmFlags & SGM_TYPE_MASK) != SGM_TYPE_PAGE_INFO) return 0;
    if (pPageInfo->wPageStriping != 0) return 0;
    if (pPageInfo->uSgmDataLength != PAGE_INFO_DATA_LENGTH) return 0;
    const uint8_t ucFlags = pPageInfo->ucPageFlags;
    // Only pages that start out as 0 pixels are taken.
    if (ucFlags & PAGE_FLAG_DEFAULT_PIXEL) return 0;
    // With the operator overridden, the region's own operator applies (tested there).
    if (ucFlags & PAGE_FLAG_OPERATOR_OVERRIDE) return 1;
    const uint8_t ucOperator = ucFlags & PAGE_FLAG_OPERATOR_MASK;
    // Over a page of 0 pixels, OR and XOR both yield the region's own pixels. The other two values
    // of the field, 0x08 and 0x18, are refused.
    return ucOperator == PAGE_FLAG_OPERATOR_OR || ucOperator == PAGE_FLAG_OPERATOR_XOR ? 1 : 0;
}

int32_t Dec_GBSgmHeaderCheck(const tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER* pGDataHeader,
                             const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo, tag_DECGLOBALS* pgVar) {
    const uint8_t ucType = pGDataHeader->ucSgmFlags & SGM_TYPE_MASK;
    if (ucType != SGM_TYPE_IMMEDIATE_LOSSLESS_GENERIC && ucType != SGM_TYPE_IMMEDIATE_GENERIC) return 0;
    // An unknown length is allowed for the lossless type only; the reader then finds the
    // end of the coded data by its marker.
    if (ucType == SGM_TYPE_IMMEDIATE_GENERIC && pGDataHeader->uSgmDataLength == SGM_DATA_LENGTH_UNKNOWN) return 0;
    // Strictly greater, but gaps are fine: 1, 2, 5, 9 passes the whole chain. The page information
    // number must have been stored before this call.
    if (pGDataHeader->uSgmNumber <= pgVar->uPageInfoSgmNumber) return 0;
    pgVar->uGBSgmNumber = pGDataHeader->uSgmNumber;
    if (pGDataHeader->ucPageAssociation != pPageInfo->ucPageAssociation) return 0;
    // Size and location together make the region cover exactly the page, so no part of the page is
    // left without coded data.
    if (pGDataHeader->uRegionWidth != pPageInfo->uPageWidth) return 0;
    if (pGDataHeader->uRegionHeight != pPageInfo->uPageHeight) return 0;
    if (pGDataHeader->uRegionXLocation != 0 || pGDataHeader->uRegionYLocation != 0) return 0;
    if (pGDataHeader->ucRegionFlags != REGION_FLAGS_OR && pGDataHeader->ucRegionFlags != REGION_FLAGS_XOR) return 0;
    if (pGDataHeader->ucGBFlags & GB_FLAG_MMR) return 0;
    // Undoes the builder's shift: flags 0x0C give (0x0C >> 1) & 3 = 2.
    pgVar->ucGBTemplate = GBTemplateOf(pGDataHeader->ucGBFlags);
    // Only the first AT pixel can be tested here, since the record may have been read just through
    // A1Y.
    if (!IsValidATPixel(pGDataHeader->A1X, pGDataHeader->A1Y)) return 0;
    // Tells the header reader to fetch the other three AT pairs, 6 more bytes, which it then tests
    // itself.
    pgVar->bFourATPixels = pgVar->ucGBTemplate == 0 ? 1 : 0;
    pgVar->bTPGDON = (pGDataHeader->ucGBFlags & GB_FLAG_TPGDON) ? 1 : 0;
    return 1;
}

int32_t Dec_EndOfPageSgmCheck(const tag_JBIG2_SEGMENT_HEADER* pEndOfPage,
                              const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo, tag_DECGLOBALS* pgVar) {
    if ((pEndOfPage->ucSgmFlags & SGM_TYPE_MASK) != SGM_TYPE_END_OF_PAGE) return 0;
    // Needs uGBSgmNumber, so the generic region test must have passed first.
    if (pEndOfPage->uSgmNumber <= pgVar->uGBSgmNumber) return 0;
    if (pEndOfPage->ucPageAssociation != pPageInfo->ucPageAssociation) return 0;
    // The closing headers are read back to back, so a segment with data would shift the next one.
    if (pEndOfPage->uSgmDataLength != 0) return 0;
    pgVar->uEndOfPageSgmNumber = pEndOfPage->uSgmNumber;
    return 1;
}

int32_t Dec_EndOfFileSgmCheck(const tag_JBIG2_SEGMENT_HEADER* pEndOfFile,
                              const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* /*pPageInfo*/,
                              tag_DECGLOBALS* pgVar) {
    if ((pEndOfFile->ucSgmFlags & SGM_TYPE_MASK) != SGM_TYPE_END_OF_FILE) return 0;
    // Last link of the chain, against the number stored by Dec_EndOfPageSgmCheck.
    if (pEndOfFile->uSgmNumber <= pgVar->uEndOfPageSgmNumber) return 0;
    if (pEndOfFile->uSgmDataLength != 0) return 0;
    pgVar->uEndOfFileSgmNumber = pEndOfFile->uSgmNumber;
    return 1;
}

}  // namespace Tavrix::Kernel::Codecs
