#include "t88/arith/arith_decoder.hpp"

#include <string>

#include "t88/error.hpp"

namespace Tavrix::T88 {

using Kernel::Codecs::Dec_ArithDecodeInit;

ArithDecoder::ArithDecoder(std::span<const uint8_t> data) : m_data(data.begin(), data.end()), m_uDataSize(data.size()) {
    m_data.push_back(0xFF);
    m_data.push_back(0xFF);
    m_state.bKeepContexts = 1;  // every coder here brings its own table
    Dec_ArithDecodeInit(&m_state);
    m_state.B = 0;
    m_state.pNext = m_data.data();
    m_state.pEnd = m_data.data() + m_data.size();
}

void ArithDecoder::Corrupt() { throw Error("arithmetic coded data: corrupt decoder state"); }

bool ArithDecoder::ReadPastEnd() const { return static_cast<size_t>(m_state.pNext - m_data.data()) > m_uDataSize + 1; }

size_t ArithDecoder::BytesLeft() const {
    const size_t uTaken = static_cast<size_t>(m_state.pNext - m_data.data());
    return uTaken >= m_uDataSize ? 0 : m_uDataSize - uTaken;
}

bool IntDecoder::Decode(ArithDecoder& dec, int64_t& nValue) {
    uint8_t* const pContexts = m_contexts.data();
    uint32_t uPrev = 1;
    ArithDecoder::Run run(dec);
    auto bit = [&]() {
        const int nBit = run.Decode(pContexts, uPrev);
        uPrev = uPrev < 256 ? (uPrev << 1) | static_cast<uint32_t>(nBit)
                            : ((((uPrev << 1) | static_cast<uint32_t>(nBit)) & 511u) | 256u);
        return nBit;
    };
    const int nSign = bit();
    int nBits;
    int64_t nOffset;
    if (!bit()) {
        nBits = 2, nOffset = 0;
    } else if (!bit()) {
        nBits = 4, nOffset = 4;
    } else if (!bit()) {
        nBits = 6, nOffset = 20;
    } else if (!bit()) {
        nBits = 8, nOffset = 84;
    } else if (!bit()) {
        nBits = 12, nOffset = 340;
    } else {
        nBits = 32, nOffset = 4436;
    }
    uint64_t uMagnitude = 0;
    for (int i = 0; i < nBits; ++i) uMagnitude = (uMagnitude << 1) | static_cast<uint64_t>(bit());
    const int64_t nMagnitude = static_cast<int64_t>(uMagnitude) + nOffset;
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
    for (uint32_t i = 0; i < m_uCodeLength; ++i)
        uPrev = (uPrev << 1) | static_cast<uint32_t>(run.Decode(pContexts, uPrev));
    return uPrev - (1u << m_uCodeLength);
}

}  // namespace Tavrix::T88
