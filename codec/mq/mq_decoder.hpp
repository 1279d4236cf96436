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
// BYTEIN: MqDecoderCore::ByteIn on the record.
[[nodiscard]] bool Dec_ArithByteIn(JBG2_ARITHDECODER_STATUS* pArithDecoderState);
// The rest of INITDEC (T.88 E.3.5): the first byte (once), one BYTEIN, the shift by 7.
[[nodiscard]] bool Dec_ArithStart(JBG2_ARITHDECODER_STATUS* pArithDecoderState);

// The decoder at the register level, the one copy of DECODE, RENORMD and BYTEIN: the row
// loops hold one in locals for a whole call, Dec_ArithDecodPixel and Dec_ArithByteIn make
// one for a single step. C and A are copied from the record at the start and written back
// by Store; where CT lives is the mode: in the record (MqCt::InRecord), which keeps a
// machine register free for the row loops, or in a register too (MqCt::InRegister), for a
// loop that renormalises in straight line. Its decisions, byte inputs and stopping points
// are those of the flowcharts (with MqInput::Bytes; see MqInput for the other), so the
// record can be handed back and forth between any of its users at any decision.
// Initialisation must be complete (bInitPending 0) before the registers are taken.
//
// A is held as A << 16, in the same position as the Qe that C is compared with: an MPS
// without renormalisation is then a table read, a compare, two subtractions and a sign test.
enum class MqCt { InRecord, InRegister };
// How bytes enter C. MqInput::Bytes is BYTEIN as T.88 draws it, the plug-in's, whose
// record and consumed counts are specified byte by byte. MqInput::Pairs, for decoders that
// hold their whole input in one window and report no counts (the T.88 library's symbols):
// where neither the byte before nor the next byte is 0xFF and a second byte is there, both
// enter at once. C's low 16 bits are empty when CT reaches 0, so the second lands where a
// byte input 8 shifts later would put it, and CT becomes 16: the same decisions with half
// the byte inputs, each of which is a branch that waits on A (and mispredicts); a decision
// has then taken up to a byte more than the flowchart's. The record, with CT up to 16,
// passes to users of either kind as before.
enum class MqInput { Bytes, Pairs };

template <MqCt CT_MODE, MqInput INPUT = MqInput::Bytes>
struct MqDecoderCore {
    uint32_t C;
    uint32_t A16;  // A << 16
    int32_t nCT;   // CT, in MqCt::InRegister mode only
    // B, the window and nStatus stay in the record: only byte inputs use them.
    JBG2_ARITHDECODER_STATUS& m;

    explicit MqDecoderCore(JBG2_ARITHDECODER_STATUS& s)
        : C(s.C), A16(s.A << 16), nCT(CT_MODE == MqCt::InRegister ? s.CT : 0), m(s) {}
    void Store(JBG2_ARITHDECODER_STATUS& s) const {
        s.C = C;
        s.A = A16 >> 16;
        if constexpr (CT_MODE == MqCt::InRegister) s.CT = nCT;
    }
    [[nodiscard, gnu::always_inline]] int32_t& CT() {
        if constexpr (CT_MODE == MqCt::InRegister) return nCT;
        else return m.CT;
    }
    [[nodiscard]] uint32_t A() const { return A16 >> 16; }
    [[nodiscard]] bool NeedsRenormalising() const { return static_cast<int32_t>(A16) >= 0; }

    // Up to uMax MPS decisions in a context of this Qe (non-zero) at once, in whole bytes
    // (multiples of 8): as many as keep C in the MPS sub-interval and A at 0x8000 or more,
    // so that no decision among them renormalises or touches the entry (T.88 E.3.2: each
    // such MPS takes Qe from A and from C and nothing else). Returns the count taken,
    // possibly 0.
    [[nodiscard]] uint32_t TakeMpsRun(uint32_t uQe, uint32_t uMax) {
        const uint32_t uRoom = (C >> 16) < A() - 0x8000u ? (C >> 16) : A() - 0x8000u;
        uint32_t uCount = uRoom / uQe;
        if (uCount > uMax) uCount = uMax;
        uCount &= ~7u;
        A16 -= (uCount * uQe) << 16;
        C -= (uCount * uQe) << 16;
        return uCount;
    }

