// The output buffer of a save: a 1024-byte store in front of the host stream.
#pragma once

#include <cstdint>

#include "host/host.hpp"
#include "mq/mq_encoder.hpp"

namespace Tavrix::Kernel::Codecs {

inline constexpr uint32_t VORNBUFFER_CAPACITY = 1024;

struct VORNBUFFER {
    SAVEDISPATCH* pDispatch;   // its pRedirects reach the stream
    uint8_t* pBytes;           // the store, VORNBUFFER_CAPACITY bytes once open
    uint32_t uCapacity;
    uint32_t uCount;           // bytes waiting, in output order
    uint32_t uTotal;           // bytes given to the byte writer since creation
    StreamHandle pStream;
    uint8_t* pTarget;          // memory mode: destination block
    int32_t* pTargetSize;      // memory mode: its size
    int32_t nTargetPos;        // memory mode: next write position
    int32_t bMemoryMode;
    int32_t bWriteFailed;      // sticky: some byte did not reach the stream
};

// The encoder record of one save.
struct JBG2_ENCODER {
    VORNBUFFER* pVornBuffer;
    tagJBG2_ARITHENCODER_STATUS* pArithEncState;
    int32_t bNoEndMarker;      // save flag 0x1
    int32_t bTPGDON;           // save flag 0x10
    int32_t bT88Sltp;          // save flag 0x20: SLTP coded in T.88's SLTP context
};

// RESULT_SUCCESS, RESULT_FILE_CREATE (no stream) or RESULT_NO_MEMORY (no store; the stream
// then stays open until close).
[[nodiscard]] int32_t Enc_OpenFile(SAVEDISPATCH* pDispatch, VORNBUFFER* pVornBuffer, const char* szFileName);
// Appends one byte; writes the store out the moment it fills. A byte handed over while the
// store is still full after a failed flush first retries that flush; if the store is still
// full the byte is not kept and the failure stays recorded.
int32_t Enc_WriteByte(VORNBUFFER* pVornBuffer, uint8_t ucByte);
// Writes the waiting bytes; RESULT_FILE_WRITE when they did not all reach the stream, or when any byte of
// this buffer failed to get there before (the failure is sticky).
[[nodiscard]] int32_t Enc_FlushBuffer(VORNBUFFER* pVornBuffer);
[[nodiscard]] int32_t Enc_WriteJbg2File(const void* pData, uint32_t uSize, JBG2_ENCODER* pEncoderStat);
int32_t Enc_CloseFile(SAVEDISPATCH* pDispatch, VORNBUFFER* pVornBuffer);
int32_t Enc_WriteByteEx(VORNBUFFER* pVornBuffer, uint8_t ucByte);
int32_t Enc_FlushBufferEx(VORNBUFFER* pVornBuffer);

}  // namespace Tavrix::Kernel::Codecs
