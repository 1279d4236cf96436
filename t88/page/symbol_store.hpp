// Symbols as dictionaries hold them: each symbol's size and rows in one piece, the pieces
// side by side in a few large blocks. A text region places thousands of symbols, each from
// anywhere in its dictionaries: one place in memory a symbol, rather than a header and its
// rows apart, is one cache miss an instance instead of two (some 9 % of a page of text), and
// one allocation a block rather than one a symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "t88/page/bitmap.hpp"

namespace Tavrix::T88 {

// A symbol's header; its rows, as a Bitmap's, follow it directly.
struct alignas(8) PackedSymbol {
    uint32_t uWidth = 0;
    uint32_t uHeight = 0;

    [[nodiscard]] size_t Stride() const { return (size_t{uWidth} + 7) / 8; }
    [[nodiscard]] const uint8_t* Rows() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    [[nodiscard]] uint8_t* Rows() { return reinterpret_cast<uint8_t*>(this + 1); }
    [[nodiscard]] BitmapView View() const { return BitmapView(Rows(), uWidth, uHeight); }
};
static_assert(sizeof(PackedSymbol) == 8, "the rows follow the header at an 8-byte boundary");

// The symbols of one dictionary. A symbol stays where it was put for as long as the store
// lives.
class SymbolStore {
public:
    SymbolStore() = default;
    SymbolStore(const SymbolStore&) = delete;
    SymbolStore& operator=(const SymbolStore&) = delete;

    // A white symbol of uW x uH. The caller checks the size against its limits first; throws
    // std::bad_alloc.
    [[nodiscard]] PackedSymbol& Add(uint32_t uW, uint32_t uH);
    // A copy of b.
    [[nodiscard]] PackedSymbol& Add(BitmapView b);
    // The bytes the store holds (for the tests and measures).
    [[nodiscard]] size_t Bytes() const;

private:
    struct Free {
        void operator()(uint64_t* p) const { std::free(p); }
    };
    struct Block {
        std::unique_ptr<uint64_t[], Free> pWords;
        size_t uWords = 0;
        size_t uUsed = 0;
    };
    std::vector<Block> m_blocks;
};

}  // namespace Tavrix::T88
