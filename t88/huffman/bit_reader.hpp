// Placeholder of the Huffman helper's API until its branch is merged (replaced by theirs).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
namespace Tavrix::T88 {
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : m_data(data) {}
    uint32_t ReadBits(int nCount);
    int ReadBit();
    void AlignToByte();
    size_t BytesConsumed() const;
    size_t BitPosition() const;
    std::span<const uint8_t> Rest() const;
private:
    std::span<const uint8_t> m_data;
    size_t m_uBit = 0;
};
}  // namespace Tavrix::T88
