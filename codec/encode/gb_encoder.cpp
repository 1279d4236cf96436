#include "encode/gb_encoder.hpp"

#include <cstring>

#include "encode/gb_encoder_paths.hpp"
#include "entry/result.hpp"
#include "format/records.hpp"
#include "format/sltp_contexts.hpp"
#include "generic/line_registers.hpp"
#include "generic/template_geometry.hpp"
#include "host/kernel_methods.hpp"
#include "mq/mq_encoder.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

// The pixel at column nColumn of a row buffer; the caller keeps the column inside the row.
inline uint32_t PixelAt(const uint8_t* pRow, int32_t nColumn) {
    return (pRow[nColumn >> 3] >> (7 - (nColumn & 7))) & 1u;
}
// The same, 0 outside columns 0 .. nWidth - 1.
inline uint32_t PixelOrZero(const uint8_t* pRow, int32_t nColumn, int32_t nWidth) {
    return nColumn >= 0 && nColumn < nWidth ? PixelAt(pRow, nColumn) : 0u;
}

void InvertRow(uint8_t* pRow, uint32_t uBytes) {
    for (uint32_t i = 0; i < uBytes; ++i) pRow[i] = static_cast<uint8_t>(~pRow[i]);
}

// True when the first nWidth pixels of the two rows agree; bits past the width do not count.
bool SamePixels(const uint8_t* pRowA, const uint8_t* pRowB, int32_t nWidth) {
    const uint32_t uFull = static_cast<uint32_t>(nWidth) >> 3;
    if (std::memcmp(pRowA, pRowB, uFull) != 0) return false;
    const uint32_t uRest = static_cast<uint32_t>(nWidth) & 7u;
    if (uRest == 0) return true;
    const uint8_t ucMask = static_cast<uint8_t>(0xFF00u >> uRest);
    return ((pRowA[uFull] ^ pRowB[uFull]) & ucMask) == 0;
}

// The working data of one call, released as far as it was obtained.
struct GbWorkingData {
    uint8_t** ppucLine = nullptr;
    uint8_t** ppucATLine = nullptr;
    int32_t* pnATColumn = nullptr;
    int32_t* pnATRow = nullptr;
    uint8_t* pucLineWindow = nullptr;
    int32_t* pnLineIndex = nullptr;
    uint8_t* pucLineShift = nullptr;
    uint8_t* pucLineMask = nullptr;
    int32_t nLines = 0;
    int32_t nAtPixels = 0;

    GbWorkingData() = default;
    GbWorkingData(const GbWorkingData&) = delete;
    GbWorkingData& operator=(const GbWorkingData&) = delete;
    ~GbWorkingData() {
        if (ppucLine)
            for (int32_t i = 0; i < nLines; ++i) HeapFree(ppucLine[i]);
        HeapFree(ppucLine);
        if (ppucATLine)
            for (int32_t i = 0; i < nAtPixels; ++i) HeapFree(ppucATLine[i]);
        HeapFree(ppucATLine);
        HeapFree(pnATColumn);
        HeapFree(pnATRow);
        HeapFree(pucLineWindow);
        HeapFree(pnLineIndex);
        HeapFree(pucLineShift);
        HeapFree(pucLineMask);
    }

    // Allocates everything in a fixed order; false at the first failure.
    bool Allocate(const TemplateWindows& t, size_t uLineBytes) {
        nLines = t.nLines;
        nAtPixels = t.nAtPixels;
        if (!(ppucLine = ZeroedArray<uint8_t*>(static_cast<size_t>(nLines)))) return false;
        for (int32_t i = 0; i < nLines; ++i)
            if (!(ppucLine[i] = ZeroedArray<uint8_t>(uLineBytes))) return false;
        if (!(ppucATLine = ZeroedArray<uint8_t*>(static_cast<size_t>(nAtPixels)))) return false;
        for (int32_t i = 0; i < nAtPixels; ++i)
            if (!(ppucATLine[i] = ZeroedArray<uint8_t>(uLineBytes))) return false;
        return (pnATColumn = ZeroedArray<int32_t>(static_cast<size_t>(nAtPixels))) &&
               (pnATRow = ZeroedArray<int32_t>(static_cast<size_t>(nAtPixels))) &&
               (pucLineWindow = ZeroedArray<uint8_t>(static_cast<size_t>(nLines))) &&
               (pnLineIndex = ZeroedArray<int32_t>(static_cast<size_t>(nLines))) &&
               (pucLineShift = ZeroedArray<uint8_t>(static_cast<size_t>(nLines))) &&
               (pucLineMask = ZeroedArray<uint8_t>(static_cast<size_t>(nLines)));
    }

