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

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "generic/template_geometry.hpp"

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

// Runs of white pixels whose whole neighbourhood is white, which the row loops of both
// directions code a byte at a time: in context 0 with MPS 0, every decision is an MPS that
// moves only A and C while A stays at 0x8000 or more (MqDecoderCore::TakeMpsRun,
// MqEncoderRegisters::CodeMpsRun). No byte enters or leaves the coder in between, so no
// stopping point is skipped. Context 0 (every template pixel white) stays 0 while the
// pixels coded are white and no ink comes within reach on lines 1 and 2.
template <int T>
struct WhiteRun;

// A template's context from the registers (the numbering of generic/template_geometry.hpp):
// r1, r2 hold lines 1 and 2 as above; p0 holds the current row's pixels left of x, x - 1
// in bit 0. Each line's pixels are one run of register bits and one run of context bits,
// so a line costs a shift and a mask, both derived from the geometry:
//
//   template 0:  CX = r2[16..14] << 13 | r1[17..13] << 8 | p0[3..0] << 4 | A1 A2 A3 A4
//                nominal A1 (3,-1) = r1[12], A2 (-3,-1) = r1[18], A3 (2,-2) = r2[13], A4 (-2,-2) = r2[17]
//   template 1:  CX = r2[16..13] << 9 | r1[17..13] << 4 | p0[2..0] << 1 | A1;  nominal A1 (3,-1) = r1[12]
//   template 2:  CX = r2[16..14] << 7 | r1[17..14] << 3 | p0[1..0] << 1 | A1;  nominal A1 (2,-1) = r1[13]
//   template 3:  CX = r1[18..14] << 5 | p0[3..0] << 1 | A1;                    nominal A1 (2,-1) = r1[13]
//
// LOOK_AHEAD and the window ends are those of the plain procedure's 8-bit windows, so a
// row loop can hand its position back in their form; REACH1 and REACH2 are how far right
// of x the nominal template looks on lines 1 and 2.
namespace detail {
// v moved so that its bit FROM lands on bit TO, masked to WIDTH bits there.
template <int FROM, int TO, int WIDTH>
[[nodiscard, gnu::always_inline]] constexpr uint32_t Field(uint32_t v) {
    if constexpr (WIDTH <= 0) {
        return 0;
    } else {
        constexpr uint32_t uMask = ((WIDTH >= 32 ? 0u : (1u << WIDTH)) - 1u) << TO;
        if constexpr (FROM >= TO) return (v >> (FROM - TO)) & uMask;
        else return (v << (TO - FROM)) & uMask;
    }
}
// The rightmost column that line nLine of the nominal template (AT pixels included) reads.
constexpr int NominalReach(int nTemplate, int nLine) {
    const TemplateGeometry& g = TEMPLATE_GEOMETRY[static_cast<size_t>(nTemplate)];
    const geometry_detail::LineRun run = geometry_detail::RunOf(nTemplate, nLine);
    int nReach = run.Count() > 0 ? run.nLast : 0;
    for (int i = 0; i < g.nATCount; ++i)
        if (g.anNominalAT[static_cast<size_t>(2 * i + 1)] == -nLine &&
            g.anNominalAT[static_cast<size_t>(2 * i)] > nReach)
            nReach = g.anNominalAT[static_cast<size_t>(2 * i)];
    return nReach;
}
}  // namespace detail

template <int T>
struct Shape {
    static constexpr const TemplateGeometry& G = TEMPLATE_GEOMETRY[T];
    static constexpr geometry_detail::LineRun RUN0 = geometry_detail::RunOf(T, 0);
    static constexpr geometry_detail::LineRun RUN1 = geometry_detail::RunOf(T, 1);
    static constexpr geometry_detail::LineRun RUN2 = geometry_detail::RunOf(T, 2);

