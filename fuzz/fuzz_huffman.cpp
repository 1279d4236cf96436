// Huffman decoding from bytes: a custom table (tables segment data) or a standard one, then
// values decoded from the bits that follow. A refusal must be an Error; every value that
// decodes must be one that the bits consumed spell with exactly one line's code and offset.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "fuzz/fuzz_common.hpp"
#include "t88/error.hpp"
#include "t88/huffman/huffman_table.hpp"

namespace {

using namespace Tavrix::T88;

// The one line whose code begins the bits at uFrom and whose range holds the value, checked
// to take exactly the bits the decoder consumed.
void CheckValue(const HuffmanTable& table, std::span<const uint8_t> bits, size_t uFrom, size_t uTo, HuffmanValue value) {
    int nMatches = 0;
    const auto lines = table.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        const HuffmanLine& line = lines[i];
        if (!line.ucPrefixLength) continue;
        BitReader reader(bits);
        reader.Skip(static_cast<int>(uFrom));
        if (reader.BitsLeft() < line.ucPrefixLength || reader.ReadBits(line.ucPrefixLength) != table.Codes()[i]) continue;
        ++nMatches;
        const bool bOob = line.kind == HuffmanLine::Kind::OutOfBand;
        const int nRange = bOob ? 0 : line.ucRangeLength;
        if (value.bOutOfBand != bOob || uTo - uFrom != size_t{line.ucPrefixLength} + static_cast<size_t>(nRange)) std::abort();
        if (bOob) continue;
        const int64_t nOffset = reader.ReadBits(nRange);
        const int64_t nExpected = line.kind == HuffmanLine::Kind::Lower ? line.nRangeLow - nOffset : line.nRangeLow + nOffset;
        if (value.nValue != nExpected) std::abort();
    }
    if (nMatches != 1) std::abort();   // codes are prefix-free: one line, and the decoder found it
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
    Tavrix::Fuzz::OptionTail tail({pData, uSize});
    const int nTable = tail.Take() % 16;             // 0: a custom table at the front
    const size_t uTableBytes = tail.Take();          // its length
    std::span<const uint8_t> rest = tail.Rest();
    std::optional<HuffmanTable> custom;
    const HuffmanTable* pTable = nullptr;
    try {
        if (nTable == 0) {
            const size_t uLength = std::min(uTableBytes, rest.size());
            custom = ParseCustomTable(rest.first(uLength));
            rest = rest.subspan(uLength);
            pTable = &*custom;
        } else {
            pTable = &StandardTable(nTable);
        }
    } catch (const Error&) {
        return 0;
    }
    BitReader reader(rest);
    const bool bCheck = pTable->Lines().size() <= 256;
    for (int n = 0; n < 4096; ++n) {
        const size_t uFrom = reader.BitPosition();
        HuffmanValue value;
        try {
            value = pTable->Decode(reader);
        } catch (const Error&) {
            if (reader.BitPosition() < uFrom) std::abort();
            break;
        }
        if (bCheck) CheckValue(*pTable, rest, uFrom, reader.BitPosition(), value);
    }
    return 0;
}
