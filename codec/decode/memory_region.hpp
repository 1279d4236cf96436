// The generic region decoder over a caller's memory: one region (T.88 6.2, arithmetic
// coding) decoded by the load path's row loops into rows the caller holds, with an MQ
// decoder state and a context table that the caller also holds. Regions coded one after
// another in one stream (the symbol bitmaps of a dictionary, the bit planes of a gray-scale
// image) share the state and, where T.88 says so, the contexts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/decoder.hpp"
#include "mq/mq_decoder.hpp"

namespace Tavrix::Kernel::Codecs {

struct MEMORY_REGION_PARAMS {
    uint32_t uWidth;     // pixels per row, 1 or more
    uint32_t uHeight;    // rows, 1 or more
    uint8_t ucTemplate;  // GBTEMPLATE 0 to 3
    int32_t bTPGDON;     // typical prediction on
    int32_t bT88Sltp;    // 1: the SLTP context numbered as in T.88's figures; 0: natively
    int8_t at[8];        // A1X A1Y A2X A2Y A3X A3Y A4X A4Y; A2 to A4 for GBTEMPLATE 0 only
    uint32_t uKeepWidth;  // 0: every column reaches pOut; else only the first uKeepWidth (up to uWidth)
    int32_t bUnpredictable;  // 1: decisions hard to predict (bit planes): Dec_UnpredictableRowLoop's loop
};

// The row loops' set-up kept from one region to the next, for a run of regions coded with
// the same template, AT pixels, TPGDON and SLTP numbering (a dictionary's symbols, a
// gray-scale image's bit planes): a region no wider than the set-up re-arms it without
// allocating; a wider one or other parameters set it up anew. Zero-initialise it before
// its first use; Dec_ReleaseRegionState frees it (and leaves it ready for use again).
struct MEMORY_REGION_STATE {
    struct_JBG2_DECODER_STATUS decState;  // set up when bSetUp
    MEMORY_REGION_PARAMS params;          // what it was set up for; uWidth the widest it takes
    int32_t bSetUp;
};
void Dec_ReleaseRegionState(MEMORY_REGION_STATE* pState);

// Decodes the region's rows into pOut (uHeight rows of uStride bytes, uStride at least
// (uWidth + 7) / 8, or (uKeepWidth + 7) / 8 with uKeepWidth); of each row those bytes are
// written, the bits past the width kept 0, as the row loops keep them. The MQ state
// must be initialised (Dec_ArithDecodeInit) and its window [pNext, pEnd) hold all the input
// the region needs; pContexts is the caller's table of MQ_CONTEXT_COUNT entries, used as it
// stands. pState, when given, keeps the set-up for the next region. 1 on success; 102 when
// the window ran dry first; -1 when memory runs out; -13 for invalid parameters or a
// corrupt context entry.
[[nodiscard]] int32_t Dec_DecodeRegionToMemory(JBG2_ARITHDECODER_STATUS* pArith, uint8_t* pContexts,
                                               const MEMORY_REGION_PARAMS* pParams, uint8_t* pOut, size_t uStride,
                                               MEMORY_REGION_STATE* pState = nullptr);

}  // namespace Tavrix::Kernel::Codecs
