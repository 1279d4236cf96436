// Header records: byte order and the in-place converters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/records.hpp"

using namespace Tavrix::Kernel::Codecs;

namespace {

// A copy of a packed field: gtest's macros bind references, which a packed member must not.
template <typename T>
T V(T value) {
    return value;
}

// Lays the literal over a record just as its bytes would lie in a file. The fill with 0xA5 comes
// first so that a field the literal does not reach holds a recognisable value instead of whatever
// was in memory. The literal must not be longer than the record.
template <typename Record>
Record FromBytes(const std::vector<uint8_t>& bytes) {
    Record record;
    EXPECT_LE(bytes.size(), sizeof record);
    std::memset(&record, 0xA5, sizeof record);
    std::memcpy(&record, bytes.data(), bytes.size());
    return record;
}

}  // namespace

TEST(ByteOrder, ReversesAndIsItsOwnInverse) {
    EXPECT_EQ(Enc_Convert32ToBigIndian(0x12345678u), 0x78563412u);
    EXPECT_EQ(Enc_Convert16ToBigIndian(0x1234u), 0x3412u);
    for (uint32_t u : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x00FF00FFu, 0xDEADBEEFu})
        EXPECT_EQ(Enc_Convert32ToBigIndian(Enc_Convert32ToBigIndian(u)), u);
    for (uint16_t w : {uint16_t{0}, uint16_t{1}, uint16_t{0x8000}, uint16_t{0xFFFF}, uint16_t{0xABCD}})
        EXPECT_EQ(Enc_Convert16ToBigIndian(Enc_Convert16ToBigIndian(w)), w);
    // The file's bytes 12 34 56 78, loaded on this little-endian host, read back as 0x12345678.
    const uint8_t ucBytes[4] = {0x12, 0x34, 0x56, 0x78};
    uint32_t uLoaded;
    // Copied and not cast, because a byte array need not be aligned for a uint32_t. The load gives
    // 0x78563412, which the swap then turns into 0x12345678.
    std::memcpy(&uLoaded, ucBytes, 4);
    EXPECT_EQ(Enc_Convert32ToBigIndian(uLoaded), 0x12345678u);
}

TEST(Records, PageInfoFromFileBytes) {
    // The literal is 30 bytes: an 11-byte segment header and 19 bytes of data, made up of four
    // 32-bit fields, one flag byte and one 16-bit field. The length field 0x13 counts only those
    // 19.
    auto pageInfo = FromBytes<tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER>(
        {0x00, 0x00, 0x00, 0x01, 0x30, 0x00, 0x01, 0x00, 0x00, 0x00, 0x13,  // segment header
         0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x32,                    // width, height
         0x00, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x00, 0xC8,                    // resolutions 300, 200
         0x05, 0x80, 0x00});                                                // flags, striping
    EXPECT_EQ(Enc_RestoreJbg2PageInfoSgmFromBigIndian(&pageInfo), 1);
    EXPECT_EQ(V(pageInfo.uSgmNumber), 1u);
    EXPECT_EQ(V(pageInfo.ucSgmFlags), 0x30);
    EXPECT_EQ(V(pageInfo.ucSgmFlags) & SGM_TYPE_MASK, SGM_TYPE_PAGE_INFO);
    EXPECT_EQ(V(pageInfo.ucRefSgmCount), 0);
    EXPECT_EQ(V(pageInfo.ucPageAssociation), 1);
    EXPECT_EQ(V(pageInfo.uSgmDataLength), 19u);
    EXPECT_EQ(V(pageInfo.uPageWidth), 100u);
    EXPECT_EQ(V(pageInfo.uPageHeight), 50u);
    EXPECT_EQ(V(pageInfo.uXResolution), 300u);
    EXPECT_EQ(V(pageInfo.uYResolution), 200u);
    EXPECT_EQ(V(pageInfo.ucPageFlags), 0x05);
    // Bytes 80 00 load as 0x0080 on a little-endian host, so this value shows that the 16-bit
    // field is swapped too.
    EXPECT_EQ(V(pageInfo.wPageStriping), 0x8000);  // striped, maximum stripe size 0
}

