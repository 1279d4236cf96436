// The arithmetic decoding of a segment's data on the plug-in's MQ decoder, and the integer
// decoders of T.88 Annex A (IAx, A.2; IAID, A.3) on top of it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mq/mq_decoder.hpp"

namespace Tavrix::T88 {

// One MQ decoder over a segment's coded data. Past the end of the data, or past a marker
// in it, T.88 E.3.4 feeds the decoder 1-bits without advancing, for as long as it asks:
// a damaged or hostile region would decode any number of pixels from nothing. Here the
// data are copied up to their end or marker and followed by a fill of bytes that feed the
// same 1-bits (0xFF, then 0x7F after each 0xFF: a stuffed byte of seven 1-bits), after
// which the window is dry and the decoding is refused. The decisions are those of the
// marker rule for as long as the fill lasts.
//
// How much fill a sound stream needs: the flush leaves the decoder a byte or two to read
// past the end, but an encoder may also leave out the bytes of a final run of MPS
// decisions (they are the 1-bits the fill gives), as the white foot of a page: up to
// 2^18 decisions per byte left out (see BytesLeft). One of the conformance files reads 17
// bytes past the 3 of a blank 1728 x 2339 region. So the fill is FILL_BYTES, and a byte
// more per 2^18 pixels of a region that is one coded area of known size: what a region
// decodes from the fill is bounded by its own pixels, and a dictionary or a text region
// (their data end in integers, export runs or instances, not in a long run of white)
// decodes 2^23 decisions at most from it.
class ArithDecoder {
public:
    static constexpr size_t FILL_BYTES = 32;

    // uPixels: the decisions the data code at most, or 0 where they are not known first.
    explicit ArithDecoder(std::span<const uint8_t> data, uint64_t uPixels = 0);
    ArithDecoder(const ArithDecoder&) = delete;
    ArithDecoder& operator=(const ArithDecoder&) = delete;

    // One decision in entry uContext of the table pContexts. Throws Error on a corrupt entry
    // or when the fill is used up.
    [[nodiscard]] int Decode(uint8_t* pContexts, uint32_t uContext) {
        m_state.pContexts = pContexts;
        const int32_t nBit = Kernel::Codecs::Dec_ArithDecodPixel(&m_state, static_cast<int32_t>(uContext));
        if (nBit < 0) [[unlikely]]
            Fail(m_state.nStatus);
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
                m_dec.Fail(m_dec.m_state.nStatus);  // the fill used up, or a bad entry
            return nBit;
        }
        // The same for decisions that are hard to predict (the bits of a symbol's ID): the
        // outcome selected without a branch (MqDecoderCore::DecideEntrySelected), in the
        // entry *pEntry whose value ucEntry the caller read (ahead, for both of the bit's
        // values, so that the read does not wait on the bit before).
        [[nodiscard, gnu::always_inline]] int DecodeSelected(uint8_t* pEntry, uint32_t ucEntry) {
            int32_t nBit = Kernel::Codecs::MqDecoderRegisters::DECIDE_NEED_INPUT;
            if (m_reg.Renormalise()) nBit = m_reg.DecideEntrySelected(pEntry, ucEntry, [](uint32_t) {});
            if (nBit > 1) [[unlikely]]
                m_dec.Fail(m_dec.m_state.nStatus);  // the fill used up, or a bad entry
            return nBit;
        }

    private:
        ArithDecoder& m_dec;
        // CT in a register too: the bits of one integer leave registers to spare.
        Kernel::Codecs::MqDecoderCore<Kernel::Codecs::MqCt::InRegister> m_reg;
    };
    // The bytes of the data not yet taken into the registers. At 0 the decoder runs on the
    // 1-bits of the fill. Every decision-taking shift of the registers takes a bit, and at
    // most 2^15 decisions come between two shifts (A falls by Qe >= 1 from below 0x10000
    // to 0x8000), so a well-formed stream holds at most 2^18 decisions per byte left.
    [[nodiscard]] size_t BytesLeft() const;
    // The bytes of the fill taken so far (for the tests and measures).
    [[nodiscard]] size_t BytesPastEnd() const;
    // Throws Error for a failed decision: nStatus MQ_INPUT_EXHAUSTED (the fill used up) or
    // a corrupt context entry.
    [[noreturn]] void Fail(int32_t nStatus) const;

private:
    // The record with INITDEC complete, as the registers want it.
    [[nodiscard]] Kernel::Codecs::JBG2_ARITHDECODER_STATUS& Started() {
        if (m_state.bInitPending != 0 && !Kernel::Codecs::Dec_ArithStart(&m_state)) [[unlikely]]
            Fail(m_state.nStatus);
        return m_state;
    }
    std::vector<uint8_t> m_data;
    size_t m_uDataSize;  // the bytes before the fill
    size_t m_uFill;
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
