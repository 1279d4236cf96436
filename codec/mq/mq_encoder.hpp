// The MQ arithmetic encoder (T.88 Annex E: INITENC, ENCODE, RENORME, BYTEOUT, SETBITS, FLUSH).
#pragma once

#include <cstdint>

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

void Enc_ArithEncodeInit(tagJBG2_ARITHENCODER_STATUS* pArithEncState, VORNBUFFER* pVornBuffer,
                         uint32_t uStateTableSize);
void Enc_ArithEncode(tagJBG2_ARITHENCODER_STATUS* pArithEncState, uint16_t CX, uint16_t PIX,
                     VORNBUFFER* pVornBuffer);
void Enc_ArithEncFlush(tagJBG2_ARITHENCODER_STATUS* pArithEncState, VORNBUFFER* pVornBuffer);
void Enc_ByteOut(tagJBG2_ARITHENCODER_STATUS* pArithEncState, VORNBUFFER* pVornBuffer);
void Enc_SetBits(tagJBG2_ARITHENCODER_STATUS* pArithEncState);

}  // namespace Tavrix::Kernel::Codecs
