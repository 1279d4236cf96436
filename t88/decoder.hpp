// The library's entry: every page of a T.88 file, decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "t88/page/bitmap.hpp"
#include "t88/segments/segment.hpp"

namespace Tavrix::T88 {

// What a file may ask for before it is refused; every size is checked in 64 bits against
// these before anything is allocated.
struct DecodeLimits {
    uint64_t uMaxPixels = uint64_t{1} << 31;        // per page and per region (and per symbol)
    uint64_t uMaxSymbols = uint64_t{1} << 20;       // symbols of one dictionary (new and imported)
    uint64_t uMaxTotalSymbols = uint64_t{1} << 22;  // in all dictionaries kept at once
    uint64_t uMaxPatterns = uint64_t{1} << 20;      // patterns of one pattern dictionary
    uint64_t uMaxTableLines = uint64_t{1} << 16;    // lines of one custom Huffman table
    uint64_t uMaxInstances = uint64_t{1} << 24;     // symbol instances of one text region
    SegmentLimits segments;                         // segments, referred-to segments
    // Not a limit: typical prediction (TPGDON) of generic regions with the SLTP context as
    // the host toolkit numbers it rather than as T.88 does, for streams of this codec's
    // native files embedded without their file header.
    bool bNativeSltp = false;
};

struct DecodedPage {
    uint32_t uNumber = 0;  // page number as the file gives it (from 1)
    Bitmap bitmap;
    uint32_t uXResolution = 0;  // pixels per metre as the page information holds it (0: not given)
    uint32_t uYResolution = 0;
};

// A whole file (sequential or random-access, with its header) or, bEmbedded, a PDF
// JBIG2Decode stream with an optional JBIG2Globals stream. Throws Error naming what was
// refused.
[[nodiscard]] std::vector<DecodedPage> DecodeAllPages(std::span<const uint8_t> file, bool bEmbedded,
                                                      std::span<const uint8_t> globals, const DecodeLimits& limits);

// The same, each page handed to onPage as soon as it is complete, so that only one page
// bitmap is held at a time.
void DecodePages(std::span<const uint8_t> file, bool bEmbedded, std::span<const uint8_t> globals,
                 const DecodeLimits& limits, const std::function<void(DecodedPage&&)>& onPage);

// The same for one page (its number as the file gives it), decoding only what it needs.
[[nodiscard]] DecodedPage DecodePage(std::span<const uint8_t> file, bool bEmbedded, std::span<const uint8_t> globals,
                                     uint32_t uPage, const DecodeLimits& limits);

// What the page information segments announce, without decoding.
struct PageSummary {
    uint32_t uNumber = 0;
    uint32_t uWidth = 0;
    uint32_t uHeight = 0;         // with bUnknownHeight, what the end-of-stripe segments reach
    bool bUnknownHeight = false;  // the page information gave 0xFFFFFFFF
    uint32_t uXResolution = 0;
    uint32_t uYResolution = 0;
    uint8_t ucFlags = 0;
    bool bStriped = false;
    uint16_t wMaxStripe = 0;
};
[[nodiscard]] std::vector<PageSummary> SummarisePages(const ParsedFile& file);

}  // namespace Tavrix::T88
