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
    void Load(BitmapView b, int64_t nY, int64_t nShift) {
        if (nY < 0 || nY >= b.uHeight) {
            std::fill(m_bytes.begin(), m_bytes.end(), 0);
            return;
        }
        const uint8_t* pRow = b.Row(static_cast<uint32_t>(nY));
        for (size_t i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = static_cast<uint8_t>(EightPixelsAt(pRow, b.uStride, static_cast<int64_t>(i) * 8 - 8 - nShift));
    }
    // Region columns 8b - 8 .. 8b + 15, column 8b - 8 in bit 23: pixel 8b + k's window of
    // columns x - 1 .. x + 1 is (Bits24(b) >> (14 - k)) & 7.
    [[nodiscard, gnu::always_inline]] uint32_t Bits24(size_t b) const {
        return uint32_t{m_bytes[b]} << 16 | uint32_t{m_bytes[b + 1]} << 8 | m_bytes[b + 2];
    }

private:
    std::vector<uint8_t> m_bytes;
};

// T.88 6.3.5.6 for one template, its AT pixels nominal or not. Each pixel's context comes
// from three-pixel windows of the region's row above (x-1..x+1) and of the reference's
// three rows around the corresponding pixel (xr-1..xr+1), cut out of 24-bit slices loaded a
// byte of pixels at a time; the decisions run with the MQ registers in locals. The
// numbering is RefinementContext's, checked against it by the tests; AT pixels other than
// the nominal (-1,-1) are read one by one.
template <int TEMPLATE, bool NOMINAL_AT>
void DecodeRows(ArithDecoder& dec, uint8_t* pContexts, BitmapView reference, const RefinementParams& p, Bitmap& out) {
    constexpr uint32_t LTP_CONTEXT = REFINEMENT_TEMPLATES[TEMPLATE].uTpgronContext;
    const uint32_t uW = out.uWidth;
    PaddedRow above(uW), refUp(uW), refMid(uW), refDown(uW);
    ArithDecoder::Run run(dec);
    int nLtp = 0;
    for (uint32_t uY = 0; uY < out.uHeight; ++uY) {
        if (p.bTpgron) nLtp ^= run.Decode(pContexts, LTP_CONTEXT);
        uint8_t* const pRow = out.Row(uY);
        const int64_t nRefY = int64_t{uY} - p.nDy;
        above.Load(out, int64_t{uY} - 1, 0);
        refUp.Load(reference, nRefY - 1, p.nDx);
        refMid.Load(reference, nRefY, p.nDx);
        refDown.Load(reference, nRefY + 1, p.nDx);
        uint32_t uLeft = 0;
        for (uint32_t uX0 = 0; uX0 < uW; uX0 += 8) {
            const size_t b = uX0 >> 3;
            const uint32_t uSliceAbove = above.Bits24(b), uSliceUp = refUp.Bits24(b), uSliceMid = refMid.Bits24(b),
                           uSliceDown = refDown.Bits24(b);
            const uint32_t uCount = std::min(8u, uW - uX0);
            uint32_t uByte = 0;
            for (uint32_t k = 0; k < uCount; ++k) {
                const uint32_t uShift = 14 - k;
                const uint32_t uAbove = (uSliceAbove >> uShift) & 7u, uUp = (uSliceUp >> uShift) & 7u,
                               uMid = (uSliceMid >> uShift) & 7u, uDown = (uSliceDown >> uShift) & 7u;
                uint32_t uBit;
                if (nLtp && (uUp | uMid | uDown) == 0) {
                    uBit = 0;  // TPGRVALUE: the whole 3 x 3 reference neighbourhood is white
                } else if (nLtp && (uUp & uMid & uDown) == 7) {
                    uBit = 1;  // ... or black
                } else {
                    uint32_t uContext;
                    if constexpr (TEMPLATE == 0) {
                        // region (0,-1) (1,-1) (-1,0) A1; reference (0,-1) (1,-1) (-1,0) (0,0) (1,0) (-1,1) (0,1) (1,1) A2
                        uint32_t uA1, uA2;
                        if constexpr (NOMINAL_AT) {
                            uA1 = uAbove >> 2;
                            uA2 = uUp >> 2;
                        } else {
                            const int64_t nX = int64_t{uX0 + k};
                            uA1 = static_cast<uint32_t>(out.GetClipped(nX + p.at[0], int64_t{uY} + p.at[1]));
                            uA2 = static_cast<uint32_t>(reference.GetClipped(nX - p.nDx + p.at[2], nRefY + p.at[3]));
                        }
                        uContext = ((uAbove & 3u) << 11) | (uLeft << 10) | (uA1 << 9) | ((uUp & 3u) << 7) |
                                   (uMid << 4) | (uDown << 1) | uA2;
                    } else {
                        // region (-1,-1) (0,-1) (1,-1) (-1,0); reference (0,-1) (-1,0) (0,0) (1,0) (0,1) (1,1)
                        uContext = (uAbove << 7) | (uLeft << 6) | (((uUp >> 1) & 1u) << 5) | (uMid << 2) | (uDown & 3u);
                    }
                    uBit = static_cast<uint32_t>(run.Decode(pContexts, uContext));
                }
                uByte = (uByte << 1) | uBit;
                uLeft = uBit;
                // A moved AT pixel may read this row left of x: its pixels must be in place.
                if constexpr (!NOMINAL_AT) pRow[b] = static_cast<uint8_t>(uByte << (7 - k));
            }
            pRow[b] = static_cast<uint8_t>(uByte << (8 - uCount));
        }
    }
}

}  // namespace

void DecodeRefinement(ArithDecoder& dec, std::vector<uint8_t>& contexts, BitmapView reference,
                      const RefinementParams& p, Bitmap& out) {
    uint8_t* const pContexts = contexts.data();
    if ((p.ucTemplate & 1) == 1) DecodeRows<1, true>(dec, pContexts, reference, p, out);
    else if (p.at[0] == -1 && p.at[1] == -1 && p.at[2] == -1 && p.at[3] == -1)
        DecodeRows<0, true>(dec, pContexts, reference, p, out);
    else DecodeRows<0, false>(dec, pContexts, reference, p, out);
}

}  // namespace Tavrix::T88
