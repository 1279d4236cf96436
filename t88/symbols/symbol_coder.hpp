// The symbol-coding encoder: pages to T.88 segments in which every connected component
// worth it becomes an instance of a symbol (an exact copy, or a refinement of a similar
// symbol), the rest generic regions, so that the decoded pages equal the input pixel for
// pixel. Symbols used on more than one page go into one global dictionary.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "t88/page/bitmap.hpp"

namespace Tavrix::T88::Symbols {

struct PageInput {
    const Bitmap* pBitmap = nullptr;
    uint32_t uXResolution = 0;   // pixels per metre as T.88 stores them (0: unknown)
    uint32_t uYResolution = 0;
};

struct SymbolOptions {
    bool bRefine = true;          // near-identical components as refinements of a symbol
    bool bSharedDictionary = true;  // several pages: symbols of more than one page in a global dictionary
    uint64_t uSpeckPixels = 32;     // components this small (and not recurring) join a glyph within uSpeckReach pixels
    uint32_t uSpeckReach = 2;
    uint32_t uPieceGap = 3;         // scans: pieces of a glyph this near join (JoinPieces, components.hpp)
    uint32_t uLossy = 0;            // --lossy level, 0 (lossless) to 3: see SafeSubstitution (classes.hpp)
};

// What the encoder chose, for --verbose and the tests.
struct SymbolStats {
    uint64_t uComponents = 0;
    uint64_t uSymbols = 0;        // in all dictionaries
    uint64_t uGlobalSymbols = 0;
    uint64_t uInstances = 0;      // in text regions
    uint64_t uRefined = 0;        // of them, refinements
    uint64_t uGenericPixels = 0;  // black pixels left to generic regions
    uint64_t uSubstituted = 0;    // --lossy: instances shown as their class's symbol
    uint64_t uChangedPixels = 0;  // pixels that differ from the input thereby
    uint64_t uDictionaryBytes = 0, uTextBytes = 0, uGenericBytes = 0;
    std::string sChoices;         // the parameters kept
};

// A sequential file of every page (a global dictionary when there are several pages).
[[nodiscard]] std::vector<uint8_t> EncodeSymbolFile(std::span<const PageInput> pages, const SymbolOptions& options,
                                                    SymbolStats* pStats = nullptr);

// The streams of a PDF: JBIG2Globals (empty when no symbol is shared) and one embedded
// stream per page, each page's segments associated with page 1.
struct EmbeddedStreams {
    std::vector<uint8_t> globals;
    std::vector<std::vector<uint8_t>> pages;
};
[[nodiscard]] EmbeddedStreams EncodeSymbolStreams(std::span<const PageInput> pages, const SymbolOptions& options,
                                                  SymbolStats* pStats = nullptr);

}  // namespace Tavrix::T88::Symbols
