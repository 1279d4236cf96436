// Builders of the header records of a file being saved. Each allocates its record with
// HeapAlloc, stores the address in the out-parameter at once, fills every field that goes
// to the file in file byte order, and returns RESULT_SUCCESS, RESULT_INV_PARAMETER (no
// out-parameter, or an option the generic region builder refuses) or RESULT_NO_MEMORY. A record handed over belongs to the
// caller, who releases it with HeapFree, also when the builder then failed.
#pragma once

#include <cstdint>

#include "encode/vornbuffer.hpp"
#include "format/records.hpp"
#include "host/host.hpp"

namespace Tavrix::Kernel::Codecs {

// Page information values written for every page.
inline constexpr uint8_t PAGE_FLAGS_WRITTEN = 0x41;   // eventually lossless, combination operator overridden
inline constexpr uint8_t GB_SGM_FLAGS_WRITTEN = 0x27; // type 39, immediate lossless generic region

[[nodiscard]] int32_t Enc_InitJbg2FileHeader(tag_JBIG2_FILE_HEADER** ppFileHeader, uint8_t Flags,
                                             uint32_t uNumberOfPages);
[[nodiscard]] int32_t Enc_InitJbg2PageInfoSgm(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER** ppPageInfo,
                                              const BitmapHandle* pSaveBitmap);
// Reads bTPGDON of the encoder record and the template and AT pixels of the options;
// *puSgmDataHeadersSize receives 20 (one AT pixel) or 26 (GBTEMPLATE 0). The data length
// is the placeholder SGM_DATA_LENGTH_UNKNOWN until the region encoder patches it.
[[nodiscard]] int32_t Enc_InitJbg2DataSgmHeader(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER** ppGDataHeader,
                                                const BitmapHandle* pSaveBitmap,
                                                const JBG2_ENCODER* pEncoderStatus,
                                                const FILEJBIG2OPTIONS* pJBIG2Options,
                                                uint32_t* puSgmDataHeadersSize);
[[nodiscard]] int32_t Enc_InitJbg2EndOfPageSgm(tag_JBIG2_SEGMENT_HEADER** ppEndOfPage);
[[nodiscard]] int32_t Enc_InitJbg2EndOfFileSgm(tag_JBIG2_SEGMENT_HEADER** ppEndOfFile);

// A 32-bit or 16-bit value laid out so that its bytes stand most significant first in a
// record on this (little-endian) host.
[[nodiscard]] constexpr uint32_t ToFileOrder32(uint32_t uValue) { return Enc_Convert32ToBigIndian(uValue); }
[[nodiscard]] constexpr uint16_t ToFileOrder16(uint16_t wValue) { return Enc_Convert16ToBigIndian(wValue); }

}  // namespace Tavrix::Kernel::Codecs
