// The context model of generic refinement (T.88 6.3.5.3, Figures 12 and 13), shared by the
// decoder and the symbol encoder. A context is formed from pixels of the region being coded
// (GRREG) and of the reference bitmap (GRREFERENCE) around the reference pixel that
// corresponds to the coded one, (x - GRREFERENCEDX, y - GRREFERENCEDY). The numbering is
// T.88's: the region's pixels first (highest bits), then the reference's, each list in the
// order below, so that the TPGRON context (the reference's centre pixel alone) is T.88's:
//
//   GRTEMPLATE 0 (13 bits)                     GRTEMPLATE 1 (10 bits)
//   region:    .  12 11        (A1 = bit 9)    region:    9  8  7
//             10  X                                       6  X
//   reference: .   8  7        (A2 = bit 0)    reference:     5
//              6   5  4                                    4  3  2
//              3   2  1                                       1  0
#pragma once

#include <array>
#include <cstdint>

namespace Tavrix::T88 {

struct RefinementPixel {
    int8_t nDx;
    int8_t nDy;
};

struct RefinementTemplate {
    int nRegionPixels;  // fixed pixels of the region, then its AT pixel (template 0)
    std::array<RefinementPixel, 4> region;
    int nReferencePixels;  // fixed pixels of the reference, then its AT pixel (template 0)
    std::array<RefinementPixel, 8> reference;
    int nBits;
    uint32_t uTpgronContext;  // the context of the LTP bit (T.88 6.3.5.6)
};

inline constexpr std::array<RefinementTemplate, 2> REFINEMENT_TEMPLATES = {{
    {3,
     {{{0, -1}, {1, -1}, {-1, 0}}},
     8,
     {{{0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}},
     13,
     0x0020},
    {4, {{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}}}, 6, {{{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}, {1, 1}}}, 10, 0x0008},
}};

// The bit that the reference's centre pixel takes in a template's context.
constexpr uint32_t CentreBit(const RefinementTemplate& t) {
    const int nAt = t.nBits == 13 ? 1 : 0;
    for (int i = 0; i < t.nReferencePixels; ++i)
        if (t.reference[static_cast<size_t>(i)].nDx == 0 && t.reference[static_cast<size_t>(i)].nDy == 0)
            return 1u << (t.nReferencePixels - 1 - i + nAt);
    return 0;
}
static_assert(CentreBit(REFINEMENT_TEMPLATES[0]) == REFINEMENT_TEMPLATES[0].uTpgronContext);
static_assert(CentreBit(REFINEMENT_TEMPLATES[1]) == REFINEMENT_TEMPLATES[1].uTpgronContext);
static_assert(REFINEMENT_TEMPLATES[0].nRegionPixels + REFINEMENT_TEMPLATES[0].nReferencePixels + 2 == 13);
static_assert(REFINEMENT_TEMPLATES[1].nRegionPixels + REFINEMENT_TEMPLATES[1].nReferencePixels == 10);

// The nominal AT pixels of GRTEMPLATE 0 (T.88 7.4.7.3 gives them as (-1,-1) each).
inline constexpr int8_t REFINEMENT_NOMINAL_AT[4] = {-1, -1, -1, -1};

// The context of pixel (x, y): getRegion(dx, dy) and getReference(dx, dy) read 0 outside
// their bitmaps; the reference is read around the corresponding pixel. at holds GRATX1,
// GRATY1, GRATX2, GRATY2 (template 0 only).
template <typename GetRegion, typename GetReference>
[[nodiscard]] inline uint32_t RefinementContext(int nTemplate, const int8_t* at, GetRegion&& getRegion,
                                                GetReference&& getReference) {
    const RefinementTemplate& t = REFINEMENT_TEMPLATES[static_cast<size_t>(nTemplate)];
    uint32_t uContext = 0;
    for (int i = 0; i < t.nRegionPixels; ++i)
        uContext = (uContext << 1) | static_cast<uint32_t>(getRegion(t.region[static_cast<size_t>(i)].nDx,
                                                                     t.region[static_cast<size_t>(i)].nDy));
    if (nTemplate == 0) uContext = (uContext << 1) | static_cast<uint32_t>(getRegion(at[0], at[1]));
    for (int i = 0; i < t.nReferencePixels; ++i)
        uContext = (uContext << 1) | static_cast<uint32_t>(getReference(t.reference[static_cast<size_t>(i)].nDx,
                                                                        t.reference[static_cast<size_t>(i)].nDy));
    if (nTemplate == 0) uContext = (uContext << 1) | static_cast<uint32_t>(getReference(at[2], at[3]));
    return uContext;
}

}  // namespace Tavrix::T88
