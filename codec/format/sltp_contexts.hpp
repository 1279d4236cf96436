// The SLTP context of typical prediction (T.88 6.2.5.7) for each template, in the two
// context numberings a file can use; the encoder and the decoder both take them from here,
// so that the two sides cannot drift apart.
//
// This codec numbers a template's context with the fixed pixels in raster order in the
// high bits and the AT pixels A1..A4 in the low bits (A1 highest; the numbering of
// generic/template_geometry.hpp). T.88 numbers it as its template figures stand, each AT
// pixel among the bits of its own row, and gives the SLTP contexts 0x9B25, 0x0795, 0x00E5,
// 0x0195 as patterns in that numbering. The native files
// of this codec use those values as they stand in its own numbering. To share the SLTP
// adaptive state with decoders that number as T.88 does, the same pixel pattern has to be
// translated into this codec's numbering; the tables below derive that translation.
#pragma once

#include <array>
#include <cstdint>

#include "generic/template_geometry.hpp"

namespace Tavrix::Kernel::Codecs {

namespace sltp_detail {

// T.88's numbering (its template figures, Figures 3 to 6): A1..A4 among the fixed pixels.
inline constexpr std::array<TemplateOrder, 4> T88_ORDER = {{
    {16,
     {AT(4), P(-1, -2), P(0, -2), P(1, -2), AT(3), AT(2), P(-2, -1), P(-1, -1), P(0, -1), P(1, -1), P(2, -1), AT(1),
      P(-4, 0), P(-3, 0), P(-2, 0), P(-1, 0)}},
    {13,
     {P(-1, -2), P(0, -2), P(1, -2), P(2, -2), P(-2, -1), P(-1, -1), P(0, -1), P(1, -1), P(2, -1), AT(1), P(-3, 0),
      P(-2, 0), P(-1, 0)}},
    {10, {P(-1, -2), P(0, -2), P(1, -2), P(-2, -1), P(-1, -1), P(0, -1), P(1, -1), AT(1), P(-2, 0), P(-1, 0)}},
    {10, {P(-3, -1), P(-2, -1), P(-1, -1), P(0, -1), P(1, -1), AT(1), P(-4, 0), P(-3, 0), P(-2, 0), P(-1, 0)}},
}};

// A context number of T.88's numbering as the same pixel pattern in this codec's.
constexpr uint32_t TranslateT88Context(int nTemplate, uint32_t uT88Context) {
    const TemplateOrder& from = T88_ORDER[static_cast<size_t>(nTemplate)];
    const TemplateOrder& to = TEMPLATE_GEOMETRY[static_cast<size_t>(nTemplate)].order;
    uint32_t uNative = 0;
    for (int i = 0; i < from.nBits; ++i) {
        const int nFromBit = from.nBits - 1 - i;
        if ((uT88Context >> nFromBit) & 1u) {
            const int nToBit = BitOf(to, from.pixels[static_cast<size_t>(i)]);
            if (nToBit < 0) return 0xFFFFFFFFu;  // a pixel missing from a numbering: caught below
            uNative |= 1u << nToBit;
        }
    }
    return uNative;
}

// Each numbering names every pixel of its template exactly once, and both name the same set.
constexpr bool SamePixelSets(int nTemplate) {
    const TemplateOrder& a = T88_ORDER[static_cast<size_t>(nTemplate)];
    const TemplateOrder& b = TEMPLATE_GEOMETRY[static_cast<size_t>(nTemplate)].order;
    if (a.nBits != b.nBits) return false;
    for (int i = 0; i < a.nBits; ++i) {
        if (BitOf(b, a.pixels[static_cast<size_t>(i)]) < 0) return false;
        for (int j = i + 1; j < a.nBits; ++j)
            if (a.pixels[static_cast<size_t>(i)] == a.pixels[static_cast<size_t>(j)] ||
                b.pixels[static_cast<size_t>(i)] == b.pixels[static_cast<size_t>(j)])
                return false;
    }
    return true;
}
static_assert(SamePixelSets(0) && SamePixelSets(1) && SamePixelSets(2) && SamePixelSets(3));

}  // namespace sltp_detail

// T.88's SLTP context numbers (6.2.5.7), as T.88 numbers the templates.
inline constexpr std::array<uint16_t, 4> SLTP_CONTEXT_T88_NUMBERING = {0x9B25, 0x0795, 0x00E5, 0x0195};

// The context of this codec's native files (the default on both sides): the T.88 values
// used as they stand in this codec's numbering.
inline constexpr std::array<uint16_t, 4> SLTP_CONTEXT_NATIVE = SLTP_CONTEXT_T88_NUMBERING;

// T.88's SLTP pixel pattern in this codec's numbering (save flag 0x20; on loading, the
// dispatch's bT88SltpNumbering).
inline constexpr std::array<uint16_t, 4> SLTP_CONTEXT_T88 = {
    static_cast<uint16_t>(sltp_detail::TranslateT88Context(0, SLTP_CONTEXT_T88_NUMBERING[0])),
    static_cast<uint16_t>(sltp_detail::TranslateT88Context(1, SLTP_CONTEXT_T88_NUMBERING[1])),
    static_cast<uint16_t>(sltp_detail::TranslateT88Context(2, SLTP_CONTEXT_T88_NUMBERING[2])),
    static_cast<uint16_t>(sltp_detail::TranslateT88Context(3, SLTP_CONTEXT_T88_NUMBERING[3])),
};
static_assert(SLTP_CONTEXT_T88[0] == 0x3953);
static_assert(SLTP_CONTEXT_T88[1] == 0x079A);
static_assert(SLTP_CONTEXT_T88[2] == 0x00E3);
static_assert(SLTP_CONTEXT_T88[3] == 0x018B);

}  // namespace Tavrix::Kernel::Codecs