    template <typename T>
    static T* ZeroedArray(size_t uCount) {
        void* pBlock = HeapAlloc(uCount * sizeof(T));
        if (pBlock) std::memset(pBlock, 0, uCount * sizeof(T));
        return static_cast<T*>(pBlock);
    }
};

// Fetches one row of the working bitmap into pDest and inverts it when asked.
[[nodiscard]] int32_t FetchRow(SAVEDISPATCH* pDispatch, BitmapHandle* pSaveBitmap, SAVEFILESTRUCT* pSaveStruct,
                               uint8_t* pDest, int32_t nRow, int32_t bInvert, uint32_t uRowBytes, int32_t nWidth) {
    const int32_t nResult = pDispatch->SaveFileGetRows(pDispatch->pBitmap, pSaveBitmap, pDest, nRow, 1,
                                                       pDispatch->uFlags, pDispatch->pfnCallback,
                                                       pDispatch->pUserData, pSaveStruct);
    if (nResult != RESULT_SUCCESS) return nResult;
    if (bInvert) InvertRow(pDest, uRowBytes);
    // Bits past the width are never coded; the row loops read whole bytes, so they must be 0.
    if ((nWidth & 7) != 0) pDest[uRowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (nWidth & 7));
    return RESULT_SUCCESS;
}

// --- The row loops per template -------------------------------------------------------------
//
// What a coded row works on: lines 0 to 2, the AT rows, and for the plain loop the AT
// columns and windows of the working data.
struct RowInput {
    const uint8_t* pLine0;
    const uint8_t* pLine1;
    const uint8_t* pLine2;  // none for template 3
    uint8_t* const* ppucATLine;
    const int8_t* pnATX;
    uint32_t uWidth;
    int nTemplate;
    GbWorkingData* pWork;
};

// The plain loop: 8-bit windows, lines 1 and 2 fed nLookAhead steps ahead with their bounds
// tests, the AT pixels by column, Enc_ArithEncode.
void EncodeRowReference(tagJBG2_ARITHENCODER_STATUS* pArith, VORNBUFFER* pVornBuffer, const RowInput& in) {
    const TemplateWindows& t = TEMPLATE_WINDOWS[static_cast<size_t>(in.nTemplate)];
    GbWorkingData& work = *in.pWork;
    const int32_t W = static_cast<int32_t>(in.uWidth);
    const int32_t L = t.nLines;
    const int32_t N = t.nAtPixels;
    const uint32_t uMask0 = t.ucMask[0], uMask1 = t.ucMask[1], uMask2 = t.ucMask[2];
    const uint32_t uShift0 = t.ucShift[0], uShift1 = t.ucShift[1], uShift2 = t.ucShift[2];
    for (int32_t i = 0; i < N; ++i) work.pnATColumn[i] = in.pnATX[i];
    uint32_t uWin0 = 0, uWin1 = 0, uWin2 = 0;
    int32_t nNextUp1 = 0;
    int32_t nNextUp2 = t.nLine2FirstColumn;
    const int32_t nSteps = W > 0 ? W + t.nLookAhead : 0;
    for (int32_t s = 0; s < nSteps; ++s) {
        if (s >= t.nLookAhead) {
            const int32_t x = s - t.nLookAhead;
            uint32_t uAtBits = 0;
            for (int32_t i = 0; i < N; ++i) {
                uAtBits = (uAtBits << 1) | PixelOrZero(in.ppucATLine[i], work.pnATColumn[i], W);
                ++work.pnATColumn[i];
            }
            uint32_t uCx = ((uWin0 & uMask0) << uShift0) | ((uWin1 & uMask1) << uShift1) | uAtBits;
            if (L == 3) uCx |= (uWin2 & uMask2) << uShift2;
            const uint32_t uPix = PixelAt(in.pLine0, x);
            Enc_ArithEncode(pArith, static_cast<uint16_t>(uCx), static_cast<uint16_t>(uPix), pVornBuffer);
            uWin0 = ((uWin0 << 1) | uPix) & 0xFFu;
        }
        if (in.pLine2 != nullptr) uWin2 = ((uWin2 << 1) | PixelOrZero(in.pLine2, nNextUp2, W)) & 0xFFu;
        uWin1 = ((uWin1 << 1) | PixelOrZero(in.pLine1, nNextUp1, W)) & 0xFFu;
        ++nNextUp1;
        ++nNextUp2;
    }
    work.pucLineWindow[0] = static_cast<uint8_t>(uWin0);
    work.pucLineWindow[1] = static_cast<uint8_t>(uWin1);
    if (L == 3) work.pucLineWindow[2] = static_cast<uint8_t>(uWin2);
}

