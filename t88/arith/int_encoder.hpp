// The integer arithmetic encoders of T.88 Annex A on the plug-in's MQ encoder: IAx (A.2,
// one per kind of integer: IADH, IADW, IAEX, IADT, IAFS, IADS, IAIT, IARI, IARDW, ...) and
// IAID (A.3). Each owns its contexts, numbered as T.88 numbers them (PREV), so a stream they
// write decodes with T.88's decoders. They code on a running MQ_MEMORY_ENCODER: the bits of
// a symbol dictionary or text region interleave with symbol bitmaps in one stream.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "encode/memory_region.hpp"

namespace Tavrix::T88 {

using Kernel::Codecs::MQ_MEMORY_ENCODER;

// Codes one decision of context table pTable on the running stream.
void EncodeDecision(MQ_MEMORY_ENCODER& encoder, uint8_t* pTable, uint32_t uContext, uint32_t uBit);

class IntEncoder {
public:
    // nValue in -(2^32 - 1 + 4436) .. 2^32 - 1 + 4436 is representable; the coders of this
    // library stay far inside (coordinates and counts of a page).
    void Encode(MQ_MEMORY_ENCODER& encoder, int64_t nValue);
    void EncodeOob(MQ_MEMORY_ENCODER& encoder);
    void Reset() { contexts_.fill(0); }

private:
    void Code(MQ_MEMORY_ENCODER& encoder, uint32_t uSign, uint64_t uMagnitude);
    std::array<uint8_t, 512> contexts_{};
};

class IdEncoder {
public:
    // SBSYMCODELEN bits per symbol ID, 0 to 24 (16 million symbols; the caller limits them).
    explicit IdEncoder(uint32_t uCodeLength) : uLength_(uCodeLength), contexts_(size_t{1} << uCodeLength, 0) {}
    void Encode(MQ_MEMORY_ENCODER& encoder, uint32_t uId);
    [[nodiscard]] uint32_t CodeLength() const { return uLength_; }

private:
    uint32_t uLength_;
    std::vector<uint8_t> contexts_;
};

// Flushes the stream and appends its bytes to data, then the end-of-data marker 0xFF 0xAC
// (T.88 E.2.9; a last coded 0xFF serves as its first byte), which decoders look for at the
// end of a segment's arithmetic data. Throws Error if a byte was lost (sWhat: the region).
void FinishStream(MQ_MEMORY_ENCODER& encoder, std::vector<uint8_t>& data, const char* pszWhat);

// SBSYMCODELEN of T.88 7.4.3.1.7 (and 6.5.8.2.3): ceil(log2(uSymbols)), at least 0.
[[nodiscard]] uint32_t SymbolCodeLength(uint64_t uSymbols);

}  // namespace Tavrix::T88
