// The resumable MQ arithmetic decoder (T.88 Annex E, in the register form of T.800
// Annex C: C relative to the interval base, the LPS sub-interval below the MPS one).
//
// Three things differ from a plain transcription of the flowcharts:
//  - input comes only from the window [pNext, pEnd) that the caller sets; when a byte is
//    needed and the window is empty the call fails with nStatus MQ_INPUT_EXHAUSTED and
//    every register is as it was before that byte input, so the caller refills the window
//    and repeats the same call;
//  - renormalisation (RENORMD) is deferred to the start of the next call, where running
//    out of input can still be undone;
//  - initialisation reads nothing: INITDEC runs at the start of the first decoding call.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "entry/result.hpp"
#include "mq/mq_table.hpp"

namespace Tavrix::Kernel::Codecs {

struct JBG2_ARITHDECODER_STATUS {
    uint32_t C;              // code register; C >> 16 is compared with Qe
    int16_t bInitPending;    // 1 until the first decoding call has completed INITDEC
    uint32_t A;              // interval register, 0x8000..0xFFFF after renormalisation
    uint8_t* pContexts;      // 65536 context entries, owned by the decoder state
    int32_t CT;              // bits left before the next byte input
    uint8_t bKeepContexts;   // non-zero: initialisation leaves the table as it is
    const uint8_t* pNext;    // next unread input byte (T.88 B1)
    const uint8_t* pEnd;     // one past the window's last byte
    int32_t B;               // last byte taken into C
    int32_t nStatus;         // MQ_INPUT_AVAILABLE or MQ_INPUT_EXHAUSTED
    uint8_t bFirstByteTaken; // INITDEC has taken the first byte (it may still lack the second)
};

inline constexpr int32_t MQ_INPUT_AVAILABLE = 100;
inline constexpr int32_t MQ_INPUT_EXHAUSTED = 102;
inline constexpr uint32_t MQ_CONTEXT_COUNT = 65536;

void Dec_ArithDecodeInit(JBG2_ARITHDECODER_STATUS* pArithDecoderState);

// Rare paths, out of line. Each returns false, with nStatus MQ_INPUT_EXHAUSTED and nothing
// else changed, when it needs a byte and the window is empty.
// BYTEIN (T.88 E.3.4), with the marker rule: after 0xFF a byte above 0x8F is not taken.
[[nodiscard]] bool Dec_ArithByteIn(JBG2_ARITHDECODER_STATUS* pArithDecoderState);
// The rest of INITDEC (T.88 E.3.5): the first byte (once), one BYTEIN, the shift by 7.
[[nodiscard]] bool Dec_ArithStart(JBG2_ARITHDECODER_STATUS* pArithDecoderState);

// The decided bit, or -13: input exhausted (nStatus 102; repeat after a refill) or a
// corrupt context entry (nStatus 100). CX indexes the 65536-entry table directly.
[[nodiscard]] inline int32_t Dec_ArithDecodPixel(JBG2_ARITHDECODER_STATUS* pArithDecoderState, int32_t CX) {
    JBG2_ARITHDECODER_STATUS& s = *pArithDecoderState;
    if (s.bInitPending != 0) [[unlikely]] {
        if (!Dec_ArithStart(&s)) return RESULT_INV_PARAMETER;
    }
    // RENORMD owed by the previous decision.
    uint32_t uA = s.A;
    if (uA < 0x8000) {
        uint32_t uC = s.C;
        int32_t nCT = s.CT;
        do {
            if (nCT == 0) {
                s.C = uC;
                s.A = uA;
                s.CT = 0;
                if (!Dec_ArithByteIn(&s)) return RESULT_INV_PARAMETER;
                uC = s.C;
                nCT = s.CT;
            }
            uA <<= 1;
            uC <<= 1;
            --nCT;
        } while (uA < 0x8000);
        s.C = uC;
        s.CT = nCT;
        s.A = uA;
    }

    // DECODE (T.88 E.3.2) with the conditional exchange; no renormalisation here.
    uint8_t* pEntry = s.pContexts + CX;
    const uint8_t ucEntry = *pEntry;
    const uint32_t uIndex = ucEntry & 0x7Fu;
    if (uIndex >= static_cast<uint32_t>(MQ_STATE_COUNT)) [[unlikely]] {
        s.nStatus = MQ_INPUT_AVAILABLE;
        return RESULT_INV_PARAMETER;
    }
    const uint32_t uQe = JBG_LSZ[uIndex];
    const int32_t nMps = ucEntry >> 7;
    uA -= uQe;
    if ((s.C >> 16) < uQe) {
        // The code value lies in the LPS sub-interval.
        int32_t nBit;
        if (uA < uQe) {
            nBit = nMps;
            *pEntry = MqAfterMps(ucEntry);
        } else {
            nBit = 1 - nMps;
            *pEntry = MqAfterLps(ucEntry);
        }
        s.A = uQe;
        return nBit;
    }
    s.C -= uQe << 16;
    s.A = uA;
    if (uA >= 0x8000) return nMps;
    if (uA < uQe) {
        *pEntry = MqAfterLps(ucEntry);
        return 1 - nMps;
    }
    *pEntry = MqAfterMps(ucEntry);
    return nMps;
}

// The decoder with its registers in locals, for the generic region's row loops: copied
// from the record once per call and written back once. Its decisions, byte inputs and
// stopping points are exactly those of Dec_ArithDecodPixel, so the record can be handed
// back and forth between the two at any decision. Initialisation must be complete
// (bInitPending 0) before the registers are taken.
//
// A is held as A << 16, in the same position as the Qe that C is compared with: an MPS
// without renormalisation is then a table read, a compare, two subtractions and a sign test.
struct MqDecoderRegisters {
    uint32_t C;
    uint32_t A16;  // A << 16
    // CT, B, the window and nStatus stay in the record: only byte inputs use them, and
    // leaving them there keeps the registers of the machine free for the row loops.
    JBG2_ARITHDECODER_STATUS& m;

