#include "t88/arith/int_encoder.hpp"

#include <bit>
#include <string>

#include "t88/error.hpp"

namespace Tavrix::T88 {
namespace {

// The six ranges of T.88 Table A.1: prefix bits, their count, value bits, first value.
struct IntRange {
    uint32_t uPrefix;
    uint32_t uPrefixBits;
    uint32_t uValueBits;
    uint64_t uFirst;
};
constexpr IntRange INT_RANGES[6] = {
    {0b0, 1, 2, 0}, {0b10, 2, 4, 4}, {0b110, 3, 6, 20}, {0b1110, 4, 8, 84}, {0b11110, 5, 12, 340}, {0b11111, 5, 32, 4436},
};
static_assert(INT_RANGES[1].uFirst == INT_RANGES[0].uFirst + (1u << INT_RANGES[0].uValueBits) &&
              INT_RANGES[2].uFirst == INT_RANGES[1].uFirst + (1u << INT_RANGES[1].uValueBits) &&
              INT_RANGES[3].uFirst == INT_RANGES[2].uFirst + (1u << INT_RANGES[2].uValueBits) &&
              INT_RANGES[4].uFirst == INT_RANGES[3].uFirst + (1u << INT_RANGES[3].uValueBits) &&
              INT_RANGES[5].uFirst == INT_RANGES[4].uFirst + (1u << INT_RANGES[4].uValueBits));

}  // namespace

void EncodeDecision(MQ_MEMORY_ENCODER& encoder, uint8_t* pTable, uint32_t uContext, uint32_t uBit) {
    uint8_t* const pSaved = encoder.state.pContexts;
    encoder.state.pContexts = pTable;
    Kernel::Codecs::Enc_ArithEncode(&encoder.state, static_cast<uint16_t>(uContext), static_cast<uint16_t>(uBit),
                                    &encoder.vorn);
    encoder.state.pContexts = pSaved;
}

// T.88 A.2: the sign, the range prefix and the value bits, most significant first, each in
// the context PREV of the bits before it (the last 8 of them once there are more than 8).
void IntEncoder::Code(MQ_MEMORY_ENCODER& encoder, uint32_t uSign, uint64_t uMagnitude) {
    Kernel::Codecs::Enc_MemoryEncoderReserve(&encoder, 40);
    uint8_t* const pSaved = encoder.state.pContexts;
    encoder.state.pContexts = contexts_.data();
    uint32_t uPrev = 1;
    auto bit = [&](uint32_t uBit) {
        Kernel::Codecs::Enc_ArithEncode(&encoder.state, static_cast<uint16_t>(uPrev), static_cast<uint16_t>(uBit),
                                        &encoder.vorn);
        uPrev = uPrev < 256 ? (uPrev << 1) | uBit : (((uPrev << 1) | uBit) & 511u) | 256u;
    };
    bit(uSign);
    size_t r = 0;
    while (r < 5 && uMagnitude >= INT_RANGES[r + 1].uFirst) ++r;
    const IntRange& range = INT_RANGES[r];
    for (uint32_t i = range.uPrefixBits; i-- > 0;) bit((range.uPrefix >> i) & 1u);
    const uint64_t uOffset = uMagnitude - range.uFirst;
    for (uint32_t i = range.uValueBits; i-- > 0;) bit(static_cast<uint32_t>(uOffset >> i) & 1u);
    encoder.state.pContexts = pSaved;
}

void IntEncoder::Encode(MQ_MEMORY_ENCODER& encoder, int64_t nValue) {
    if (nValue < 0) Code(encoder, 1, static_cast<uint64_t>(-nValue));
    else Code(encoder, 0, static_cast<uint64_t>(nValue));
}

// OOB is the negative zero.
void IntEncoder::EncodeOob(MQ_MEMORY_ENCODER& encoder) { Code(encoder, 1, 0); }

// T.88 A.3: the ID's bits, most significant first, each in the context of the bits before
// it with a leading 1.
void IdEncoder::Encode(MQ_MEMORY_ENCODER& encoder, uint32_t uId) {
    Kernel::Codecs::Enc_MemoryEncoderReserve(&encoder, uLength_ + 1);
    uint8_t* const pSaved = encoder.state.pContexts;
    uint32_t uPrev = 1;
    for (uint32_t i = uLength_; i-- > 0;) {
        const uint32_t uBit = (uId >> i) & 1u;
        // The MQ encoder indexes its table with 16 bits: longer codes move the table's base.
        encoder.state.pContexts = contexts_.data() + (uPrev & ~0xFFFFu);
        Kernel::Codecs::Enc_ArithEncode(&encoder.state, static_cast<uint16_t>(uPrev & 0xFFFFu),
                                        static_cast<uint16_t>(uBit), &encoder.vorn);
        uPrev = (uPrev << 1) | uBit;
    }
    encoder.state.pContexts = pSaved;
}

void FinishStream(MQ_MEMORY_ENCODER& encoder, std::vector<uint8_t>& data, const char* pszWhat) {
    if (!Kernel::Codecs::Enc_MemoryEncoderFinish(&encoder)) throw Error(std::string(pszWhat) + ": coded bytes lost");
    data.insert(data.end(), encoder.bytes.begin(), encoder.bytes.end());
    if (encoder.bytes.empty() || encoder.bytes.back() != 0xFF) data.push_back(0xFF);
    data.push_back(0xAC);
}

uint32_t SymbolCodeLength(uint64_t uSymbols) {
    return uSymbols <= 1 ? 0u : static_cast<uint32_t>(std::bit_width(uSymbols - 1));
}

}  // namespace Tavrix::T88