    static constexpr bool LINE2 = TEMPLATE_WINDOWS[T].nLines == 3;
    static constexpr int32_t LOOK_AHEAD = TEMPLATE_WINDOWS[T].nLookAhead;
    static constexpr int32_t LINE2_NEWEST = LINE2 ? RUN2.nLast : 0;  // window 2 ends at x + this
    static constexpr int32_t LINE2_FIRST = TEMPLATE_WINDOWS[T].nLine2FirstColumn;
    static constexpr uint32_t AT_COUNT = static_cast<uint32_t>(G.nATCount);
    static constexpr uint32_t REACH1 = static_cast<uint32_t>(detail::NominalReach(T, 1));
    static constexpr uint32_t REACH2 = static_cast<uint32_t>(detail::NominalReach(T, 2));
    static constexpr const std::array<int8_t, 8>& NOMINAL = G.anNominalAT;

    // Column x + d of line n sits in register bit 15 - d, and in context bit
    // nTopBit - (d - nFirst); in p0 column d sits in bit -1 - d.
    [[gnu::always_inline]] static constexpr uint32_t Fixed(uint32_t p0, uint32_t r1, uint32_t r2) {
        uint32_t uCX = detail::Field<-1 - RUN0.nLast, RUN0.nTopBit - RUN0.Count() + 1, RUN0.Count()>(p0) |
                       detail::Field<15 - RUN1.nLast, RUN1.nTopBit - RUN1.Count() + 1, RUN1.Count()>(r1);
        if constexpr (LINE2) uCX |= detail::Field<15 - RUN2.nLast, RUN2.nTopBit - RUN2.Count() + 1, RUN2.Count()>(r2);
        return uCX;
    }
    // The nominal AT pixels, A1 in bit AT_COUNT - 1.
    [[gnu::always_inline]] static constexpr uint32_t NominalAT(uint32_t r1, uint32_t r2) {
        return NominalATFrom(r1, r2, std::make_index_sequence<AT_COUNT>{});
    }

private:
    template <size_t... I>
    [[gnu::always_inline]] static constexpr uint32_t NominalATFrom(uint32_t r1, uint32_t r2,
                                                                   std::index_sequence<I...>) {
        return (... | detail::Field<15 - NOMINAL[2 * I], static_cast<int>(AT_COUNT - 1 - I), 1>(
                          NOMINAL[2 * I + 1] == -1 ? r1 : r2));
    }
};
// Spot values against the pictures above.
static_assert(Shape<0>::Fixed(0xF, 0x1F << 13, 0x7 << 14) == 0xFFF0 && Shape<0>::NominalAT(1u << 12, 0) == 8 &&
              Shape<0>::NominalAT(1u << 18, 0) == 4 && Shape<0>::NominalAT(0, 1u << 13) == 2 &&
              Shape<0>::NominalAT(0, 1u << 17) == 1);
static_assert(Shape<1>::Fixed(0x7, 0x1F << 13, 0xF << 13) == 0x1FFE && Shape<1>::NominalAT(1u << 12, 0) == 1);
static_assert(Shape<2>::Fixed(0x3, 0xF << 14, 0x7 << 14) == 0x3FE && Shape<2>::Fixed(1, 1u << 17, 1u << 16) == 0x242);
static_assert(Shape<3>::Fixed(0xF, 0x1F << 14, ~0u) == 0x3FE && Shape<3>::NominalAT(1u << 13, 0) == 1);
static_assert(Shape<0>::LOOK_AHEAD == 3 && Shape<0>::LINE2_NEWEST == 1 && Shape<1>::LINE2_NEWEST == 2 &&
              Shape<0>::REACH1 == 3 && Shape<0>::REACH2 == 2 && Shape<1>::REACH1 == 3 && Shape<1>::REACH2 == 2 &&
              Shape<2>::REACH1 == 2 && Shape<2>::REACH2 == 1 && Shape<3>::REACH1 == 2 && Shape<3>::REACH2 == 0);

template <int T>
struct WhiteRun {
    static constexpr uint32_t MIN_LENGTH = 16;  // shorter runs go pixel by pixel
    uint32_t uEnd = 0;                          // first column where the white neighbourhood may end; 0: not known yet

