/*
 * Turns the data of one symbol dictionary segment into the list of symbols it exports. Run reads
 * the header, sets up either an arithmetic decoder or a bit reader, decodes the new symbols one
 * height class after another, and last applies the export runs. Integers of both codings pass
 * through Value and Must, which hide the choice of coder from their callers. New bitmaps go into a
 * shared store, and lists of pointers into it give them their numbers. Reads share one stream
 * position and adaptive contexts, so their order cannot be changed. Checks made here fail through
 * Refuse, which puts the segment's name before the message.
 */
#include "t88/dicts/symbol_dict.hpp"

#include <optional>
#include <string>

#include "t88/error.hpp"
#include "t88/huffman/bit_reader.hpp"
#include "t88/huffman/huffman_table.hpp"
#include "t88/page/compose.hpp"
#include "t88/regions/generic.hpp"
#include "t88/regions/refinement.hpp"
#include "t88/regions/text.hpp"

namespace Tavrix::T88 {
namespace {

// The 16-bit flag word unpacked once by Run. For example 0x0402 has bits 1 and 10 set, which gives
// bRefAgg = true and ucTemplate = 1, with everything else 0.
struct Flags {
    bool bHuff, bRefAgg;
    uint8_t ucHuffDh, ucHuffDw;
    bool bHuffBmSize, bHuffAggInst, bContextUsed, bContextRetained;
    uint8_t ucTemplate, ucRTemplate;
};

class Decoder {
public:
    // Inputs and limits are kept by reference, and the data as a span, so all three must outlive
    // the decoder.
    Decoder(std::span<const uint8_t> data, const SymbolDictInputs& inputs, const DecodeLimits& limits, uint32_t uNumber)
        : m_data(data),
          m_inputs(inputs),
          m_limits(limits),
          m_sName("segment " + std::to_string(uNumber) + " (symbol dictionary)") {}

