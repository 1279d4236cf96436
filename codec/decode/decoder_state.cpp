#include <cstring>

#include "decode/decode_paths.hpp"
#include "decode/decoder.hpp"
#include "generic/template_geometry.hpp"
#include "host/kernel_methods.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

template <typename T>
[[nodiscard]] T* AllocArray(uint64_t uCount) {
    // Line buffers are sized in 64 bits; a size the address space cannot hold fails like
    // any other allocation.
    if (uCount > PTRDIFF_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(HeapAlloc(static_cast<size_t>(uCount * sizeof(T))));
}

[[nodiscard]] uint8_t* AllocZeroed(uint64_t uBytes) {
    uint8_t* p = AllocArray<uint8_t>(uBytes);
    if (p) std::memset(p, 0, static_cast<size_t>(uBytes));
    return p;
}

template <typename T>
void Release(T*& p) {
    HeapFree(p);
    p = nullptr;
}

void ReleaseBuffers(uint8_t**& ppBuffers, uint32_t uCount) {
    if (ppBuffers == nullptr) return;
    for (uint32_t i = 0; i < uCount; ++i) Release(ppBuffers[i]);
    Release(ppBuffers);
}

// An array of uCount buffers of uBytes zero bytes each. The array's elements are cleared
// as soon as it exists, so a failure part-way leaves only what the release can find.
[[nodiscard]] bool AllocBuffers(uint8_t**& ppBuffers, uint32_t uCount, uint64_t uBytes) {
    ppBuffers = AllocArray<uint8_t*>(uCount);
    if (ppBuffers == nullptr) return false;
    for (uint32_t i = 0; i < uCount; ++i) ppBuffers[i] = nullptr;
    for (uint32_t i = 0; i < uCount; ++i) {
        ppBuffers[i] = AllocZeroed(uBytes);
        if (ppBuffers[i] == nullptr) return false;
    }
    return true;
}

// The decoder delivers rows of W pixels out of its line buffers and the host copies
// BytesPerLine bytes of each, so the bitmap must match the page exactly in width and its
// rows must fit the line buffers.
[[nodiscard]] bool BitmapFitsPage(const BitmapHandle* pBitmap, uint32_t uWidth, uint64_t uLineBytes) {
    if (pBitmap == nullptr || pBitmap->Width < 0) return false;
    if (static_cast<uint32_t>(pBitmap->Width) != uWidth) return false;
    const uint64_t uRowBytes = (uint64_t{uWidth} + 7) >> 3;
    return pBitmap->BytesPerLine >= uRowBytes && pBitmap->BytesPerLine <= uLineBytes;
}

// The position, windows, AT columns and resume registers of a region's first decision;
// the line and history buffers must be blank already.
void StartRegion(struct_JBG2_DECODER_STATUS& s) {
    const uint32_t uLines = static_cast<uint32_t>(s.nLines);
    for (uint32_t i = 0; i < uLines; ++i) {
        s.pnLineIndex[i] = static_cast<int32_t>(uLines - 1 - i);  // line 0 in the last buffer
        s.pucLineWindow[i] = 0;
    }
    s.uColumn = 0;
    s.uRow = 0;
    s.nNextUp1 = 0;
    s.nNextUp2 = TEMPLATE_WINDOWS[s.ucTemplate].nLine2FirstColumn;
    const int8_t anX[4] = {s.A1X, s.A2X, s.A3X, s.A4X};
    const int8_t anY[4] = {s.A1Y, s.A2Y, s.A3Y, s.A4Y};
    for (uint32_t i = 0; i < static_cast<uint32_t>(s.nATCount); ++i) {
        s.pnATColumn[i] = anX[i];
        s.pnATRow[i] = anY[i];
        s.ppucATLine[i] = nullptr;
    }
    s.wCX = 0;
    s.ucATBits = 0;
    s.nLTP = 0;
    s.bNewRow = 1;
    s.uResumeRow = DEC_NO_RESUME;
    s.uResumeColumn = 0;
    s.uResumePixels = 0;
    s.uResumeCX = 0;
    s.uResumePair = 0;
}

}  // namespace

