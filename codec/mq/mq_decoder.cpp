#include "mq/mq_decoder.hpp"

#include <cstring>

namespace Tavrix::Kernel::Codecs {

void Dec_ArithDecodeInit(JBG2_ARITHDECODER_STATUS* pArithDecoderState) {
    JBG2_ARITHDECODER_STATUS& s = *pArithDecoderState;
    if (s.bKeepContexts == 0) std::memset(s.pContexts, 0, MQ_CONTEXT_COUNT);
    s.C = 0;
    s.A = 0x8000;
    s.CT = 0;
    s.bInitPending = 1;
    s.bFirstByteTaken = 0;
    s.nStatus = MQ_INPUT_AVAILABLE;
}

bool Dec_ArithByteIn(JBG2_ARITHDECODER_STATUS* pArithDecoderState) {
    // Only C and the record's CT, B, window and status change.
    MqDecoderRegisters reg(*pArithDecoderState);
    const bool bTaken = reg.ByteIn();
    pArithDecoderState->C = reg.C;
    return bTaken;
}

bool Dec_ArithStart(JBG2_ARITHDECODER_STATUS* pArithDecoderState) {
    JBG2_ARITHDECODER_STATUS& s = *pArithDecoderState;
    if (s.bFirstByteTaken == 0) {
        // Taken once per initialisation, even when the BYTEIN after it has to wait for input.
        if (s.pNext >= s.pEnd) {
            s.nStatus = MQ_INPUT_EXHAUSTED;
            return false;
        }
        s.B = *s.pNext;
        s.C = static_cast<uint32_t>(s.B) << 16;
        ++s.pNext;
        s.bFirstByteTaken = 1;
    }
    if (s.CT == 0 && !Dec_ArithByteIn(&s)) return false;
    s.C <<= 7;
    s.CT -= 7;
    s.bInitPending = 0;
    return true;
}

}  // namespace Tavrix::Kernel::Codecs
