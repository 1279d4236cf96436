#include "t88/regions/refinement.hpp"

#include <algorithm>

#include "t88/page/compose.hpp"
#include "t88/regions/refinement_context.hpp"

namespace Tavrix::T88 {
namespace {

// A row of a bitmap as the coded region sees it: column c of the region at bit c + 8 of a
// buffer with a byte of white on either side, so that the loop reads x - 1 .. x + 1 without
// bounds tests. nShift moves the source: region column c shows source column c - nShift.
class PaddedRow {
public:
    explicit PaddedRow(uint32_t uWidth) : m_bytes((size_t{uWidth} + 7) / 8 + 2, 0) {}
    void Load(const Bitmap& b, int64_t nY, int64_t nShift) {
        if (nY < 0 || nY >= b.uHeight) {
            std::fill(m_bytes.begin(), m_bytes.end(), 0);
            return;
        }
        const uint8_t* pRow = b.Row(static_cast<uint32_t>(nY));
        for (size_t i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = static_cast<uint8_t>(EightPixelsAt(pRow, b.uStride, static_cast<int64_t>(i) * 8 - 8 - nShift));
    }
    [[nodiscard, gnu::always_inline]] uint32_t At(int64_t nX) const {
        const uint64_t u = static_cast<uint64_t>(nX + 8);
        return (m_bytes[u >> 3] >> (7 - (u & 7))) & 1u;
    }

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace

// T.88 6.3.5.6, with each context kept in three-pixel windows that move one column per
// pixel: the region's row above (x-1..x+1) and the reference's three rows around the
// corresponding pixel (xr-1..xr+1), bit 0 the rightmost. The numbering is
// RefinementContext's, checked against it by the tests; AT pixels other than the nominal
// (-1,-1) are read one by one.
void DecodeRefinement(ArithDecoder& dec, std::vector<uint8_t>& contexts, const Bitmap& reference,
                      const RefinementParams& p, Bitmap& out) {
    const int nTemplate = p.ucTemplate & 1;
    const uint32_t uLtpContext = REFINEMENT_TEMPLATES[static_cast<size_t>(nTemplate)].uTpgronContext;
    const bool bNominalAt = nTemplate == 1 || (p.at[0] == -1 && p.at[1] == -1 && p.at[2] == -1 && p.at[3] == -1);
    const uint32_t uW = out.uWidth;
    uint8_t* const pContexts = contexts.data();
    PaddedRow above(uW), refUp(uW), refMid(uW), refDown(uW);
    int nLtp = 0;
    for (uint32_t uY = 0; uY < out.uHeight; ++uY) {
        if (p.bTpgron) nLtp ^= dec.Decode(pContexts, uLtpContext);
        uint8_t* const pRow = out.Row(uY);
        const int64_t nRefY = int64_t{uY} - p.nDy;
        above.Load(out, int64_t{uY} - 1, 0);
        refUp.Load(reference, nRefY - 1, p.nDx);
        refMid.Load(reference, nRefY, p.nDx);
        refDown.Load(reference, nRefY + 1, p.nDx);
        // Windows for x = 0 hold columns -1, 0 and 1.
        uint32_t uAbove = (above.At(-1) << 2) | (above.At(0) << 1) | above.At(1);
        uint32_t uUp = (refUp.At(-1) << 2) | (refUp.At(0) << 1) | refUp.At(1);
        uint32_t uMid = (refMid.At(-1) << 2) | (refMid.At(0) << 1) | refMid.At(1);
        uint32_t uDown = (refDown.At(-1) << 2) | (refDown.At(0) << 1) | refDown.At(1);
        uint32_t uLeft = 0;
        for (uint32_t uX = 0; uX < uW; ++uX) {
            if (uX > 0) {
                const int64_t nNext = int64_t{uX} + 1;
                uAbove = ((uAbove << 1) | above.At(nNext)) & 7u;
                uUp = ((uUp << 1) | refUp.At(nNext)) & 7u;
                uMid = ((uMid << 1) | refMid.At(nNext)) & 7u;
                uDown = ((uDown << 1) | refDown.At(nNext)) & 7u;
            }
            uint32_t uBit;
            if (nLtp && (uUp | uMid | uDown) == 0) {
                uBit = 0;  // TPGRVALUE: the whole 3 x 3 reference neighbourhood is white
            } else if (nLtp && (uUp & uMid & uDown) == 7) {
                uBit = 1;  // ... or black
            } else {
                uint32_t uContext;
                if (nTemplate == 0) {
                    // region (0,-1) (1,-1) (-1,0) A1; reference (0,-1) (1,-1) (-1,0) (0,0) (1,0) (-1,1) (0,1) (1,1) A2
                    uint32_t uA1, uA2;
                    if (bNominalAt) {
                        uA1 = uAbove >> 2;
                        uA2 = uUp >> 2;
                    } else {
                        uA1 = static_cast<uint32_t>(out.GetClipped(int64_t{uX} + p.at[0], int64_t{uY} + p.at[1]));
                        uA2 =
                            static_cast<uint32_t>(reference.GetClipped(int64_t{uX} - p.nDx + p.at[2], nRefY + p.at[3]));
                    }
                    uContext = ((uAbove & 3u) << 11) | (uLeft << 10) | (uA1 << 9) | ((uUp & 3u) << 7) | (uMid << 4) |
                               (uDown << 1) | uA2;
                } else {
                    // region (-1,-1) (0,-1) (1,-1) (-1,0); reference (0,-1) (-1,0) (0,0) (1,0) (0,1) (1,1)
                    uContext = (uAbove << 7) | (uLeft << 6) | (((uUp >> 1) & 1u) << 5) | (uMid << 2) | (uDown & 3u);
                }
                uBit = static_cast<uint32_t>(dec.Decode(pContexts, uContext));
            }
            if (uBit) pRow[uX >> 3] |= static_cast<uint8_t>(0x80u >> (uX & 7));
            uLeft = uBit;
        }
    }
}

}  // namespace Tavrix::T88
