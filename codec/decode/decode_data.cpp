#include <cstring>

#include "decode/decoder.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

// Pixel x of a row: bit 7 - (x mod 8) of byte x / 8, a set bit is black.
[[nodiscard]] inline uint32_t PixelAt(const uint8_t* pLine, uint32_t uColumn) {
    return (pLine[uColumn >> 3] >> (7 - (uColumn & 7))) & 1u;
}

// A pixel of an upper line, 0 outside the region. Columns run a few places past W at a
// row's end, so they are tested here rather than trusted.
[[nodiscard]] inline uint32_t UpperPixel(const uint8_t* pLine, int32_t nColumn, uint32_t uWidth) {
    return nColumn >= 0 && static_cast<uint32_t>(nColumn) < uWidth ? PixelAt(pLine, static_cast<uint32_t>(nColumn))
                                                                   : 0u;
}

// Column counters step past W at the end of a row; a wide page must not make them
// overflow, and a wrapped value is negative, which reads as outside the region anyway.
[[nodiscard]] inline int32_t Next(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) + 1u); }

// A failed decision: out of input asks for more; anything else ends the decode.
[[nodiscard]] inline int32_t DecisionFailed(const JBG2_ARITHDECODER_STATUS& mq, int32_t nResult) {
    return mq.nStatus == MQ_INPUT_EXHAUSTED ? RESULT_NEED_MORE_DATA : nResult;
}

}  // namespace

