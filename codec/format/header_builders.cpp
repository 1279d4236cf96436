/*
 * Builds, field by field, the header records that frame one saved page. Every builder first gets a
 * zeroed record from AllocateRecord, then fills it through the caller's pointer. The segment
 * numbers are fixed: page information 1, generic region 2, end of page 3, end of file 4. The load
 * tests demand strictly rising numbers, so the records have to reach the file in that order.
 */
#include "format/header_builders.hpp"

#include <cstring>

#include "entry/result.hpp"
#include "host/kernel_methods.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

// Allocates a zeroed record and hands it over at once.
template <typename Record>
[[nodiscard]] int32_t AllocateRecord(Record** ppRecord) {
    // Tests the out-parameter itself; whatever *ppRecord held before is overwritten without being
    // released.
    if (ppRecord == nullptr) return RESULT_INV_PARAMETER;
    *ppRecord = static_cast<Record*>(HeapAlloc(sizeof(Record)));
    if (*ppRecord == nullptr) return RESULT_NO_MEMORY;
    // Fields that a builder leaves alone therefore read as 0, such as A2X to A4Y for templates 1
    // to 3.
    std::memset(*ppRecord, 0, sizeof(Record));
    return RESULT_SUCCESS;
}

// Shared by the two closing segments, which consist of a header and no data. The type goes in as
// the whole flags byte, so bit 6 stays clear and the page association takes one byte, as the
// packed record requires.
void FillSegmentHeader(tag_JBIG2_SEGMENT_HEADER* pHeader, uint32_t uNumber, uint8_t ucType) {
    pHeader->uSgmNumber = ToFileOrder32(uNumber);
    pHeader->ucSgmFlags = ucType;
    pHeader->ucRefSgmCount = 0;
    pHeader->ucPageAssociation = 1;
    pHeader->uSgmDataLength = 0;
}

}  // namespace

int32_t Enc_InitJbg2FileHeader(tag_JBIG2_FILE_HEADER** ppFileHeader, uint8_t Flags, uint32_t uNumberOfPages) {
    const int32_t nResult = AllocateRecord(ppFileHeader);
    if (nResult != RESULT_SUCCESS) return nResult;
    tag_JBIG2_FILE_HEADER* pHeader = *ppFileHeader;
    // Copied as plain bytes; the signature has no byte order to convert.
    std::memcpy(pHeader->ucIDString, JBIG2_ID_STRING, sizeof(JBIG2_ID_STRING));
    pHeader->ucFlags = Flags;
    pHeader->uNumberOfPages = ToFileOrder32(uNumberOfPages);
    return RESULT_SUCCESS;
}

int32_t Enc_InitJbg2PageInfoSgm(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER** ppPageInfo,
                                const BitmapHandle* pSaveBitmap) {
    // Tested before allocating, so on this failure *ppPageInfo is left untouched.
    if (pSaveBitmap == nullptr) return RESULT_INV_PARAMETER;
    const int32_t nResult = AllocateRecord(ppPageInfo);
    if (nResult != RESULT_SUCCESS) return nResult;
    tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPage = *ppPageInfo;
    pPage->uSgmNumber = ToFileOrder32(1);
    pPage->ucSgmFlags = SGM_TYPE_PAGE_INFO;
    pPage->ucRefSgmCount = 0;
    pPage->ucPageAssociation = 1;
    // The 30-byte record less its 11-byte segment header: four 32-bit fields (16), the flags byte
    // (1) and the striping field (2) make 19. Dec_PageInfoSgmCheck accepts no other length.
    pPage->uSgmDataLength = ToFileOrder32(19);
    pPage->uPageWidth = ToFileOrder32(static_cast<uint32_t>(pSaveBitmap->Width));
    pPage->uPageHeight = ToFileOrder32(static_cast<uint32_t>(pSaveBitmap->Height));
    // The host's resolution numbers, unconverted: a reload reports what was saved.
    pPage->uXResolution = ToFileOrder32(static_cast<uint32_t>(pSaveBitmap->XResolution));
    pPage->uYResolution = ToFileOrder32(static_cast<uint32_t>(pSaveBitmap->YResolution));
    pPage->ucPageFlags = PAGE_FLAGS_WRITTEN;
    // Zero means not striped, the only value the load test accepts.
    pPage->wPageStriping = ToFileOrder16(0);
    return RESULT_SUCCESS;
}

