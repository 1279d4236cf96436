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

}  // namespace Tavrix::Kernel::Codecs