// The loops made for each template: line registers (generic/line_registers.hpp) for all
// three lines, column x + d of line n in bit 15 - d of rn, a byte entering every 8 pixels;
// the coded pixel is bit 15 of r0 and the pixels left of it (r0 >> 16) form the current
// row's part of the context, as the decoder's row loops form it. With bNominal the AT
// pixels come from the registers too, and white runs are coded a byte at a time
// (LineRegisters::WhiteRun); otherwise the AT pixels are read by column from the AT rows,
// with their bounds test, as the plain loop reads them.
template <int T, bool bNominal>
void EncodeRowFast(tagJBG2_ARITHENCODER_STATUS* pArith, VORNBUFFER* pVornBuffer, const RowInput& in) {
    using S = LineRegisters::Shape<T>;
    namespace LR = LineRegisters;
    const uint32_t uWidth = in.uWidth;
    if (uWidth == 0) return;
    const uint8_t* const pLine0 = in.pLine0;
    const uint8_t* const pLine1 = in.pLine1;
    const uint8_t* const pLine2 = in.pLine2;
    uint8_t* const pContexts = pArith->pContexts;
    uint32_t r0 = LR::At(pLine0, 0), r1 = LR::At(pLine1, 0), r2 = S::LINE2 ? LR::At(pLine2, 0) : 0u;
    MqEncoderRegisters reg(pArith, pVornBuffer);
    LR::WhiteRun<T> white;
    uint32_t x = 0;
    while (x < uWidth) {
        uint32_t uCX = S::Fixed(r0 >> 16, r1, r2);
        if constexpr (bNominal) {
            uCX |= S::NominalAT(r1, r2);
            if (uCX == 0 && (x & 7) == 0 && (pContexts[0] & 0x80) == 0) {
                const uint32_t uRun = white.From(pLine0, pLine1, pLine2, x, uWidth);
                if (uRun >= white.MIN_LENGTH) {
                    const uint32_t uCount = reg.CodeMpsRun(MQ_ENTRY_STEPS[pContexts[0]].wQe, uRun);
                    if (uCount != 0) {
                        x += uCount;
                        if (x < uWidth) {
                            r0 = LR::At(pLine0, x);
                            r1 = LR::At(pLine1, x);
                            if constexpr (S::LINE2) r2 = LR::At(pLine2, x);
                        }
                        continue;
                    }
                }
            }
        } else {
            uint32_t uAT = 0;
            for (uint32_t i = 0; i < S::AT_COUNT; ++i) {
                const int64_t nColumn = int64_t{x} + in.pnATX[i];
                uAT <<= 1;
                if (nColumn >= 0 && nColumn < int64_t{uWidth})
                    uAT |= PixelAt(in.ppucATLine[i], static_cast<int32_t>(nColumn));
            }
            uCX |= uAT;
        }
        reg.Encode(pContexts + uCX, (r0 >> 15) & 1u);
        r0 <<= 1;
        r1 <<= 1;
        if constexpr (S::LINE2) r2 <<= 1;
        ++x;
        if ((x & 7) == 0) {
            r0 |= LR::Feed(pLine0, x);
            r1 |= LR::Feed(pLine1, x);
            if constexpr (S::LINE2) r2 |= LR::Feed(pLine2, x);
        }
    }
    reg.Store();
}

