#include "mq/mq_encoder.hpp"

#include <cstring>

#include "encode/vornbuffer.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

// To emit is to hand the byte to the output buffer. Its result needs no test here: a byte
// that does not reach the stream sets the buffer's sticky failure, which the final flush
// of the region reports.
inline void EmitByte(tagJBG2_ARITHENCODER_STATUS* pState, VORNBUFFER* pVornBuffer, uint32_t uByte) {
    pState->B = static_cast<int32_t>(uByte & 0xFF);
    (void)Enc_WriteByte(pVornBuffer, static_cast<uint8_t>(uByte));
}

// Replaces the byte emitted last by ucByte, wherever it now lies.
void RewriteLastByte(VORNBUFFER* pVornBuffer, uint8_t ucByte) {
    if (pVornBuffer->uCount != 0) {
        pVornBuffer->pBytes[pVornBuffer->uCount - 1] = ucByte;
        return;
    }
    if (pVornBuffer->bMemoryMode) {
        // The store went to the memory block; the byte is its last copied one, unless
        // bytes were already dropped (then the failure is recorded and nothing is right).
        if (!pVornBuffer->bWriteFailed && pVornBuffer->pTarget != nullptr && pVornBuffer->nTargetPos > 0)
            pVornBuffer->pTarget[pVornBuffer->nTargetPos - 1] = ucByte;
        return;
    }
    // The store has just been written out, so the byte stands right before the stream's
    // position: step back, write it again, and the stream stands where it stood.
    const SAVEDISPATCH* pDispatch = pVornBuffer->pDispatch;
    KernelCodecsRedirects* pRedirects = pDispatch ? pDispatch->pRedirects : nullptr;
    if (pRedirects == nullptr || pVornBuffer->pStream == nullptr) {
        pVornBuffer->bWriteFailed = 1;
        return;
    }
    if (pRedirects->Seek(pVornBuffer->pStream, -1, SEEK_CURRENT) < 0) {
        pVornBuffer->bWriteFailed = 1;
        return;
    }
    if (pRedirects->Write(pVornBuffer->pStream, &ucByte, 1) != 1) pVornBuffer->bWriteFailed = 1;
}

}  // namespace

void Enc_ArithEncodeInit(tagJBG2_ARITHENCODER_STATUS* pArithEncState, VORNBUFFER* /*pVornBuffer*/,
                         uint32_t uStateTableSize) {
    if (pArithEncState->bKeepContexts == 0) {
        const uint32_t uClear = uStateTableSize < MQ_ENC_CONTEXT_COUNT ? uStateTableSize : MQ_ENC_CONTEXT_COUNT;
        std::memset(pArithEncState->pContexts, 0, uClear);
    }
    pArithEncState->C = 0;
    pArithEncState->A = 0x8000;
    pArithEncState->CT = 12;
    pArithEncState->B = 0;
}

void Enc_ByteOut(tagJBG2_ARITHENCODER_STATUS* pArithEncState, VORNBUFFER* pVornBuffer) {
    uint32_t C = pArithEncState->C;
    bool bStuff = pArithEncState->B == 0xFF;
    if (!bStuff && C >= 0x8000000u) {
        // Carry into the byte emitted before. That byte is not 0xFF (the stuffing case took
        // every 0xFF), so it absorbs the carry; no carry reaches an earlier byte.
        const int32_t nByte = pArithEncState->B + 1;
        pArithEncState->B = nByte;
        RewriteLastByte(pVornBuffer, static_cast<uint8_t>(nByte));
        if (nByte == 0xFF) {
            C &= 0x7FFFFFFu;
            bStuff = true;
        }
    }
    if (bStuff) {
        EmitByte(pArithEncState, pVornBuffer, C >> 20);
        pArithEncState->C = C & 0xFFFFFu;
        pArithEncState->CT = 7;
    } else {
        EmitByte(pArithEncState, pVornBuffer, C >> 19);
        pArithEncState->C = C & 0x7FFFFu;
        pArithEncState->CT = 8;
    }
}

void Enc_SetBits(tagJBG2_ARITHENCODER_STATUS* pArithEncState) {
    const uint32_t uTempC = pArithEncState->C + pArithEncState->A;
    pArithEncState->C |= 0xFFFFu;
    if (pArithEncState->C >= uTempC) pArithEncState->C -= 0x8000u;
}

void Enc_ArithEncFlush(tagJBG2_ARITHENCODER_STATUS* pArithEncState, VORNBUFFER* pVornBuffer) {
    Enc_SetBits(pArithEncState);
    pArithEncState->C <<= pArithEncState->CT;
    Enc_ByteOut(pArithEncState, pVornBuffer);
    pArithEncState->C <<= pArithEncState->CT;
    Enc_ByteOut(pArithEncState, pVornBuffer);
}

}  // namespace Tavrix::Kernel::Codecs
