#include "t88/page/symbol_store.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace Tavrix::T88 {
namespace {

// Blocks grow from 64 KiB to 1 MiB: a page of text's dictionary takes a few hundred KiB.
constexpr size_t FIRST_BLOCK_WORDS = (size_t{64} << 10) / 8;
constexpr size_t LAST_BLOCK_WORDS = (size_t{1} << 20) / 8;

}  // namespace

PackedSymbol& SymbolStore::Add(uint32_t uW, uint32_t uH) {
    const size_t uRowBytes = ((size_t{uW} + 7) / 8) * uH;
    const size_t uWords = 1 + (uRowBytes + 7) / 8;
    if (m_blocks.empty() || m_blocks.back().uWords - m_blocks.back().uUsed < uWords) {
        const size_t uGrown = std::min(FIRST_BLOCK_WORDS << std::min<size_t>(m_blocks.size(), 4), LAST_BLOCK_WORDS);
        Block block;
        block.uWords = std::max(uWords, uGrown);
        // calloc: fresh memory comes zeroed from the system without a pass over it.
        block.pWords.reset(static_cast<uint64_t*>(std::calloc(block.uWords, sizeof(uint64_t))));
        if (!block.pWords) throw std::bad_alloc();
        m_blocks.push_back(std::move(block));
    }
    Block& block = m_blocks.back();
    auto* pSymbol = new (block.pWords.get() + block.uUsed) PackedSymbol{uW, uH};
    block.uUsed += uWords;
    return *pSymbol;
}

PackedSymbol& SymbolStore::Add(BitmapView b) {
    PackedSymbol& symbol = Add(b.uWidth, b.uHeight);
    if (b.uBytes != 0) std::memcpy(symbol.Rows(), b.pData, b.uBytes);
    return symbol;
}

size_t SymbolStore::Bytes() const {
    size_t uBytes = 0;
    for (const Block& block : m_blocks) uBytes += block.uWords * sizeof(uint64_t);
    return uBytes;
}

}  // namespace Tavrix::T88
