// The save driver: fltSave and the encoder record's set-up and release.
#pragma once

#include <cstdint>

#include "encode/vornbuffer.hpp"
#include "host/host.hpp"

namespace Tavrix::Kernel::Codecs {

// Creates the output buffer record, the MQ encoder record and its 65536-entry context
// table, and takes the options of uSaveFlags. RESULT_SUCCESS, or RESULT_NO_MEMORY when an
// allocation failed; what was built stays in the record for Enc_Free.
[[nodiscard]] int32_t Enc_StartJbg2(JBG2_ENCODER* pEncoderStat, const SAVEDISPATCH* pDispatch);
// Releases what the encoder record owns, as far as it exists; safe twice.
void Enc_Free(JBG2_ENCODER* pEncoderStat);

}  // namespace Tavrix::Kernel::Codecs