    // The pixels from x on (a multiple of 8 whose context is 0) that keep context 0 as far
    // as lines 1 and 2 tell, and line 0 where the caller knows it (the encoder; else null).
    // Lines are searched once per run, not once per call.
    [[nodiscard, gnu::always_inline]] uint32_t From(const uint8_t* pLine0, const uint8_t* pLine1, const uint8_t* pLine2,
                                                    uint32_t x, uint32_t uWidth) {
        using S = Shape<T>;
        if (x >= uEnd) {
            // Ink at column c of line n first enters the context of pixel c - REACHn.
            uEnd = FirstInk(pLine1, x + S::REACH1 + 1, uWidth) - S::REACH1;
            if constexpr (S::LINE2) uEnd = std::min(uEnd, FirstInk(pLine2, x + S::REACH2 + 1, uWidth) - S::REACH2);
            if (pLine0 != nullptr) uEnd = std::min(uEnd, FirstInk(pLine0, x, uWidth));
            if (uEnd > uWidth) uEnd = uWidth;
        }
        return uEnd - x;
    }
};

// The part of a nominal template's context that lines 1 and 2 give, AT pixels included.
// Template 0 reads 7 pixels of line 1 (x-3 .. x+3, r1 bits 18 .. 12) and 5 of line 2
// (x-2 .. x+2, r2 bits 17 .. 13) into 9 scattered bits; one read of a 4096-entry table
// indexed by those 12 pixels places them all.
namespace detail {
constexpr std::array<uint16_t, 4096> MakeTemplate0Upper() {
    // Built bit by bit, as TEMPLATE0_PAIR below.
    std::array<uint16_t, 4096> table{};
    for (uint32_t j = 0; j < 12; ++j) {
        const uint32_t i = 1u << j;
        const uint32_t r1 = (i & 0x7Fu) << 12, r2 = (i >> 7) << 13;
        table[i] = static_cast<uint16_t>(Shape<0>::Fixed(0, r1, r2) | Shape<0>::NominalAT(r1, r2));
    }
    for (uint32_t i = 1; i < 4096; ++i) table[i] = static_cast<uint16_t>(table[i & (i - 1)] | table[i & (0u - i)]);
    return table;
}
inline constexpr std::array<uint16_t, 4096> TEMPLATE0_UPPER = MakeTemplate0Upper();
static_assert(TEMPLATE0_UPPER[0x7F] == 0x1F0C && TEMPLATE0_UPPER[0x1F << 7] == 0xE003);
}  // namespace detail

template <int T>
[[nodiscard, gnu::always_inline]] inline uint32_t NominalUpper(uint32_t r1, uint32_t r2) {
    if constexpr (T == 0) return detail::TEMPLATE0_UPPER[((r1 >> 12) & 0x7Fu) | ((r2 >> 6) & 0xF80u)];
    else return Shape<T>::Fixed(0, r1, r2) | Shape<T>::NominalAT(r1, r2);
}

// Template 0 with the nominal AT pixels reads lines 1 and 2 through one 64-bit register
// that holds both, interleaved, so that one shift moves both and the 12 pixels that its
// context takes from them lie in one 13-bit field. Relative to the byte column xb = x & ~7:
//
//   column xb + d of line 1 sits in bit 2 * (15 - d), of line 2 in bit 2 * (15 - d) + 1;
//
// so the register holds columns xb-16 .. xb+15, and pixel xb + k reads the field at bit
// 24 - 2k (line 1 x-3 .. x+3, line 2 x-2 .. x+3, the last unused). Every 8 pixels it
// moves up 16 bits and the next byte of both lines enters at the bottom.
namespace detail {
constexpr std::array<uint16_t, 256> MakeSpread() {
    std::array<uint16_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t i = 0; i < 8; ++i)
            if (b & (1u << i)) table[b] = static_cast<uint16_t>(table[b] | (1u << (2 * i)));
    return table;
}
inline constexpr std::array<uint16_t, 256> SPREAD = MakeSpread();