using RowFn = void (*)(tagJBG2_ARITHENCODER_STATUS*, VORNBUFFER*, const RowInput&);
// Indexed by RowLoopIndex(template, nominal AT), as the decoder's.
constexpr RowFn ROW_LOOPS[ENC_ROW_LOOP_COUNT] = {
    EncodeRowFast<0, false>, EncodeRowFast<0, true>, EncodeRowFast<1, false>, EncodeRowFast<1, true>,
    EncodeRowFast<2, false>, EncodeRowFast<2, true>, EncodeRowFast<3, false>, EncodeRowFast<3, true>};
static_assert(RowLoopIndex(3, true) + 1 == ENC_ROW_LOOP_COUNT);

// The AT pixels of the options as A1X, A1Y, A2X, ...
std::array<int8_t, 8> ATOf(const FILEJBIG2OPTIONS& o) {
    return {o.GBATX1, o.GBATY1, o.GBATX2, o.GBATY2, o.GBATX3, o.GBATY3, o.GBATX4, o.GBATY4};
}

// Goes back to the segment's data-length field, writes n there and returns to the end of
// the coded data. Every step is examined: a length in the wrong place would make a file
// that reads back wrong.
[[nodiscard]] int32_t PatchDataLength(VORNBUFFER* pVornBuffer, uint32_t uTotalSgmHeadersSize) {
    const uint64_t uLength = uint64_t{pVornBuffer->uTotal} + uTotalSgmHeadersSize;
    if (uLength >= SGM_DATA_LENGTH_UNKNOWN) return RESULT_FILE_WRITE;  // not expressible
    KernelCodecsRedirects* pRedirects = pVornBuffer->pDispatch ? pVornBuffer->pDispatch->pRedirects : nullptr;
    if (pRedirects == nullptr || pVornBuffer->pStream == nullptr) return RESULT_FILE_WRITE;
    const int64_t nLength = static_cast<int64_t>(uLength);
    if (pRedirects->Seek(pVornBuffer->pStream, -(nLength + 4), SEEK_CURRENT) < 0) return RESULT_FILE_WRITE;
    const uint8_t ucBytes[4] = {static_cast<uint8_t>(uLength >> 24), static_cast<uint8_t>(uLength >> 16),
                                static_cast<uint8_t>(uLength >> 8), static_cast<uint8_t>(uLength)};
    if (pRedirects->Write(pVornBuffer->pStream, ucBytes, 4) != 4) return RESULT_FILE_WRITE;
    if (pRedirects->Seek(pVornBuffer->pStream, nLength, SEEK_CURRENT) < 0) return RESULT_FILE_WRITE;
    return RESULT_SUCCESS;
}