int32_t Dec_InitDecoder(struct_JBG2_DECODER_STATUS* pDecState, JBG2_ARITHDECODER_STATUS* pArithDecoderStatus,
                        LOADDISPATCH* pDispatch, const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo,
                        const tag_DECGLOBALS* pgVar) {
    if (pDecState == nullptr) return RESULT_INV_PARAMETER;
    struct_JBG2_DECODER_STATUS& s = *pDecState;
    s.pArithDecoderStatus = pArithDecoderStatus;
    s.ppucLine = nullptr;
    s.pucLineMask = nullptr;
    s.pucLineWindow = nullptr;
    s.pnLineIndex = nullptr;
    s.pucLineShift = nullptr;
    s.ppucATLine = nullptr;
    s.pnATColumn = nullptr;
    s.pnATRow = nullptr;
    s.ppucHistory = nullptr;
    s.pucDirectRows = nullptr;
    s.uDirectStride = 0;
    s.uDirectRowBytes = 0;
    s.nLines = 0;
    s.ucHistoryDepth = 0;
    if (pArithDecoderStatus == nullptr) return RESULT_INV_PARAMETER;
    pArithDecoderStatus->pContexts = nullptr;
    if (pPageInfo == nullptr || pgVar == nullptr || pDispatch == nullptr) return RESULT_INV_PARAMETER;

    const uint32_t uWidth = pPageInfo->uPageWidth;
    s.uLineBytes = DecLineBytes(uWidth);
    if (pgVar->ucGBTemplate > 3 || pDispatch->pfnCallback == nullptr ||
        !BitmapFitsPage(pDispatch->pBitmap, uWidth, s.uLineBytes))
        return RESULT_INV_PARAMETER;
    const TemplateWindows& setup = TEMPLATE_WINDOWS[pgVar->ucGBTemplate];

    pArithDecoderStatus->pContexts = AllocArray<uint8_t>(MQ_CONTEXT_COUNT);
    if (pArithDecoderStatus->pContexts == nullptr) return RESULT_NO_MEMORY;

    s.uWidth = uWidth;
    s.uHeight = pPageInfo->uPageHeight;
    s.ucTemplate = pgVar->ucGBTemplate;
    s.nLines = setup.nLines;
    s.nATCount = setup.nAtPixels;
    const uint32_t uLines = static_cast<uint32_t>(s.nLines);
    const uint32_t uATCount = static_cast<uint32_t>(s.nATCount);

    if (!AllocBuffers(s.ppucLine, uLines, s.uLineBytes)) return RESULT_NO_MEMORY;

    // How far up the highest AT pixel reaches; the header tests keep every AiY at or below 0.
    int32_t nMinY = pgVar->A1Y;
    if (s.ucTemplate == 0) {
        if (pgVar->A2Y < nMinY) nMinY = pgVar->A2Y;
        if (pgVar->A3Y < nMinY) nMinY = pgVar->A3Y;
        if (pgVar->A4Y < nMinY) nMinY = pgVar->A4Y;
    }
    if (nMinY > 0) return RESULT_INV_PARAMETER;
    s.ucHistoryDepth = static_cast<uint8_t>(-nMinY);
    if (s.ucHistoryDepth > 0 && !AllocBuffers(s.ppucHistory, s.ucHistoryDepth, s.uLineBytes))
        return RESULT_NO_MEMORY;

    s.ppucATLine = AllocArray<uint8_t*>(uATCount);
    s.pnATColumn = AllocArray<int32_t>(uATCount);
    s.pnATRow = AllocArray<int32_t>(uATCount);
    if (s.ppucATLine == nullptr || s.pnATColumn == nullptr || s.pnATRow == nullptr) return RESULT_NO_MEMORY;
    s.pucLineWindow = AllocZeroed(uLines);
    s.pnLineIndex = AllocArray<int32_t>(uLines);
    s.pucLineShift = AllocArray<uint8_t>(uLines);
    s.pucLineMask = AllocArray<uint8_t>(uLines);
    if (s.pucLineWindow == nullptr || s.pnLineIndex == nullptr || s.pucLineShift == nullptr ||
        s.pucLineMask == nullptr)
        return RESULT_NO_MEMORY;

    for (uint32_t i = 0; i < uLines; ++i) {
        s.pucLineMask[i] = setup.ucMask[i];
        s.pucLineShift[i] = setup.ucShift[i];
    }
    s.nSLTPContext = (pDispatch->bT88SltpNumbering ? SLTP_CONTEXT_T88 : SLTP_CONTEXT_NATIVE)[s.ucTemplate];
    s.nLookAhead = setup.nLookAhead;
    s.uContextCount = setup.uContexts;

    s.A1X = pgVar->A1X;
    s.A1Y = pgVar->A1Y;
    s.A2X = pgVar->A2X;
    s.A2Y = pgVar->A2Y;
    s.A3X = pgVar->A3X;
    s.A3Y = pgVar->A3Y;
    s.A4X = pgVar->A4X;
    s.A4Y = pgVar->A4Y;
    s.bTPGDON = pgVar->bTPGDON != 0 ? 1 : 0;
    // The AT pixels are fixed for the region: the row loop is chosen here, not per call.
    s.ucRowLoop = Dec_ChooseRowLoop(s);
    StartRegion(s);
    return RESULT_SUCCESS;
}

int32_t Dec_RearmDecoder(struct_JBG2_DECODER_STATUS* pDecState, uint32_t uWidth, uint32_t uHeight) {
    if (pDecState == nullptr || pDecState->ppucLine == nullptr || pDecState->pucLineWindow == nullptr)
        return RESULT_INV_PARAMETER;
    struct_JBG2_DECODER_STATUS& s = *pDecState;
    // The buffers hold uLineBytes; a narrower region reads and writes only its own part of
    // them, so only that part must start blank.
    const uint64_t uBytes = DecLineBytes(uWidth);
    if (uBytes > s.uLineBytes) return RESULT_INV_PARAMETER;
    for (int32_t i = 0; i < s.nLines; ++i) std::memset(s.ppucLine[i], 0, static_cast<size_t>(uBytes));
    for (uint32_t i = 0; i < s.ucHistoryDepth; ++i) std::memset(s.ppucHistory[i], 0, static_cast<size_t>(uBytes));
    s.uWidth = uWidth;
    s.uHeight = uHeight;
    s.ucRowLoop = Dec_ChooseRowLoop(s);  // the narrow loop depends on the width
    StartRegion(s);
    return RESULT_SUCCESS;
}

int32_t Dec_FreeDecoder(struct_JBG2_DECODER_STATUS* pDecState) {
    if (pDecState == nullptr) return RESULT_INV_PARAMETER;
    struct_JBG2_DECODER_STATUS& s = *pDecState;
    if (s.pArithDecoderStatus != nullptr) Release(s.pArithDecoderStatus->pContexts);
    ReleaseBuffers(s.ppucLine, static_cast<uint32_t>(s.nLines));
    Release(s.pucLineMask);
    Release(s.pucLineWindow);
    Release(s.pnLineIndex);
    Release(s.pucLineShift);
    Release(s.ppucATLine);
    Release(s.pnATColumn);
    Release(s.pnATRow);
    ReleaseBuffers(s.ppucHistory, s.ucHistoryDepth);
    return RESULT_SUCCESS;
}

}  // namespace Tavrix::Kernel::Codecs
