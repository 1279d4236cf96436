/*
 * Collects output bytes in a store and passes them on in blocks, to the host stream or, in memory
 * mode, to a block in memory. A stream flush that fails keeps its bytes waiting, while a memory
 * flush drops what does not fit; both set bWriteFailed, which later successes do not clear.
 * Enc_WriteJbg2File bypasses the store, so waiting bytes must be flushed before it is called or
 * they would land behind its data.
 */
#include "encode/vornbuffer.hpp"

#include <cstring>

#include "entry/result.hpp"
#include "host/kernel_methods.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

// A missing dispatch and a missing table both come out as null, which callers treat as having no
// stream to write to.
KernelCodecsRedirects* RedirectsOf(const SAVEDISPATCH* pDispatch) {
    return pDispatch ? pDispatch->pRedirects : nullptr;
}

// Writes the waiting bytes to the stream; true when all of them got there.
bool WriteStore(const SAVEDISPATCH* pDispatch, VORNBUFFER* pVornBuffer) {
    KernelCodecsRedirects* pRedirects = RedirectsOf(pDispatch);
    if (pRedirects == nullptr || pVornBuffer->pStream == nullptr) return false;
    const uint32_t uCount = pVornBuffer->uCount;
    // A short write counts as failure: 1000 bytes accepted out of 1024 gives false. The count is
    // left for the caller to reset.
    return pRedirects->Write(pVornBuffer->pStream, pVornBuffer->pBytes, uCount) == uCount;
}

}  // namespace

int32_t Enc_OpenFile(SAVEDISPATCH* pDispatch, VORNBUFFER* pVornBuffer, const char* szFileName) {
    KernelCodecsRedirects* pRedirects = RedirectsOf(pDispatch);
    if (pRedirects == nullptr || pVornBuffer == nullptr) return RESULT_FILE_CREATE;
    pVornBuffer->pStream = pRedirects->Open(szFileName, OPEN_CREATE_TRUNCATE, ACCESS_READ_WRITE, SHARE_WRITE);
    // Returns before the other fields are touched, so the buffer keeps its earlier state when no
    // stream could be opened.
    if (pVornBuffer->pStream == nullptr) return RESULT_FILE_CREATE;
    pVornBuffer->bMemoryMode = 0;
    pVornBuffer->bWriteFailed = 0;
    pVornBuffer->uCount = 0;
    pVornBuffer->uCapacity = VORNBUFFER_CAPACITY;
    pVornBuffer->pBytes = static_cast<uint8_t*>(HeapAlloc(VORNBUFFER_CAPACITY));
    // Remembered because a flush started by the byte writer has only the buffer to find the
    // stream's functions with.
    pVornBuffer->pDispatch = pDispatch;
    return pVornBuffer->pBytes ? RESULT_SUCCESS : RESULT_NO_MEMORY;
}

int32_t Enc_WriteByte(VORNBUFFER* pVornBuffer, uint8_t ucByte) {
    if (pVornBuffer->bMemoryMode) return Enc_WriteByteEx(pVornBuffer, ucByte);
    // There is no store before the open or after the close; the byte is lost and not counted in
    // uTotal.
    if (pVornBuffer->pBytes == nullptr) {
        pVornBuffer->bWriteFailed = 1;
        return RESULT_FILE_WRITE;
    }
    if (pVornBuffer->uCount >= pVornBuffer->uCapacity) {
        // Still full from a flush that fell short: try again before taking the byte, so the
        // store never grows past its capacity and the waiting bytes keep their order.
        (void)Enc_FlushBuffer(pVornBuffer);
        if (pVornBuffer->uCount >= pVornBuffer->uCapacity) {
            // The byte is counted although it is not kept, so after a failure uTotal can exceed
            // what reached the stream.
            ++pVornBuffer->uTotal;
            pVornBuffer->bWriteFailed = 1;
            return RESULT_FILE_WRITE;
        }
    }
    pVornBuffer->pBytes[pVornBuffer->uCount++] = ucByte;
    ++pVornBuffer->uTotal;
    // Flushing at once on the 1024th byte leaves index 0 free for the next one.
    if (pVornBuffer->uCount >= pVornBuffer->uCapacity) return Enc_FlushBuffer(pVornBuffer);
    // An earlier loss is reported here even though this byte was stored.
    return pVornBuffer->bWriteFailed ? RESULT_FILE_WRITE : RESULT_SUCCESS;
}

int32_t Enc_FlushBuffer(VORNBUFFER* pVornBuffer) {
    if (pVornBuffer->bMemoryMode) {
        (void)Enc_FlushBufferEx(pVornBuffer);
    } else if (WriteStore(pVornBuffer->pDispatch, pVornBuffer)) {
        pVornBuffer->uCount = 0;
    } else {
        pVornBuffer->bWriteFailed = 1;  // the waiting bytes stay counted for a retry
    }
    // A retry that succeeds still returns RESULT_FILE_WRITE, because the flag remembers the
    // earlier failure.
    return pVornBuffer->bWriteFailed ? RESULT_FILE_WRITE : RESULT_SUCCESS;
}

