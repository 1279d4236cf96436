#include "decode/memory_region.hpp"

#include <algorithm>

#include "decode/decode_paths.hpp"
#include "host/kernel_methods.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

// The set-up wants a row callback; the rows go to the caller's memory instead
// (pucDirectRows), so it is never called.
int32_t NoRowCallback(FILEINFO*, BitmapHandle*, uint8_t*, uint32_t, int32_t, int32_t, void*) {
    return RESULT_INV_PARAMETER;
}

[[nodiscard]] BitmapHandle RowsOf(uint32_t uWidth, uint32_t uHeight) {
    BitmapHandle bitmap{};
    bitmap.Width = static_cast<int32_t>(uWidth);
    bitmap.Height = static_cast<int32_t>(uHeight);
    bitmap.BitsPerPixel = 1;
    bitmap.BytesPerLine = static_cast<uint32_t>((size_t{uWidth} + 7) / 8);
    return bitmap;
}

// Regions the set-up takes as they are: only the width may differ, and be smaller.
[[nodiscard]] bool SetUpFor(const MEMORY_REGION_STATE& state, const MEMORY_REGION_PARAMS& p) {
    const MEMORY_REGION_PARAMS& q = state.params;
    return state.bSetUp && p.uWidth <= q.uWidth && p.ucTemplate == q.ucTemplate && p.bTPGDON == q.bTPGDON &&
           p.bT88Sltp == q.bT88Sltp && std::equal(p.at, p.at + 8, q.at);
}

// Sets the row loops up for regions of p's parameters up to uWidth wide. The set-up gives
// the MQ state a context table of its own, which the caller's table replaces: freed here.
[[nodiscard]] int32_t SetUp(MEMORY_REGION_STATE& state, JBG2_ARITHDECODER_STATUS* pArith,
                            const MEMORY_REGION_PARAMS& p, uint32_t uWidth) {
    Dec_ReleaseRegionState(&state);
    tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER page{};
    page.uPageWidth = uWidth;
    page.uPageHeight = p.uHeight;
    tag_DECGLOBALS globals{};
    globals.ucGBTemplate = p.ucTemplate;
    globals.bTPGDON = p.bTPGDON;
    globals.bFourATPixels = p.ucTemplate == 0;
    globals.A1X = p.at[0];
    globals.A1Y = p.at[1];
    globals.A2X = p.at[2];
    globals.A2Y = p.at[3];
    globals.A3X = p.at[4];
    globals.A3Y = p.at[5];
    globals.A4X = p.at[6];
    globals.A4Y = p.at[7];
    BitmapHandle bitmap = RowsOf(uWidth, p.uHeight);
    LOADDISPATCH dispatch;
    dispatch.pBitmap = &bitmap;
    dispatch.pfnCallback = NoRowCallback;
    dispatch.bT88SltpNumbering = p.bT88Sltp;

    uint8_t* const pCallerTable = pArith->pContexts;
    const int32_t nInit = Dec_InitDecoder(&state.decState, pArith, &dispatch, &page, &globals);
    HeapFree(pArith->pContexts);
    pArith->pContexts = pCallerTable;
    state.decState.pArithDecoderStatus = nullptr;  // the caller's MQ state, given per region
    state.bSetUp = 1;                              // whatever the result: the release must follow
    state.params = p;
    state.params.uWidth = uWidth;
    if (nInit != RESULT_SUCCESS) Dec_ReleaseRegionState(&state);
    return nInit;
}

// The region's result as Dec_DecodeRegionToMemory gives it, from the decoding procedure's.
[[nodiscard]] int32_t ResultOf(int32_t nDecode) {
    if (nDecode == RESULT_DECODE_DONE) return RESULT_SUCCESS;
    if (nDecode == RESULT_NEED_MORE_DATA) return MQ_INPUT_EXHAUSTED;
    return nDecode < 0 ? nDecode : RESULT_INV_PARAMETER;
}

}  // namespace

void Dec_ReleaseRegionState(MEMORY_REGION_STATE* pState) {
    if (pState == nullptr || !pState->bSetUp) return;
    pState->decState.pArithDecoderStatus = nullptr;  // its context table is not the set-up's
    (void)Dec_FreeDecoder(&pState->decState);
    pState->bSetUp = 0;
}

