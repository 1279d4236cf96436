/*
 * Takes fields of up to 32 bits from a byte span through a 40-bit window, and moves the position
 * only after checking that enough bits remain.
 */
#include "t88/huffman/bit_reader.hpp"

#include <string>

#include "t88/error.hpp"

namespace Tavrix::T88 {

uint32_t BitReader::PeekBits(int nCount) const {
    if (nCount <= 0) return 0;
    // Five bytes hold any 32 bits that start inside the first of them.
    const size_t uByte = static_cast<size_t>(m_uBitPos >> 3);
    uint64_t uWindow = 0;
    if (uByte + 5 <= m_data.size()) {
        for (size_t i = 0; i < 5; ++i) uWindow = (uWindow << 8) | m_data[uByte + i];
    } else {
        for (size_t i = 0; i < 5; ++i) uWindow = (uWindow << 8) | (uByte + i < m_data.size() ? m_data[uByte + i] : 0u);
    }
    // At bit 13, four bits start 5 bits into byte 1: the shift is 40 - 5 - 4 = 31.
    const int nShift = 40 - static_cast<int>(m_uBitPos & 7) - nCount;
    return static_cast<uint32_t>((uWindow >> nShift) & ((uint64_t{1} << nCount) - 1));
}

void BitReader::Skip(int nCount) {
    // Compared with the bits left, so nothing can wrap; a negative count turns into a huge one and
    // throws.
    if (static_cast<uint64_t>(nCount) > m_uBitCount - m_uBitPos)
        throw Error("the coded data ends early (" + std::to_string(nCount) + " bits wanted at byte " +
                    std::to_string(m_uBitPos >> 3) + " of " + std::to_string(m_data.size()) + ")");
    m_uBitPos += static_cast<uint64_t>(nCount);
}

uint32_t BitReader::ReadBits(int nCount) {
    const uint32_t uValue = PeekBits(nCount);
    Skip(nCount);
    return uValue;
}

int BitReader::ReadBit() { return static_cast<int>(ReadBits(1)); }

}  // namespace Tavrix::T88