    explicit MqDecoderRegisters(JBG2_ARITHDECODER_STATUS& s) : C(s.C), A16(s.A << 16), m(s) {}
    void Store(JBG2_ARITHDECODER_STATUS& s) const {
        s.C = C;
        s.A = A16 >> 16;
    }
    [[nodiscard]] uint32_t A() const { return A16 >> 16; }
    [[nodiscard]] bool NeedsRenormalising() const { return static_cast<int32_t>(A16) >= 0; }

    // Up to uMax MPS decisions in a context of this Qe (non-zero) at once, in whole bytes
    // (multiples of 8): as many as keep C in the MPS sub-interval and A at 0x8000 or more,
    // so that no decision among them renormalises or touches the entry. Only A and C change;
    // returns the count taken, possibly 0.
    [[nodiscard]] uint32_t TakeMpsRun(uint32_t uQe, uint32_t uMax) {
        const uint32_t uRoom = (C >> 16) < A() - 0x8000u ? (C >> 16) : A() - 0x8000u;
        uint32_t uCount = uRoom / uQe;
        if (uCount > uMax) uCount = uMax;
        uCount &= ~7u;
        A16 -= (uCount * uQe) << 16;
        C -= (uCount * uQe) << 16;
        return uCount;
    }

    // BYTEIN, as Dec_ArithByteIn: false (nStatus 102, nothing else changed) when the window
    // is empty.
    [[nodiscard]] bool ByteIn() {
        const uint8_t* const pNext = m.pNext;
        if (pNext >= m.pEnd) [[unlikely]] {
            m.nStatus = MQ_INPUT_EXHAUSTED;
            return false;
        }
        const uint32_t uB1 = *pNext;
        if (m.B == 0xFF) [[unlikely]] {
            if (uB1 > 0x8F) {
                C += 0xFF00;  // a marker: not taken, 1-bits from now on
                m.CT = 8;
            } else {
                C += uB1 << 9;
                m.CT = 7;
                m.B = static_cast<int32_t>(uB1);
                m.pNext = pNext + 1;
            }
        } else {
            C += uB1 << 8;
            m.CT = 8;
            m.B = static_cast<int32_t>(uB1);
            m.pNext = pNext + 1;
        }
        m.nStatus = MQ_INPUT_AVAILABLE;
        return true;
    }

