#include "t88/arith/arith_decoder.hpp"

#include <cstring>
#include <string>

#include "t88/error.hpp"

namespace Tavrix::T88 {

using Kernel::Codecs::Dec_ArithDecodeInit;

ArithDecoder::ArithDecoder(std::span<const uint8_t> data, uint64_t uPixels) {
    const size_t uFill = FILL_BYTES + static_cast<size_t>(uPixels >> 18);
    m_uFill = uFill;
    // The first marker (0xFF then a byte above 0x8F, as BYTEIN meets them in order) ends
    // the data: the decoder would stay on it. Its 0xFF is kept, as the last byte taken.
    size_t uSize = data.size();
    const uint8_t* const pBegin = data.data();
    const uint8_t* const pLast = pBegin + data.size();
    for (const uint8_t* p = pBegin; p < pLast;) {
        p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(pLast - p)));
        if (p == nullptr || p + 1 >= pLast) break;
        if (p[1] > 0x8F) {
            uSize = static_cast<size_t>(p - pBegin) + 1;
            break;
        }
        ++p;
    }
    m_uDataSize = uSize;
    m_data.reserve(uSize + uFill);
    m_data.assign(data.begin(), data.begin() + static_cast<ptrdiff_t>(uSize));
    while (m_data.size() < uSize + uFill)
        m_data.push_back(!m_data.empty() && m_data.back() == 0xFF ? uint8_t{0x7F} : uint8_t{0xFF});
    m_state.bKeepContexts = 1;  // every coder here brings its own table
    Dec_ArithDecodeInit(&m_state);
    m_state.B = 0;
    m_state.pNext = m_data.data();
    m_state.pEnd = m_data.data() + m_data.size();
}

void ArithDecoder::Fail(int32_t nStatus) const {
    if (nStatus == Kernel::Codecs::MQ_INPUT_EXHAUSTED)
        throw Error("the arithmetic coded data end too soon: decoding reads more than " + std::to_string(m_uFill) +
                    " bytes past their end");
    throw Error("arithmetic coded data: corrupt decoder state");
}

size_t ArithDecoder::BytesPastEnd() const {
    const size_t uTaken = static_cast<size_t>(m_state.pNext - m_data.data());
    return uTaken <= m_uDataSize ? 0 : uTaken - m_uDataSize;
}

size_t ArithDecoder::BytesLeft() const {
    const size_t uTaken = static_cast<size_t>(m_state.pNext - m_data.data());
    return uTaken >= m_uDataSize ? 0 : m_uDataSize - uTaken;
}

bool IntDecoder::Decode(ArithDecoder& dec, int64_t& nValue) {
    uint8_t* const pContexts = m_contexts.data();
    uint32_t uPrev = 1;
    uint32_t uEntry = pContexts[1];
    ArithDecoder::Run run(dec);
    // Inline, so that the run's registers stay in registers rather than behind a reference.
    // An integer's bits are hard to predict, the prefix's as much as the value's: each is
    // decided without a branch on its outcome. The next bit's two possible entries are read
    // after the decision has stored its own (which one of them may be, past 256) and one of
    // them is selected by the bit.
    auto bit = [&]() __attribute__((always_inline)) {
        const int nBit = run.DecodeSelected(pContexts + uPrev, uEntry);
        const uint32_t uNext = uPrev < 256 ? uPrev << 1 : (((uPrev << 1) & 511u) | 256u);
        const uint32_t uEntry0 = pContexts[uNext], uEntry1 = pContexts[uNext | 1u];
        uEntry = nBit ? uEntry1 : uEntry0;
        uPrev = uNext | static_cast<uint32_t>(nBit);
        return nBit;
    };
    const int nSign = bit();
    // The prefix: up to five 1s, each a range of larger values.
    static constexpr int BITS[6] = {2, 4, 6, 8, 12, 32};
    static constexpr int64_t OFFSETS[6] = {0, 4, 20, 84, 340, 4436};
    int nRange = 0;
    while (nRange < 5 && bit()) ++nRange;
    const int nBits = BITS[nRange];
    uint64_t uMagnitude = 0;
    for (int i = 0; i < nBits; ++i) uMagnitude = (uMagnitude << 1) | static_cast<uint64_t>(bit());
    const int64_t nMagnitude = static_cast<int64_t>(uMagnitude) + OFFSETS[nRange];
    if (nSign && nMagnitude == 0) return false;
    nValue = nSign ? -nMagnitude : nMagnitude;
    return true;
}

int64_t IntDecoder::DecodeValue(ArithDecoder& dec, const char* pszWhat) {
    int64_t nValue = 0;
    if (!Decode(dec, nValue)) throw Error(std::string("out-of-band value where none may occur: ") + pszWhat);
    return nValue;
}

IdDecoder::IdDecoder(uint32_t uCodeLength)
    : m_uCodeLength(uCodeLength), m_contexts(size_t{1} << (uCodeLength + 1), 0) {}

uint32_t IdDecoder::Decode(ArithDecoder& dec) {
    uint32_t uPrev = 1;
    ArithDecoder::Run run(dec);
    uint8_t* const pContexts = m_contexts.data();
    const uint32_t uLength = m_uCodeLength;  // in a register: the entries' stores may alias it
    if (uLength == 0) return 0;
    // As IntDecoder's bits: the next bit's two entries read ahead, one selected by the bit.
    uint32_t uEntry = pContexts[1];
    for (uint32_t i = 1;; ++i) {
        const uint32_t uNext = uPrev << 1;
        const uint32_t uBit = static_cast<uint32_t>(run.DecodeSelected(pContexts + uPrev, uEntry));
        uPrev = uNext | uBit;
        if (i == uLength) break;
        const uint32_t uEntry0 = pContexts[uNext], uEntry1 = pContexts[uNext | 1u];
        uEntry = uBit ? uEntry1 : uEntry0;
    }
    return uPrev - (1u << uLength);
}

}  // namespace Tavrix::T88