// A context is the OR of what each of its pixels gives, so every entry is built from the
// entry without its lowest set bit and the one entry of that bit (few constexpr steps, as
// compilers bound them).
constexpr std::array<uint16_t, 8192> MakeTemplate0Pair() {
    std::array<uint16_t, 8192> table{};
    for (uint32_t j = 0; j < 13; ++j) {
        const uint32_t uPos = 24 + j;
        const int32_t d = 15 - static_cast<int32_t>(uPos >> 1);  // column x + d
        const uint32_t r1 = uPos & 1 ? 0 : 1u << (15 - d), r2 = uPos & 1 ? 1u << (15 - d) : 0;
        table[size_t{1} << j] = static_cast<uint16_t>(Shape<0>::Fixed(0, r1, r2) | Shape<0>::NominalAT(r1, r2));
    }
    for (uint32_t i = 1; i < 8192; ++i) table[i] = static_cast<uint16_t>(table[i & (i - 1)] | table[i & (0u - i)]);
    return table;
}
inline constexpr std::array<uint16_t, 8192> TEMPLATE0_PAIR = MakeTemplate0Pair();
static_assert(SPREAD[0xFF] == 0x5555 && SPREAD[0x80] == 0x4000);
// Line 1 x-3 .. x+3 (the even bits) and line 2 x-2 .. x+2 (odd bits 3 to 11).
static_assert(TEMPLATE0_PAIR[0x1555] == 0x1F0C && TEMPLATE0_PAIR[0x0AA8] == 0xE003 && TEMPLATE0_PAIR[0x2] == 0);
}  // namespace detail

// The two lines' byte that enters at byte column xb (a multiple of 8): columns xb+8 .. xb+15.
[[nodiscard]] inline uint64_t PairFeed(const uint8_t* pLine1, const uint8_t* pLine2, uint32_t xb) {
    const uint32_t b = (xb >> 3) + 1;
    return detail::SPREAD[pLine1[b]] | (uint32_t{detail::SPREAD[pLine2[b]]} << 1);
}

// Bits 0, 2, .. 14 of v packed into bits 0 .. 7: one line's 8 columns out of the pair register.
[[nodiscard]] inline uint8_t EvenBits(uint64_t v) {
    uint32_t u = static_cast<uint32_t>(v) & 0x5555u;
    u = (u | (u >> 1)) & 0x3333u;
    u = (u | (u >> 2)) & 0x0F0Fu;
    u = (u | (u >> 4)) & 0x00FFu;
    return static_cast<uint8_t>(u);
}

// The register for pixel x (columns (x & ~7) - 16 .. (x & ~7) + 15).
[[nodiscard]] inline uint64_t PairAt(const uint8_t* pLine1, const uint8_t* pLine2, uint32_t x) {
    const uint32_t b = x >> 3;
    uint64_t q = PairFeed(pLine1, pLine2, x & ~7u);
    q |= uint64_t{detail::SPREAD[pLine1[b]] | (uint32_t{detail::SPREAD[pLine2[b]]} << 1)} << 16;
    if (b >= 1) q |= uint64_t{detail::SPREAD[pLine1[b - 1]] | (uint32_t{detail::SPREAD[pLine2[b - 1]]} << 1)} << 32;
    if (b >= 2) q |= uint64_t{detail::SPREAD[pLine1[b - 2]] | (uint32_t{detail::SPREAD[pLine2[b - 2]]} << 1)} << 48;
    return q;
}

// The upper part of template 0's nominal context at pixel xb + k.
[[nodiscard, gnu::always_inline]] inline uint32_t PairUpper(uint64_t q, uint32_t k) {
    return detail::TEMPLATE0_PAIR[(q >> (24 - 2 * k)) & 0x1FFFu];
}

}  // namespace Tavrix::Kernel::Codecs::LineRegisters
