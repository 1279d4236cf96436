#include "decode/decoder.hpp"
#include "host/kernel_methods.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

inline constexpr uint8_t MARKER_PREFIX = 0xFF;
inline constexpr uint8_t MARKER_END_OF_DATA = 0xAC;  // T.88 7.4.6.4: FF AC, then the row count
inline constexpr uint32_t ROW_COUNT_BYTES = 4;

// Releases the decoder and the input byte on every way out.
struct RegionGuard {
    struct_JBG2_DECODER_STATUS* pDecState;
    uint8_t* pInput = nullptr;
    ~RegionGuard() {
        HeapFree(pInput);
        (void)Dec_FreeDecoder(pDecState);
    }
};

}  // namespace

int32_t Dec_DecodeGBData(StreamHandle fd, LOADDISPATCH* pDispatch,
                         const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo, const tag_DECGLOBALS* pgVar) {
    struct_JBG2_DECODER_STATUS decState{};
    JBG2_ARITHDECODER_STATUS arith{};
    RegionGuard guard{&decState};

    int32_t nResult = Dec_InitDecoder(&decState, &arith, pDispatch, pPageInfo, pgVar);
    if (nResult != RESULT_SUCCESS) return nResult;

    guard.pInput = static_cast<uint8_t*>(HeapAlloc(1));
    if (guard.pInput == nullptr) return RESULT_NO_MEMORY;
    uint8_t* const pInput = guard.pInput;
    // The previous byte starts at 0, so that a region complete before its first read can
    // never pair it with a first byte 0xAC into a marker.
    *pInput = 0;
    uint8_t ucPrevious = 0;

    arith.bKeepContexts = 0;
    Dec_ArithDecodeInit(&arith);
    arith.bKeepContexts = 1;

    KernelCodecsRedirects* pRedirects = pDispatch->pRedirects;
    const bool bLengthGiven = pgVar->uGBSgmDataLength != SGM_DATA_LENGTH_UNKNOWN;
    const uint32_t uHeaderSize = pgVar->bFourATPixels ? GB_DATA_HEADER_SIZE_FOUR_AT : GB_DATA_HEADER_SIZE_ONE_AT;
    // A length below the header size wraps to a huge count; reading then simply stops at
    // the end of the stream.
    const uint32_t uCodedLength = pgVar->uGBSgmDataLength - uHeaderSize;
    uint32_t uByteCount = 0;

    nResult = RESULT_NEED_MORE_DATA;
    bool bComplete = false;
    while (!bComplete) {
        // The next byte: past the coded length the decoder is fed 0xFF without reading.
        if (bLengthGiven && uByteCount >= uCodedLength) {
            *pInput = 0xFF;
        } else {
            ucPrevious = *pInput;
            const uint32_t uRead = pRedirects->Read(fd, pInput, 1);
            if (uRead == READ_FAILED) return RESULT_FILE_READ;
            if (uRead != 1) break;  // the stream ended before the image
            ++uByteCount;
        }

        const uint8_t* pHand = pInput;
        uint32_t uInHand = 1;
        while (nResult == RESULT_NEED_MORE_DATA && uInHand > 0) {
            arith.pNext = pHand;
            arith.pEnd = pHand + uInHand;
            uint32_t uConsumed = 0;
            nResult = Dec_DecodeData(&decState, &uConsumed, pDispatch);
            if (nResult < 0) return nResult;
            if (nResult == RESULT_DECODE_DONE) {
                bComplete = true;
                break;
            }
            pHand += uConsumed;
            uInHand -= uConsumed;
        }
        if (!bComplete && nResult != RESULT_NEED_MORE_DATA) break;  // stopped by the row callback
    }

    if (bComplete) {
        // Pass over the rest of the region's data so that the stream stands at the next
        // segment. A length that promises more than the stream holds stops at its end; a
        // failed read is the host's failure, not the file's, and is reported as such.
        if (bLengthGiven) {
            for (; uByteCount < uCodedLength; ++uByteCount) {
                const uint32_t uRead = pRedirects->Read(fd, pInput, 1);
                if (uRead == READ_FAILED) return RESULT_FILE_READ;
                if (uRead != 1) break;
            }
        } else {
            // The decoder stops consuming at the marker, so it is usually the last pair read.
            bool bFound = false;
            while (!(bFound = ucPrevious == MARKER_PREFIX && *pInput == MARKER_END_OF_DATA)) {
                ucPrevious = *pInput;
                const uint32_t uRead = pRedirects->Read(fd, pInput, 1);
                if (uRead == READ_FAILED) return RESULT_FILE_READ;
                if (uRead != 1) break;
            }
            if (bFound)
                for (uint32_t i = 0; i < ROW_COUNT_BYTES; ++i) {
                    const uint32_t uRead = pRedirects->Read(fd, pInput, 1);
                    if (uRead == READ_FAILED) return RESULT_FILE_READ;
                    if (uRead != 1) break;
                }
        }
    }
    return decState.uRow == decState.uHeight ? RESULT_SUCCESS : RESULT_INCOMPLETE_IMAGE;
}

}  // namespace Tavrix::Kernel::Codecs
