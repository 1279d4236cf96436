/*
 * Writes the data part of an arithmetic-coded text region: region information, flags, optional
 * refinement AT bytes and instance count, then one MQ-coded stream. Each instance is first reduced
 * to its T coordinate, strip and left edge, and the list is sorted into coding order. One pass
 * then codes it, carrying the strip position, the strip's first S and the current S just as a
 * decoder rebuilds them. The integer, ID and refinement coders share a single MQ encoder, so the
 * order of the calls is itself the stream's syntax.
 */
#include "t88/regions/text_encoder.hpp"

#include <algorithm>
#include <iterator>

#include "t88/arith/int_encoder.hpp"
#include "t88/error.hpp"
#include "t88/regions/refinement_context.hpp"
#include "t88/regions/refinement_encoder.hpp"
#include "t88/segments/writer.hpp"

namespace Tavrix::T88 {

std::vector<uint8_t> TextRegionData(uint32_t uWidth, uint32_t uHeight, uint32_t uX, uint32_t uY,
                                    std::span<const TextInstance> instances, std::span<const Bitmap* const> symbols,
                                    const TextEncodeParams& params) {
    // These bounds keep each value inside its flag field: two bits for the strips, two for the
    // corner, five signed bits for the offset.
    if (params.uLogStrips > 3 || params.nDsOffset < -16 || params.nDsOffset > 15 || params.ucRefCorner > 3)
        throw Error("text region parameters out of range");
    std::vector<uint8_t> data;
    AppendRegionInfo(data, uWidth, uHeight, uX, uY);
    // Flags (T.88 7.4.3.1.1): arithmetic, SBREFINE, LOGSBSTRIPS, REFCORNER, not transposed,
    // SBCOMBOP OR, SBDEFPIXEL 0, SBDSOFFSET, SBRTEMPLATE.
    const uint16_t wFlags = static_cast<uint16_t>(
        (params.bRefine ? 0x0002 : 0) | (params.uLogStrips << 2) | (uint32_t{params.ucRefCorner} << 4) |
        ((static_cast<uint32_t>(params.nDsOffset) & 0x1F) << 10) | (params.ucRTemplate ? 0x8000u : 0u));
    // For example, an offset of -2 is masked to 0x1E and lands as 0x7800; with uLogStrips 2 it
    // adds 0x0008.
    AppendBe16(data, wFlags);
    if (params.bRefine && params.ucRTemplate == 0)
        for (int8_t a : params.rat) data.push_back(static_cast<uint8_t>(a));
    AppendBe32(data, static_cast<uint32_t>(instances.size()));

    const int64_t nStrips = int64_t{1} << params.uLogStrips;
    const bool bBottom = params.ucRefCorner == CORNER_BOTTOMLEFT || params.ucRefCorner == CORNER_BOTTOMRIGHT;
    struct Placed {
        int64_t nT, nStrip, nX;
        uint32_t uW;
        const TextInstance* p;
    };
    std::vector<Placed> placed;
    placed.reserve(instances.size());
    for (const TextInstance& inst : instances) {
        if (inst.uId >= symbols.size()) throw Error("a text region instance of an unknown symbol");
        const Bitmap& b = inst.pRefined ? *inst.pRefined : *symbols[inst.uId];
        // T is the row of the reference corner, so a bottom corner uses the last row of the bitmap
        // really placed, refined or not.
        const int64_t nT = bBottom ? inst.nY + int64_t{b.uHeight} - 1 : inst.nY;
        // Strips start at multiples of the strip size (the first DT counts from 0).
        const int64_t nStrip = nT >= 0 ? nT / nStrips : -((-nT + nStrips - 1) / nStrips);
        // The strip is a floor, also above the region: with strips of 4, nT -5 gives strip -2,
        // starting at -8, and offset 3. Plain division would give strip -1 and a negative offset.
        placed.push_back({nT, nStrip, inst.nX, b.uWidth, &inst});
    }
    // Reordering is harmless to the picture because the instances are combined with OR.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.nStrip != b.nStrip ? a.nStrip < b.nStrip : a.nX < b.nX;
    });

    Kernel::Codecs::MQ_MEMORY_ENCODER encoder;
    Kernel::Codecs::Enc_MemoryEncoderStart(&encoder);
    IntEncoder iadt, iafs, iads, iait, iari, iardw, iardh, iardx, iardy;
    IdEncoder iaid(SymbolCodeLength(symbols.size()));
    // One context set serves all refined instances, so its statistics carry over from one to the
    // next.
    std::vector<uint8_t> grContexts(params.bRefine ? REFINEMENT_CONTEXTS : 0, 0);
    RefinementParams rp;
    rp.ucTemplate = params.ucRTemplate;
    std::copy(std::begin(params.rat), std::end(params.rat), rp.at);

    // T.88 6.4.5: STRIPT starts at minus the first DT; coding 0 starts it at 0.
    iadt.Encode(encoder, 0);
    // Both persist across strips: each strip's first S is coded relative to the previous strip's
    // first S, while nCurS starts afresh.
    int64_t nStripT = 0, nFirstS = 0;
    size_t i = 0;
    while (i < placed.size()) {
        const int64_t nStrip = placed[i].nStrip;
        // nStripT is a multiple of nStrips, so the division is exact: from 8 to strip 5 with
        // strips of 4 codes 5 - 2 = 3.
        iadt.Encode(encoder, nStrip - nStripT / nStrips);
        nStripT = nStrip * nStrips;
        int64_t nCurS = 0;
        bool bFirst = true;
        for (; i < placed.size() && placed[i].nStrip == nStrip; ++i) {
            const Placed& p = placed[i];
            if (bFirst) {
                iafs.Encode(encoder, p.nX - nFirstS);
                nFirstS = p.nX;
                bFirst = false;
            } else {
                // After an instance at 10 of width 8, nCurS is 17; with offset 2, the next at 20
                // codes 1.
                iads.Encode(encoder, p.nX - nCurS - params.nDsOffset);
            }
            if (nStrips > 1) iait.Encode(encoder, p.nT - nStripT);
            iaid.Encode(encoder, p.p->uId);
            if (params.bRefine) {
                iari.Encode(encoder, p.p->pRefined ? 1 : 0);
                if (p.p->pRefined) {
                    const Bitmap& symbol = *symbols[p.p->uId];
                    const Bitmap& target = *p.p->pRefined;
                    const int64_t nRdw = int64_t{target.uWidth} - symbol.uWidth;
                    const int64_t nRdh = int64_t{target.uHeight} - symbol.uHeight;
                    // GRREFERENCEDX = floor(RDW / 2) + RDX (T.88 6.4.11).
                    const int64_t nRdx = p.p->nRefDx - (nRdw >> 1);
                    // The shift rounds down for negatives too: nRdh -3 gives -2, so nRefDy 1 codes
                    // 3. Division would round to -1 and shift the reference.
                    const int64_t nRdy = p.p->nRefDy - (nRdh >> 1);
                    iardw.Encode(encoder, nRdw);
                    iardh.Encode(encoder, nRdh);
                    iardx.Encode(encoder, nRdx);
                    iardy.Encode(encoder, nRdy);
                    rp.nDx = p.p->nRefDx;
                    rp.nDy = p.p->nRefDy;
                    if (!params.bSkipRefinedBitmaps) EncodeRefinement(encoder, grContexts, symbol, rp, target);
                }
            }
            // Left corners: CURS moves to the instance's right edge; the right corners
            // add the width before placing, which ends at the same CURS.
            nCurS = p.nX + int64_t{p.uW} - 1;
        }
        // The out-of-band value ends the strip, since no instance count per strip is coded.
        iads.EncodeOob(encoder);
    }
    FinishStream(encoder, data, "text region");
    return data;
}

}  // namespace Tavrix::T88