TEST(Records, FileHeaderOnlyPageCountChanges) {
    auto fileHeader = FromBytes<tag_JBIG2_FILE_HEADER>(
        {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x03, 0x00, 0x00, 0x01, 0x02});
    // The converter overwrites its argument, so the bytes as read must be copied before the call.
    const tag_JBIG2_FILE_HEADER before = fileHeader;
    EXPECT_EQ(Enc_RestoreJbg2FileHeaderFromBigIndian(&fileHeader), 1);
    EXPECT_EQ(std::memcmp(fileHeader.ucIDString, before.ucIDString, 8), 0);
    EXPECT_EQ(std::memcmp(fileHeader.ucIDString, JBIG2_ID_STRING, 8), 0);
    EXPECT_EQ(V(fileHeader.ucFlags), 0x03);
    // Left unswapped, 00 00 01 02 would read as 0x02010000.
    EXPECT_EQ(V(fileHeader.uNumberOfPages), 0x102u);
}

TEST(Records, EndSegmentsConvertNumberAndLength) {
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0x02, 0x31, 0x00, 0x01, 0xAA, 0xBB, 0xCC, 0xDD};
    for (auto pfnConvert : {Enc_RestoreJbg2EndOfPageSgmFromBigIndian, Enc_RestoreJbg2EndOfFileSgmFromBigIndian}) {
        // Each converter gets a fresh record, since a second conversion of the same one would swap
        // the fields back. Both get a type 49 header, so the end-of-file converter is also seen to
        // accept a type other than 51.
        auto segment = FromBytes<tag_JBIG2_SEGMENT_HEADER>(bytes);
        EXPECT_EQ(pfnConvert(&segment), 1);
        EXPECT_EQ(V(segment.uSgmNumber), 0x102u);
        EXPECT_EQ(V(segment.ucSgmFlags), 0x31);
        EXPECT_EQ(V(segment.ucRefSgmCount), 0);
        EXPECT_EQ(V(segment.ucPageAssociation), 1);
        EXPECT_EQ(V(segment.uSgmDataLength), 0xAABBCCDDu);
    }
}

TEST(Records, GenericRegionConvertsRegionFieldsAndKeepsSignedAT) {
    auto region = FromBytes<tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER>(
        {0x00, 0x00, 0x00, 0x02, 0x27, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,  // type 39, length unknown
         0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x18,                    // 48 x 24
         0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00,                    // at (1, 256)
         0x04, 0x09,                                                        // REPLACE; template 0, TPGDON
         0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE});                  // AT pixels
    // The record is 37 bytes. The segment header takes 11 and the four region fields 16, which
    // leaves two flag bytes and eight AT bytes from offset 27.
    uint8_t ucTail[10];
    std::memcpy(ucTail, reinterpret_cast<const uint8_t*>(&region) + 27, sizeof ucTail);
    EXPECT_EQ(Enc_RestoreJbg2DataSgmHeaderFromBigIndian(&region), 1);
    EXPECT_EQ(V(region.uSgmNumber), 2u);
    EXPECT_EQ(V(region.ucSgmFlags), SGM_TYPE_IMMEDIATE_LOSSLESS_GENERIC);
    // Four equal bytes read the same in either order, so this field cannot show a missing swap;
    // the fields around it do.
    EXPECT_EQ(V(region.uSgmDataLength), SGM_DATA_LENGTH_UNKNOWN);
    EXPECT_EQ(V(region.uRegionWidth), 48u);
    EXPECT_EQ(V(region.uRegionHeight), 24u);
    EXPECT_EQ(V(region.uRegionXLocation), 1u);
    EXPECT_EQ(V(region.uRegionYLocation), 256u);
    // Bytes 27 on (flags and AT pixels) stay as read, so a 31-byte read is safe to convert.
    EXPECT_EQ(std::memcmp(ucTail, reinterpret_cast<const uint8_t*>(&region) + 27, sizeof ucTail), 0);
    // The offsets are signed bytes: 0xFF must read as -1 and 0xFD as -3, where an unsigned field
    // would give 255 and 253.
    EXPECT_EQ(V(region.A1X), 3);
    EXPECT_EQ(V(region.A1Y), -1);
    EXPECT_EQ(V(region.A2X), -3);
    EXPECT_EQ(V(region.A4Y), -2);
}
