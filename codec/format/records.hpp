// The five fixed-size header records of the files this codec reads and writes, held in
// memory exactly as their bytes stand in the file (every multi-byte field big-endian
// until a converter turns it to host order).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tavrix::Kernel::Codecs {

inline constexpr uint8_t JBIG2_ID_STRING[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

// Segment types (T.88 7.3).
inline constexpr uint8_t SGM_TYPE_IMMEDIATE_GENERIC = 38;
inline constexpr uint8_t SGM_TYPE_IMMEDIATE_LOSSLESS_GENERIC = 39;
inline constexpr uint8_t SGM_TYPE_PAGE_INFO = 48;
inline constexpr uint8_t SGM_TYPE_END_OF_PAGE = 49;
inline constexpr uint8_t SGM_TYPE_END_OF_FILE = 51;
inline constexpr uint8_t SGM_TYPE_MASK = 0x3F;

inline constexpr uint32_t SGM_DATA_LENGTH_UNKNOWN = 0xFFFFFFFFu;

#pragma pack(push, 1)

// T.88 Annex D.4 file header, sequential organisation with the page count present.
struct tag_JBIG2_FILE_HEADER {
    uint8_t ucIDString[8];    // 97 4A 42 32 0D 0A 1A 0A
    uint8_t ucFlags;          // bit 0 sequential, bit 1 page count absent
    uint32_t uNumberOfPages;  // big-endian in the file
};

// T.88 7.2 segment header, short form: no referred-to segments, one-byte page association.
struct tag_JBIG2_SEGMENT_HEADER {
    uint32_t uSgmNumber;
    uint8_t ucSgmFlags;         // bits 0-5 type, bit 6 page association size, bit 7 deferred non-retain
    uint8_t ucRefSgmCount;      // 0: no referred-to segments follow
    uint8_t ucPageAssociation;
    uint32_t uSgmDataLength;    // 0xFFFFFFFF: not known when the header was written
};

// Page information segment: header and its 19 data bytes (T.88 7.4.8).
struct tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER {
    uint32_t uSgmNumber;
    uint8_t ucSgmFlags;
    uint8_t ucRefSgmCount;
    uint8_t ucPageAssociation;
    uint32_t uSgmDataLength;    // 19
    uint32_t uPageWidth;
    uint32_t uPageHeight;
    uint32_t uXResolution;      // host units, unconverted
    uint32_t uYResolution;
    uint8_t ucPageFlags;        // bit 0 lossless, bit 2 default pixel, bits 3-4 operator, bit 6 override
    uint16_t wPageStriping;     // bit 15 striped, bits 0-14 maximum stripe size
};

// Immediate generic region segment header, region information, flags and AT pixels
// (T.88 7.4.1, 7.4.6). With GBTEMPLATE 1 to 3 only the first 31 bytes are in the file.
struct tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER {
    uint32_t uSgmNumber;
    uint8_t ucSgmFlags;
    uint8_t ucRefSgmCount;
    uint8_t ucPageAssociation;
    uint32_t uSgmDataLength;    // region information, flags, AT bytes and coded data
    uint32_t uRegionWidth;
    uint32_t uRegionHeight;
    uint32_t uRegionXLocation;
    uint32_t uRegionYLocation;
    uint8_t ucRegionFlags;      // bits 0-2 external combination operator
    uint8_t ucGBFlags;          // bit 0 MMR, bits 1-2 GBTEMPLATE, bit 3 TPGDON
    int8_t A1X;
    int8_t A1Y;
    int8_t A2X;                 // A2X to A4Y: GBTEMPLATE 0 only
    int8_t A2Y;
    int8_t A3X;
    int8_t A3Y;
    int8_t A4X;
    int8_t A4Y;
};

#pragma pack(pop)

static_assert(sizeof(tag_JBIG2_FILE_HEADER) == 13);
static_assert(offsetof(tag_JBIG2_FILE_HEADER, ucFlags) == 8);
static_assert(offsetof(tag_JBIG2_FILE_HEADER, uNumberOfPages) == 9);

static_assert(sizeof(tag_JBIG2_SEGMENT_HEADER) == 11);
static_assert(offsetof(tag_JBIG2_SEGMENT_HEADER, ucSgmFlags) == 4);
static_assert(offsetof(tag_JBIG2_SEGMENT_HEADER, ucRefSgmCount) == 5);
static_assert(offsetof(tag_JBIG2_SEGMENT_HEADER, ucPageAssociation) == 6);
static_assert(offsetof(tag_JBIG2_SEGMENT_HEADER, uSgmDataLength) == 7);

static_assert(sizeof(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER) == 30);
static_assert(offsetof(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER, uSgmDataLength) == 7);
static_assert(offsetof(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER, uPageWidth) == 11);
static_assert(offsetof(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER, uPageHeight) == 15);
static_assert(offsetof(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER, uXResolution) == 19);
static_assert(offsetof(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER, uYResolution) == 23);
static_assert(offsetof(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER, ucPageFlags) == 27);
static_assert(offsetof(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER, wPageStriping) == 28);

static_assert(sizeof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER) == 37);
static_assert(offsetof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, uSgmDataLength) == 7);
static_assert(offsetof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, uRegionWidth) == 11);
static_assert(offsetof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, uRegionHeight) == 15);
static_assert(offsetof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, uRegionXLocation) == 19);
static_assert(offsetof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, uRegionYLocation) == 23);
static_assert(offsetof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, ucRegionFlags) == 27);
static_assert(offsetof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, ucGBFlags) == 28);
static_assert(offsetof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, A1X) == 29);
static_assert(offsetof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, A1Y) == 30);
static_assert(offsetof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, A2X) == 31);
static_assert(offsetof(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, A4Y) == 36);

