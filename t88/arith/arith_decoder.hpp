// The arithmetic decoding of a segment's data on the plug-in's MQ decoder, and the integer
// decoders of T.88 Annex A (IAx, A.2; IAID, A.3) on top of it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mq/mq_decoder.hpp"

namespace Tavrix::T88 {

// One MQ decoder over a segment's coded data. Past the end of the data the decoder reads
// 0xFF bytes (T.88 E.3.4's marker rule keeps it there): the data are copied with two 0xFF
// bytes after them, so the window never runs dry.
class ArithDecoder {
public:
    explicit ArithDecoder(std::span<const uint8_t> data);
    ArithDecoder(const ArithDecoder&) = delete;
    ArithDecoder& operator=(const ArithDecoder&) = delete;

    // One decision in entry uContext of the table pContexts. Throws Error on a corrupt entry.
    [[nodiscard]] int Decode(uint8_t* pContexts, uint32_t uContext) {
        m_state.pContexts = pContexts;
        const int32_t nBit = Kernel::Codecs::Dec_ArithDecodPixel(&m_state, static_cast<int32_t>(uContext));
        if (nBit < 0) [[unlikely]]
            Corrupt();
        return nBit;
    }
    [[nodiscard]] Kernel::Codecs::JBG2_ARITHDECODER_STATUS& State() { return m_state; }

    // A run of decisions with the MQ registers in locals, written back when the run ends:
    // the bits of one integer, which would otherwise load and store them for every bit.
    // Nothing else may decide on the decoder while a run lives.
    class Run {
    public:
        explicit Run(ArithDecoder& dec) : m_dec(dec), m_reg(dec.Started()) {}
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        ~Run() { m_reg.Store(m_dec.m_state); }
        // As ArithDecoder::Decode.
        [[nodiscard, gnu::always_inline]] int Decode(uint8_t* pContexts, uint32_t uContext) {
            const int32_t nBit = m_reg.Decide(pContexts + uContext);
            if (nBit > 1) [[unlikely]]
                Corrupt();  // a bad entry; the window never runs dry (see the class)
            return nBit;
        }

    private:
        ArithDecoder& m_dec;
        Kernel::Codecs::MqDecoderRegisters m_reg;
    };
    // The bytes of the data not yet taken into the registers. At 0 the decoder runs on the
    // 1-bits fed past the end. Every decision-taking shift of the registers takes a bit, and
    // at most 2^15 decisions come between two shifts (A falls by Qe >= 1 from below 0x10000
    // to 0x8000), so a well-formed stream holds at most 2^18 decisions per byte left and a
    // few dozen bits' worth after its last byte is taken.
    [[nodiscard]] size_t BytesLeft() const;
    // Whether the decoder has read past the end of the segment's data by more than the
    // bytes T.88 lets it (the marker), which a well-formed region never does.
    [[nodiscard]] bool ReadPastEnd() const;

private:
    // The record with INITDEC complete, as the registers want it.
    [[nodiscard]] Kernel::Codecs::JBG2_ARITHDECODER_STATUS& Started() {
        if (m_state.bInitPending != 0 && !Kernel::Codecs::Dec_ArithStart(&m_state)) [[unlikely]]
            Corrupt();
        return m_state;
    }
    [[noreturn]] static void Corrupt();
    std::vector<uint8_t> m_data;
    size_t m_uDataSize;
    Kernel::Codecs::JBG2_ARITHDECODER_STATUS m_state{};
};

// IAx (T.88 A.2): 512 contexts of its own.
class IntDecoder {
public:
    IntDecoder() : m_contexts(512, 0) {}
    // False for OOB; the value in nValue otherwise.
    [[nodiscard]] bool Decode(ArithDecoder& dec, int64_t& nValue);
    // A value where OOB may not occur: throws Error naming sWhat.
    [[nodiscard]] int64_t DecodeValue(ArithDecoder& dec, const char* pszWhat);

private:
    std::vector<uint8_t> m_contexts;
};

// IAID (T.88 A.3): 2^SBSYMCODELEN contexts.
class IdDecoder {
public:
    explicit IdDecoder(uint32_t uCodeLength);
    [[nodiscard]] uint32_t Decode(ArithDecoder& dec);

private:
    uint32_t m_uCodeLength;
    std::vector<uint8_t> m_contexts;
};

}  // namespace Tavrix::T88
