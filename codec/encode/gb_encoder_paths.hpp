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
#include "generic/template_geometry.hpp"

namespace Tavrix::Kernel::Codecs {

[[nodiscard]] int32_t Enc_EncodeGBSgmDataReference(JBG2_ENCODER* pEncoderStatus, SAVEDISPATCH* pDispatch,
                                                   BitmapHandle* pSaveBitmap, SAVEFILESTRUCT* pSaveStruct,
                                                   int32_t bInvert, const FILEJBIG2OPTIONS& pJBIG2Options,
                                                   uint32_t uTotalSgmHeadersSize);

// The row loops by index: RowLoopIndex(template, nominal AT) (generic/template_geometry.hpp),
// the numbering the decoder's table uses for its first eight entries.
inline constexpr int32_t ENC_ROW_LOOP_COUNT = 8;
inline constexpr int32_t ENC_ROW_LOOP_REFERENCE = -1;  // the plain loop
inline constexpr int32_t ENC_ROW_LOOP_CHOSEN = -2;     // the loop made for the options
// True when row loop nRowLoop codes regions of these options: the general loop of their
// template, or the nominal one when their AT pixels are nominal.
[[nodiscard]] bool Enc_RowLoopFits(const FILEJBIG2OPTIONS& options, int32_t nRowLoop);
// Enc_EncodeGBSgmData with the given row loop (an index that fits, or one of the two
// values above), so that tests can hold every loop to the plain one; RESULT_INV_PARAMETER
// for one that does not fit.
[[nodiscard]] int32_t Enc_EncodeGBSgmDataWithRowLoop(JBG2_ENCODER* pEncoderStatus, SAVEDISPATCH* pDispatch,
                                                     BitmapHandle* pSaveBitmap, SAVEFILESTRUCT* pSaveStruct,
                                                     int32_t bInvert, const FILEJBIG2OPTIONS& pJBIG2Options,
                                                     uint32_t uTotalSgmHeadersSize, int32_t nRowLoop);

}  // namespace Tavrix::Kernel::Codecs
