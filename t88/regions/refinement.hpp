// Generic refinement regions (T.88 6.3): a bitmap coded against a reference bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "t88/arith/arith_decoder.hpp"
#include "t88/page/bitmap.hpp"

namespace Tavrix::T88 {

struct RefinementParams {
    uint8_t ucTemplate = 0;           // GRTEMPLATE 0 or 1
    bool bTpgron = false;             // typical prediction
    int8_t at[4] = {-1, -1, -1, -1};  // GRATX1 GRATY1 GRATX2 GRATY2, GRTEMPLATE 0 only
    int32_t nDx = 0;                  // GRREFERENCEDX: the reference's offset from the region
    int32_t nDy = 0;
};

// Contexts a refinement decoding needs (2^13).
inline constexpr size_t REFINEMENT_CONTEXTS = 8192;

// Decodes out (its size given) against reference, in `contexts` (used as they stand).
void DecodeRefinement(ArithDecoder& dec, std::vector<uint8_t>& contexts, BitmapView reference,
                      const RefinementParams& params, Bitmap& out);

}  // namespace Tavrix::T88
