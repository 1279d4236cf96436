// Generic region coding (T.88 6.2, arithmetic) of the library's bitmaps through the
// plug-in's row loops: the segment data of a generic region, and the coding of one bitmap
// on a running stream (the symbol bitmaps of a dictionary).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "encode/memory_region.hpp"
#include "generic/template_geometry.hpp"
#include "t88/page/bitmap.hpp"

namespace Tavrix::T88 {

struct GenericParams {
    uint8_t ucTemplate = 0;
    bool bTPGDON = false;
    std::array<int8_t, 8> at = Kernel::Codecs::TEMPLATE_GEOMETRY[0].anNominalAT;  // A1X A1Y .. A4X A4Y

    // The template with its nominal AT pixels (the one table of them, the plug-in's).
    [[nodiscard]] static constexpr GenericParams Nominal(uint8_t ucTemplate, bool bTPGDON = false) {
        return {ucTemplate, bTPGDON, Kernel::Codecs::TEMPLATE_GEOMETRY[ucTemplate & 3].anNominalAT};
    }
};

// Codes bitmap (at least 1 x 1) on the running stream with the generic region contexts
// pContexts (65536 entries).
void EncodeGenericBitmap(Kernel::Codecs::MQ_MEMORY_ENCODER& encoder, uint8_t* pContexts, const Bitmap& bitmap,
                         const GenericParams& params);

// The data part of an immediate generic region segment (T.88 7.4.6): region information
// for bitmap placed at (uX, uY) with external combination operator ucCombination, the
// flags, the AT pixels and the coded data (its own stream, fresh contexts).
[[nodiscard]] std::vector<uint8_t> GenericRegionData(const Bitmap& bitmap, uint32_t uX, uint32_t uY,
                                                     const GenericParams& params, uint8_t ucCombination = 0);

}  // namespace Tavrix::T88