int32_t Enc_WriteJbg2File(const void* pData, uint32_t uSize, JBG2_ENCODER* pEncoderStat) {
    VORNBUFFER* pVornBuffer = pEncoderStat ? pEncoderStat->pVornBuffer : nullptr;
    if (pVornBuffer == nullptr || pVornBuffer->pStream == nullptr) return RESULT_FILE_WRITE;
    KernelCodecsRedirects* pRedirects = RedirectsOf(pVornBuffer->pDispatch);
    if (pRedirects == nullptr) return RESULT_FILE_WRITE;
    // A failure here shows only in the result; bWriteFailed is not set, so the caller must check
    // it.
    return pRedirects->Write(pVornBuffer->pStream, pData, uSize) == uSize ? RESULT_SUCCESS : RESULT_FILE_WRITE;
}

int32_t Enc_CloseFile(SAVEDISPATCH* pDispatch, VORNBUFFER* pVornBuffer) {
    if (pVornBuffer == nullptr) return RESULT_SUCCESS;
    // The caller's dispatch takes precedence; the one remembered at opening is the fallback.
    if (pDispatch == nullptr) pDispatch = pVornBuffer->pDispatch;
    KernelCodecsRedirects* pRedirects = RedirectsOf(pDispatch);
    int32_t nResult = RESULT_SUCCESS;
    if (pVornBuffer->uCount > 0) {
        if (pVornBuffer->bMemoryMode) {
            (void)Enc_FlushBufferEx(pVornBuffer);
        } else if (WriteStore(pDispatch, pVornBuffer)) {
            pVornBuffer->uCount = 0;
        } else {
            pVornBuffer->bWriteFailed = 1;
            nResult = RESULT_FILE_WRITE;
        }
    }
    // The stream is closed even when the last write failed.
    if (pVornBuffer->pStream != nullptr && pRedirects != nullptr) pRedirects->Close(pVornBuffer->pStream);
    pVornBuffer->pStream = nullptr;
    // The store must have come from HeapAlloc. A buffer whose store belongs to a vector, as in
    // MQ_MEMORY_ENCODER, must not be closed here.
    HeapFree(pVornBuffer->pBytes);
    pVornBuffer->pBytes = nullptr;
    pVornBuffer->uCount = 0;
    if (pVornBuffer->bWriteFailed) nResult = RESULT_FILE_WRITE;
    return nResult;
}

int32_t Enc_WriteByteEx(VORNBUFFER* pVornBuffer, uint8_t ucByte) {
    if (pVornBuffer->pBytes == nullptr) {
        pVornBuffer->bWriteFailed = 1;
        // Memory mode reports a loss only through bWriteFailed, not through the result.
        return RESULT_SUCCESS;
    }
    // No test for a full store is needed first, since a memory flush empties it whatever happens.
    pVornBuffer->pBytes[pVornBuffer->uCount++] = ucByte;
    ++pVornBuffer->uTotal;
    if (pVornBuffer->uCount >= pVornBuffer->uCapacity) return Enc_FlushBufferEx(pVornBuffer);
    return RESULT_SUCCESS;
}

int32_t Enc_FlushBufferEx(VORNBUFFER* pVornBuffer) {
    // Worked out in 64 bits so the subtraction cannot overflow; without a target the room stays 0
    // and everything waiting is dropped.
    int64_t nRoom = 0;
    if (pVornBuffer->pTarget != nullptr && pVornBuffer->pTargetSize != nullptr)
        nRoom = int64_t{*pVornBuffer->pTargetSize} - pVornBuffer->nTargetPos;
    if (nRoom < 0) nRoom = 0;
    // With a block of 1500 bytes, position 1024 and 1024 bytes waiting, the room is 476: 476 bytes
    // are copied and 548 dropped.
    const uint32_t uCopy = nRoom < int64_t{pVornBuffer->uCount} ? static_cast<uint32_t>(nRoom) : pVornBuffer->uCount;
    if (uCopy > 0) std::memcpy(pVornBuffer->pTarget + pVornBuffer->nTargetPos, pVornBuffer->pBytes, uCopy);
    pVornBuffer->nTargetPos += static_cast<int32_t>(uCopy);
    // Bytes that do not fit are dropped; the drop is remembered so that the region's final
    // flush does not report a block with missing bytes as complete.
    if (uCopy < pVornBuffer->uCount) pVornBuffer->bWriteFailed = 1;
    // Reset even after a drop, which keeps the byte writer's next index inside the store.
    pVornBuffer->uCount = 0;
    return RESULT_SUCCESS;
}

}  // namespace Tavrix::Kernel::Codecs
