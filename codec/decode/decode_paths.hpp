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

namespace Tavrix::Kernel::Codecs {

[[nodiscard]] int32_t Dec_DecodeDataReference(struct_JBG2_DECODER_STATUS* pDecState, uint32_t* puDataCount,
                                              LOADDISPATCH* pDispatch);

// True when the AT pixels of the record are T.88's nominal ones for its template, which
// the row loops read from their line registers.
[[nodiscard]] bool Dec_HasNominalAT(const struct_JBG2_DECODER_STATUS& s);

// The row loop for the record's template and AT pixels (and this processor), for its
// ucRowLoop.
[[nodiscard]] uint8_t Dec_ChooseRowLoop(const struct_JBG2_DECODER_STATUS& s);

}  // namespace Tavrix::Kernel::Codecs