    // RENORMD owed by the previous decision, up to CT bits per shift instead of one: the
    // byte inputs happen at the same points, so running out of input leaves the registers
    // as the bit-by-bit loop leaves them (partly shifted, CT 0).
    [[nodiscard]] bool Renormalise() {
        // A is 1..0x7FFF here; this many shifts bring it to 0x8000 or more.
        int32_t nShifts = std::countl_zero(A16);
        int32_t nCT = m.CT;
        for (;;) {
            if (nCT == 0) {
                m.CT = 0;
                if (!ByteIn()) return false;
                nCT = m.CT;
            }
            const int32_t nStep = std::min(nShifts, nCT);
            A16 <<= nStep;
            C <<= nStep;
            nCT -= nStep;
            nShifts -= nStep;
            if (nShifts == 0) {
                m.CT = nCT;
                return true;
            }
        }
    }

    static constexpr int32_t DECIDE_NEED_INPUT = 2;  // nStatus 102; repeat after a refill
    static constexpr int32_t DECIDE_BAD_ENTRY = 3;   // state index above 46; nStatus 100

    // The decision once renormalised, in context entry *pEntry: 0 or 1, or DECIDE_BAD_ENTRY
    // with nothing changed. The MPS that leaves A at 0x8000 or more is the inline path;
    // everything else (an invalid entry included, see MQ_QE_SHIFTED) goes to Exchange.
    [[nodiscard, gnu::always_inline]] int32_t DecideRenormalised(uint8_t* pEntry) {
        const uint32_t ucEntry = *pEntry;
        const uint32_t uQe = MQ_QE_SHIFTED[ucEntry];
        const uint32_t uA = A16 - uQe;
        if (C >= uQe && static_cast<int32_t>(uA) < 0) [[likely]] {
            C -= uQe;
            A16 = uA;
            return static_cast<int32_t>(ucEntry >> 7);
        }
        return Exchange(pEntry, ucEntry, uQe, uA);
    }

    // DECODE (T.88 E.3.2) apart from the plain MPS: the LPS sub-interval, or an MPS that
    // will renormalise, both with the conditional exchange.
    [[nodiscard]] int32_t Exchange(uint8_t* pEntry, uint32_t ucEntry, uint32_t uQe, uint32_t uA) {
        if (uQe == MQ_QE_INVALID) [[unlikely]] {
            m.nStatus = MQ_INPUT_AVAILABLE;
            return DECIDE_BAD_ENTRY;
        }
        const MqEntryStep& step = MQ_ENTRY_STEPS[ucEntry];
        const int32_t nMps = static_cast<int32_t>(ucEntry >> 7);
        if (C >= uQe) {
            C -= uQe;
            A16 = uA;
            if (uA < uQe) {
                *pEntry = step.ucAfterLps;
                return nMps ^ 1;
            }
            *pEntry = step.ucAfterMps;
            return nMps;
        }
        A16 = uQe;
        if (uA < uQe) {
            *pEntry = step.ucAfterMps;
            return nMps;
        }
        *pEntry = step.ucAfterLps;
        return nMps ^ 1;
    }

    // One decision in context entry *pEntry: 0 or 1, or one of the two failures above, with
    // nothing of the decision recorded.
    [[nodiscard, gnu::always_inline]] int32_t Decide(uint8_t* pEntry) {
        if (NeedsRenormalising() && !Renormalise()) [[unlikely]] return DECIDE_NEED_INPUT;
        return DecideRenormalised(pEntry);
    }
};

}  // namespace Tavrix::Kernel::Codecs
