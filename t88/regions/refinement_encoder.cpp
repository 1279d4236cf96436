/*
 * Codes a bitmap pixel by pixel against a reference bitmap, on an arithmetic stream that may
 * already be running. Both bitmaps are first laid out as padded byte-per-pixel rows, so that
 * context pixels outside them can be read without bounds tests. Each pixel's context then picks
 * the statistics its value is coded with. Parameters are checked before the encoder is touched.
 */
#include "t88/regions/refinement_encoder.hpp"

#include <algorithm>

#include "t88/error.hpp"
#include "t88/page/padded_bitmap.hpp"
#include "t88/regions/refinement_context.hpp"

namespace Tavrix::T88 {

void EncodeRefinement(Kernel::Codecs::MQ_MEMORY_ENCODER& encoder, std::vector<uint8_t>& contexts,
                      const Bitmap& reference, const RefinementParams& params, const Bitmap& bitmap) {
    if (params.bTpgron) throw Error("refinement coding with TPGRON is not written");
    if (params.ucTemplate > 1 || contexts.size() < REFINEMENT_CONTEXTS) throw Error("refinement parameters");
    const int32_t W = static_cast<int32_t>(bitmap.uWidth), H = static_cast<int32_t>(bitmap.uHeight);
    if (W == 0 || H == 0) return;
    // Margin needed around the bitmaps: 1 for the fixed template pixels, more if an AT pixel lies
    // farther out. AT offsets of -1, -1, -3, 2 give 3.
    int32_t nReach = 1;
    if (params.ucTemplate == 0)
        for (int8_t a : params.at) nReach = std::max<int32_t>(nReach, a < 0 ? -a : a);
    // The region as coded so far: only rows above and pixels left are read, and those
    // equal the final bitmap's, so the final bitmap serves. The reference is moved into the
    // region's coordinates.
    const PaddedBitmap region(bitmap, bitmap.uWidth, bitmap.uHeight, nReach);
    const PaddedBitmap ref(reference, bitmap.uWidth, bitmap.uHeight, nReach, params.nDx, params.nDy);

    const bool bNominal0 = params.ucTemplate == 0 && params.at[0] == -1 && params.at[1] == -1 &&
                           params.at[2] == -1 && params.at[3] == -1;
    Kernel::Codecs::Enc_MemoryEncoderReserve(&encoder, uint64_t(W) * uint64_t(H));
    // The encoder adapts the caller's contexts during this call; its own pointer is kept here and
    // put back after the last row.
    uint8_t* const pSaved = encoder.state.pContexts;
    encoder.state.pContexts = contexts.data();
    for (int32_t y = 0; y < H; ++y) {
        if (params.ucTemplate == 1) {
            // Next slides its windows one column per call, so x must run from 0 without gaps; it
            // reads pRow[x - 1], never the pixel being coded.
            const uint8_t* pRow = region.At(0, y);
            RefinementRow1 row(region.At(0, y - 1), pRow, ref.At(0, y - 1), ref.At(0, y), ref.At(0, y + 1));
            for (int32_t x = 0; x < W; ++x)
                Kernel::Codecs::Enc_ArithEncode(&encoder.state, static_cast<uint16_t>(row.Next(x)), pRow[x],
                                                &encoder.vorn);
            continue;
        }
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t* pReg = region.At(x, y);
            const uint8_t* pRef = ref.At(x, y);
            const uint32_t uCx = bNominal0 ? RefinementContext0(pReg, region.nStride, pRef, ref.nStride)
                                           : RefinementContext(
                                                 params.ucTemplate, params.at,
                                                 [&](int nDx, int nDy) { return pReg[nDy * region.nStride + nDx]; },
                                                 [&](int nDx, int nDy) { return pRef[nDy * ref.nStride + nDx]; });
            Kernel::Codecs::Enc_ArithEncode(&encoder.state, static_cast<uint16_t>(uCx), *pReg, &encoder.vorn);
        }
    }
    encoder.state.pContexts = pSaved;
}

}  // namespace Tavrix::T88
