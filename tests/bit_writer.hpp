// Test helper: bits packed MSB first, as T.88's Huffman-coded data and tables segments hold
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Packs bits MSB first: "0110" strings and numbers of a given width.
class BitWriter {
public:
    BitWriter& Bits(const std::string& sBits) {
        for (char c : sBits)
            if (c == '0' || c == '1') Bit(c == '1');
        return *this;
    }
    BitWriter& Number(uint64_t uValue, int nBits) {
        for (int i = nBits - 1; i >= 0; --i) Bit((uValue >> i) & 1);
        return *this;
    }
    BitWriter& Byte(uint8_t ucByte) { return Number(ucByte, 8); }
    BitWriter& Int32(int32_t nValue) { return Number(static_cast<uint32_t>(nValue), 32); }
    // Zero bits up to the next byte boundary.
    BitWriter& Align() {
        while (m_uBits % 8 != 0) Bit(false);
        return *this;
    }
    [[nodiscard]] size_t BitCount() const { return m_uBits; }
    [[nodiscard]] std::vector<uint8_t> Bytes() const { return m_bytes; }

private:
    void Bit(bool bBit) {
        if (m_uBits % 8 == 0) m_bytes.push_back(0);
        if (bBit) m_bytes.back() |= static_cast<uint8_t>(0x80 >> (m_uBits % 8));
        ++m_uBits;
    }
    std::vector<uint8_t> m_bytes;
    size_t m_uBits = 0;
};

}  // namespace testsupport