int32_t Dec_DecodeRegionToMemory(JBG2_ARITHDECODER_STATUS* pArith, uint8_t* pContexts,
                                 const MEMORY_REGION_PARAMS* pParams, uint8_t* pOut, size_t uStride,
                                 MEMORY_REGION_STATE* pState) {
    if (pArith == nullptr || pContexts == nullptr || pParams == nullptr || pOut == nullptr) return RESULT_INV_PARAMETER;
    const MEMORY_REGION_PARAMS& p = *pParams;
    const uint32_t uKeep = p.uKeepWidth != 0 && p.uKeepWidth < p.uWidth ? p.uKeepWidth : p.uWidth;
    const size_t uRowBytes = (size_t{uKeep} + 7) / 8;
    if (p.uWidth == 0 || p.uHeight == 0 || p.uWidth > 0x7FFFFFFFu || p.uHeight > 0x7FFFFFFFu || uStride < uRowBytes)
        return RESULT_INV_PARAMETER;

    if (!p.bTPGDON && uKeep == p.uWidth && p.ucTemplate <= 1 &&
        Dec_NarrowRegionTakes(p.ucTemplate, IsNominalAT(p.ucTemplate, p.at), p.uWidth)) {
        // A symbol-sized region: decided whole by the narrow loop, without the set-up's record.
        uint8_t* const pCallerTable = pArith->pContexts;
        pArith->pContexts = pContexts;
        const int32_t nResult =
            Dec_DecodeNarrowRegion(pArith, Dec_NarrowRowLoop(), p.ucTemplate, p.uWidth, p.uHeight, pOut, uStride);
        pArith->pContexts = pCallerTable;
        return ResultOf(nResult);
    }

    MEMORY_REGION_STATE once{};
    struct ReleaseOnce {
        MEMORY_REGION_STATE* p;
        ~ReleaseOnce() { Dec_ReleaseRegionState(p); }
    } release{pState == nullptr ? &once : nullptr};
    MEMORY_REGION_STATE& state = pState == nullptr ? once : *pState;

    if (!SetUpFor(state, p)) {
        // A kept set-up grows by half again at least, so a run of widening regions sets up
        // a few times rather than once per region.
        const uint64_t uGrown = pState != nullptr && state.bSetUp ? uint64_t{state.params.uWidth} * 3 / 2 : 0;
        const uint32_t uWidth = static_cast<uint32_t>(std::max<uint64_t>(p.uWidth, std::min<uint64_t>(uGrown, 0x7FFFFFFFu)));
        const int32_t nInit = SetUp(state, pArith, p, uWidth);
        if (nInit != RESULT_SUCCESS) return nInit;
    }
    struct_JBG2_DECODER_STATUS& decState = state.decState;
    if (Dec_RearmDecoder(&decState, p.uWidth, p.uHeight) != RESULT_SUCCESS) return RESULT_INV_PARAMETER;
    // Per region: a kept set-up serves regions of either kind.
    decState.ucRowLoop =
        p.bUnpredictable ? Dec_UnpredictableRowLoop(decState.ucRowLoop) : Dec_PredictableRowLoop(decState.ucRowLoop);

    decState.pucDirectRows = pOut;
    decState.uDirectStride = uStride;
    decState.uDirectRowBytes = uRowBytes;

    uint8_t* const pCallerTable = pArith->pContexts;
    pArith->pContexts = pContexts;
    decState.pArithDecoderStatus = pArith;
    uint32_t uConsumed = 0;
    LOADDISPATCH dispatch;  // consulted for nothing: the rows go to pOut
    const int32_t nResult = Dec_DecodeData(&decState, &uConsumed, &dispatch);
    decState.pArithDecoderStatus = nullptr;
    decState.pucDirectRows = nullptr;
    pArith->pContexts = pCallerTable;
    if (nResult == RESULT_DECODE_DONE && uKeep % 8 != 0 && uKeep < p.uWidth) {
        // The kept part's last byte holds pixels of the columns cut off: cleared, so that
        // its padding bits are 0 as the row loops leave them in a whole row.
        const auto ucMask = static_cast<uint8_t>(0xFF00u >> (uKeep % 8));
        for (uint32_t uRow = 0; uRow < p.uHeight; ++uRow) pOut[size_t{uRow} * uStride + uRowBytes - 1] &= ucMask;
    }
    return ResultOf(nResult);
}

}  // namespace Tavrix::Kernel::Codecs