    // Good for one call only: it moves the store, and the contexts when they are retained, out
    // into the result.
    SymbolDictionary Run();

private:
    [[noreturn]] void Refuse(const std::string& sWhat) const { throw Error(m_sName + ": " + sWhat); }
    // Checks without advancing m_uPos, so the caller must still move it. It goes before every
    // header read, since ReadBe16, ReadBe32 and the indexing rely on it.
    void Need(uint64_t uBytes) const {
        if (m_uPos + uBytes > m_data.size()) Refuse("segment data is truncated");
    }
    // Hands out the custom tables by position, one per call, so the calls must follow the order in
    // which the segment refers to the tables.
    const HuffmanTable* Custom(const char* pszWhat) {
        if (m_uNextCustom >= m_inputs.customTables.size())
            Refuse(std::string("no custom Huffman table for ") + pszWhat + " among the referred segments");
        return m_inputs.customTables[m_uNextCustom++];
    }
    // An integer of the dictionary (IADH, IADW, IAEX, IAAI or the Huffman table).
    bool Value(IntDecoder& coder, const HuffmanTable* pTable, bool bAllowOob, const char* pszWhat, int64_t& nValue) {
        // Only one source is used: with Huffman coding the coder argument is ignored, with
        // arithmetic coding the table is. False means an out-of-band value, which a caller gets to
        // see only when it allows it.
        if (!m_flags.bHuff) {
            if (coder.Decode(*m_pArith, nValue)) return true;
        } else {
            if (pTable == nullptr) Refuse(std::string("no Huffman table for ") + pszWhat);
            const HuffmanValue v = pTable->Decode(*m_pBits);
            nValue = v.nValue;
            if (!v.bOutOfBand) return true;
        }
        if (!bAllowOob) Refuse(std::string("out-of-band value where none may occur: ") + pszWhat);
        return false;
    }
    // For values that can't be out-of-band: Value throws in that case, so its result needs no test
    // here.
    int64_t Must(IntDecoder& coder, const HuffmanTable* pTable, const char* pszWhat) {
        int64_t n = 0;
        (void)Value(coder, pTable, false, pszWhat, n);
        return n;
    }
    // Run calls this before a symbol's bitmap is allocated. Sides of at most 2^32 - 1 keep the
    // 64-bit product below from wrapping, as the padded width is then at most 2^32.
    void CheckSymbolSize(int64_t nW, int64_t nH) {
        if (nW < 0 || nH < 0 || nW > 0xFFFFFFFFll || nH > 0xFFFFFFFFll)
            Refuse("symbol " + std::to_string(m_newSymbols.size()) + " of " + std::to_string(nW) + " x " +
                   std::to_string(nH) + " pixels");
        // Counted as stored, rows padded to whole bytes: a symbol 1 pixel wide costs a byte
        // and a pass of the row loops per row, eight times what its pixels say.
        const uint64_t uPixels = (static_cast<uint64_t>(nW) + 7) / 8 * 8 * static_cast<uint64_t>(nH);
        if (uPixels > m_limits.uMaxPixels)
            Refuse("symbol " + std::to_string(m_newSymbols.size()) + " of " + std::to_string(nW) + " x " +
                   std::to_string(nH) + " pixels (" + std::to_string(uPixels) +
                   " with its rows padded to bytes), more than the limit of " + std::to_string(m_limits.uMaxPixels));
        // Work bounded by the bytes: each pixel of a symbol coded by generic decoding is a
        // decision, at most 2^18 per byte of coded data left or of the decoder's fill, and
        // the decoder refuses to go past the fill.
        if (m_pArith != nullptr && !m_flags.bRefAgg) {
            const uint64_t uBytesLeft = m_pArith->BytesLeft();
            if (uPixels > (uBytesLeft + ArithDecoder::FILL_BYTES) << 18)
                Refuse("symbol " + std::to_string(m_newSymbols.size()) + " of " + std::to_string(nW) + " x " +
                       std::to_string(nH) + " pixels, more than the " + std::to_string(uBytesLeft) +
                       " bytes of coded data left can hold");
        }
        // The sum runs over the whole dictionary, so many symbols that each pass the limit can't
        // exceed it together. A 9 x 10 symbol counts as 16 x 10 = 160 pixels.
        m_uPixels += uPixels;
        if (m_uPixels > m_limits.uMaxPixels)
            Refuse("new symbols of more than " + std::to_string(m_limits.uMaxPixels) + " pixels in all, the limit");
    }
    void DecodeRefAggSymbol(uint32_t uWidth, uint32_t uHeight);
    // A new symbol in the dictionary's store: white (uWidth x uHeight) or a copy of a
    // bitmap, as SymbolStore::Add makes it.
    template <typename... Args>
    PackedSymbol& NewSymbol(const Args&... args) {
        // Run must set m_uNumNew first: at its initial 0 every symbol would be refused. The
        // pointers kept below also need the store to leave its symbols in place while others are
        // added.
        if (m_newSymbols.size() == m_uNumNew) Refuse("more new symbols than announced");
        PackedSymbol& symbol = m_pStore->Add(args...);
        m_newSymbols.push_back(&symbol);
        if (m_flags.bRefAgg) m_symbolPtrs.push_back(&symbol);
        return symbol;
    }

    std::span<const uint8_t> m_data;
    const SymbolDictInputs& m_inputs;
    const DecodeLimits& m_limits;
    std::string m_sName;
    // Position in the header only. Once the counts are read, the coded data has its own position
    // in the arithmetic decoder or the bit reader.
    uint64_t m_uPos = 0;
    Flags m_flags{};
    GenericParams m_generic;
    GenericArithSetUp m_genericSetUp;  // the row loops' set-up, shared by the symbols
    int8_t m_rat[4] = {-1, -1, -1, -1};
    // Index of the next custom table to hand out, so the one handed out last is at m_uNextCustom -
    // 1.
    size_t m_uNextCustom = 0;
    uint32_t m_uSymCodeLength = 0;
    uint64_t m_uPixels = 0;

