// The generic region encoder (T.88 6.2, MMR 0, in the encoding direction).
#pragma once

#include <array>
#include <cstdint>

#include "encode/vornbuffer.hpp"
#include "generic/template_geometry.hpp"
#include "host/host.hpp"

namespace Tavrix::Kernel::Codecs {

// The windows, masks and shifts of the templates: TEMPLATE_WINDOWS, shared with the decoder
// and derived from the one template geometry (generic/template_geometry.hpp).

// Codes the rows of the working bitmap as the region's data, appends the end marker unless
// bNoEndMarker, writes out the output buffer and patches the segment's data length, which
// stands 4 bytes before the uTotalSgmHeadersSize bytes of the region data header. Results:
// RESULT_SUCCESS, RESULT_INV_PARAMETER (options), RESULT_NO_MEMORY, RESULT_FILE_WRITE (a
// write or a seek of the patch failed, or some coded byte did not reach the stream), or the
// result of a failing SaveFileGetRows.
[[nodiscard]] int32_t Enc_EncodeGBSgmData(JBG2_ENCODER* pEncoderStatus, SAVEDISPATCH* pDispatch,
                                          BitmapHandle* pSaveBitmap, SAVEFILESTRUCT* pSaveStruct, int32_t bInvert,
                                          const FILEJBIG2OPTIONS& pJBIG2Options, uint32_t uTotalSgmHeadersSize);

// One row coded by the row loop of nTemplate (bNominalAT: the AT pixels are the template's
// nominal ones) on the caller's MQ state and output buffer, as the function above codes each
// row: lines 0, 1, 2 are rows y, y-1, y-2 in buffers of (uWidth >> 3) + 10 bytes, 0 past the
// width (line 2 unused by template 3); ppucATLine[i] is the row of AT pixel i and pnATX its
// column offset, read only when bNominalAT is 0.
void Enc_EncodeGBRow(tagJBG2_ARITHENCODER_STATUS* pArith, VORNBUFFER* pVornBuffer, int32_t nTemplate,
                     int32_t bNominalAT, const uint8_t* pLine0, const uint8_t* pLine1, const uint8_t* pLine2,
                     uint8_t* const* ppucATLine, const int8_t* pnATX, uint32_t uWidth);

}  // namespace Tavrix::Kernel::Codecs
