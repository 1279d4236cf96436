/*
 * Writes the data of an arithmetic-coded symbol dictionary: the header first, then one coded
 * stream with the symbols by height class and the export runs. A single encoder and one set of
 * contexts serve all the bitmaps, so the order of the calls fixes the bytes. Contexts can be taken
 * from an earlier dictionary and handed on to a later one through the parameters.
 */
#include "t88/dicts/symbol_dict_encoder.hpp"

#include "t88/arith/int_encoder.hpp"
#include "t88/error.hpp"
#include "t88/segments/writer.hpp"

namespace Tavrix::T88 {

std::vector<uint8_t> SymbolDictionaryData(std::span<const Bitmap* const> symbols, const SymbolDictParams& params) {
    std::vector<uint8_t> data;
    if ((params.bContextUsed || params.bContextRetained) && params.pContexts == nullptr)
        throw Error("symbol dictionary: bitmap coding contexts used or retained, and none given");
    // Flags (T.88 7.4.2.1.1): arithmetic coding, no refinement or aggregation, the bitmap
    // coding contexts used and retained, SDTEMPLATE.
    AppendBe16(data,
               static_cast<uint16_t>((params.bContextUsed ? 1u << 8 : 0u) | (params.bContextRetained ? 1u << 9 : 0u) |
                                     ((params.ucTemplate & 3u) << 10)));
    // Four adaptive pixels for template 0, one for the others, at two bytes each.
    const size_t uAtBytes = params.ucTemplate == 0 ? 8 : 2;
    for (size_t i = 0; i < uAtBytes; ++i) data.push_back(static_cast<uint8_t>(params.at[i]));
    const uint32_t uCount = static_cast<uint32_t>(symbols.size());
    AppendBe32(data, uCount);  // SDNUMEXSYMS
    AppendBe32(data, uCount);  // SDNUMNEWSYMS

    Kernel::Codecs::MQ_MEMORY_ENCODER encoder;
    std::vector<uint8_t> gbContexts(Kernel::Codecs::MQ_ENC_CONTEXT_COUNT, 0);
    if (params.bContextUsed) {
        if (params.pContexts->size() != gbContexts.size())
            throw Error("symbol dictionary: the bitmap coding contexts to use are not a whole table");
        // Works on a copy, so the caller's table stays as it was if encoding throws.
        gbContexts = *params.pContexts;
    }
    IntEncoder iadh, iadw, iaex;
    Kernel::Codecs::Enc_MemoryEncoderStart(&encoder);
    GenericParams gb;
    gb.ucTemplate = params.ucTemplate;
    gb.at = params.at;

    // T.88 6.5.5: per height class HCDH, then per symbol DW and its bitmap, then OOB.
    uint32_t uHeight = 0;
    size_t i = 0;
    while (i < symbols.size()) {
        const uint32_t uClassHeight = symbols[i]->uHeight;
        // Heights of 20, 25 and 22 are coded as 20, 5 and -3; a return to an earlier height starts
        // a new class.
        iadh.Encode(encoder, int64_t{uClassHeight} - int64_t{uHeight});
        uHeight = uClassHeight;
        uint32_t uWidth = 0;
        for (; i < symbols.size() && symbols[i]->uHeight == uClassHeight; ++i) {
            const Bitmap& symbol = *symbols[i];
            if (symbol.uWidth == 0 || symbol.uHeight == 0) throw Error("a symbol of no pixels");
            iadw.Encode(encoder, int64_t{symbol.uWidth} - int64_t{uWidth});
            uWidth = symbol.uWidth;
            EncodeGenericBitmap(encoder, gbContexts.data(), symbol, gb);
        }
        iadw.EncodeOob(encoder);
    }
    // T.88 6.5.10: runs of export flags, starting with a run of unexported symbols: the
    // imported ones.
    iaex.Encode(encoder, params.uImported);
    // The two runs cover all symbols, so no third is needed. Without imports the first is 0.
    iaex.Encode(encoder, uCount);
    FinishStream(encoder, data, "symbol dictionary");
    if (params.bContextRetained) *params.pContexts = std::move(gbContexts);
    return data;
}

}  // namespace Tavrix::T88