int32_t Dec_DecodeData(struct_JBG2_DECODER_STATUS* pDecState, uint32_t* puDataCount, LOADDISPATCH* pDispatch) {
    struct_JBG2_DECODER_STATUS& s = *pDecState;
    JBG2_ARITHDECODER_STATUS& mq = *s.pArithDecoderStatus;
    const uint8_t* const pStart = mq.pNext;
    *puDataCount = 0;
    auto renewCount = [&] { *puDataCount = static_cast<uint32_t>(mq.pNext - pStart); };

    const uint32_t uWidth = s.uWidth;
    // Row copies move the bytes of W pixels; the set-up checked that the host's rows are
    // no longer than the line buffers, so the host reads nothing beyond them either.
    const size_t uRowBytes = static_cast<size_t>((uint64_t{uWidth} + 7) >> 3);
    const uint32_t uDepth = s.ucHistoryDepth;
    const int8_t anATX[4] = {s.A1X, s.A2X, s.A3X, s.A4X};
    const int8_t anATY[4] = {s.A1Y, s.A2Y, s.A3Y, s.A4Y};
    const uint32_t uATCount = static_cast<uint32_t>(s.nATCount);
    const bool bThreeLines = s.nLines == 3;

    while (s.uRow < s.uHeight) {
        // Start of a row: the SLTP decision (T.88 6.2.5.7) and the rows the AT pixels read.
        if (s.uColumn == 0 && s.bNewRow && s.bTPGDON) {
            const int32_t nSltp = Dec_ArithDecodPixel(&mq, s.nSLTPContext);
            renewCount();
            if (nSltp != 0 && nSltp != 1) return DecisionFailed(mq, nSltp);
            s.nLTP ^= nSltp;
        }
        if (s.bNewRow) {
            for (uint32_t i = 0; i < uATCount; ++i) {
                const int64_t nRow = int64_t{s.uRow} + anATY[i];
                s.pnATRow[i] = static_cast<int32_t>(nRow);
                // Slot (D + y + AiY) mod D; above row 0 that is a slot not yet written, all 0.
                s.ppucATLine[i] = anATY[i] == 0 ? s.ppucLine[s.pnLineIndex[0]]
                                                : s.ppucHistory[static_cast<uint64_t>(nRow + uDepth) % uDepth];
            }
            s.bNewRow = 0;
        }

        uint8_t* const pLine0 = s.ppucLine[s.pnLineIndex[0]];
        const uint8_t* const pLine1 = s.ppucLine[s.pnLineIndex[1]];
        if (s.bTPGDON && s.nLTP) {
            // A typical row repeats the row above; row 0 repeats the white row above the page.
            std::memcpy(pLine0, pLine1, uRowBytes);
        } else {
            const uint8_t* const pLine2 = bThreeLines ? s.ppucLine[s.pnLineIndex[2]] : nullptr;
            uint8_t* const pWindow = s.pucLineWindow;
            const uint8_t* const pMask = s.pucLineMask;
            const uint8_t* const pShift = s.pucLineShift;
            while (s.uColumn < uWidth) {
                if (s.nNextUp1 >= s.nLookAhead) {
                    uint32_t uAT = 0;
                    for (uint32_t i = 0; i < uATCount; ++i) {
                        uAT <<= 1;
                        const int32_t nColumn = s.pnATColumn[i];
                        if (nColumn >= 0 && static_cast<uint32_t>(nColumn) < uWidth)
                            uAT |= PixelAt(s.ppucATLine[i], static_cast<uint32_t>(nColumn));
                    }
                    s.ucATBits = static_cast<uint8_t>(uAT);
                    uint32_t uCX = (static_cast<uint32_t>(pWindow[1] & pMask[1]) << pShift[1]) |
                                   (static_cast<uint32_t>(pWindow[0] & pMask[0]) << pShift[0]) | uAT;
                    if (bThreeLines) uCX |= static_cast<uint32_t>(pWindow[2] & pMask[2]) << pShift[2];
                    s.wCX = static_cast<uint16_t>(uCX);

                    const int32_t nBit = Dec_ArithDecodPixel(&mq, s.wCX);
                    renewCount();
                    if (nBit != 0 && nBit != 1) return DecisionFailed(mq, nBit);

                    pWindow[0] = static_cast<uint8_t>((pWindow[0] << 1) | nBit);
                    const uint8_t ucBit = static_cast<uint8_t>(0x80u >> (s.uColumn & 7));
                    if (nBit) pLine0[s.uColumn >> 3] |= ucBit;
                    else pLine0[s.uColumn >> 3] &= static_cast<uint8_t>(~ucBit);
                    for (uint32_t i = 0; i < uATCount; ++i) s.pnATColumn[i] = Next(s.pnATColumn[i]);
                    ++s.uColumn;
                }
                // Feed the upper lines' windows one pixel ahead of the decisions.
                if (bThreeLines)
                    pWindow[2] = static_cast<uint8_t>((pWindow[2] << 1) | UpperPixel(pLine2, s.nNextUp2, uWidth));
                pWindow[1] = static_cast<uint8_t>((pWindow[1] << 1) | UpperPixel(pLine1, s.nNextUp1, uWidth));
                s.nNextUp2 = Next(s.nNextUp2);
                s.nNextUp1 = Next(s.nNextUp1);
            }
        }

        uint32_t uFlags = ROW_FLAGS;
        if (s.uRow == 0) uFlags |= ROW_FIRST;
        if (s.uRow == s.uHeight - 1) uFlags |= ROW_LAST;
        const int32_t nSink = pDispatch->pfnCallback(pDispatch->pFileInfo, pDispatch->pBitmap, pLine0, uFlags,
                                                     static_cast<int32_t>(s.uRow), 1, pDispatch->pUserData);
        if (nSink != RESULT_SUCCESS) {
            // The reader cannot tell the sink's 105 or 512 from its own signals; both would
            // make it go on (feeding 0xFF without end) or take the image as complete.
            return nSink == RESULT_NEED_MORE_DATA || nSink == RESULT_DECODE_DONE ? 0 : nSink;
        }

        if (uDepth > 0) std::memcpy(s.ppucHistory[s.uRow % uDepth], pLine0, uRowBytes);
        ++s.uRow;
        s.uColumn = 0;
        s.bNewRow = 1;
        // Rotate: the buffer of the oldest line becomes the new current row.
        if (bThreeLines) {
            const int32_t nOldest = s.pnLineIndex[2];
            s.pnLineIndex[2] = s.pnLineIndex[1];
            s.pnLineIndex[1] = s.pnLineIndex[0];
            s.pnLineIndex[0] = nOldest;
        } else {
            const int32_t nOldest = s.pnLineIndex[1];
            s.pnLineIndex[1] = s.pnLineIndex[0];
            s.pnLineIndex[0] = nOldest;
        }
        for (int32_t i = 0; i < s.nLines; ++i) s.pucLineWindow[i] = 0;
        s.nNextUp1 = 0;
        s.nNextUp2 = s.ucTemplate == 0 ? -1 : 0;
        for (uint32_t i = 0; i < uATCount; ++i) s.pnATColumn[i] = anATX[i];
    }
    return RESULT_DECODE_DONE;
}

}  // namespace Tavrix::Kernel::Codecs