// The encoding around the coded rows, shared by every row loop: option tests, working
// data, row fetches, SLTP, the flush, the marker and the data-length patch. nRowLoop is
// an index of ROW_LOOPS that fits the options, ENC_ROW_LOOP_CHOSEN for the one made for
// them, or ENC_ROW_LOOP_REFERENCE.
int32_t EncodeGBSgmData(JBG2_ENCODER* pEncoderStatus, SAVEDISPATCH* pDispatch, BitmapHandle* pSaveBitmap,
                        SAVEFILESTRUCT* pSaveStruct, int32_t bInvert, const FILEJBIG2OPTIONS& pJBIG2Options,
                        uint32_t uTotalSgmHeadersSize, int32_t nRowLoop) {
    // Option tests, before anything is allocated.
    const FILEJBIG2OPTIONS& options = pJBIG2Options;
    if (options.ucTemplateType > 3 || options.GBATY1 > 0) return RESULT_INV_PARAMETER;
    if (options.ucTemplateType == 0 && (options.GBATY2 > 0 || options.GBATY3 > 0 || options.GBATY4 > 0))
        return RESULT_INV_PARAMETER;
    if (pEncoderStatus == nullptr || pEncoderStatus->pVornBuffer == nullptr ||
        pEncoderStatus->pArithEncState == nullptr || pEncoderStatus->pArithEncState->pContexts == nullptr ||
        pDispatch == nullptr || pDispatch->SaveFileGetRows == nullptr || pSaveBitmap == nullptr)
        return RESULT_INV_PARAMETER;
    const int32_t W = pSaveBitmap->Width;
    const int32_t H = pSaveBitmap->Height;
    if (W < 0 || H < 0) return RESULT_INV_PARAMETER;

    const int nTemplate = options.ucTemplateType;
    const TemplateWindows& t = TEMPLATE_WINDOWS[static_cast<size_t>(nTemplate)];
    const int32_t L = t.nLines;
    const int32_t N = t.nAtPixels;
    const int8_t nAtX[4] = {options.GBATX1, options.GBATX2, options.GBATX3, options.GBATX4};
    const int8_t nAtY[4] = {options.GBATY1, options.GBATY2, options.GBATY3, options.GBATY4};
    RowFn pfnRow = EncodeRowReference;
    if (nRowLoop == ENC_ROW_LOOP_CHOSEN)
        nRowLoop = RowLoopIndex(nTemplate, IsNominalAT(nTemplate, ATOf(options).data()));
    if (nRowLoop >= 0) {
        if (!Enc_RowLoopFits(options, nRowLoop)) return RESULT_INV_PARAMETER;
        pfnRow = ROW_LOOPS[nRowLoop];
    }

    // Rows of W / 8 + 10 bytes: room for the (W + 7) / 8 bytes a row fetch delivers.
    const size_t uLineBytes = static_cast<size_t>(static_cast<uint64_t>(W) / 8 + 10);
    const uint32_t uRowBytes = static_cast<uint32_t>((static_cast<uint64_t>(W) + 7) / 8);

    GbWorkingData work;
    if (!work.Allocate(t, uLineBytes)) return RESULT_NO_MEMORY;
    for (int32_t i = 0; i < L; ++i) {
        work.pucLineMask[i] = t.ucMask[i];
        work.pucLineShift[i] = t.ucShift[i];
        work.pnLineIndex[i] = L - 1 - i;  // 2, 1, 0 or 1, 0
    }
    for (int32_t i = 0; i < N; ++i) work.pnATRow[i] = nAtY[i];

    VORNBUFFER* pVornBuffer = pEncoderStatus->pVornBuffer;
    tagJBG2_ARITHENCODER_STATUS* pArith = pEncoderStatus->pArithEncState;
    pArith->bKeepContexts = 0;
    Enc_ArithEncodeInit(pArith, pVornBuffer, t.uContexts);

    const bool bTPGDON = pEncoderStatus->bTPGDON != 0;
    const uint16_t wSltpContext = pEncoderStatus->bT88Sltp ? SLTP_CONTEXT_T88[static_cast<size_t>(nTemplate)]
                                                           : SLTP_CONTEXT_NATIVE[static_cast<size_t>(nTemplate)];
    uint32_t uPrevLtp = 0;

    for (int32_t y = 0; y < H; ++y) {
        uint8_t* pLine0 = work.ppucLine[work.pnLineIndex[0]];
        const uint8_t* pLine1 = work.ppucLine[work.pnLineIndex[1]];
        const uint8_t* pLine2 = L == 3 ? work.ppucLine[work.pnLineIndex[2]] : nullptr;

        int32_t nResult = FetchRow(pDispatch, pSaveBitmap, pSaveStruct, pLine0, y, bInvert, uRowBytes, W);
        if (nResult != RESULT_SUCCESS) return nResult;

        bool bTypical = false;
        if (bTPGDON) {
            const uint32_t uLtp = SamePixels(pLine0, pLine1, W) ? 1u : 0u;
            Enc_ArithEncode(pArith, wSltpContext, static_cast<uint16_t>(uLtp ^ uPrevLtp), pVornBuffer);
            uPrevLtp = uLtp;
            bTypical = uLtp != 0;
        }

        if (!bTypical) {
            for (int32_t i = 0; i < N; ++i) {
                if (work.pnATRow[i] < 0) {
                    std::memset(work.ppucATLine[i], 0, uLineBytes);  // above row 0: all 0
                } else {
                    nResult = FetchRow(pDispatch, pSaveBitmap, pSaveStruct, work.ppucATLine[i], work.pnATRow[i],
                                       bInvert, uRowBytes, W);
                    if (nResult != RESULT_SUCCESS) return nResult;
                }
            }
            pfnRow(pArith, pVornBuffer,
                   RowInput{pLine0, pLine1, pLine2, work.ppucATLine, nAtX, static_cast<uint32_t>(W), nTemplate, &work});
        }

        RotateLines(work.pnLineIndex, L);
        for (int32_t i = 0; i < N; ++i) ++work.pnATRow[i];
    }

    Enc_ArithEncFlush(pArith, pVornBuffer);
    if (pEncoderStatus->bNoEndMarker == 0) {
        // T.88 E.2.9: the marker 0xFF 0xAC; a last coded 0xFF serves as the marker's first byte.
        int32_t nResult = RESULT_SUCCESS;
        if (pArith->B != 0xFF) nResult = Enc_WriteByte(pVornBuffer, 0xFF);
        if (nResult != RESULT_SUCCESS) return nResult;
        nResult = Enc_WriteByte(pVornBuffer, 0xAC);
        if (nResult != RESULT_SUCCESS) return nResult;
    }
    const int32_t nFlush = Enc_FlushBuffer(pVornBuffer);
    if (nFlush != RESULT_SUCCESS) return nFlush;
    return PatchDataLength(pVornBuffer, uTotalSgmHeadersSize);
}

}  // namespace

