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
    JBG2_ARITHDECODER_STATUS& s = *pArithDecoderState;
    if (s.pNext >= s.pEnd) {
        s.nStatus = MQ_INPUT_EXHAUSTED;
        return false;
    }
    const uint32_t uB1 = *s.pNext;
    if (s.B == 0xFF) {
        if (uB1 > 0x8F) {
            // A marker: the coded data has ended. The byte stays unread, so every later
            // byte input lands here too and feeds 1-bits without asking for more input.
            s.C += 0xFF00;
            s.CT = 8;
        } else {
            // The byte after 0xFF carries a stuffed bit in its top position.
            s.C += uB1 << 9;
            s.CT = 7;
            s.B = static_cast<int32_t>(uB1);
            ++s.pNext;
        }
    } else {
        s.C += uB1 << 8;
        s.CT = 8;
        s.B = static_cast<int32_t>(uB1);
        ++s.pNext;
    }
    s.nStatus = MQ_INPUT_AVAILABLE;
    return true;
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
