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

// The context of GRTEMPLATE 1 as RefinementContext forms it, for the pixels of a row left to right, in windows that move a column
// per pixel: the region's row above over x-1 .. x+1 (bits 9 to 7), the reference's row over
// x-1 .. x+1 (4 to 2) and the row below over x .. x+1 (1, 0). The rows are byte-per-pixel
// with at least a pixel of margin, each pointer at column 0.
class RefinementRow1 {
public:
    RefinementRow1(const uint8_t* pAbove, const uint8_t* pRow, const uint8_t* pUp, const uint8_t* pMid,
                   const uint8_t* pDown)
        : pAbove_(pAbove),
          pRow_(pRow),
          pUp_(pUp),
          pMid_(pMid),
          pDown_(pDown),
          uAbove_(uint32_t{pAbove[-1]} << 1 | pAbove[0]),
          uMid_(uint32_t{pMid[-1]} << 1 | pMid[0]),
          uDown_(pDown[0]) {}
    // The context of pixel x, for x = 0, 1, 2 ... in turn.
    [[nodiscard]] uint32_t Next(int32_t x) {
        uAbove_ = (uAbove_ << 1 | pAbove_[x + 1]) & 7u;
        uMid_ = (uMid_ << 1 | pMid_[x + 1]) & 7u;
        uDown_ = (uDown_ << 1 | pDown_[x + 1]) & 3u;
        return uAbove_ << 7 | uint32_t{pRow_[x - 1]} << 6 | uint32_t{pUp_[x]} << 5 | uMid_ << 2 | uDown_;
    }

private:
    const uint8_t *pAbove_, *pRow_, *pUp_, *pMid_, *pDown_;
    uint32_t uAbove_, uMid_, uDown_;
};

// Codes bitmap against reference placed at (params.nDx, params.nDy) relative to it, in
// contexts (REFINEMENT_CONTEXTS entries, used as they stand). params.bTpgron must be off.
void EncodeRefinement(Kernel::Codecs::MQ_MEMORY_ENCODER& encoder, std::vector<uint8_t>& contexts,
                      const Bitmap& reference, const RefinementParams& params, const Bitmap& bitmap);

}  // namespace Tavrix::T88
