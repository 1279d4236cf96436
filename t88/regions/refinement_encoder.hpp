// Generic refinement coding (T.88 6.3) in the encoding direction, TPGRON off (as text
// regions and symbol dictionaries use it): a bitmap coded against a reference on a running
// stream, in the context model of refinement_context.hpp.
#pragma once

#include <cstdint>
#include <vector>

#include "encode/memory_region.hpp"
#include "t88/page/bitmap.hpp"
#include "t88/regions/refinement.hpp"

namespace Tavrix::T88 {

// The context of GRTEMPLATE 0 with its nominal AT pixels, as RefinementContext forms it,
// from byte-per-pixel rows: pReg at the coded pixel of the region (rows above and left
// read), pRef at the corresponding pixel of the reference; strides in bytes.
[[nodiscard]] inline uint32_t RefinementContext0(const uint8_t* pReg, ptrdiff_t nRegStride, const uint8_t* pRef,
                                                 ptrdiff_t nRefStride) {
    const uint8_t* r1 = pReg - nRegStride;
    const uint8_t* f0 = pRef - nRefStride;
    const uint8_t* f2 = pRef + nRefStride;
    return uint32_t{r1[0]} << 12 | uint32_t{r1[1]} << 11 | uint32_t{pReg[-1]} << 10 | uint32_t{r1[-1]} << 9 |
           uint32_t{f0[0]} << 8 | uint32_t{f0[1]} << 7 | uint32_t{pRef[-1]} << 6 | uint32_t{pRef[0]} << 5 |
           uint32_t{pRef[1]} << 4 | uint32_t{f2[-1]} << 3 | uint32_t{f2[0]} << 2 | uint32_t{f2[1]} << 1 |
           uint32_t{f0[-1]};
}

// The same for GRTEMPLATE 1.
[[nodiscard]] inline uint32_t RefinementContext1(const uint8_t* pReg, ptrdiff_t nRegStride, const uint8_t* pRef,
                                                 ptrdiff_t nRefStride) {
    const uint8_t* r1 = pReg - nRegStride;
    const uint8_t* f0 = pRef - nRefStride;
    const uint8_t* f2 = pRef + nRefStride;
    return uint32_t{r1[-1]} << 9 | uint32_t{r1[0]} << 8 | uint32_t{r1[1]} << 7 | uint32_t{pReg[-1]} << 6 |
           uint32_t{f0[0]} << 5 | uint32_t{pRef[-1]} << 4 | uint32_t{pRef[0]} << 3 | uint32_t{pRef[1]} << 2 |
           uint32_t{f2[0]} << 1 | uint32_t{f2[1]};
}

// Codes bitmap against reference placed at (params.nDx, params.nDy) relative to it, in
// contexts (REFINEMENT_CONTEXTS entries, used as they stand). params.bTpgron must be off.
void EncodeRefinement(Kernel::Codecs::MQ_MEMORY_ENCODER& encoder, std::vector<uint8_t>& contexts,
                      const Bitmap& reference, const RefinementParams& params, const Bitmap& bitmap);

}  // namespace Tavrix::T88