    std::optional<ArithDecoder> m_arith;
    // Points into m_arith, and stays null with Huffman coding. CheckSymbolSize relies on that to
    // tell the codings apart.
    ArithDecoder* m_pArith = nullptr;
    std::optional<BitReader> m_bits;
    BitReader* m_pBits = nullptr;
    std::vector<uint8_t> m_gbContexts, m_grContexts;
    // These adapt over the whole dictionary. With Huffman coding they only fill the coder argument
    // of Must, which is why m_iadh appears there with unrelated values.
    IntDecoder m_iadh, m_iadw, m_iaex, m_iaai;
    std::unique_ptr<TextArithCoders> m_textCoders;

    uint64_t m_uNumNew = 0;
    std::shared_ptr<SymbolStore> m_pStore = std::make_shared<SymbolStore>();
    std::vector<const PackedSymbol*> m_newSymbols;  // in the store, in order
    // With refinement or aggregation, which refer to symbols by number: SDINSYMS then the
    // new symbols so far.
    std::vector<const PackedSymbol*> m_symbolPtrs;
};

// Decodes one symbol built from known ones: the instance count picks between refining a single
// symbol and composing several as a small text region. The result is copied into the store at the
// end, so a symbol can't refer to itself.
void Decoder::DecodeRefAggSymbol(uint32_t uWidth, uint32_t uHeight) {
    const HuffmanTable* pAggInst = nullptr;
    // Run takes the aggregate instance table after all other custom tables, so it is the last one
    // handed out.
    if (m_flags.bHuff) pAggInst = m_flags.bHuffAggInst ? m_inputs.customTables[m_uNextCustom - 1] : &StandardTable(1);
    const int64_t nInstances = Must(m_iaai, pAggInst, "aggregate symbol instance count");
    if (nInstances <= 0 || static_cast<uint64_t>(nInstances) > m_limits.uMaxInstances)
        Refuse("aggregate symbol of " + std::to_string(nInstances) + " instances");
    Bitmap symbol(uWidth, uHeight);
    if (nInstances == 1) {
        // T.88 6.5.8.2.2: one symbol refined.
        uint64_t uId;
        int64_t nRdx, nRdy;
        RefinementParams rp;
        rp.ucTemplate = m_flags.ucRTemplate;
        for (int i = 0; i < 4; ++i) rp.at[i] = m_rat[i];
        if (!m_flags.bHuff) {
            // The ID and offset coders are the ones the text region branch is given too, so what
            // they learn from one symbol carries over to the next, whichever branch it takes.
            uId = m_textCoders->iaid.Decode(*m_pArith);
            nRdx = Must(m_textCoders->iardx, nullptr, "refinement X offset");
            nRdy = Must(m_textCoders->iardy, nullptr, "refinement Y offset");
        } else {
            // A code length of 0 leaves ID 0 as the only choice, and no bits are read for it.
            uId = m_uSymCodeLength == 0 ? 0 : m_pBits->ReadBits(static_cast<int>(m_uSymCodeLength));
            nRdx = Must(m_iadh, &StandardTable(15), "refinement X offset");
            nRdy = Must(m_iadh, &StandardTable(15), "refinement Y offset");
        }
        // Only input symbols and new symbols already finished are in the list. With 3 inputs and 2
        // finished symbols, IDs 0 to 4 pass and 5 is refused, even if more symbols are announced.
        if (uId >= m_symbolPtrs.size())
            Refuse("refinement of symbol " + std::to_string(uId) + ", of " + std::to_string(m_symbolPtrs.size()) +
                   " known so far");
        rp.nDx = static_cast<int32_t>(nRdx);
        rp.nDy = static_cast<int32_t>(nRdy);
        if (!m_flags.bHuff) {
            DecodeRefinement(*m_pArith, m_grContexts, m_symbolPtrs[uId]->View(), rp, symbol);
        } else {
            // With Huffman coding the refinement bitmap is a byte-aligned run of arithmetic-coded
            // data inside the bit stream. It gets a decoder of its own, limited to the announced
            // size, while the refinement contexts go on from symbol to symbol.
            const int64_t nSize = Must(m_iadh, &StandardTable(1), "refinement data size");
            m_pBits->AlignToByte();
            const std::span<const uint8_t> rest = m_pBits->Rest();
            if (nSize < 0 || static_cast<uint64_t>(nSize) > rest.size())
                Refuse("refinement data of " + std::to_string(nSize) + " bytes runs past the segment");
            ArithDecoder dec(rest.first(static_cast<size_t>(nSize)), uint64_t{uWidth} * uHeight);
            DecodeRefinement(dec, m_grContexts, m_symbolPtrs[uId]->View(), rp, symbol);
            // Reading resumes right after the announced bytes, however many of them the decoder
            // used. The new reader is built in place inside the optional, so m_pBits still points
            // to it.
            m_bits.emplace(rest.subspan(static_cast<size_t>(nSize)));
        }
    } else {
        // T.88 6.5.8.2.1: a text region of its own, the parameters of Table 17.
        TextParams tp;
        tp.bHuffman = m_flags.bHuff;
        tp.bRefine = true;
        tp.ucRTemplate = m_flags.ucRTemplate;
        for (int i = 0; i < 4; ++i) tp.rat[i] = m_rat[i];
        tp.uNumInstances = static_cast<uint64_t>(nInstances);
        tp.uSymCodeLength = m_uSymCodeLength;
        if (m_flags.bHuff) {
            tp.pFs = &StandardTable(6);
            tp.pDs = &StandardTable(8);
            tp.pDt = &StandardTable(11);
            tp.pRdw = tp.pRdh = tp.pRdx = tp.pRdy = &StandardTable(15);
            tp.pRsize = &StandardTable(1);
        }
        // Passed as pointers to this decoder's own state, so the text region reads on from the
        // current position and the next symbol continues from where it stops.
        TextSources sources;
        sources.pArith = m_pArith;
        sources.pCoders = m_textCoders.get();
        sources.pRefinementContexts = &m_grContexts;
        sources.pBits = m_pBits;
        sources.uMaxPixels = m_limits.uMaxPixels;
        try {
            symbol = DecodeTextRegion(tp, uWidth, uHeight, m_symbolPtrs, sources);
        } catch (const Error& e) {
            // Thrown again so that the message names this segment and the symbol's number as well.
            Refuse("aggregate symbol " + std::to_string(m_newSymbols.size()) + ": " + e.what());
        }
    }
    (void)NewSymbol(BitmapView(symbol));
}

SymbolDictionary Decoder::Run() {
    Need(2);
    const uint16_t wFlags = ReadBe16(m_data, 0);
    m_uPos = 2;
    m_flags.bHuff = wFlags & 1;
    m_flags.bRefAgg = (wFlags >> 1) & 1;
    m_flags.ucHuffDh = (wFlags >> 2) & 3;
    m_flags.ucHuffDw = (wFlags >> 4) & 3;
    m_flags.bHuffBmSize = (wFlags >> 6) & 1;
    m_flags.bHuffAggInst = (wFlags >> 7) & 1;
    m_flags.bContextUsed = (wFlags >> 8) & 1;
    m_flags.bContextRetained = (wFlags >> 9) & 1;
    m_flags.ucTemplate = (wFlags >> 10) & 3;
    m_flags.ucRTemplate = (wFlags >> 12) & 1;
    if (wFlags & 0xE000) Refuse("reserved flag bits set");

    m_generic.ucTemplate = m_flags.ucTemplate;
    if (!m_flags.bHuff) {
        // Template 0 has four adaptive pixels of two signed bytes each, 8 bytes in all; the others
        // have one, 2 bytes. Huffman-coded dictionaries carry none of these bytes.
        const int nAt = m_flags.ucTemplate == 0 ? 4 : 1;
        Need(2u * nAt);
        for (int i = 0; i < 2 * nAt; ++i) m_generic.at[i] = static_cast<int8_t>(m_data[m_uPos++]);
        CheckAtPixels(m_generic, m_sName.c_str());
    }
    if (m_flags.bRefAgg && m_flags.ucRTemplate == 0) {
        Need(4);
        for (int i = 0; i < 4; ++i) m_rat[i] = static_cast<int8_t>(m_data[m_uPos++]);
    }
    Need(8);
    const uint32_t uNumExported = ReadBe32(m_data, m_uPos);
    const uint32_t uNumNew = ReadBe32(m_data, m_uPos + 4);
    m_uPos += 8;
    const uint64_t uNumIn = m_inputs.inputSymbols.size();
    // Added in 64 bits, so the sum can't wrap. The checks below come before the reserve calls, so
    // the counts in the file can't ask for more memory than the limits allow.
    const uint64_t uTotal = uNumIn + uNumNew;
    if (uNumNew > m_limits.uMaxSymbols || uTotal > m_limits.uMaxSymbols)
        Refuse(std::to_string(uNumNew) + " new and " + std::to_string(uNumIn) +
               " imported symbols, more than the limit of " + std::to_string(m_limits.uMaxSymbols));
    if (m_inputs.uSymbolsHeld + uTotal > m_limits.uMaxTotalSymbols)
        Refuse("more than " + std::to_string(m_limits.uMaxTotalSymbols) + " symbols in all dictionaries, the limit");
    if (uNumExported > uTotal)
        Refuse("exports " + std::to_string(uNumExported) + " symbols of " + std::to_string(uTotal));
    // Taken from all input and announced symbols, not from those known so far, so an ID has the
    // same length throughout the dictionary.
    m_uSymCodeLength = CeilLog2(uTotal);

    // Huffman tables (T.88 7.4.2.1.6), custom ones from the referred tables in this order.
    const HuffmanTable* pDh = nullptr;
    const HuffmanTable* pDw = nullptr;
    const HuffmanTable* pBmSize = nullptr;
    if (m_flags.bHuff) {
        if (m_flags.ucHuffDh == 2 || m_flags.ucHuffDw == 2) Refuse("invalid Huffman table selection");
        pDh =
            m_flags.ucHuffDh == 3 ? Custom("height class delta height") : &StandardTable(m_flags.ucHuffDh == 0 ? 4 : 5);
        pDw = m_flags.ucHuffDw == 3 ? Custom("delta width") : &StandardTable(m_flags.ucHuffDw == 0 ? 2 : 3);
        pBmSize = m_flags.bHuffBmSize ? Custom("collective bitmap size") : &StandardTable(1);
        // Must stay the last table taken: DecodeRefAggSymbol finds it at m_uNextCustom - 1.
        if (m_flags.bHuffAggInst) (void)Custom("aggregate instance count");
        m_bits.emplace(m_data.subspan(m_uPos));
        m_pBits = &*m_bits;
    } else {
        m_arith.emplace(m_data.subspan(m_uPos));
        m_pArith = &*m_arith;
    }

    // Contexts: fresh, or those the last referred dictionary retained (T.88 7.4.2.2).
    if (m_flags.bContextUsed) {
        const SymbolDictionary* pSource = m_inputs.pContextSource;
        if (pSource == nullptr || !pSource->bContextsRetained)
            Refuse("uses the coding contexts of a referred dictionary that retained none");
        // A context's index is formed from pixels picked by the template, so statistics gathered
        // under another template would belong to other neighbourhoods.
        if (pSource->ucTemplate != m_flags.ucTemplate || pSource->bRefAgg != m_flags.bRefAgg ||
            (m_flags.bRefAgg && pSource->ucRTemplate != m_flags.ucRTemplate))
            Refuse("uses retained coding contexts made with other templates");
        // Copied, not moved: the source dictionary is const and may serve other dictionaries too.
        m_gbContexts = pSource->genericContexts;
        m_grContexts = pSource->refinementContexts;
    }
    // Fresh contexts start at 0. On a copied table of full size this changes nothing.
    m_gbContexts.resize(65536, 0);
    m_grContexts.resize(REFINEMENT_CONTEXTS, 0);
    if (m_flags.bRefAgg && !m_flags.bHuff) m_textCoders = std::make_unique<TextArithCoders>(m_uSymCodeLength);

    m_uNumNew = uNumNew;
    m_newSymbols.reserve(uNumNew);
    // Input symbols take the first numbers and NewSymbol appends after them, the same numbering
    // the export runs use.
    if (m_flags.bRefAgg) {
        m_symbolPtrs.reserve(uTotal);
        m_symbolPtrs.assign(m_inputs.inputSymbols.begin(), m_inputs.inputSymbols.end());
    }

    // T.88 6.5.5: height classes.
    int64_t nClassHeight = 0;
    uint64_t uClasses = 0;
    while (m_newSymbols.size() < uNumNew) {
        // Every height class holds a symbol at least; empty ones would go on for as long as
        // the coder gives them.
        if (++uClasses > uNumNew) Refuse("more height classes than new symbols");
        nClassHeight += Must(m_iadh, pDh, "height class delta height");
        if (nClassHeight < 0 || nClassHeight > 0xFFFFFFFFll)
            Refuse("height class of height " + std::to_string(nClassHeight));
        int64_t nSymWidth = 0, nTotalWidth = 0;
        std::vector<uint32_t> widths;
        for (;;) {
            int64_t nDw = 0;
            // Out-of-band is the only normal end of a height class. The last class has one too,
            // and it must be read before what follows it in the stream.
            if (!Value(m_iadw, pDw, true, "delta width", nDw)) break;
            // Widths still waiting for their collective bitmap are counted too, as they are not
            // yet in m_newSymbols.
            if (m_newSymbols.size() + widths.size() >= uNumNew)
                Refuse("more symbols in the height classes than the " + std::to_string(uNumNew) + " announced");
            // Widths are coded as differences within the class. Deltas 10, 3 and -2 give widths
            // 10, 13 and 11 and a total of 34.
            nSymWidth += nDw;
            nTotalWidth += nSymWidth;
            CheckSymbolSize(nSymWidth, nClassHeight);
            const uint32_t uW = static_cast<uint32_t>(nSymWidth), uH = static_cast<uint32_t>(nClassHeight);
            if (m_flags.bHuff && !m_flags.bRefAgg) {
                widths.push_back(uW);
                continue;
            }
            if (m_flags.bRefAgg) {
                DecodeRefAggSymbol(uW, uH);
            } else {
                // Decoded straight into the store's bitmap. The contexts are not reset between
                // symbols, so each one profits from those before it.
                DecodeGenericArith(*m_pArith, m_gbContexts, m_generic, NewSymbol(uW, uH), &m_genericSetUp);
            }
        }
        // Only plain Huffman coding goes on from here: in the other modes the symbols of the class
        // are already complete.
        if (!m_flags.bHuff || m_flags.bRefAgg) continue;

        // T.88 6.5.9: the height class's collective bitmap, cut into its symbols.
        if (static_cast<uint64_t>(nTotalWidth) * static_cast<uint64_t>(nClassHeight) > m_limits.uMaxPixels ||
            nTotalWidth > 0xFFFFFFFFll)
            Refuse("collective bitmap of " + std::to_string(nTotalWidth) + " x " + std::to_string(nClassHeight));
        const int64_t nBmSize = Must(m_iadh, pBmSize, "collective bitmap size");
        m_pBits->AlignToByte();
        const std::span<const uint8_t> rest = m_pBits->Rest();
        const uint32_t uTotalW = static_cast<uint32_t>(nTotalWidth), uH = static_cast<uint32_t>(nClassHeight);
        Bitmap collective;
        size_t uUsed;
        // Size 0 marks an uncompressed bitmap, whose length follows from its dimensions. The
        // padding bits come from the file as they are, so they are cleared after the copy.
        if (nBmSize == 0) {
            collective = Bitmap(uTotalW, uH);
            uUsed = collective.data.size();
            if (uUsed > rest.size()) Refuse("uncompressed collective bitmap runs past the segment");
            std::copy(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(uUsed), collective.data.begin());
            collective.ClearPadding();
        } else {
            if (nBmSize < 0 || static_cast<uint64_t>(nBmSize) > rest.size())
                Refuse("collective bitmap of " + std::to_string(nBmSize) + " bytes runs past the segment");
            // The announced size sets where reading resumes, even when the bitmap is empty and the
            // MMR decoder is not called.
            uUsed = static_cast<size_t>(nBmSize);
            collective =
                uTotalW == 0 || uH == 0 ? Bitmap(uTotalW, uH) : DecodeGenericMmr(rest.first(uUsed), uTotalW, uH);
        }
        m_bits.emplace(rest.subspan(uUsed));
        uint32_t uX = 0;
        for (const uint32_t uW : widths) {
            // Cuts from left to right: widths 10, 13 and 11 are taken at x = 0, 10 and 23. The
            // symbols get their numbers only here, in the order of their widths.
            CropRows(collective, uX, 0, uW, uH, NewSymbol(uW, uH).Rows());
            uX += uW;
        }
    }

    // T.88 6.5.10: which of the input and new symbols are exported, by alternating runs.
    SymbolDictionary out;
    out.exported.reserve(uNumExported);
    const HuffmanTable* pExport = m_flags.bHuff ? &StandardTable(1) : nullptr;
    uint64_t uIndex = 0;
    // The first run is of symbols not exported, and may be 0 long. With 3 inputs and 4 new
    // symbols, runs of 3 and 4 skip the inputs and export all the new ones.
    bool bExport = false;
    bool bExportsInputs = false;
    // Each run but the first moves on by at least one symbol in a well-formed dictionary;
    // runs of 0 one after another would otherwise go on for as long as the coder gives them.
    uint64_t uRuns = 0;
    while (uIndex < uTotal) {
        if (++uRuns > 2 * uTotal + 2) Refuse("export runs make no progress");
        const int64_t nRun = Must(m_iaex, pExport, "export run length");
        // Compared with what is left, so uIndex can't pass uTotal, and the indexing below stays
        // within the two lists.
        if (nRun < 0 || static_cast<uint64_t>(nRun) > uTotal - uIndex)
            Refuse("export run of " + std::to_string(nRun) + " at symbol " + std::to_string(uIndex) + " of " +
                   std::to_string(uTotal));
        if (bExport) {
            for (uint64_t i = uIndex; i < uIndex + static_cast<uint64_t>(nRun); ++i) {
                if (out.exported.size() >= uNumExported)
                    Refuse("exports more symbols than the " + std::to_string(uNumExported) + " announced");
                if (i < uNumIn) {
                    out.exported.push_back(m_inputs.inputSymbols[i]);
                    bExportsInputs = true;
                } else {
                    out.exported.push_back(m_newSymbols[i - uNumIn]);
                }
            }
        }
        uIndex += static_cast<uint64_t>(nRun);
        bExport = !bExport;
    }
    if (out.exported.size() != uNumExported)
        Refuse("exports " + std::to_string(out.exported.size()) + " symbols, not the " + std::to_string(uNumExported) +
               " announced");
    // The store lives on for the symbols exported; the few that are not stay in it (a
    // dictionary of refinements or aggregates keeps the symbols it built them from).
    out.stores.push_back(std::move(m_pStore));
    // The exported pointers don't own their symbols, so the stores must travel with them. One
    // exported input is enough to keep all the input stores.
    if (bExportsInputs) out.stores.insert(out.stores.end(), m_inputs.inputStores.begin(), m_inputs.inputStores.end());

    // Done after the last symbol, so that the next dictionary starts from the final statistics.
    // The template values go along because Run compares them before it reuses the contexts.
    if (m_flags.bContextRetained) {
        out.bContextsRetained = true;
        out.genericContexts = std::move(m_gbContexts);
        out.refinementContexts = std::move(m_grContexts);
        out.ucTemplate = m_flags.ucTemplate;
        out.ucRTemplate = m_flags.ucRTemplate;
        out.bRefAgg = m_flags.bRefAgg;
    }
    return out;
}

}  // namespace

SymbolDictionary DecodeSymbolDictionary(std::span<const uint8_t> data, const SymbolDictInputs& inputs,
                                        const DecodeLimits& limits, uint32_t uNumber) {
    // One decoder per segment; the result owns or shares what it needs, so the decoder can go.
    Decoder decoder(data, inputs, limits, uNumber);
    return decoder.Run();
}

}  // namespace Tavrix::T88
