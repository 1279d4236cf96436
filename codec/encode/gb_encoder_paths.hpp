// The two ways of running the generic region encoder.
//
// Enc_EncodeGBSgmData (gb_encoder.hpp) codes each row in a loop made for its template:
// 32-bit shift registers fed a byte of each line every 8 pixels, the MQ registers in
// locals, and for the nominal AT pixels the AT bits taken from the same registers.
// Enc_EncodeGBSgmDataReference codes pixel by pixel through 8-bit windows with
// Enc_ArithEncode; tests hold the fast loops to it byte for byte. Both fetch the same rows
// in the same order.
#pragma once

#include "encode/gb_encoder.hpp"

namespace Tavrix::Kernel::Codecs {

[[nodiscard]] int32_t Enc_EncodeGBSgmDataReference(JBG2_ENCODER* pEncoderStatus, SAVEDISPATCH* pDispatch,
                                                   BitmapHandle* pSaveBitmap, SAVEFILESTRUCT* pSaveStruct,
                                                   int32_t bInvert, const FILEJBIG2OPTIONS& pJBIG2Options,
                                                   uint32_t uTotalSgmHeadersSize);

}  // namespace Tavrix::Kernel::Codecs
