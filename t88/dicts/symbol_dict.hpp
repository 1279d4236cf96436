// Symbol dictionaries (T.88 6.5, 7.4.2): the symbols a dictionary exports, and the coding
// contexts it may hand on to the next dictionary.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "t88/decoder.hpp"
#include "t88/page/symbol_store.hpp"

namespace Tavrix::T88 {

class HuffmanTable;

struct SymbolDictionary {
    std::vector<const PackedSymbol*> exported;
    // The stores the exported symbols live in: the dictionary's own, and those of the
    // referred dictionaries when it exports some of their symbols.
    std::vector<std::shared_ptr<const SymbolStore>> stores;
    // The bitmap coding contexts at the end of decoding, kept when the dictionary says so
    // (bitmap coding context retained), with the parameters they were made under.
    bool bContextsRetained = false;
    std::vector<uint8_t> genericContexts;
    std::vector<uint8_t> refinementContexts;
    uint8_t ucTemplate = 0;
    uint8_t ucRTemplate = 0;
    bool bRefAgg = false;
    int8_t at[8] = {};
    int8_t rat[4] = {};
};

struct SymbolDictInputs {
    std::vector<const PackedSymbol*> inputSymbols;                // SDINSYMS: the referred dictionaries' exports
    std::vector<std::shared_ptr<const SymbolStore>> inputStores;  // where they live
    std::vector<const HuffmanTable*> customTables;     // the referred tables segments, in order
    const SymbolDictionary* pContextSource = nullptr;  // the last referred dictionary
    uint64_t uSymbolsHeld = 0;                         // symbols of the dictionaries kept already
};

// Decodes the data of symbol dictionary segment uNumber. Throws Error.
[[nodiscard]] SymbolDictionary DecodeSymbolDictionary(std::span<const uint8_t> data, const SymbolDictInputs& inputs,
                                                      const DecodeLimits& limits, uint32_t uNumber);

}  // namespace Tavrix::T88
