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

// Codes bitmap against reference placed at (params.nDx, params.nDy) relative to it, in
// contexts (REFINEMENT_CONTEXTS entries, used as they stand). params.bTpgron must be off.
void EncodeRefinement(Kernel::Codecs::MQ_MEMORY_ENCODER& encoder, std::vector<uint8_t>& contexts,
                      const Bitmap& reference, const RefinementParams& params, const Bitmap& bitmap);

}  // namespace Tavrix::T88