// Bytes of the generic region record in the file: through A1Y, or all with GBTEMPLATE 0.
inline constexpr uint32_t GB_RECORD_SIZE_ONE_AT = 31;
inline constexpr uint32_t GB_RECORD_SIZE_FOUR_AT = 37;
// Segment data bytes before the coded data: region information 17, flags 1, AT 2 or 8.
inline constexpr uint32_t GB_DATA_HEADER_SIZE_ONE_AT = 20;
inline constexpr uint32_t GB_DATA_HEADER_SIZE_FOUR_AT = 26;

// Byte order. The codec is built for a little-endian host; a read record is turned to host
// order once, in place, before any field of it is used.
[[nodiscard]] constexpr uint32_t Enc_Convert32ToBigIndian(uint32_t uInput) {
    return (uInput >> 24) | ((uInput >> 8) & 0x0000FF00u) | ((uInput << 8) & 0x00FF0000u) | (uInput << 24);
}
[[nodiscard]] constexpr uint16_t Enc_Convert16ToBigIndian(uint16_t uInput) {
    return static_cast<uint16_t>((uInput >> 8) | (uInput << 8));
}
static_assert(Enc_Convert32ToBigIndian(0x12345678u) == 0x78563412u);
static_assert(Enc_Convert16ToBigIndian(0x1234u) == 0x3412u);

int32_t Enc_RestoreJbg2FileHeaderFromBigIndian(tag_JBIG2_FILE_HEADER* pFileHeader);
int32_t Enc_RestoreJbg2PageInfoSgmFromBigIndian(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo);
int32_t Enc_RestoreJbg2EndOfPageSgmFromBigIndian(tag_JBIG2_SEGMENT_HEADER* pEndOfPage);
int32_t Enc_RestoreJbg2EndOfFileSgmFromBigIndian(tag_JBIG2_SEGMENT_HEADER* pEndOfFile);
// Touches bytes 0 to 26 only: safe on a record of which only 31 bytes were read.
int32_t Enc_RestoreJbg2DataSgmHeaderFromBigIndian(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER* pGDataHeader);

// The AT rule: an offset lies before the current pixel in raster order.
[[nodiscard]] constexpr bool IsValidATPixel(int8_t nX, int8_t nY) { return nY < 0 || (nY == 0 && nX < 0); }

}  // namespace Tavrix::Kernel::Codecs
