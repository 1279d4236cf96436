// The resumable MQ arithmetic decoder (T.88 Annex E, in the register form of T.800
// Annex C: C relative to the interval base, the LPS sub-interval below the MPS one).
#pragma once

#include <cstdint>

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
};

inline constexpr int32_t MQ_INPUT_AVAILABLE = 100;
inline constexpr int32_t MQ_INPUT_EXHAUSTED = 102;

void Dec_ArithDecodeInit(JBG2_ARITHDECODER_STATUS* pArithDecoderState);
// The decided bit, or -13: input exhausted (nStatus 102; repeat after a refill) or a
// corrupt context entry (nStatus 100).
[[nodiscard]] int32_t Dec_ArithDecodPixel(JBG2_ARITHDECODER_STATUS* pArithDecoderState, int32_t CX);

}  // namespace Tavrix::Kernel::Codecs