int32_t Enc_InitJbg2DataSgmHeader(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER** ppGDataHeader,
                                  const BitmapHandle* pSaveBitmap, const JBG2_ENCODER* pEncoderStatus,
                                  const FILEJBIG2OPTIONS* pJBIG2Options, uint32_t* puSgmDataHeadersSize) {
    // These refusals come before the allocation and leave both outputs untouched; the option tests
    // further down come after it.
    if (pSaveBitmap == nullptr || pEncoderStatus == nullptr || pJBIG2Options == nullptr ||
        puSgmDataHeadersSize == nullptr)
        return RESULT_INV_PARAMETER;
    const int32_t nResult = AllocateRecord(ppGDataHeader);
    if (nResult != RESULT_SUCCESS) return nResult;
    tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER* pRegion = *ppGDataHeader;
    pRegion->uSgmNumber = ToFileOrder32(2);
    pRegion->ucSgmFlags = GB_SGM_FLAGS_WRITTEN;
    pRegion->ucRefSgmCount = 0;
    pRegion->ucPageAssociation = 1;
    pRegion->uSgmDataLength = SGM_DATA_LENGTH_UNKNOWN;  // same in either byte order
    pRegion->uRegionWidth = ToFileOrder32(static_cast<uint32_t>(pSaveBitmap->Width));
    pRegion->uRegionHeight = ToFileOrder32(static_cast<uint32_t>(pSaveBitmap->Height));
    // Zero has the same bytes in either order, so the two locations need no conversion. The region
    // starts at the page's top left corner and has the page's size.
    pRegion->uRegionXLocation = 0;
    pRegion->uRegionYLocation = 0;
    pRegion->ucRegionFlags = 0;  // external combination operator OR
    // Bit 3 is TPGDON. Bit 0 stays clear, which selects arithmetic coding rather than MMR.
    pRegion->ucGBFlags = pEncoderStatus->bTPGDON ? 0x08 : 0x00;

    const FILEJBIG2OPTIONS& options = *pJBIG2Options;
    // A larger value would spill out of the two template bits: 4 << 1 is 0x08, the TPGDON bit.
    if (options.ucTemplateType > 3) return RESULT_INV_PARAMETER;
    // The template goes into bits 1 and 2: template 2 with TPGDON on gives 0x08 | 0x04 = 0x0C.
    pRegion->ucGBFlags = static_cast<uint8_t>(pRegion->ucGBFlags | (options.ucTemplateType << 1));

    if (!IsValidATPixel(options.GBATX1, options.GBATY1)) return RESULT_INV_PARAMETER;
    pRegion->A1X = options.GBATX1;
    pRegion->A1Y = options.GBATY1;
    *puSgmDataHeadersSize = GB_DATA_HEADER_SIZE_ONE_AT;
    // Templates 1 to 3 have a single AT pixel, so the record ends after A1Y in the file and the
    // remaining three pairs of options are not even tested.
    if (options.ucTemplateType != 0) return RESULT_SUCCESS;

    // When this refuses, the size output already holds 20, so it is meaningful only after
    // RESULT_SUCCESS.
    if (!IsValidATPixel(options.GBATX2, options.GBATY2) || !IsValidATPixel(options.GBATX3, options.GBATY3) ||
        !IsValidATPixel(options.GBATX4, options.GBATY4))
        return RESULT_INV_PARAMETER;
    pRegion->A2X = options.GBATX2;
    pRegion->A2Y = options.GBATY2;
    pRegion->A3X = options.GBATX3;
    pRegion->A3Y = options.GBATY3;
    pRegion->A4X = options.GBATX4;
    pRegion->A4Y = options.GBATY4;
    *puSgmDataHeadersSize = GB_DATA_HEADER_SIZE_FOUR_AT;
    return RESULT_SUCCESS;
}

int32_t Enc_InitJbg2EndOfPageSgm(tag_JBIG2_SEGMENT_HEADER** ppEndOfPage) {
    const int32_t nResult = AllocateRecord(ppEndOfPage);
    if (nResult != RESULT_SUCCESS) return nResult;
    // The number must stay above the region's 2 and below the end-of-file segment's 4.
    FillSegmentHeader(*ppEndOfPage, 3, SGM_TYPE_END_OF_PAGE);
    return RESULT_SUCCESS;
}

int32_t Enc_InitJbg2EndOfFileSgm(tag_JBIG2_SEGMENT_HEADER** ppEndOfFile) {
    const int32_t nResult = AllocateRecord(ppEndOfFile);
    if (nResult != RESULT_SUCCESS) return nResult;
    FillSegmentHeader(*ppEndOfFile, 4, SGM_TYPE_END_OF_FILE);
    return RESULT_SUCCESS;
}

}  // namespace Tavrix::Kernel::Codecs
