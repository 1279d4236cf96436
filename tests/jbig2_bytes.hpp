// Test helper: the first 43 bytes of a JBIG2 file (file header and page information
// segment), assembled field by field in file order, with every field settable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_env.hpp"

namespace TestBytes {

// Appends the highest byte first: the shifts run 24, 16, 8, 0, so 300 (0x12C) becomes 00 00 01 2C.
// nShift is signed because the loop ends when it reaches -8.
inline void PutBE32(std::vector<uint8_t>& bytes, uint32_t u) {
    for (int nShift = 24; nShift >= 0; nShift -= 8) bytes.push_back(static_cast<uint8_t>(u >> nShift));
}
inline void PutBE16(std::vector<uint8_t>& bytes, uint16_t w) {
    bytes.push_back(static_cast<uint8_t>(w >> 8));
    bytes.push_back(static_cast<uint8_t>(w));
}

// No field is checked or derived from another, so a test can set values that contradict each
// other, such as a uSgmDataLength that does not match the data.
struct PageHeader {
    uint8_t ucIDString[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t ucFileFlags = 1;
    uint32_t uNumberOfPages = 1;
    uint32_t uSgmNumber = 0;
    uint8_t ucSgmFlags = 48;
    uint8_t ucRefSgmCount = 0;
    uint8_t ucPageAssociation = 1;
    // Counts the bytes after this field: four 4-byte values, the page flags and the 2-byte
    // striping, 16 + 1 + 2 = 19.
    uint32_t uSgmDataLength = 19;
    uint32_t uPageWidth = 100;
    uint32_t uPageHeight = 50;
    uint32_t uXResolution = 300;
    uint32_t uYResolution = 200;
    uint8_t ucPageFlags = 0;
    uint16_t wPageStriping = 0;

    // 13 bytes: 8 + 1 + 4. The page count is written whatever ucFileFlags says, so later offsets
    // do not move.
    [[nodiscard]] std::vector<uint8_t> FileHeaderBytes() const {
        std::vector<uint8_t> bytes(ucIDString, ucIDString + 8);
        bytes.push_back(ucFileFlags);
        PutBE32(bytes, uNumberOfPages);
        return bytes;
    }
    // 30 bytes: an 11-byte segment header followed by the 19 data bytes.
    [[nodiscard]] std::vector<uint8_t> PageInfoBytes() const {
        std::vector<uint8_t> bytes;
        PutBE32(bytes, uSgmNumber);
        bytes.push_back(ucSgmFlags);
        bytes.push_back(ucRefSgmCount);
        bytes.push_back(ucPageAssociation);
        PutBE32(bytes, uSgmDataLength);
        PutBE32(bytes, uPageWidth);
        PutBE32(bytes, uPageHeight);
        PutBE32(bytes, uXResolution);
        PutBE32(bytes, uYResolution);
        bytes.push_back(ucPageFlags);
        PutBE16(bytes, wPageStriping);
        return bytes;
    }
    // Both records, 43 bytes.
    [[nodiscard]] std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> bytes = FileHeaderBytes();
        const std::vector<uint8_t> page = PageInfoBytes();
        bytes.insert(bytes.end(), page.begin(), page.end());
        return bytes;
    }
};

using testenv::ScratchDir;
using testenv::WriteFile;

}  // namespace TestBytes
