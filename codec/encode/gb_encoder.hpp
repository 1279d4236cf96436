// The generic region encoder (T.88 6.2, MMR 0, in the encoding direction).
#pragma once

#include <cstdint>

#include "encode/vornbuffer.hpp"
#include "host/host.hpp"

namespace Tavrix::Kernel::Codecs {

// The windows, masks and shifts of the templates: TEMPLATE_WINDOWS (generic/template_geometry.hpp),
// shared with the decoder.

// Codes the rows of the working bitmap as the region's data, appends the end marker unless
// bNoEndMarker, writes out the output buffer and patches the segment's data length, which
// stands 4 bytes before the uTotalSgmHeadersSize bytes of the region data header. Results:
// RESULT_SUCCESS, RESULT_INV_PARAMETER (options), RESULT_NO_MEMORY, RESULT_FILE_WRITE (a
// write or a seek of the patch failed, or some coded byte did not reach the stream), or the
// result of a failing SaveFileGetRows.
[[nodiscard]] int32_t Enc_EncodeGBSgmData(JBG2_ENCODER* pEncoderStatus, SAVEDISPATCH* pDispatch,
                                          BitmapHandle* pSaveBitmap, SAVEFILESTRUCT* pSaveStruct, int32_t bInvert,
                                          const FILEJBIG2OPTIONS& pJBIG2Options, uint32_t uTotalSgmHeadersSize);

}  // namespace Tavrix::Kernel::Codecs
