#include "t88/regions/refinement_encoder.hpp"

#include "t88/error.hpp"
#include "t88/regions/refinement_context.hpp"

namespace Tavrix::T88 {
namespace {

// A bitmap as one byte per pixel with a margin of zeros around it, so that every template
// pixel (and AT pixels up to the margin) is read without a bounds test.
struct Padded {
    int32_t nMargin;
    int32_t nStride;
    std::vector<uint8_t> px;
    Padded(uint32_t uW, uint32_t uH, int32_t nM)
        : nMargin(nM), nStride(static_cast<int32_t>(uW) + 2 * nM),
          px(static_cast<size_t>(nStride) * (uH + 2 * static_cast<uint32_t>(nM)), 0) {}
    uint8_t* At(int32_t x, int32_t y) { return px.data() + static_cast<ptrdiff_t>(y + nMargin) * nStride + (x + nMargin); }
};

}  // namespace

void EncodeRefinement(Kernel::Codecs::MQ_MEMORY_ENCODER& encoder, std::vector<uint8_t>& contexts,
                      const Bitmap& reference, const RefinementParams& params, const Bitmap& bitmap) {
    if (params.bTpgron) throw Error("refinement coding with TPGRON is not written");
    if (params.ucTemplate > 1 || contexts.size() < REFINEMENT_CONTEXTS) throw Error("refinement parameters");
    const int32_t W = static_cast<int32_t>(bitmap.uWidth), H = static_cast<int32_t>(bitmap.uHeight);
    if (W == 0 || H == 0) return;
    int32_t nReach = 1;
    if (params.ucTemplate == 0)
        for (int8_t a : params.at) nReach = std::max<int32_t>(nReach, a < 0 ? -a : a);
    // The region as coded so far: only rows above and pixels left are read, and those
    // equal the final bitmap's, so the final bitmap serves.
    Padded region(bitmap.uWidth, bitmap.uHeight, nReach);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) *region.At(x, y) = static_cast<uint8_t>(bitmap.Get(uint32_t(x), uint32_t(y)));
    // The reference moved into the region's coordinates: (x, y) holds reference pixel
    // (x - dx, y - dy), 0 outside the reference.
    Padded ref(bitmap.uWidth, bitmap.uHeight, nReach);
    for (int32_t y = -nReach; y < H + nReach; ++y)
        for (int32_t x = -nReach; x < W + nReach; ++x)
            *ref.At(x, y) = static_cast<uint8_t>(reference.GetClipped(int64_t{x} - params.nDx, int64_t{y} - params.nDy));

    Kernel::Codecs::Enc_MemoryEncoderReserve(&encoder, uint64_t(W) * uint64_t(H));
    uint8_t* const pSaved = encoder.state.pContexts;
    encoder.state.pContexts = contexts.data();
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t* pReg = region.At(x, y);
            const uint8_t* pRef = ref.At(x, y);
            const uint32_t uCx = RefinementContext(
                params.ucTemplate, params.at, [&](int nDx, int nDy) { return pReg[nDy * region.nStride + nDx]; },
                [&](int nDx, int nDy) { return pRef[nDy * ref.nStride + nDx]; });
            Kernel::Codecs::Enc_ArithEncode(&encoder.state, static_cast<uint16_t>(uCx), *pReg, &encoder.vorn);
        }
    }
    encoder.state.pContexts = pSaved;
}

}  // namespace Tavrix::T88
