#include "t88/regions/refinement.hpp"

#include "t88/regions/refinement_context.hpp"

namespace Tavrix::T88 {

void DecodeRefinement(ArithDecoder& dec, std::vector<uint8_t>& contexts, const Bitmap& reference,
                      const RefinementParams& p, Bitmap& out) {
    const int nTemplate = p.ucTemplate & 1;
    const uint32_t uLtpContext = REFINEMENT_TEMPLATES[static_cast<size_t>(nTemplate)].uTpgronContext;
    int nLtp = 0;
    for (uint32_t uY = 0; uY < out.uHeight; ++uY) {
        if (p.bTpgron) nLtp ^= dec.Decode(contexts.data(), uLtpContext);
        const int64_t nRefY = int64_t{uY} - p.nDy;
        for (uint32_t uX = 0; uX < out.uWidth; ++uX) {
            const int64_t nRefX = int64_t{uX} - p.nDx;
            if (nLtp) {
                // TPGRVALUE (T.88 6.3.5.6): a pixel whose 3 x 3 reference neighbourhood is
                // all one colour takes that colour without being coded.
                const int nCentre = reference.GetClipped(nRefX, nRefY);
                bool bSame = true;
                for (int dy = -1; dy <= 1 && bSame; ++dy)
                    for (int dx = -1; dx <= 1 && bSame; ++dx)
                        bSame = reference.GetClipped(nRefX + dx, nRefY + dy) == nCentre;
                if (bSame) {
                    if (nCentre) out.Set(uX, uY, 1);
                    continue;
                }
            }
            const uint32_t uContext = RefinementContext(
                nTemplate, p.at, [&](int dx, int dy) { return out.GetClipped(int64_t{uX} + dx, int64_t{uY} + dy); },
                [&](int dx, int dy) { return reference.GetClipped(nRefX + dx, nRefY + dy); });
            if (dec.Decode(contexts.data(), uContext)) out.Set(uX, uY, 1);
        }
    }
}

}  // namespace Tavrix::T88