    // BYTEIN (T.88 E.3.4), with the marker rule: after 0xFF a byte above 0x8F is not taken.
    // False (nStatus MQ_INPUT_EXHAUSTED, nothing else changed) when the window is empty.
    [[nodiscard]] bool ByteIn() {
        const uint8_t* const pNext = m.pNext;
        if (pNext >= m.pEnd) [[unlikely]] {
            m.nStatus = MQ_INPUT_EXHAUSTED;
            return false;
        }
        const uint32_t uB1 = *pNext;
        if (m.B == 0xFF) [[unlikely]] {
            if (uB1 > 0x8F) {
                // A marker: the coded data has ended. The byte stays unread, so every later
                // byte input lands here too and feeds 1-bits without asking for more input.
                C += 0xFF00;
                CT() = 8;
            } else {
                // The byte after 0xFF carries a stuffed bit in its top position.
                C += uB1 << 9;
                CT() = 7;
                m.B = static_cast<int32_t>(uB1);
                m.pNext = pNext + 1;
            }
        } else if (INPUT == MqInput::Pairs && uB1 != 0xFF && pNext + 1 < m.pEnd) {
            const uint32_t uB2 = pNext[1];
            C += (uB1 << 8) | uB2;
            CT() = 16;
            m.B = static_cast<int32_t>(uB2);
            m.pNext = pNext + 2;
        } else {
            C += uB1 << 8;
            CT() = 8;
            m.B = static_cast<int32_t>(uB1);
            m.pNext = pNext + 1;
        }
        m.nStatus = MQ_INPUT_AVAILABLE;
        return true;
    }

    // RENORMD owed by the previous decision (A below 0x8000), all shifts at once while CT
    // covers them. Otherwise up to CT bits per step: the byte inputs happen at the same
    // points as in the bit-by-bit loop, so running out of input leaves the registers as it
    // leaves them (partly shifted, CT 0). Called with A at 0x8000 or more it shifts by 0, so
    // a loop without a branch on the decision's outcome calls it before every decision.
    [[nodiscard, gnu::always_inline]] bool Renormalise() {
        const int32_t nShifts = std::countl_zero(A16);
        if (nShifts <= CT()) [[likely]] {
            A16 <<= nShifts;
            C <<= nShifts;
            CT() -= nShifts;
            return true;
        }
        return RenormaliseWithInput(nShifts);
    }
    [[nodiscard]] bool RenormaliseWithInput(int32_t nShifts) {
        for (;;) {
            if (CT() == 0 && !ByteIn()) return false;
            const int32_t nStep = std::min(nShifts, CT());
            A16 <<= nStep;
            C <<= nStep;
            CT() -= nStep;
            nShifts -= nStep;
            if (nShifts == 0) return true;
        }
    }

    static constexpr int32_t DECIDE_NEED_INPUT = 2;  // nStatus MQ_INPUT_EXHAUSTED; repeat after a refill
    static constexpr int32_t DECIDE_BAD_ENTRY = 3;   // state index above 46; nStatus MQ_INPUT_AVAILABLE

