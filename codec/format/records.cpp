/*
 * Turns the multi-byte fields of freshly read header records into host order, in place. A byte
 * swap is its own inverse, so a second call on the same record would put it back into file order;
 * each record is to be converted exactly once. Single-byte fields need no change. The functions
 * test nothing and return 1 in every case.
 */
#include "format/records.hpp"

namespace Tavrix::Kernel::Codecs {

// Packed fields are swapped by value, one by one: a pointer to a packed member would
// assume an alignment the member does not have.

int32_t Enc_RestoreJbg2FileHeaderFromBigIndian(tag_JBIG2_FILE_HEADER* pFileHeader) {
    // A page count of 1 is loaded as 0x01000000 and becomes 1 here.
    pFileHeader->uNumberOfPages = Enc_Convert32ToBigIndian(pFileHeader->uNumberOfPages);
    return 1;
}

int32_t Enc_RestoreJbg2PageInfoSgmFromBigIndian(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo) {
    pPageInfo->uSgmNumber = Enc_Convert32ToBigIndian(pPageInfo->uSgmNumber);
    pPageInfo->uSgmDataLength = Enc_Convert32ToBigIndian(pPageInfo->uSgmDataLength);
    pPageInfo->uPageWidth = Enc_Convert32ToBigIndian(pPageInfo->uPageWidth);
    pPageInfo->uPageHeight = Enc_Convert32ToBigIndian(pPageInfo->uPageHeight);
    pPageInfo->uXResolution = Enc_Convert32ToBigIndian(pPageInfo->uXResolution);
    pPageInfo->uYResolution = Enc_Convert32ToBigIndian(pPageInfo->uYResolution);
    // The one 16-bit field; a 32-bit swap would run past the end of the record.
    pPageInfo->wPageStriping = Enc_Convert16ToBigIndian(pPageInfo->wPageStriping);
    return 1;
}

int32_t Enc_RestoreJbg2EndOfPageSgmFromBigIndian(tag_JBIG2_SEGMENT_HEADER* pEndOfPage) {
    pEndOfPage->uSgmNumber = Enc_Convert32ToBigIndian(pEndOfPage->uSgmNumber);
    pEndOfPage->uSgmDataLength = Enc_Convert32ToBigIndian(pEndOfPage->uSgmDataLength);
    return 1;
}

int32_t Enc_RestoreJbg2EndOfFileSgmFromBigIndian(tag_JBIG2_SEGMENT_HEADER* pEndOfFile) {
    // Both closing segments share the same 11-byte header layout.
    return Enc_RestoreJbg2EndOfPageSgmFromBigIndian(pEndOfFile);
}

int32_t Enc_RestoreJbg2DataSgmHeaderFromBigIndian(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER* pGDataHeader) {
    pGDataHeader->uSgmNumber = Enc_Convert32ToBigIndian(pGDataHeader->uSgmNumber);
    // SGM_DATA_LENGTH_UNKNOWN is all one bits and survives the swap, so it can be compared
    // afterwards.
    pGDataHeader->uSgmDataLength = Enc_Convert32ToBigIndian(pGDataHeader->uSgmDataLength);
    pGDataHeader->uRegionWidth = Enc_Convert32ToBigIndian(pGDataHeader->uRegionWidth);
    pGDataHeader->uRegionHeight = Enc_Convert32ToBigIndian(pGDataHeader->uRegionHeight);
    pGDataHeader->uRegionXLocation = Enc_Convert32ToBigIndian(pGDataHeader->uRegionXLocation);
    pGDataHeader->uRegionYLocation = Enc_Convert32ToBigIndian(pGDataHeader->uRegionYLocation);
    return 1;
}

}  // namespace Tavrix::Kernel::Codecs
