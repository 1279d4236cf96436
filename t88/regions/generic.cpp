/*
 * Decodes bi-level regions, arithmetic-coded ones into a Bitmap or a PackedSymbol and MMR-coded
 * ones through DecodeMmr. Both DecodeGenericArith overloads leave an empty output alone, then ask
 * RowLoopsTake whether the kernel's row loops can take the parameters; what they cannot goes to
 * DecodeGenericArithPlain. The decoder and the adaptive contexts belong to the caller and carry on
 * from call to call, so bitmaps sharing them must be decoded in stream order. CheckAtPixels is a
 * separate step that the decoders here do not run.
 */
#include "t88/regions/generic.hpp"

#include <cstring>
#include <string>

#include "decode/memory_region.hpp"
#include "format/sltp_contexts.hpp"
#include "generic/template_geometry.hpp"
#include "t88/error.hpp"
#include "t88/page/compose.hpp"
#include "t88/regions/mmr.hpp"

namespace Tavrix::T88 {
namespace {

using namespace Kernel::Codecs;

// The row loops hold AT offsets in an int8_t, where 130 would wrap to -126, so a wider offset has
// to take the plain path. Only the offsets the template uses count: eight for template 0, two
// otherwise.
[[nodiscard]] bool RowLoopsTake(const GenericParams& p) {
    if (p.pSkip != nullptr) return false;
    const int nAt = p.ucTemplate == 0 ? 4 : 1;
    for (int i = 0; i < 2 * nAt; ++i)
        if (p.at[i] < -128 || p.at[i] > 127) return false;
    return true;
}

}  // namespace

void CheckAtPixels(const GenericParams& p, const char* pszWhat) {
    const int nAt = p.ucTemplate == 0 ? 4 : 1;
    for (int i = 0; i < nAt; ++i) {
        const int nX = p.at[2 * i], nY = p.at[2 * i + 1];
        // (3,-1) passes, being on the row above; (0,0) and (1,0) fail, as those pixels are not yet
        // decoded when the context is formed.
        if (!(nY < 0 || (nY == 0 && nX < 0)))
            throw Error(std::string(pszWhat) + ": AT pixel " + std::to_string(i + 1) + " (" + std::to_string(nX) + "," +
                        std::to_string(nY) + ") does not lie before the coded pixel");
    }
}

namespace {

// The row loops into rows of uStride bytes at pRows: the region is params.uCodedWidth wide
// where that is more than uWidth, which it keeps.
void DecodeWithRowLoops(ArithDecoder& dec, std::vector<uint8_t>& contexts, const GenericParams& p, uint8_t* pRows,
                        size_t uStride, uint32_t uWidth, uint32_t uHeight, GenericArithSetUp* pSetUp) {
    // With 100 columns coded and 60 wanted, uWidth is 100 and uKeepWidth 60. A coded width no
    // greater than the output's, 0 included, has no effect.
    const bool bClipped = p.uCodedWidth > uWidth;
    MEMORY_REGION_PARAMS params{};
    params.uWidth = bClipped ? p.uCodedWidth : uWidth;
    params.uKeepWidth = bClipped ? uWidth : 0;
    params.uHeight = uHeight;
    params.ucTemplate = p.ucTemplate;
    params.bTPGDON = p.bTpgdon ? 1 : 0;
    params.bT88Sltp = p.bNativeSltp ? 0 : 1;
    for (int i = 0; i < 8; ++i) params.at[i] = static_cast<int8_t>(p.at[i]);
    params.bUnpredictable = p.bUnpredictable ? 1 : 0;
    const int32_t nResult = Dec_DecodeRegionToMemory(&dec.State(), contexts.data(), &params, pRows, uStride,
                                                     pSetUp != nullptr ? pSetUp->State() : nullptr);
    if (nResult == RESULT_NO_MEMORY) throw Error("generic region: out of memory");
    // Exhausted input goes to the decoder's own Fail first; should that return, the next check
    // still throws.
    if (nResult == MQ_INPUT_EXHAUSTED) dec.Fail(MQ_INPUT_EXHAUSTED);
    if (nResult != RESULT_SUCCESS) throw Error("generic region: corrupt arithmetic coded data");
}

}  // namespace

void DecodeGenericArith(ArithDecoder& dec, std::vector<uint8_t>& contexts, const GenericParams& p, Bitmap& out,
                        GenericArithSetUp* pSetUp) {
    if (out.uWidth == 0 || out.uHeight == 0) return;
    if (RowLoopsTake(p)) {
        DecodeWithRowLoops(dec, contexts, p, out.data.data(), out.uStride, out.uWidth, out.uHeight, pSetUp);
        return;
    }
    if (p.uCodedWidth <= out.uWidth) {
        DecodeGenericArithPlain(dec, contexts, p, out);
        return;
    }
    // The columns cropped away must be decoded too: they use up decisions of the stream and are
    // context for the kept pixels of later rows.
    Bitmap whole(p.uCodedWidth, out.uHeight);
    DecodeGenericArithPlain(dec, contexts, p, whole);
    out = Crop(whole, 0, 0, out.uWidth, out.uHeight);
}

void DecodeGenericArith(ArithDecoder& dec, std::vector<uint8_t>& contexts, const GenericParams& p, PackedSymbol& out,
                        GenericArithSetUp* pSetUp) {
    if (out.uWidth == 0 || out.uHeight == 0) return;
    if (RowLoopsTake(p)) {
        DecodeWithRowLoops(dec, contexts, p, out.Rows(), out.Stride(), out.uWidth, out.uHeight, pSetUp);
        return;
    }
    // The plain procedure writes to a Bitmap only, so the symbol gets a copy; one memcpy does
    // because both pack rows into (width + 7) / 8 bytes.
    Bitmap bitmap(out.uWidth, out.uHeight);
    DecodeGenericArith(dec, contexts, p, bitmap, pSetUp);
    std::memcpy(out.Rows(), bitmap.data.data(), bitmap.data.size());
}

void DecodeGenericArithPlain(ArithDecoder& dec, std::vector<uint8_t>& contexts, const GenericParams& p, Bitmap& out) {
    const TemplateOrder& order = TEMPLATE_GEOMETRY[p.ucTemplate & 3].order;
    struct Offset {
        int nDx, nDy;
    };
    Offset offsets[16];
    for (int i = 0; i < order.nBits; ++i) {
        const TemplatePixel& px = order.pixels[static_cast<size_t>(i)];
        // nAt counts from 1: AT pixel 2 takes its offset from at[2] and at[3].
        offsets[i] = px.nAt ? Offset{p.at[2 * (px.nAt - 1)], p.at[2 * (px.nAt - 1) + 1]} : Offset{px.nDx, px.nDy};
    }
    const uint32_t uSltp = (p.bNativeSltp ? SLTP_CONTEXT_NATIVE : SLTP_CONTEXT_T88)[p.ucTemplate & 3];
    int nLtp = 0;
    for (uint32_t uY = 0; uY < out.uHeight; ++uY) {
        if (p.bTpgdon) {
            // The decoded bit toggles nLtp rather than setting it: bits 1, 0, 1 give 1, 1, 0, so
            // rows 0 and 1 repeat the row above and row 2 is coded. Row 0 has none above and stays
            // as it came.
            nLtp ^= dec.Decode(contexts.data(), uSltp);
            if (nLtp) {
                if (uY > 0) std::memcpy(out.Row(uY), out.Row(uY - 1), out.uStride);
                continue;
            }
        }
        for (uint32_t uX = 0; uX < out.uWidth; ++uX) {
            // A skipped pixel must not take a decision, or all later ones would be out of step.
            if (p.pSkip != nullptr && p.pSkip->Get(uX, uY)) continue;
            uint32_t uContext = 0;
            for (int i = 0; i < order.nBits; ++i)
                uContext = (uContext << 1) | static_cast<uint32_t>(out.GetClipped(int64_t{uX} + offsets[i].nDx,
                                                                                  int64_t{uY} + offsets[i].nDy));
            if (dec.Decode(contexts.data(), uContext)) out.Set(uX, uY, 1);
        }
    }
}

Bitmap DecodeGenericMmr(std::span<const uint8_t> data, uint32_t uWidth, uint32_t uHeight, size_t* puConsumed) {
    return DecodeMmr(data, uWidth, uHeight, puConsumed);
}

}  // namespace Tavrix::T88
