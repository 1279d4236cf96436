// Placeholder of the Huffman helper's API until its branch is merged (replaced by theirs).
#pragma once
#include <cstdint>
#include <span>
#include <vector>
#include "t88/huffman/bit_reader.hpp"
namespace Tavrix::T88 {
struct HuffmanLine {
    int32_t nRangeLow; uint8_t ucPrefixLength; uint8_t ucRangeLength;
    enum class Kind : uint8_t { Normal, Lower, Upper, OutOfBand } kind;
};
struct HuffmanValue { bool bOutOfBand; int64_t nValue; };
class HuffmanTable {
public:
    static HuffmanTable Build(std::span<const HuffmanLine> lines);
    HuffmanValue Decode(BitReader& reader) const;
    bool HasOutOfBand() const;
};
const HuffmanTable& StandardTable(int nNumber);
HuffmanTable ParseCustomTable(std::span<const uint8_t> segmentData);
}  // namespace Tavrix::T88
