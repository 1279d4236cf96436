#include "encode/memory_region.hpp"

#include <algorithm>
#include <cstring>

#include "encode/gb_encoder.hpp"
#include "entry/result.hpp"
#include "format/sltp_contexts.hpp"
#include "generic/template_geometry.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

// Copies a row into a line buffer of the row loops' shape: the row's bytes, bits past the
// width cleared, and zero bytes after it.
void LoadLine(uint8_t* pLine, const uint8_t* pRow, size_t uRowBytes, uint32_t uWidth) {
    std::memcpy(pLine, pRow, uRowBytes);
    if ((uWidth & 7) != 0) pLine[uRowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (uWidth & 7));
}

}  // namespace

MQ_MEMORY_ENCODER::MQ_MEMORY_ENCODER() : store(VORNBUFFER_CAPACITY) {
    vorn.pBytes = store.data();
    vorn.uCapacity = VORNBUFFER_CAPACITY;
    vorn.bMemoryMode = 1;
    vorn.pTargetSize = &nTargetSize;
}

void Enc_MemoryEncoderStart(MQ_MEMORY_ENCODER* pEncoder) {
    pEncoder->bytes.clear();
    pEncoder->vorn.pTarget = nullptr;
    pEncoder->nTargetSize = 0;
    pEncoder->vorn.nTargetPos = 0;
    pEncoder->vorn.uCount = 0;
    pEncoder->vorn.uTotal = 0;
    pEncoder->vorn.bWriteFailed = 0;
    pEncoder->state.bKeepContexts = 1;  // the caller's tables stay as the caller left them
    Enc_ArithEncodeInit(&pEncoder->state, &pEncoder->vorn, 0);
}

void Enc_MemoryEncoderReserve(MQ_MEMORY_ENCODER* pEncoder, uint64_t uDecisions) {
    const uint64_t uNeed = uint64_t(pEncoder->vorn.nTargetPos) + VORNBUFFER_CAPACITY + 2 * uDecisions + 16;
    if (uNeed <= pEncoder->bytes.size()) return;
    // Past 2^31 bytes the block's size no longer fits its signed count; the byte writer then
    // drops bytes and the finish reports it.
    const uint64_t uSize = std::min<uint64_t>(std::max<uint64_t>(uNeed, 2 * uint64_t{pEncoder->bytes.size()}),
                                              0x7FFFFFFFu);
    pEncoder->bytes.resize(uSize);
    pEncoder->vorn.pTarget = pEncoder->bytes.data();
    pEncoder->nTargetSize = static_cast<int32_t>(uSize);
}

bool Enc_MemoryEncoderFinish(MQ_MEMORY_ENCODER* pEncoder) {
    Enc_MemoryEncoderReserve(pEncoder, 8);
    Enc_ArithEncFlush(&pEncoder->state, &pEncoder->vorn);
    (void)Enc_FlushBufferEx(&pEncoder->vorn);
    pEncoder->bytes.resize(static_cast<size_t>(pEncoder->vorn.nTargetPos));
    pEncoder->vorn.pTarget = pEncoder->bytes.data();
    pEncoder->nTargetSize = pEncoder->vorn.nTargetPos;
    return pEncoder->vorn.bWriteFailed == 0;
}

int32_t Enc_EncodeRegionFromMemory(MQ_MEMORY_ENCODER* pEncoder, uint8_t* pContexts,
                                   const MEMORY_REGION_ENCODE_PARAMS* pParams, const uint8_t* pRows, size_t uStride) {
    if (pEncoder == nullptr || pContexts == nullptr || pParams == nullptr || pRows == nullptr)
        return RESULT_INV_PARAMETER;
    const MEMORY_REGION_ENCODE_PARAMS& p = *pParams;
    const uint32_t W = p.uWidth;
    const size_t uRowBytes = (size_t{W} + 7) / 8;
    if (W == 0 || p.uHeight == 0 || W > 0x7FFFFFFFu || p.ucTemplate > 3 || uStride < uRowBytes)
        return RESULT_INV_PARAMETER;
    const int nTemplate = p.ucTemplate;
    const int32_t N = TEMPLATE_WINDOWS[static_cast<size_t>(nTemplate)].nAtPixels;
    int8_t nAtX[4] = {};
    for (int32_t i = 0; i < N; ++i) {
        const int8_t nX = p.at[2 * i], nY = p.at[2 * i + 1];
        if (nY > 0 || (nY == 0 && nX >= 0)) return RESULT_INV_PARAMETER;  // not yet coded
        nAtX[i] = nX;
    }
    const bool bNominal = IsNominalAT(nTemplate, p.at);

    // Three line buffers of the row loops' shape, rotated; rows above the region read 0.
    const size_t uLineBytes = size_t{W >> 3} + 10;
    std::vector<uint8_t> lines(3 * uLineBytes, 0);
    uint8_t* pLine[3] = {lines.data(), lines.data() + uLineBytes, lines.data() + 2 * uLineBytes};
    // AT rows are read by column with their bounds test; a row above the region is all 0.
    std::vector<uint8_t> blank(uRowBytes, 0);
    const uint8_t* ppucAT[4] = {};

    uint8_t* const pCallerTable = pEncoder->state.pContexts;
    pEncoder->state.pContexts = pContexts;
    const uint16_t wSltp = SLTP_CONTEXT_T88[static_cast<size_t>(nTemplate)];
    uint32_t uPrevLtp = 0;
    for (uint32_t y = 0; y < p.uHeight; ++y) {
        const uint8_t* pRow = pRows + size_t{y} * uStride;
        LoadLine(pLine[0], pRow, uRowBytes, W);
        Enc_MemoryEncoderReserve(pEncoder, uint64_t{W} + 1);
        bool bTypical = false;
        if (p.bTPGDON) {
            // T.88 6.2.5.7: LTP is 1 when the row repeats the row above (row -1 is all 0).
            const uint32_t uLtp = std::memcmp(pLine[0], pLine[1], uRowBytes) == 0 ? 1u : 0u;
            Enc_ArithEncode(&pEncoder->state, wSltp, static_cast<uint16_t>(uLtp ^ uPrevLtp), &pEncoder->vorn);
            uPrevLtp = uLtp;
            bTypical = uLtp != 0;
        }
        if (!bTypical) {
            if (!bNominal)
                for (int32_t i = 0; i < N; ++i) {
                    const int64_t nAtRow = int64_t{y} + p.at[2 * i + 1];
                    ppucAT[i] = nAtRow < 0 ? blank.data() : pRows + static_cast<size_t>(nAtRow) * uStride;
                }
            // The AT rows come straight from the caller's rows: read by column with a bounds
            // test, so their padding bits are never read; the row loops take the AT line
            // table as writable pointers but only read through them.
            Enc_EncodeGBRow(&pEncoder->state, &pEncoder->vorn, nTemplate, bNominal ? 1 : 0, pLine[0], pLine[1],
                            pLine[2], const_cast<uint8_t* const*>(ppucAT), nAtX, W);
        }
        uint8_t* pOldest = pLine[2];
        pLine[2] = pLine[1];
        pLine[1] = pLine[0];
        pLine[0] = pOldest;
    }
    pEncoder->state.pContexts = pCallerTable;
    return RESULT_SUCCESS;
}

}  // namespace Tavrix::Kernel::Codecs
