// The MQ arithmetic encoder (T.88 Annex E: INITENC, ENCODE, RENORME, BYTEOUT, SETBITS, FLUSH).
//
// Registers as in T.88 E.2: C is 32 bits; a byte is taken from bits 19-26 of C, and a set
// bit 27 is a carry into the byte emitted before. After a 0xFF the next byte is taken from
// bits 20-27 (bit stuffing), so that a carry lands in its top bit instead.
//
// The encoder keeps no byte array. Every byte goes to the save's output buffer as soon as it
// is formed; a later carry is applied where that byte now lies (the buffer's store, or the
// stream when the store has just been written out). A write that fails on the way is kept
// as the output buffer's sticky failure and reported by its final flush.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "mq/mq_table.hpp"

namespace Tavrix::Kernel::Codecs {

struct VORNBUFFER;

struct tagJBG2_ARITHENCODER_STATUS {
    uint32_t C;              // code register
    uint32_t A;              // interval register, 0x8000..0xFFFF between calls
    uint8_t* pContexts;      // 65536 context entries, owned by the save's encoder record
    int32_t CT;              // shifts left before the next byte output
    uint8_t bKeepContexts;   // non-zero: initialisation leaves the table as it is
    int32_t B;               // byte emitted last; 0 before the first
};

inline constexpr uint32_t MQ_ENC_CONTEXT_COUNT = 65536;

void Enc_ArithEncodeInit(tagJBG2_ARITHENCODER_STATUS* pArithEncState, VORNBUFFER* pVornBuffer,
                         uint32_t uStateTableSize);
void Enc_ArithEncFlush(tagJBG2_ARITHENCODER_STATUS* pArithEncState, VORNBUFFER* pVornBuffer);
// Out of line: runs once per eight shifts at most, the carry path far more rarely.
void Enc_ByteOut(tagJBG2_ARITHENCODER_STATUS* pArithEncState, VORNBUFFER* pVornBuffer);
void Enc_SetBits(tagJBG2_ARITHENCODER_STATUS* pArithEncState);

// The encoder at the register level, the one copy of ENCODE and RENORME: C, A and CT in
// locals, taken from the record at construction and written back by Store. The row loops
// hold one for a whole row, Enc_ArithEncode makes one for a single decision; BYTEOUT runs
// on the record, so the bytes are the same whichever codes them.
struct MqEncoderRegisters {
    tagJBG2_ARITHENCODER_STATUS* pState;
    VORNBUFFER* pVornBuffer;
    uint32_t C;
    uint32_t A;
    int32_t CT;

    MqEncoderRegisters(tagJBG2_ARITHENCODER_STATUS* pArithEncState, VORNBUFFER* pBuffer)
        : pState(pArithEncState), pVornBuffer(pBuffer), C(pArithEncState->C), A(pArithEncState->A),
          CT(pArithEncState->CT) {}
    void Store() const {
        pState->C = C;
        pState->A = A;
        pState->CT = CT;
    }

    // ENCODE (T.88 E.2.2) of the bit uPix (0 or 1) in the context entry *pEntry: CODELPS or
    // CODEMPS with the conditional exchange of E.2.4, then RENORME where A fell below 0x8000.
    [[gnu::always_inline]] void Encode(uint8_t* pEntry, uint32_t uPix) {
        const uint32_t ucEntry = *pEntry;
        const MqEntryStep& step = MQ_ENTRY_STEPS[ucEntry];
        const uint32_t uQe = step.wQe;
        A -= uQe;  // A >= 0x8000 > Qe: no wrap
        if (uPix != (ucEntry >> 7)) {
            if (A < uQe) C += uQe;
            else A = uQe;
            *pEntry = step.ucAfterLps;
        } else {
            if (A >= 0x8000) [[likely]] {
                C += uQe;
                return;
            }
            if (A < uQe) A = uQe;
            else C += uQe;
            *pEntry = step.ucAfterMps;
        }
        Renormalise();
    }

    // Up to uMax MPS decisions in a context of this Qe (non-zero) at once, in whole bytes
    // (multiples of 8): as many as keep A at 0x8000 or more, so that none renormalises or
    // touches the entry (T.88 E.2.5: each adds Qe to C and takes it from A). Returns the
    // count coded, possibly 0.
    [[nodiscard]] uint32_t CodeMpsRun(uint32_t uQe, uint32_t uMax) {
        const uint32_t uCount = std::min((A - 0x8000u) / uQe, uMax) & ~7u;
        A -= uCount * uQe;
        C += uCount * uQe;
        return uCount;
    }

    // RENORME, up to CT shifts at a time; BYTEOUT where the bit-by-bit loop calls it.
    void Renormalise() {
        int32_t nShifts = std::countl_zero(A) - 16;
        do {
            const int32_t nStep = std::min(nShifts, CT);
            A <<= nStep;
            C <<= nStep;
            CT -= nStep;
            nShifts -= nStep;
            if (CT == 0) {
                pState->C = C;
                pState->CT = 0;
                Enc_ByteOut(pState, pVornBuffer);
                C = pState->C;
                CT = pState->CT;
            }
        } while (nShifts > 0);
    }
};

// ENCODE of the low bit of PIX in context CX, on the record. The caller keeps CX below the
// number of entries that initialisation cleared, so every entry's state index is valid.
inline void Enc_ArithEncode(tagJBG2_ARITHENCODER_STATUS* pArithEncState, uint16_t CX, uint16_t PIX,
                            VORNBUFFER* pVornBuffer) {
    MqEncoderRegisters reg(pArithEncState, pVornBuffer);
    reg.Encode(pArithEncState->pContexts + CX, PIX & 1u);
    reg.Store();
}

}  // namespace Tavrix::Kernel::Codecs
