// Reading a segment's data bit by bit, most significant bit first, as T.88's Huffman-coded
// fields and custom table lines are packed. Peek and Skip let a table-driven decoder look at
// the next bits at once and consume only the code it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Tavrix::T88 {

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : m_data(data), m_uBitCount(uint64_t{data.size()} * 8) {}

    // The next nCount (0..32) bits as an unsigned number; throws Error past the end.
    uint32_t ReadBits(int nCount);
    int ReadBit();
    // The next nCount (0..32) bits without consuming them, zeros standing for bits past the end.
    [[nodiscard]] uint32_t PeekBits(int nCount) const;
    // Consumes nCount bits; throws Error when fewer remain.
    void Skip(int nCount);
    // Skips to the next byte boundary (nothing when already on one).
    void AlignToByte() { m_uBitPos = (m_uBitPos + 7) & ~uint64_t{7}; }

    // Whole bytes consumed, a partly read byte counted.
    [[nodiscard]] size_t BytesConsumed() const { return static_cast<size_t>((m_uBitPos + 7) >> 3); }
    [[nodiscard]] size_t BitPosition() const { return static_cast<size_t>(m_uBitPos); }
    [[nodiscard]] uint64_t BitsLeft() const { return m_uBitCount - m_uBitPos; }
    // The data from the next whole byte on.
    [[nodiscard]] std::span<const uint8_t> Rest() const { return m_data.subspan(BytesConsumed()); }

private:
    std::span<const uint8_t> m_data;
    uint64_t m_uBitCount;   // bits in m_data
    uint64_t m_uBitPos = 0; // bits consumed; never above m_uBitCount
};

}  // namespace Tavrix::T88
