#include "decode/memory_region.hpp"

#include <cstring>

#include "decode/decoder.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

struct RowSink {
    uint8_t* pOut;
    size_t uStride;
    size_t uRowBytes;
};

int32_t CopyRow(FILEINFO*, BitmapHandle*, uint8_t* pRow, uint32_t, int32_t nRow, int32_t, void* pUserData) {
    const RowSink& sink = *static_cast<const RowSink*>(pUserData);
    std::memcpy(sink.pOut + static_cast<size_t>(nRow) * sink.uStride, pRow, sink.uRowBytes);
    return RESULT_SUCCESS;
}

// The set-up gives the MQ state a context table of its own; the caller's takes its place
// while the rows are decoded, and the release frees the set-up's table, not the caller's.
struct ReleaseGuard {
    JBG2_ARITHDECODER_STATUS* pArith;
    uint8_t* pCallerTable;
    struct_JBG2_DECODER_STATUS* pDecState;
    uint8_t* pSetupTable = nullptr;
    ~ReleaseGuard() {
        pArith->pContexts = pSetupTable;
        (void)Dec_FreeDecoder(pDecState);
        pArith->pContexts = pCallerTable;
    }
};

}  // namespace

int32_t Dec_DecodeRegionToMemory(JBG2_ARITHDECODER_STATUS* pArith, uint8_t* pContexts,
                                 const MEMORY_REGION_PARAMS* pParams, uint8_t* pOut, size_t uStride) {
    if (pArith == nullptr || pContexts == nullptr || pParams == nullptr || pOut == nullptr) return RESULT_INV_PARAMETER;
    const MEMORY_REGION_PARAMS& p = *pParams;
    const size_t uRowBytes = (size_t{p.uWidth} + 7) / 8;
    if (p.uWidth == 0 || p.uHeight == 0 || p.uWidth > 0x7FFFFFFFu || p.uHeight > 0x7FFFFFFFu || uStride < uRowBytes)
        return RESULT_INV_PARAMETER;

    tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER page{};
    page.uPageWidth = p.uWidth;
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

    BitmapHandle bitmap{};
    bitmap.Width = static_cast<int32_t>(p.uWidth);
    bitmap.Height = static_cast<int32_t>(p.uHeight);
    bitmap.BitsPerPixel = 1;
    bitmap.BytesPerLine = static_cast<uint32_t>(uRowBytes);
    RowSink sink{pOut, uStride, uRowBytes};
    LOADDISPATCH dispatch;
    dispatch.pBitmap = &bitmap;
    dispatch.pfnCallback = CopyRow;
    dispatch.pUserData = &sink;
    dispatch.bT88SltpNumbering = p.bT88Sltp;

    struct_JBG2_DECODER_STATUS decState{};
    ReleaseGuard guard{pArith, pArith->pContexts, &decState};
    const int32_t nInit = Dec_InitDecoder(&decState, pArith, &dispatch, &page, &globals);
    guard.pSetupTable = pArith->pContexts;
    if (nInit != RESULT_SUCCESS) return nInit;
    pArith->pContexts = pContexts;
    uint32_t uConsumed = 0;
    const int32_t nResult = Dec_DecodeData(&decState, &uConsumed, &dispatch);
    if (nResult == RESULT_DECODE_DONE) return RESULT_SUCCESS;
    if (nResult == RESULT_NEED_MORE_DATA) return MQ_INPUT_EXHAUSTED;
    return nResult < 0 ? nResult : RESULT_INV_PARAMETER;
}

}  // namespace Tavrix::Kernel::Codecs
