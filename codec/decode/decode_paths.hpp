// The two ways of running the generic region decoding procedure.
//
// Dec_DecodeData (decoder.hpp) runs each decided row in a loop made for its template:
// 32-bit shift registers fed a byte of each reference line every 8 pixels, the MQ
// registers in locals, and for the nominal AT pixels the AT bits taken from the same
// registers. Dec_DecodeDataReference is the plain procedure, pixel by pixel through 8-bit
// windows and Dec_ArithDecodPixel; tests hold the fast loops to it. Both keep every bit of
// their position in the decoder state record, so one can stop at any decision and either
// continue from there.
#pragma once

#include "decode/decoder.hpp"
#include "generic/template_geometry.hpp"

namespace Tavrix::Kernel::Codecs {

[[nodiscard]] int32_t Dec_DecodeDataReference(struct_JBG2_DECODER_STATUS* pDecState, uint32_t* puDataCount,
                                              LOADDISPATCH* pDispatch);

// True when the AT pixels of the record are T.88's nominal ones for its template, which
// the row loops read from their line registers.
[[nodiscard]] bool Dec_HasNominalAT(const struct_JBG2_DECODER_STATUS& s);

// The row loops, by ucRowLoop: RowLoopIndex(template, nominal AT) (generic/template_geometry.hpp)
// for 0 to 7, template 0's nominal loop built for processors with BMI1/2 and LZCNT, and
// template 0's nominal loop for regions 1 to DEC_NARROW_MAX_WIDTH pixels wide, which with
// rows to memory and no TPGDON decides the rest of the region in one call (also in the
// BMI build), and template 0's nominal loop for decisions that are hard to predict, which
// selects each outcome without a branch (also in the BMI build; see Dec_UnpredictableRowLoop).
inline constexpr uint8_t DEC_ROW_LOOP_T0_BMI = 8;
inline constexpr uint8_t DEC_ROW_LOOP_T0_NARROW = 9;
inline constexpr uint8_t DEC_ROW_LOOP_T0_NARROW_BMI = 10;
inline constexpr uint8_t DEC_ROW_LOOP_T0_SELECTED = 11;
inline constexpr uint8_t DEC_ROW_LOOP_T0_SELECTED_BMI = 12;
inline constexpr uint8_t DEC_ROW_LOOP_COUNT = 13;
inline constexpr uint32_t DEC_NARROW_MAX_WIDTH = 61;
// The regions the narrow loop decodes.
[[nodiscard]] constexpr bool Dec_NarrowLoopTakes(uint8_t ucTemplate, bool bNominalAT, uint32_t uWidth) {
    return ucTemplate == 0 && bNominalAT && uWidth >= 1 && uWidth <= DEC_NARROW_MAX_WIDTH;
}

// The regions that Dec_DecodeNarrowRegion decodes: template 0's as the narrow loop, and
// template 1's (symbols of dictionaries coded with it), which have no row loop of that kind.
[[nodiscard]] constexpr bool Dec_NarrowRegionTakes(uint8_t ucTemplate, bool bNominalAT, uint32_t uWidth) {
    return ucTemplate <= 1 && Dec_NarrowLoopTakes(0, bNominalAT, uWidth);
}

// A whole region of template 0 or 1 with the nominal AT pixels and no TPGDON, 1 to
// DEC_NARROW_MAX_WIDTH pixels wide, by the narrow loop ucRowLoop (DEC_ROW_LOOP_T0_NARROW or,
// where it runs, DEC_ROW_LOOP_T0_NARROW_BMI; for template 1 the same loop with its context)
// from blank rows: its rows to pOut, uStride
// apart, (uWidth + 7) / 8 bytes of each with the bits past the width 0. The MQ decoder's
// window must hold the region's input and pContexts its context table; no decoder record
// takes part. RESULT_DECODE_DONE, RESULT_NEED_MORE_DATA when the window ran dry (the
// region is then lost), RESULT_INV_PARAMETER for a corrupt context entry or bad arguments.
[[nodiscard]] int32_t Dec_DecodeNarrowRegion(JBG2_ARITHDECODER_STATUS* pArith, uint8_t ucRowLoop, uint8_t ucTemplate,
                                             uint32_t uWidth, uint32_t uHeight, uint8_t* pOut, size_t uStride);

// The row loop for the record's template and AT pixels (and this processor), for its
// ucRowLoop.
[[nodiscard]] uint8_t Dec_ChooseRowLoop(const struct_JBG2_DECODER_STATUS& s);
// The narrow loop for this processor: DEC_ROW_LOOP_T0_NARROW_BMI where it runs.
[[nodiscard]] uint8_t Dec_NarrowRowLoop();
// The loop to take instead of ucRowLoop (Dec_ChooseRowLoop's choice) for a region whose
// decisions are hard to predict, such as a gray-scale image's bit planes: template 0's
// wide nominal loop becomes the one that selects each outcome (a mispredicted branch costs
// more there than the selection), any other stays. Text and line art keep the branches,
// which the processor predicts well on them.
[[nodiscard]] uint8_t Dec_UnpredictableRowLoop(uint8_t ucRowLoop);
// The other way: the selecting loop back to the wide nominal loop it stands for, any other
// stays; Dec_PredictableRowLoop(Dec_UnpredictableRowLoop(l)) is l.
[[nodiscard]] uint8_t Dec_PredictableRowLoop(uint8_t ucRowLoop);
// True when row loop ucRowLoop is built and runs on this processor.
[[nodiscard]] bool Dec_RowLoopRunsHere(uint8_t ucRowLoop);
// True when row loop ucRowLoop runs here and decodes the record's region: the general loop
// of its template, or a nominal one when its AT pixels are nominal. Tests set ucRowLoop to
// each of them in turn.
[[nodiscard]] bool Dec_RowLoopFits(const struct_JBG2_DECODER_STATUS& s, uint8_t ucRowLoop);

}  // namespace Tavrix::Kernel::Codecs
