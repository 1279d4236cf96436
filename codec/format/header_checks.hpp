// The tests that decide whether a file has the one shape this codec decodes: one page,
// one immediate generic region covering it, arithmetic coding, no striping, segments in
// a strict order. Each takes a record already turned to host order and returns 1 to
// accept, 0 to reject; the load driver turns a 0 into its result code.
#pragma once

#include <cstdint>

#include "format/records.hpp"

namespace Tavrix::Kernel::Codecs {

// The facts of one load's headers, carried from test to test and on to the decoder.
// Every field is assigned before it is read; the record is not cleared.
struct tag_DECGLOBALS {
    uint32_t uPageInfoSgmNumber;   // set by the load driver after the page information test
    uint32_t uGBSgmNumber;         // set by the generic region test
    uint32_t uEndOfPageSgmNumber;  // set by the end-of-page test
    uint32_t uEndOfFileSgmNumber;  // set by the end-of-file test
    uint32_t uGBSgmDataLength;     // the region's segment data length, or SGM_DATA_LENGTH_UNKNOWN
    uint8_t ucGBTemplate;          // GBTEMPLATE 0 to 3
    int32_t bTPGDON;               // typical prediction on
    int32_t bFourATPixels;         // GBTEMPLATE 0: four AT pixels and a 26-byte data header
    int8_t A1X;                    // AT offsets as read; A2 to A4 mean something for GBTEMPLATE 0 only
    int8_t A1Y;
    int8_t A2X;
    int8_t A2Y;
    int8_t A3X;
    int8_t A3Y;
    int8_t A4X;
    int8_t A4Y;
};

inline constexpr uint8_t PAGE_FLAG_DEFAULT_PIXEL = 0x04;
inline constexpr uint8_t PAGE_FLAG_OPERATOR_MASK = 0x18;
inline constexpr uint8_t PAGE_FLAG_OPERATOR_OR = 0x00;
inline constexpr uint8_t PAGE_FLAG_OPERATOR_XOR = 0x10;
inline constexpr uint8_t PAGE_FLAG_OPERATOR_OVERRIDE = 0x40;
inline constexpr uint8_t REGION_FLAGS_OR = 0;
inline constexpr uint8_t REGION_FLAGS_XOR = 2;
inline constexpr uint8_t GB_FLAG_MMR = 0x01;
inline constexpr uint8_t GB_FLAG_TPGDON = 0x08;
inline constexpr uint32_t PAGE_INFO_DATA_LENGTH = 19;

[[nodiscard]] constexpr uint8_t GBTemplateOf(uint8_t ucGBFlags) { return static_cast<uint8_t>((ucGBFlags >> 1) & 3); }

[[nodiscard]] int32_t Dec_FileHeaderCheck(const tag_JBIG2_FILE_HEADER* pFileHeader);
[[nodiscard]] int32_t Dec_PageInfoSgmCheck(const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo);
// Sets uGBSgmNumber, ucGBTemplate, bFourATPixels and bTPGDON.
[[nodiscard]] int32_t Dec_GBSgmHeaderCheck(const tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER* pGDataHeader,
                                           const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo,
                                           tag_DECGLOBALS* pgVar);
// Sets uEndOfPageSgmNumber.
[[nodiscard]] int32_t Dec_EndOfPageSgmCheck(const tag_JBIG2_SEGMENT_HEADER* pEndOfPage,
                                            const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo,
                                            tag_DECGLOBALS* pgVar);
// Sets uEndOfFileSgmNumber. The page association of the end-of-file segment is not tested.
[[nodiscard]] int32_t Dec_EndOfFileSgmCheck(const tag_JBIG2_SEGMENT_HEADER* pEndOfFile,
                                            const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo,
                                            tag_DECGLOBALS* pgVar);

}  // namespace Tavrix::Kernel::Codecs