void Enc_EncodeGBRow(tagJBG2_ARITHENCODER_STATUS* pArith, VORNBUFFER* pVornBuffer, int32_t nTemplate,
                     int32_t bNominalAT, const uint8_t* pLine0, const uint8_t* pLine1, const uint8_t* pLine2,
                     uint8_t* const* ppucATLine, const int8_t* pnATX, uint32_t uWidth) {
    ROW_LOOPS[RowLoopIndex(nTemplate & 3, bNominalAT != 0)](
        pArith, pVornBuffer, RowInput{pLine0, pLine1, pLine2, ppucATLine, pnATX, uWidth, nTemplate & 3, nullptr});
}

bool Enc_RowLoopFits(const FILEJBIG2OPTIONS& options, int32_t nRowLoop) {
    const int nTemplate = options.ucTemplateType;
    if (nTemplate > 3) return false;
    return nRowLoop == RowLoopIndex(nTemplate, false) ||
           (nRowLoop == RowLoopIndex(nTemplate, true) && IsNominalAT(nTemplate, ATOf(options).data()));
}

int32_t Enc_EncodeGBSgmData(JBG2_ENCODER* pEncoderStatus, SAVEDISPATCH* pDispatch, BitmapHandle* pSaveBitmap,
                            SAVEFILESTRUCT* pSaveStruct, int32_t bInvert, const FILEJBIG2OPTIONS& pJBIG2Options,
                            uint32_t uTotalSgmHeadersSize) {
    return EncodeGBSgmData(pEncoderStatus, pDispatch, pSaveBitmap, pSaveStruct, bInvert, pJBIG2Options,
                           uTotalSgmHeadersSize, ENC_ROW_LOOP_CHOSEN);
}

int32_t Enc_EncodeGBSgmDataReference(JBG2_ENCODER* pEncoderStatus, SAVEDISPATCH* pDispatch,
                                     BitmapHandle* pSaveBitmap, SAVEFILESTRUCT* pSaveStruct, int32_t bInvert,
                                     const FILEJBIG2OPTIONS& pJBIG2Options, uint32_t uTotalSgmHeadersSize) {
    return EncodeGBSgmData(pEncoderStatus, pDispatch, pSaveBitmap, pSaveStruct, bInvert, pJBIG2Options,
                           uTotalSgmHeadersSize, ENC_ROW_LOOP_REFERENCE);
}

int32_t Enc_EncodeGBSgmDataWithRowLoop(JBG2_ENCODER* pEncoderStatus, SAVEDISPATCH* pDispatch, BitmapHandle* pSaveBitmap,
                                       SAVEFILESTRUCT* pSaveStruct, int32_t bInvert,
                                       const FILEJBIG2OPTIONS& pJBIG2Options, uint32_t uTotalSgmHeadersSize,
                                       int32_t nRowLoop) {
    return EncodeGBSgmData(pEncoderStatus, pDispatch, pSaveBitmap, pSaveStruct, bInvert, pJBIG2Options,
                           uTotalSgmHeadersSize, nRowLoop);
}

}  // namespace Tavrix::Kernel::Codecs
