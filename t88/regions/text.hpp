// Text regions (T.88 6.4): symbol instances placed by strips, arithmetic or Huffman coded,
// each instance possibly refined. The symbol dictionary decoder uses the same procedure
// for its aggregate symbols.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "t88/arith/arith_decoder.hpp"
#include "t88/page/bitmap.hpp"
#include "t88/page/symbol_store.hpp"
#include "t88/regions/ref_corner.hpp"

namespace Tavrix::T88 {

class BitReader;
class HuffmanTable;

struct TextParams {
    bool bHuffman = false;    // SBHUFF
    bool bRefine = false;     // SBREFINE
    uint32_t uLogStrips = 0;  // LOGSBSTRIPS
    uint8_t ucRefCorner = CORNER_TOPLEFT;
    bool bTransposed = false;
    uint8_t ucCombOp = 0;              // SBCOMBOP
    bool bDefaultPixel = false;        // SBDEFPIXEL
    int32_t nDsOffset = 0;             // SBDSOFFSET
    uint8_t ucRTemplate = 0;           // SBRTEMPLATE
    int8_t rat[4] = {-1, -1, -1, -1};  // SBRATX1 SBRATY1 SBRATX2 SBRATY2
    uint64_t uNumInstances = 0;        // SBNUMINSTANCES
    uint32_t uSymCodeLength = 0;       // SBSYMCODELEN
    // Huffman coding: the tables (SBHUFFFS .. SBHUFFRSIZE) and the symbol ID codes; with
    // pSymbolIds null, every ID is uSymCodeLength bits as they stand.
    const HuffmanTable* pFs = nullptr;
    const HuffmanTable* pDs = nullptr;
    const HuffmanTable* pDt = nullptr;
    const HuffmanTable* pRdw = nullptr;
    const HuffmanTable* pRdh = nullptr;
    const HuffmanTable* pRdx = nullptr;
    const HuffmanTable* pRdy = nullptr;
    const HuffmanTable* pRsize = nullptr;
    const HuffmanTable* pSymbolIds = nullptr;
};

// The arithmetic integer decoders of a text region (T.88 Table A.1's IADT .. IAID) and the
// refinement contexts; a symbol dictionary keeps one set for all its aggregate symbols.
struct TextArithCoders {
    explicit TextArithCoders(uint32_t uSymCodeLength);
    IntDecoder iadt, iafs, iads, iait, iari, iardw, iardh, iardx, iardy;
    IdDecoder iaid;
};

struct TextSources {
    ArithDecoder* pArith = nullptr;                       // arithmetic coding: the decoder,
    TextArithCoders* pCoders = nullptr;                   //   its integer decoders
    std::vector<uint8_t>* pRefinementContexts = nullptr;  // both codings: GR contexts
    BitReader* pBits = nullptr;                           // Huffman coding: the bit reader
    uint64_t uMaxPixels = 0;                              // limit of a refined instance
};

// Decodes a region of uWidth x uHeight from the symbols `symbols` (SBSYMS).
[[nodiscard]] Bitmap DecodeTextRegion(const TextParams& params, uint32_t uWidth, uint32_t uHeight,
                                      std::span<const PackedSymbol* const> symbols, TextSources& sources);

// The Huffman-coded symbol ID table of a text region (T.88 7.4.3.1.7), read from `bits`
// and left byte-aligned.
[[nodiscard]] std::unique_ptr<HuffmanTable> ReadSymbolIdTable(BitReader& bits, uint32_t uNumSymbols);

// ceil(log2(n)), 0 for n <= 1.
[[nodiscard]] uint32_t CeilLog2(uint64_t n);

}  // namespace Tavrix::T88
