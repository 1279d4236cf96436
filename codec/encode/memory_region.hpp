// The generic region encoder into memory: regions coded one after another in one MQ stream
// (the symbol bitmaps of a dictionary, between integer codes), each by the save path's row
// loops, with an MQ state and context table that the caller holds; the bytes go to a block
// that grows as they come. The counterpart of decode/memory_region.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/vornbuffer.hpp"
#include "mq/mq_encoder.hpp"

namespace Tavrix::Kernel::Codecs {

// An MQ encoder whose output buffer runs in memory mode into a growing block. Not copyable
// or movable: the output buffer refers to the block by address.
struct MQ_MEMORY_ENCODER {
    tagJBG2_ARITHENCODER_STATUS state{};
    VORNBUFFER vorn{};
    std::vector<uint8_t> store;   // the output buffer's store
    std::vector<uint8_t> bytes;   // the memory block; its size is the room, vorn.nTargetPos the bytes in it
    int32_t nTargetSize = 0;

    MQ_MEMORY_ENCODER();
    MQ_MEMORY_ENCODER(const MQ_MEMORY_ENCODER&) = delete;
    MQ_MEMORY_ENCODER& operator=(const MQ_MEMORY_ENCODER&) = delete;
};

// INITENC on an empty block; the context table in use is the caller's (state.pContexts),
// which the caller points at its own tables as it goes.
void Enc_MemoryEncoderStart(MQ_MEMORY_ENCODER* pEncoder);
// Makes room for uDecisions more decisions: one decision renormalises by 15 bits at most,
// so two bytes each, besides what waits in the store. Coding never drops a byte after this.
void Enc_MemoryEncoderReserve(MQ_MEMORY_ENCODER* pEncoder, uint64_t uDecisions);
// FLUSH; the coded bytes then stand in pEncoder->bytes (its size cut to them). False when
// some byte was lost, which a reservation makes impossible.
[[nodiscard]] bool Enc_MemoryEncoderFinish(MQ_MEMORY_ENCODER* pEncoder);

struct MEMORY_REGION_ENCODE_PARAMS {
    uint32_t uWidth;      // pixels per row, 1 or more
    uint32_t uHeight;     // rows, 1 or more
    uint8_t ucTemplate;   // GBTEMPLATE 0 to 3
    int32_t bTPGDON;      // typical prediction on, its SLTP context numbered as in T.88's figures
    int8_t at[8];         // A1X A1Y A2X A2Y A3X A3Y A4X A4Y; A2 to A4 for GBTEMPLATE 0 only
};

// Codes the region's uHeight rows from pRows (rows of uStride bytes, at least
// (uWidth + 7) / 8; bits past the width do not count) on the encoder's running stream with
// pContexts as the generic region's context table (used as it stands: the caller clears it
// where T.88 resets the contexts). Neither starts nor flushes the stream. 1 on success, -13
// for invalid parameters (a template above 3, AT pixels not above or left of the coded one).
[[nodiscard]] int32_t Enc_EncodeRegionFromMemory(MQ_MEMORY_ENCODER* pEncoder, uint8_t* pContexts,
                                                 const MEMORY_REGION_ENCODE_PARAMS* pParams, const uint8_t* pRows,
                                                 size_t uStride);

}  // namespace Tavrix::Kernel::Codecs