    // DECODE (T.88 E.3.2) with the conditional exchange, once renormalised, in context entry
    // *pEntry whose value ucEntry the caller has read: 0 or 1, or DECIDE_BAD_ENTRY with
    // nothing changed. The MPS that leaves A at 0x8000 or more is the straight path;
    // everything else (an invalid entry included, see MQ_QE_SHIFTED) leaves it, and there
    // onStore(new entry) follows the entry's update, for callers that keep copies of
    // entries read ahead.
    template <typename OnStore>
    [[nodiscard, gnu::always_inline]] int32_t DecideEntry(uint8_t* pEntry, uint32_t ucEntry, OnStore&& onStore) {
        const uint32_t uQe = MQ_QE_SHIFTED[ucEntry];
        const uint32_t uA = A16 - uQe;
        if (C >= uQe && static_cast<int32_t>(uA) < 0) [[likely]] {
            C -= uQe;
            A16 = uA;
            return static_cast<int32_t>(ucEntry >> 7);
        }
        if (uQe == MQ_QE_INVALID) [[unlikely]] {
            m.nStatus = MQ_INPUT_AVAILABLE;
            return DECIDE_BAD_ENTRY;
        }
        // The code value in the LPS sub-interval (bLower) or an A below Qe after the MPS
        // subtraction (bSmall) flip the bit, and the entry goes to its NLPS when the bit
        // flipped, to its NMPS otherwise: both outcomes computed, one selected, no branch.
        const bool bLower = C < uQe;
        const bool bSmall = uA < uQe;
        const uint32_t uFlip = static_cast<uint32_t>(bLower != bSmall);
        const uint32_t uStored = MQ_ENTRY_AFTER[ucEntry * 2 + uFlip];
        *pEntry = static_cast<uint8_t>(uStored);
        onStore(uStored);
        C = bLower ? C : C - uQe;
        A16 = bLower ? uQe : uA;
        return static_cast<int32_t>((ucEntry >> 7) ^ uFlip);
    }
    // The same decision without a branch on its outcome, for data where the outcome is
    // hard to predict: the plain MPS path is one of the selected outcomes (no flip, the
    // entry written back unchanged).
    template <typename OnStore>
    [[nodiscard, gnu::always_inline]] int32_t DecideEntrySelected(uint8_t* pEntry, uint32_t ucEntry,
                                                                  OnStore&& onStore) {
        const uint32_t uQe = MQ_QE_SHIFTED[ucEntry];
        if (uQe == MQ_QE_INVALID) [[unlikely]] {
            m.nStatus = MQ_INPUT_AVAILABLE;
            return DECIDE_BAD_ENTRY;
        }
        uint32_t uA = A16 - uQe;
        const uint32_t uSmall = static_cast<uint32_t>(uA < uQe);
        uint32_t uC = C;
        uint32_t uLower = 0;  // C in the LPS sub-interval: C unchanged, A = Qe
#if defined(__x86_64__) && defined(__GNUC__)
        // Two conditional moves on the borrow of C - Qe: GCC makes a branch of the same
        // selects written in C++, and masks cost twice the instructions.
        __asm__(
            "sub %[qe], %[c]\n\t"
            "setb %b[lower]\n\t"
            "cmovb %[c0], %[c]\n\t"
            "cmovb %[qe], %[a]"
            : [c] "+&r"(uC), [a] "+&r"(uA), [lower] "+&q"(uLower)
            : [c0] "r"(C), [qe] "r"(uQe)
            : "cc");
        // setb gives 0 or 1; said so that the callers' tests for a failed decision fold away.
        if (uLower > 1) __builtin_unreachable();
#else
        uLower = static_cast<uint32_t>(C < uQe);
        const uint32_t uMask = 0u - uLower;
        uC = C - (uQe & ~uMask);
        uA = (uQe & uMask) | (uA & ~uMask);
#endif
        const uint32_t uFlip = uLower ^ uSmall;  // 0 on the plain MPS path (A >= 0x8000)
        C = uC;
        A16 = uA;
        // The entry kept on the plain path, its NMPS after an MPS that renormalises, its
        // NLPS after a flip (which always renormalises): slot 0, 1 or 2 of its row.
        const uint32_t uStored = MQ_ENTRY_UPDATED[ucEntry * 4 + 1 + uFlip - (uA >> 31)];
        *pEntry = static_cast<uint8_t>(uStored);
        onStore(uStored);
        return static_cast<int32_t>((ucEntry >> 7) ^ uFlip);
    }
    [[nodiscard, gnu::always_inline]] int32_t DecideRenormalised(uint8_t* pEntry) {
        return DecideEntry(pEntry, *pEntry, [](uint32_t) {});
    }

    // One decision in context entry *pEntry: 0 or 1, or one of the two failures above, with
    // nothing of the decision recorded.
    [[nodiscard, gnu::always_inline]] int32_t Decide(uint8_t* pEntry) {
        if (NeedsRenormalising() && !Renormalise()) [[unlikely]] return DECIDE_NEED_INPUT;
        return DecideRenormalised(pEntry);
    }
};

// The form the row loops of every region kind take by default.
using MqDecoderRegisters = MqDecoderCore<MqCt::InRecord>;

// The decided bit, or RESULT_INV_PARAMETER: input exhausted (nStatus MQ_INPUT_EXHAUSTED;
// repeat after a refill) or a corrupt context entry (nStatus MQ_INPUT_AVAILABLE). CX indexes the 65536-entry table directly.
[[nodiscard]] inline int32_t Dec_ArithDecodPixel(JBG2_ARITHDECODER_STATUS* pArithDecoderState, int32_t CX) {
    JBG2_ARITHDECODER_STATUS& s = *pArithDecoderState;
    if (s.bInitPending != 0) [[unlikely]] {
        if (!Dec_ArithStart(&s)) return RESULT_INV_PARAMETER;
    }
    MqDecoderRegisters reg(s);
    const int32_t nBit = reg.Decide(s.pContexts + CX);
    reg.Store(s);
    return nBit <= 1 ? nBit : RESULT_INV_PARAMETER;
}

}  // namespace Tavrix::Kernel::Codecs
