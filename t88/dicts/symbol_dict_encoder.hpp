// The arithmetic symbol dictionary (T.88 6.5, 7.4.2) in the encoding direction: height
// classes, each symbol's bitmap by generic region coding (6.5.8.1), export flags.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "generic/template_geometry.hpp"
#include "t88/page/bitmap.hpp"
#include "t88/regions/generic_encoder.hpp"

namespace Tavrix::T88 {

struct SymbolDictParams {
    uint8_t ucTemplate = 0;                                  // SDTEMPLATE
    std::array<int8_t, 8> at = Kernel::Codecs::TEMPLATE_GEOMETRY[0].anNominalAT;  // SDAT
    // The bitmap coding contexts (T.88 7.4.2.1.1 bits 8 and 9): with bContextUsed the
    // bitmaps are coded from *pContexts, the generic contexts a dictionary referred to
    // retained (same template and AT pixels); with bContextRetained the contexts are left
    // in *pContexts at the end, for a dictionary that uses them. pContexts is needed by both.
    bool bContextUsed = false;
    bool bContextRetained = false;
    std::vector<uint8_t>* pContexts = nullptr;
    // SDNUMINSYMS: the symbols of the dictionaries the segment refers to, which come before
    // the new ones in the export runs and are not exported again.
    uint32_t uImported = 0;
};

// The data part of a symbol dictionary segment that defines `symbols` in their order and
// exports every one of them, none of the imported (their IDs are then their indices, after
// the IDs of the dictionaries a text region refers to before this one). Each height class
// is a run of equal heights: the caller orders the symbols by height (rising or not, a
// class is a run), and within a class by width to keep the width deltas small. Every
// bitmap is 1 x 1 or larger.
[[nodiscard]] std::vector<uint8_t> SymbolDictionaryData(std::span<const Bitmap* const> symbols,
                                                        const SymbolDictParams& params);

}  // namespace Tavrix::T88
