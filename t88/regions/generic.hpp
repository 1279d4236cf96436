// Generic regions (T.88 6.2): arithmetic coding through the plug-in's row loops, MMR coding
// through the T.6 decoder, and the plain procedure for what the row loops do not take
// (a skip bitmap, AT pixels beyond a byte's reach).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "decode/memory_region.hpp"
#include "t88/arith/arith_decoder.hpp"
#include "t88/page/bitmap.hpp"
#include "t88/page/symbol_store.hpp"

namespace Tavrix::T88 {

struct GenericParams {
    uint8_t ucTemplate = 0;         // GBTEMPLATE 0 to 3
    bool bTpgdon = false;           // typical prediction
    int16_t at[8] = {};             // A1X A1Y .. A4X A4Y (A2-A4 with template 0 only)
    const Bitmap* pSkip = nullptr;  // USESKIP: pixels set here are 0 and not coded
    bool bNativeSltp = false;       // the SLTP context numbered as the host toolkit numbers it, not as T.88
    uint32_t uCodedWidth = 0;       // 0: the bitmap's width; else the region's, the bitmap its first columns
    bool bUnpredictable = false;    // decisions hard to predict (a gray-scale image's bit planes)
};

// Checks that the AT pixels lie before the coded pixel in raster order; throws Error.
void CheckAtPixels(const GenericParams& params, const char* pszWhat);

// The row loops' set-up, kept from one region to the next of a run coded alike (a
// dictionary's symbols, a gray-scale image's bit planes): small regions then cost their
// decisions rather than a set-up and release each.
class GenericArithSetUp {
public:
    GenericArithSetUp() = default;
    GenericArithSetUp(const GenericArithSetUp&) = delete;
    GenericArithSetUp& operator=(const GenericArithSetUp&) = delete;
    ~GenericArithSetUp() { Kernel::Codecs::Dec_ReleaseRegionState(&m_state); }
    Kernel::Codecs::MEMORY_REGION_STATE* State() { return &m_state; }

private:
    Kernel::Codecs::MEMORY_REGION_STATE m_state{};
};

// One region of out's size (or of params.uCodedWidth, out keeping its first columns),
// decoded from `dec` in the contexts `contexts` (65536 entries, used and left as they are,
// so that a dictionary's bitmaps can share them). pSetUp, when given, is used and kept for
// the next region.
void DecodeGenericArith(ArithDecoder& dec, std::vector<uint8_t>& contexts, const GenericParams& params, Bitmap& out,
                        GenericArithSetUp* pSetUp = nullptr);
// The same into a symbol of a store (white as it comes).
void DecodeGenericArith(ArithDecoder& dec, std::vector<uint8_t>& contexts, const GenericParams& params,
                        PackedSymbol& out, GenericArithSetUp* pSetUp = nullptr);

// The plain procedure of T.88 6.2.5.7, pixel by pixel; the reference the row loops are
// tested against, and the path for the skip bitmap.
void DecodeGenericArithPlain(ArithDecoder& dec, std::vector<uint8_t>& contexts, const GenericParams& params,
                             Bitmap& out);

// An MMR-coded region (T.88 6.2.6) of uWidth x uHeight from the start of data; *puConsumed
// gets the bytes used.
[[nodiscard]] Bitmap DecodeGenericMmr(std::span<const uint8_t> data, uint32_t uWidth, uint32_t uHeight,
                                      size_t* puConsumed = nullptr);

}  // namespace Tavrix::T88
