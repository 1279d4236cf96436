// Rows of a generic region as 32-bit shift registers, the way the row loops of both
// directions read them (after JBIG-KIT): a register is shifted left by one per pixel and a
// whole byte of its row enters at the bottom every 8 pixels, so a context costs a few
// masks and shifts and no per-pixel bounds test.
//
//   register bit:  31 ...  19  18  17  16  15  14  13  12  11 ...   0
//   column:      x-16 ... x-4 x-3 x-2 x-1   x x+1 x+2 x+3 x+4 ... x+15
//
// Column x + d of the row sits in bit 15 - d while pixel x is coded. Columns left of 0 are
// never loaded (0); columns at the width and beyond read 0 because every line buffer keeps
// the bits past the width and the bytes past the row at 0, and is (W >> 3) + 10 bytes long,
// so the byte loaded ahead (index x / 8 + 1 for x < W, at most W / 8 + 1) lies inside it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace Tavrix::Kernel::Codecs::LineRegisters {

// The register of a row for pixel x: columns x-16 .. (x | 7) + 8, nothing further right.
[[nodiscard]] inline uint32_t At(const uint8_t* pLine, uint32_t x) {
    const uint32_t b = x >> 3;
    uint32_t v = (uint32_t{pLine[b]} << 8) | pLine[b + 1];
    if (b >= 1) v |= uint32_t{pLine[b - 1]} << 16;
    if (b >= 2) v |= uint32_t{pLine[b - 2]} << 24;
    return v << (x & 7);
}

// The byte that enters a register when pixel x (a multiple of 8) comes up: columns x + 8 ..
// x + 15, into bits 7 .. 0.
[[nodiscard]] inline uint32_t Feed(const uint8_t* pLine, uint32_t x) { return pLine[(x >> 3) + 1]; }

inline constexpr uint32_t NO_INK = 0xFFFFFF00u;  // far right of any row

// The first column at or after uFrom whose pixel is set, or NO_INK when there is none
// before the width.
[[nodiscard]] inline uint32_t FirstInk(const uint8_t* pLine, uint32_t uFrom, uint32_t uWidth) {
    if (uFrom >= uWidth) return NO_INK;
    uint32_t b = uFrom >> 3;
    const uint32_t uFirst = pLine[b] & (0xFFu >> (uFrom & 7));
    if (uFirst != 0) return (b << 3) + static_cast<uint32_t>(std::countl_zero(static_cast<uint8_t>(uFirst)));
    const uint32_t uBytes = (uWidth + 7) >> 3;
    for (++b; b + 8 <= uBytes; b += 8) {
        uint64_t uWord;
        std::memcpy(&uWord, pLine + b, 8);
        if (uWord != 0) break;
    }
    for (; b < uBytes; ++b)
        if (pLine[b] != 0) return (b << 3) + static_cast<uint32_t>(std::countl_zero(pLine[b]));
    return NO_INK;
}

}  // namespace Tavrix::Kernel::Codecs::LineRegisters
